/*
 * Checks what the text formatter writes for each conversion and where it cuts long output. The
 * conversion cases go through Format, which packs its arguments into the va_list that FormatTextV
 * takes and checks that the returned length matches the string. The cutting test calls FormatText
 * directly, because it needs a buffer larger than the limit to see what lies behind it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace tova::platform {
namespace {

std::string Format(const char* format, ...) {
  char out[kFormatLimit];
  va_list arguments;
  va_start(arguments, format);
  int length = FormatTextV(out, format, arguments);
  va_end(arguments);
  EXPECT_EQ(static_cast<size_t>(length), std::strlen(out));
  return out;
}

TEST(FormatText, Conversions) {
  EXPECT_EQ(Format("%s(%s)", "abc", "x"), "abc(x)");
  EXPECT_EQ(Format("[%c]", 'Q'), "[Q]");
  EXPECT_EQ(Format("%d %d %d", 0, -42, INT32_MIN), "0 -42 -2147483648");
  EXPECT_EQ(Format("%u %u", 7u, 4294967295u), "7 4294967295");
  EXPECT_EQ(Format("size:%lu[Byte]", 123456u), "size:123456[Byte]");
  EXPECT_EQ(Format("%X %x", 0xBEEFu, 0xBEEFu), "BEEF beef");
  EXPECT_EQ(Format("%02d:%02d:%02d", 1, 2, 34), "01:02:34");
  EXPECT_EQ(Format("%03d %05d %02d", 7, 42, 123), "007 00042 123");
  // The sign counts towards the width and stands before the zeros.
  EXPECT_EQ(Format("%05d", -42), "-0042");
  EXPECT_EQ(Format("%08X %08X", 7u, 0xFFFFFFFFu), "00000007 FFFFFFFF");
  EXPECT_EQ(Format("%4d|%-4d|", 5, 5), "   5|5   |");
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format("%q and %"), "%q and %");
  // Two-byte characters pass through untouched.
  EXPECT_EQ(Format("\x83\x5C%s", "\x95\x5C"), "\x83\x5C\x95\x5C");
}

TEST(FormatText, OutputIsCutAt1024BytesIncludingTheZero) {
  std::string longText(3000, 'a');
  char out[kFormatLimit + 64];
  std::memset(out, '#', sizeof out);
  int length = FormatText(out, "<%s>%d", longText.c_str(), 5);
  // '<' and 1022 letters fill the 1023 places; the rest, "&gt;5" included, is dropped and not
  // counted.
  EXPECT_EQ(length, 1023);
  EXPECT_EQ(out[0], '<');
  EXPECT_EQ(out[1022], 'a');
  EXPECT_EQ(out[1023], '\0');
  // The '#' bytes behind the limit must survive.
  for (size_t i = kFormatLimit; i < sizeof out; ++i) ASSERT_EQ(out[i], '#') << i;

  // The longest text that fits whole.
  std::string exact(1023, 'b');
  EXPECT_EQ(FormatText(out, "%s", exact.c_str()), 1023);
  EXPECT_EQ(std::string(out), exact);
}

}  // namespace
}  // namespace tova::platform
