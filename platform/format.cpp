// The system's text formatter: a small printf subset with the Windows
// formatter's habits (32-bit integer arguments, output limited to
// kFormatLimit bytes including the zero).
#include <cstdint>

#include "platform/platform.h"

namespace tova::platform {
namespace {

// Collects characters and silently drops those beyond the limit. It knows no buffer size, so the
// caller's buffer must have room for the result, up to kFormatLimit bytes.
class Output {
 public:
  explicit Output(char* out) : out_(out) {}
  void Put(char c) {
    // One byte stays reserved for the zero, so at most 1,023 characters are kept and Finish can
    // store its terminator.
    if (length_ + 1 < kFormatLimit) out_[length_++] = c;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  int Finish() {
    out_[length_] = '\0';
    return static_cast<int>(length_);
  }

 private:
  char* out_;
  size_t length_ = 0;
};

// Writes `digits` (most significant first) with sign, zero fill or padding.
void PutField(Output& out, const char* digits, int count, bool negative, int width, bool zeroFill,
              bool leftAlign) {
  int total = count + (negative ? 1 : 0);
  int pad = width > total ? width - total : 0;
  if (!leftAlign && !zeroFill) out.Repeat(' ', pad);
  if (negative) out.Put('-');
  // Zeros go behind the sign and spaces before it: -5 in width 4 becomes "-005" or "  -5". Left
  // alignment overrides zero fill.
  if (!leftAlign && zeroFill) out.Repeat('0', pad);
  for (int i = 0; i < count; ++i) out.Put(digits[i]);
  if (leftAlign) out.Repeat(' ', pad);
}

void PutNumber(Output& out, uint32_t value, unsigned base, bool upper, bool negative, int width,
               bool zeroFill, bool leftAlign) {
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[16];
  int count = 0;
  // The body runs at least once, so the value 0 yields the digit "0". Base 10 needs at most 10
  // places of the 16.
  do {
    reversed[count++] = symbols[value % base];
    value /= base;
  } while (value != 0);
  char digits[16];
  for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  PutField(out, digits, count, negative, width, zeroFill, leftAlign);
}

}  // namespace

int FormatTextV(char* out, const char* format, va_list arguments) {
  // A null buffer gives 0 with nothing written, while a null format gives an empty, terminated
  // string.
  if (!out) return 0;
  Output result(out);
  if (!format) return result.Finish();
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      result.Put(*p);
      continue;
    }
    // Remembers the percent sign so that an unknown conversion can be copied out unchanged.
    const char* start = p++;
    bool leftAlign = false;
    bool zeroFill = false;
    for (;; ++p) {
      if (*p == '-') leftAlign = true;
      else if (*p == '0') zeroFill = true;
      else break;
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') {
      // Growth stops once the width reaches 1024, so it peaks at 10,239 and cannot overflow;
      // further digits are still consumed.
      if (width < 1024) width = width * 10 + (*p - '0');
      ++p;
    }
    // One size letter is skipped and changes nothing about the argument's type. A second one is no
    // conversion, so "%llu" comes out as written.
    if (*p == 'l' || *p == 'h') ++p;
    switch (*p) {
      case '%':
        result.Put('%');
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(arguments, int));
        PutField(result, &c, 1, false, width, false, leftAlign);
        break;
      }
      case 's': {
        const char* text = va_arg(arguments, const char*);
        if (!text) text = "(null)";
        int count = 0;
        while (text[count]) ++count;
        PutField(result, text, count, false, width, false, leftAlign);
        break;
      }
      case 'd':
      case 'i': {
        int32_t value = va_arg(arguments, int32_t);
        // Negating in unsigned arithmetic also handles the smallest integer: -2147483648 gives the
        // magnitude 2147483648, which a signed negation could not hold.
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        PutNumber(result, magnitude, 10, false, value < 0, width, zeroFill, leftAlign);
        break;
      }
      case 'u':
        PutNumber(result, va_arg(arguments, uint32_t), 10, false, false, width, zeroFill, leftAlign);
        break;
      case 'x':
      case 'X':
        PutNumber(result, va_arg(arguments, uint32_t), 16, *p == 'X', false, width, zeroFill, leftAlign);
        break;
      default:
        // Not a conversion: the text stands as written.
        for (const char* q = start; q < p; ++q) result.Put(*q);
        // The format ended inside a conversion, as in "50%". Returning here keeps the loop's
        // increment from stepping past the terminating zero.
        if (!*p) return result.Finish();
        result.Put(*p);
        break;
    }
  }
  return result.Finish();
}

int FormatText(char* out, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = FormatTextV(out, format, arguments);
  va_end(arguments);
  return length;
}

}  // namespace tova::platform
