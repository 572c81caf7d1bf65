// Conversion between the system's texts (code page 932) and the operating
// system's (UTF-8), through iconv. Game names become native paths here too.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/platform.h"

namespace tova::platform {
namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts exactly `length` bytes, appending to *out. False when any byte
  // cannot be converted; *out then holds an unspecified partial result.
  bool Convert(const char* text, size_t length, std::string* out) {
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text);
    size_t inLeft = length;
    char buffer[256];
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      size_t result = iconv(handle_, &in, &inLeft, &outPtr, &outLeft);
      out->append(buffer, static_cast<size_t>(outPtr - buffer));
      if (result == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    if (iconv(handle_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
    out->append(buffer, static_cast<size_t>(outPtr - buffer));
    return true;
  }

 private:
  iconv_t handle_;
};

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

}  // namespace

std::string Cp932ToUtf8(const char* text) {
  std::string out;
  if (!text) return out;
  std::optional<Converter> converter;  // opened at the first non-ASCII byte
  size_t length = std::strlen(text);
  size_t i = 0;
  while (i < length) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {  // ASCII is the same in both
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    size_t unit = (IsLeadByte(byte) && i + 1 < length && IsTrailByte(static_cast<unsigned char>(text[i + 1]))) ? 2 : 1;
    std::string converted;
    if (!converter) converter.emplace("UTF-8", "CP932");
    if (converter->ok() && converter->Convert(text + i, unit, &converted)) {
      out += converted;
    } else {
      AppendEscaped(text + i, unit, &out);
    }
    i += unit;
  }
  return out;
}

std::string GameNameToNative(const char* name) { return Cp932ToUtf8(name); }

bool IsCp932Text(const char* text, size_t length) {
  if (!text) return false;
  size_t i = 0;
  std::optional<Converter> converter;
  while (i < length) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    if (!IsLeadByte(byte)) {
      // Half-width katakana are the only single bytes above ASCII.
      if (byte < 0xA1 || byte > 0xDF) return false;
      ++i;
      continue;
    }
    if (i + 1 >= length || !IsTrailByte(static_cast<unsigned char>(text[i + 1]))) return false;
    std::string converted;
    if (!converter) converter.emplace("UTF-8", "CP932");
    if (!converter->ok() || !converter->Convert(text + i, 2, &converted)) return false;
    i += 2;
  }
  return true;
}

bool Utf8ToCp932(const char* text, std::string* out) {
  if (!text || !out) return false;
  size_t length = std::strlen(text);
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  if (ascii) {  // the same bytes in both
    out->assign(text, length);
    return true;
  }
  std::string result;
  {
    Converter converter("CP932", "UTF-8");
    if (!converter.ok() || !converter.Convert(text, length, &result)) return false;
  }
  // Some characters (the yen sign, the overline, the minus sign) are taken
  // to a code that converts back to a different character; a path with one
  // would name another file, so they count as not representable.
  std::string back;
  {
    Converter converter("UTF-8", "CP932");
    if (!converter.ok() || !converter.Convert(result.data(), result.size(), &back)) return false;
  }
  if (back.size() != length || std::memcmp(back.data(), text, length) != 0) return false;
  *out = std::move(result);
  return true;
}

}  // namespace tova::platform
