/*
 * Checks how DisplayPath turns a native path into code page 932 text for showing. Each component
 * is judged by itself: as UTF-8 first, then as raw code page 932, and otherwise by escaping its
 * bytes as %XX. A character that is valid UTF-8 but has no code page 932 form becomes %u with four
 * hex digits, or %U with eight beyond the BMP.
 */
#include "runtime/display_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

using test::Sjis;

// A u8 literal has type char8_t in C++20 and does not convert to const char* by itself; the cast
// keeps the bytes.
const char* U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

TEST(DisplayPath, EveryComponentGetsAVisibleCodePage932Form) {
  // With '\\' as separator, a split must not cut 表 (95 5C). Nor may a code page 932 walk over
  // UTF-8 swallow the separator: ぁ is E3 81 81, whose last byte would pair with 5C.
  const std::string sep(1, platform::kPathSeparator);
  struct Case {
    const char* name;
    std::string native;
    std::string shown;
    bool posixOnly = false;  // bytes that no Windows path has (they are WTF-8 there)
  } cases[] = {
      {"ascii", "/home/user/data.pak", "/home/user/data.pak"},
      {"Japanese in UTF-8", U8(u8"/ゲーム/ソフト表示.pak"), Sjis(u8"/ゲーム/ソフト表示.pak")},
      {"no code page 932 form", U8(u8"/home/caf\u00e9/andr\u00e9.pak"), "/home/caf%u00E9/andr%u00E9.pak"},
      {"wave dash as typed on Linux", U8(u8"TOVA+RUNE\u301cトヴァルーネ\u301c"),
       "TOVA+RUNE\x81\x60" + Sjis(u8"トヴァルーネ") + "\x81\x60"},
      {"the other JIS pairs", U8(u8"\u2016\u2014\u00a2\u00a3\u00ac\u2212"),
       "\x81\x61\x81\x5C\x81\x91\x81\x92\x81\xCA\x81\x7C"},
      {"full-width forms stay", U8(u8"\uff5e\u2225"), "\x81\x60\x81\x61"},
      {"yen sign would read as a backslash", U8(u8"\u00a5100"), "%u00A5100"},
      {"beyond the BMP", U8(u8"a\U0001F600b"), "a%U0001F600b"},
      {"raw Shift-JIS component", "/in/\x83\x5C\x95\x5C.pga", "/in/\x83\x5C\x95\x5C.pga", true},
      {"UTF-8 and Shift-JIS side by side", U8(u8"caf\u00e9/") + std::string("\x83\x5C"),
       "caf%u00E9/\x83\x5C", true},
      {"neither: bytes escaped, neighbours kept", "ok/bad\xA0\xFF/ok", "ok/bad%A0%FF/ok", true},
      {"surrogate in WTF-8 is no UTF-8", "\xED\xA0\x80", "%ED%A0%80"},
      {"overlong form is no UTF-8, but code page 932 katakana", "\xC0\xAF", "\xC0\xAF", true},
      {"overlong form that is no code page 932 either", "\xC0\x80", "%C0%80", true},
      {"backslash is no separator here", "x\\y", "x\\y", true},
      // Names from game data: ソ 表 十 予 構 end in the byte of the backslash.
      {"Shift-JIS trail bytes are no separators", Sjis(u8"表紙") + sep + ".." + sep + Sjis(u8"ソース十予構.txt"),
       Sjis(u8"表紙") + sep + ".." + sep + Sjis(u8"ソース十予構.txt")},
      {"refused entry as the log names it", "#0:" + Sjis(u8"表紙/../ソース.txt"), "#0:" + Sjis(u8"表紙/../ソース.txt")},
      {"UTF-8 ending in a code page 932 lead byte", U8(u8"ぁ") + sep + U8(u8"ソ") + sep + "x",
       Sjis(u8"ぁ") + sep + Sjis(u8"ソ") + sep + "x"},
      {"empty", "", ""},
  };
  constexpr bool kWindows = platform::kPathSeparator == '\\';
  // One byte without a character rules out code page 932 for the component: C0 alone is katakana,
  // yet C0 80 is shown as %C0%80.
  for (const Case& c : cases) {
    if (kWindows && c.posixOnly) continue;
    EXPECT_EQ(DisplayPath(c.native.c_str()), c.shown) << c.name;
  }
  EXPECT_EQ(DisplayPath(nullptr), "");
}

}  // namespace
}  // namespace tova
