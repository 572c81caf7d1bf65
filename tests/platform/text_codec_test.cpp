/*
 * Checks the conversions between UTF-8 and code page 932, in both directions, and the test for
 * valid code page 932 bytes. The two directions treat bad input differently: Utf8ToCp932 returns
 * false and leaves its output alone, while Cp932ToUtf8 has no failure result and writes %XX for
 * bytes it cannot decode. GameNameToNative is held to the same escapes, and IsCp932Text has to
 * reject the byte patterns that would need them.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace tova::platform {
namespace {

TEST(TextCodec, JapanesePathRoundTrip) {
  const char* utf8 = reinterpret_cast<const char*>(u8"変換ツール～ソ表");
  std::string sjis;
  ASSERT_TRUE(Utf8ToCp932(utf8, &sjis));
  // The last two characters, 83 5C and 95 5C, end in the byte of the backslash, so 5C must be
  // taken as part of a pair here.
  EXPECT_EQ(sjis, "\x95\xCF\x8A\xB7\x83\x63\x81\x5B\x83\x8B\x81\x60\x83\x5C\x95\x5C");
  EXPECT_EQ(Cp932ToUtf8(sjis.c_str()), utf8);
}

TEST(TextCodec, Utf8ToCp932RefusesWhatCodePage932CannotHold) {
  std::string out = "untouched";
  EXPECT_FALSE(Utf8ToCp932(reinterpret_cast<const char*>(u8"caf\u00e9"), &out));
  // The yen sign and the overline would come back as '\' and '~'.
  EXPECT_FALSE(Utf8ToCp932(reinterpret_cast<const char*>(u8"\u00a5100"), &out));
  EXPECT_FALSE(Utf8ToCp932(reinterpret_cast<const char*>(u8"a\u203eb"), &out));
  EXPECT_FALSE(Utf8ToCp932("\xC3(", &out));  // not UTF-8
  // Each of the four refusals above must leave the earlier text in place, even where a prefix such
  // as "caf" could have been converted.
  EXPECT_EQ(out, "untouched");

  ASSERT_TRUE(Utf8ToCp932(reinterpret_cast<const char*>(u8"Ж"), &out));
  EXPECT_EQ(out, "\x84\x47");
  ASSERT_TRUE(Utf8ToCp932("", &out));
  EXPECT_EQ(out, "");
}

// An unassigned pair is escaped whole, so 85 40 gives %85%40 although 40 alone is '@'. A lead byte
// without a trail byte is escaped alone, and the space after 83 stays.
TEST(TextCodec, InvalidSequencesBecomePercentEscapes) {
  struct Case {
    const char* name;
    const char* sjis;
    const char* utf8;
  } cases[] = {
      {"ascii", "a\\b~c%d", "a\\b~c%d"},
      {"single bytes without a character", "x\x80\xA0\xFD\xFE\xFF", "x%80%A0%FD%FE%FF"},
      {"half-width katakana", "\xB1\xDF", reinterpret_cast<const char*>(u8"ｱﾟ")},
      {"unassigned two-byte code", "\x85\x40z", "%85%40z"},
      {"lead byte before a non-trail byte", "\x83 a", "%83 a"},
      {"lone lead byte at the end", "a\x83", "a%83"},
      {"valid neighbours stay", "\x83\x5C\xFF\x83\x5C", reinterpret_cast<const char*>(u8"ソ%FFソ")},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp932ToUtf8(c.sjis), c.utf8) << c.name;
}

}  // namespace
}  // namespace tova::platform

namespace tova::platform {
namespace {

TEST(TextCodec, GameNamesBecomeNativeAsCodePage932WouldHaveThem) {
  // Only the 5C after 83 40 stands alone and is a backslash; the other two are trail bytes of ソ
  // and 表.
  EXPECT_EQ(GameNameToNative("\x83\x5C\x83\x74\x83\x40\\\x95\x5C.bmp"),
            reinterpret_cast<const char*>(u8"ソファ\\表.bmp"));  // separators are the caller's
  EXPECT_EQ(GameNameToNative("bad\xFF"), "bad%FF");
}

TEST(TextCodec, Cp932Validity) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"ascii", "abc", true},
      {"two-byte characters ending in 5C", "\x83\x5C\x95\x5C", true},
      {"half-width katakana", "\xB1\xDF", true},
      // Why the display form tries UTF-8 first: C3 A9 are two half-width katakana.
      {"UTF-8 of e acute is code page 932 too", "caf\xC3\xA9", true},
      {"lead byte before a non-trail byte", "\xE9 x", false},
      {"lone lead byte", "a\x83", false},
      {"unassigned code", "\x85\x40", false},
      {"single bytes without a character", "\x80", false},
      {"empty", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsCp932Text(c.bytes.data(), c.bytes.size()), c.valid) << c.name;
}

}  // namespace
}  // namespace tova::platform
