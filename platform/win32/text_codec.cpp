// Conversion between the system's texts (code page 932) and the operating
// system's, through MultiByteToWideChar and WideCharToMultiByte with code
// page 932 named explicitly: never the ANSI code page, so a Japanese name
// comes out the same on a Windows set up for any language. Game names
// become native paths here too.
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::platform {
namespace {

constexpr UINT kCodePage932 = 932;

bool IsLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
bool IsTrailByte(unsigned char byte) { return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC); }

void AppendEscaped(const char* bytes, size_t length, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    out->push_back('%');
    out->push_back(kHex[byte >> 4]);
    out->push_back(kHex[byte & 0x0F]);
  }
}

// The length of the code page 932 character at text[i]: 1 or 2 bytes, or
// 0 when the bytes there have no character. The byte structure is checked
// here, as on every platform, so that the bytes that Windows' table maps to
// private-use codes (80, A0, FD-FF) are escaped here as they are elsewhere.
size_t CharacterLength(const char* text, size_t length, size_t i, std::wstring* wide) {
  const unsigned char byte = static_cast<unsigned char>(text[i]);
  size_t unit;
  if (IsLeadByte(byte)) {
    if (i + 1 >= length || !IsTrailByte(static_cast<unsigned char>(text[i + 1]))) return 0;
    unit = 2;
  } else if (byte >= 0xA1 && byte <= 0xDF) {  // half-width katakana
    unit = 1;
  } else {
    return 0;
  }
  wchar_t converted[2];
  int count = MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, text + i, static_cast<int>(unit), converted, 2);
  if (count <= 0) return 0;
  wide->append(converted, static_cast<size_t>(count));
  return unit;
}

// Characters that no Windows file name may hold; a name from game data with
// one is escaped (':' would otherwise name an alternate data stream of
// another file).
bool IsForbiddenInName(wchar_t c) { return c < 0x20 || std::wcschr(L"<>:\"|?*", c) != nullptr; }

bool IsAsciiDigit1To9(char c) { return c >= '1' && c <= '9'; }

// True when `stem` spells `device` (upper-case) in any case.
bool SpellsDevice(std::string_view stem, std::string_view device) {
  if (stem.size() != device.size()) return false;
  for (size_t i = 0; i < stem.size(); ++i) {
    const char c = stem[i] >= 'a' && stem[i] <= 'z' ? static_cast<char>(stem[i] - 'a' + 'A') : stem[i];
    if (c != device[i]) return false;
  }
  return true;
}

// True when the component names a device in every directory: CON, PRN, AUX,
// NUL, the console's two ends CONIN$ and CONOUT$, COM1-COM9 or LPT1-LPT9 in
// any case, alone or with an extension (the system ignores what follows the
// first dot, and spaces before it).
bool IsReservedDeviceName(const std::string& component) {
  size_t end = component.find('.');
  if (end == std::string::npos) end = component.size();
  while (end > 0 && component[end - 1] == ' ') --end;
  const std::string_view stem(component.data(), end);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (SpellsDevice(stem, device)) return true;
  }
  return stem.size() == 4 && (SpellsDevice(stem.substr(0, 3), "COM") || SpellsDevice(stem.substr(0, 3), "LPT")) &&
         IsAsciiDigit1To9(stem[3]);
}

// A component that Windows would not keep as spelt gets the escape of the
// forbidden characters where it matters: the first character of a device
// name (%43ON, %63on.txt), a final dot or space, which the system drops
// (dot%2E). "." and ".." stay for the callers' own checks.
void EscapeComponent(std::string* component) {
  if (*component == "." || *component == "..") return;
  if (IsReservedDeviceName(*component)) {
    std::string escaped;
    AppendEscaped(component->data(), 1, &escaped);
    component->replace(0, 1, escaped);
  }
  if (!component->empty() && (component->back() == '.' || component->back() == ' ')) {
    const char last = component->back();
    component->pop_back();
    AppendEscaped(&last, 1, component);
  }
}

// Every component between the separators ('/' and '\\', which in this
// UTF-8 form are never part of a character) through EscapeComponent.
std::string EscapeComponents(const std::string& name) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find_first_of("/\\", start);
    std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EscapeComponent(&component);
    out += component;
    if (end == std::string::npos) return out;
    out.push_back(name[end]);
    start = end + 1;
  }
}

std::string Convert(const char* text, bool forName) {
  std::string out;
  if (!text) return out;
  const size_t length = std::strlen(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {  // ASCII is the same in both
      if (forName && IsForbiddenInName(byte)) {
        AppendEscaped(text + i, 1, &out);
      } else {
        out.push_back(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    std::wstring wide;
    const size_t unit = CharacterLength(text, length, i, &wide);
    if (unit == 0) {
      // A pair without a character is escaped whole; a lead byte without
      // its trail byte alone, and the byte after it is looked at afresh.
      const bool pair = IsLeadByte(byte) && i + 1 < length && IsTrailByte(static_cast<unsigned char>(text[i + 1]));
      AppendEscaped(text + i, pair ? 2 : 1, &out);
      i += pair ? 2 : 1;
      continue;
    }
    out += win32::WideToWtf8(wide);
    i += unit;
  }
  return forName ? EscapeComponents(out) : out;
}

}  // namespace

std::string Cp932ToUtf8(const char* text) { return Convert(text, false); }

std::string GameNameToNative(const char* name) { return Convert(name, true); }

bool IsCp932Text(const char* text, size_t length) {
  if (!text) return false;
  size_t i = 0;
  while (i < length) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::wstring wide;
    const size_t unit = CharacterLength(text, length, i, &wide);
    if (unit == 0) return false;
    i += unit;
  }
  return true;
}

bool Utf8ToCp932(const char* text, std::string* out) {
  if (!text || !out) return false;
  const int length = static_cast<int>(std::strlen(text));
  bool ascii = true;
  for (int i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  if (ascii) {  // the same bytes in both
    out->assign(text, static_cast<size_t>(length));
    return true;
  }
  const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
  if (wideLength <= 0) return false;
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, wide.data(), wideLength);
  BOOL usedDefault = FALSE;
  const int resultLength =
      WideCharToMultiByte(kCodePage932, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, nullptr, 0, nullptr, &usedDefault);
  if (resultLength <= 0 || usedDefault) return false;
  std::string result(static_cast<size_t>(resultLength), '\0');
  WideCharToMultiByte(kCodePage932, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, result.data(), resultLength, nullptr,
                      &usedDefault);
  if (usedDefault) return false;
  // A character taken to a code that converts back as another one would
  // name another file: it counts as not representable.
  std::wstring back(static_cast<size_t>(wideLength) + 1, L'\0');
  const int backLength =
      MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, result.data(), resultLength, back.data(),
                          static_cast<int>(back.size()));
  if (backLength != wideLength || back.compare(0, static_cast<size_t>(backLength), wide) != 0) return false;
  *out = std::move(result);
  return true;
}

}  // namespace tova::platform
