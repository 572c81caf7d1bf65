#include "runtime/display_path.h"

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace tova {
namespace {

const char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string* out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out->push_back(kHex[(value >> shift) & 0xF]);
}

// Characters whose code page 932 form the strict conversion does not give:
// code page 932 maps these codes to the full-width or Microsoft forms, but
// the JIS form is what a Linux input method types (〜 for the game's title).
struct Pair {
  uint32_t codePoint;
  const char* cp932;
};
const Pair kJisPairs[] = {
    {0x301C, "\x81\x60"},  // WAVE DASH, code page 932 has FULLWIDTH TILDE
    {0x2016, "\x81\x61"},  // DOUBLE VERTICAL LINE, code page 932 has PARALLEL TO
    {0x2014, "\x81\x5C"},  // EM DASH, code page 932 has HORIZONTAL BAR
    {0x00A2, "\x81\x91"},  // CENT SIGN
    {0x00A3, "\x81\x92"},  // POUND SIGN
    {0x00AC, "\x81\xCA"},  // NOT SIGN
    {0x2212, "\x81\x7C"},  // MINUS SIGN, code page 932 has FULLWIDTH HYPHEN-MINUS
};

// Length of the strictly valid UTF-8 sequence at `bytes` (no overlong forms,
// no surrogates, nothing above U+10FFFF), 0 when there is none; stores the
// code point.
size_t DecodeUtf8(const unsigned char* bytes, size_t left, uint32_t* codePoint) {
  const unsigned char lead = bytes[0];
  size_t length;
  uint32_t value;
  uint32_t minimum;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (bytes[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

bool IsUtf8(const char* text, size_t length) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    uint32_t codePoint;
    const size_t step = DecodeUtf8(bytes + i, length - i, &codePoint);
    if (!step) return false;
    i += step;
  }
  return true;
}

// One valid UTF-8 component, character by character.
void AppendUtf8Component(const std::string& component, std::string* out) {
  std::string whole;
  if (platform::Utf8ToCp932(component.c_str(), &whole)) {  // the usual case, in one call
    *out += whole;
    return;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(component.data());
  for (size_t i = 0; i < component.size();) {
    uint32_t codePoint = 0;
    const size_t step = DecodeUtf8(bytes + i, component.size() - i, &codePoint);
    const std::string character = component.substr(i, step);
    i += step;
    const Pair* pair = nullptr;
    for (const Pair& p : kJisPairs) {
      if (p.codePoint == codePoint) pair = &p;
    }
    std::string converted;
    if (pair) {
      *out += pair->cp932;
    } else if (platform::Utf8ToCp932(character.c_str(), &converted)) {
      *out += converted;
    } else if (codePoint <= 0xFFFF) {
      *out += "%u";
      AppendHex(out, codePoint, 4);
    } else {
      *out += "%U";
      AppendHex(out, codePoint, 8);
    }
  }
}

// The length of the character at `bytes` for finding separators, so that
// the trail byte of a code page 932 pair (ソ is 83 5C) is never taken for the
// backslash: in a text that is code page 932 throughout and no UTF-8 (a name
// from game data) the pairs; otherwise a UTF-8 (or WTF-8) sequence first,
// since none of its bytes is ASCII, then a code page 932 pair, then one
// byte. The code page 932 leads 81-9F are never UTF-8 leads, and a UTF-8
// lead before an ASCII byte is no UTF-8, so neither reading takes the
// other's separator.
size_t CharacterLength(const unsigned char* bytes, size_t left, bool cp932Only) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return 1;
  size_t length = 0;
  if (!cp932Only) {
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    }
  }
  if (length && length <= left) {
    size_t i = 1;
    while (i < length && (bytes[i] & 0xC0) == 0x80) ++i;
    if (i == length) return length;
  }
  const bool cp932Lead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
  if (cp932Lead && left >= 2 && bytes[1] >= 0x40 && bytes[1] != 0x7F && bytes[1] <= 0xFC) return 2;
  return 1;
}

void AppendComponent(const std::string& component, std::string* out) {
  if (IsUtf8(component.data(), component.size())) {
    AppendUtf8Component(component, out);
  } else if (platform::IsCp932Text(component.data(), component.size())) {
    *out += component;
  } else {
    for (unsigned char byte : component) {
      if (byte < 0x80) {  // ASCII is kept readable
        out->push_back(static_cast<char>(byte));
        continue;
      }
      out->push_back('%');
      AppendHex(out, byte, 2);
    }
  }
}

}  // namespace

std::string DisplayPath(const char* native) {
  std::string out;
  if (!native) return out;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(native);
  const size_t length = std::strlen(native);
  const bool cp932Only = !IsUtf8(native, length) && platform::IsCp932Text(native, length);
  size_t start = 0;
  for (size_t i = 0; i < length;) {
    if (bytes[i] == static_cast<unsigned char>(platform::kPathSeparator)) {
      AppendComponent(std::string(native + start, native + i), &out);
      out.push_back(platform::kPathSeparator);
      start = ++i;
    } else {
      i += CharacterLength(bytes + i, length - i, cp932Only);
    }
  }
  AppendComponent(std::string(native + start, native + length), &out);
  return out;
}

}  // namespace tova
