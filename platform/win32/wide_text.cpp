// WTF-8 and UTF-16, and the long-path form of the wide file calls.
#include <cstring>

#include "platform/win32/windows_api.h"

namespace tova::platform::win32 {
namespace {

void AppendCode(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool IsHighSurrogate(uint32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool IsLowSurrogate(uint32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

// The path has no \\?\ or \\.\ prefix of its own yet.
bool IsPlainPath(const std::wstring& path) {
  return !(path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
           path[3] == L'\\');
}

// Below this length every wide call takes the plain form; CreateDirectoryW
// needs room for an 8.3 name within MAX_PATH.
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

}  // namespace

bool Wtf8ToWide(const char* text, size_t length, std::wstring* wide) {
  wide->clear();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      wide->push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    size_t count;
    uint32_t code;
    uint32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 4, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (i + count > length) return false;
    for (size_t k = 1; k < count; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code = code << 6 | (bytes[i + k] & 0x3F);
    }
    if (code < least || code > 0x10FFFF) return false;
    if (code >= 0x10000) {
      code -= 0x10000;
      wide->push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      wide->push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
      // A surrogate pair spelt as two three-byte codes would be a second
      // spelling of a four-byte character: refused, so spellings stay unique.
      // (a high surrogate at the end can only come from such a code).
      if (IsLowSurrogate(code) && !wide->empty() && IsHighSurrogate(static_cast<uint16_t>(wide->back()))) {
        return false;
      }
      wide->push_back(static_cast<wchar_t>(code));
    }
    i += count;
  }
  return true;
}

bool Wtf8ToWide(const std::string& text, std::wstring* wide) { return Wtf8ToWide(text.data(), text.size(), wide); }

std::string WideToWtf8(const wchar_t* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t code = static_cast<uint16_t>(text[i]);
    if (IsHighSurrogate(code) && i + 1 < length && IsLowSurrogate(static_cast<uint16_t>(text[i + 1]))) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint16_t>(text[i + 1]) - 0xDC00);
      ++i;
    }
    AppendCode(code, &out);
  }
  return out;
}

std::string WideToWtf8(const std::wstring& text) { return WideToWtf8(text.data(), text.size()); }

std::wstring LongPathForm(const std::wstring& path) {
  if (path.size() < kPlainPathLimit || !IsPlainPath(path)) return path;
  // The \\?\ form is taken literally, so it needs the full path with every
  // "." and ".." resolved first; GetFullPathNameW does that as the plain
  // form would.
  std::wstring full(path.size() + MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length + 1);
  }
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool WidePath(const char* path, std::wstring* wide) {
  if (!path || !Wtf8ToWide(path, std::strlen(path), wide)) return false;
  *wide = LongPathForm(*wide);
  return true;
}

}  // namespace tova::platform::win32
