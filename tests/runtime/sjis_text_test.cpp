/*
 * Checks that SjisText turns UTF-8 literals into code page 932 and ends the program when it
 * cannot.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/sjis_text.h"

namespace tova {
namespace {

const SjisText kCaption{u8"「TOVA+RUNE～トヴァルーネ～」変換ツール"};

TEST(SjisText, ConvertsAtStartUp) {
  // 13 is 2 + 9 + 2 bytes: bracket, ASCII name, wave.
  EXPECT_EQ(std::strncmp(kCaption, "\x81\x75TOVA+RUNE\x81\x60", 13), 0);
  EXPECT_STREQ(SjisText{u8"ソ表"}.c_str(), "\x83\x5C\x95\x5C");
}

TEST(SjisTextDeathTest, TextWithoutCodePage932FormStopsTheProgram) {
  EXPECT_DEATH({ SjisText text{u8"caf\u00e9"}; }, "caf\u00e9");
}

}  // namespace
}  // namespace tova
