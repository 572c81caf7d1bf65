#include "job/entry_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace tova {
namespace {

// One pattern against names given with '/' (the separator on this platform
// is put in, as entry names arrive).
bool Takes(const std::string& pattern, std::string name, bool exclude = false) {
  EntryFilter filter;
  EXPECT_TRUE(AddEntryPattern(&filter, pattern, exclude));
  for (char& c : name) {
    if (c == '/') c = platform::kPathSeparator;
  }
  return IsEntryChosen(&filter, name.c_str());
}

TEST(EntryFilter, PatternsMatchWholePathsCaseInsensitively) {
  const struct {
    const char* pattern;
    const char* name;
    bool taken;
  } cases[] = {
      {"*.bmp", "a.bmp", true},
      {"*.bmp", "bg/a.bmp", false},        // '*' stays in its component
      {"bg/*", "bg/a.bmp", true},
      {"bg/*", "bg/deep/a.bmp", false},
      {"bg/**", "bg/deep/a.bmp", true},
      {"**.bmp", "bg/deep/a.bmp", true},
      {"**/a.bmp", "a.bmp", true},         // no directory at all
      {"**/a.bmp", "x/y/a.bmp", true},
      {"**/a.bmp", "xa.bmp", false},
      {"bg/**/a.bmp", "bg/a.bmp", true},
      {"bg/**/a.bmp", "bg/1/2/a.bmp", true},
      {"bg/**/a.bmp", "bgx/a.bmp", false},
      {"?.bmp", "a.bmp", true},
      {"?.bmp", "ab.bmp", false},
      {"a?b", "a/b", false},               // '?' is no separator
      {"*", "", true},
      {"", "", true},
      {"A.BMP", "a.bmp", true},
      {"ÉTÉ*", "été.ogg", true},
      {"ＡＢ", "ａｂ", true},             // fullwidth letters fold too
      {"音声/*.WAV", "音声/トヴァ.wav", true},
      {"*ヴ*", "トヴァ.wav", true},
      {"?", "ヴ", true},                  // one character, not one byte
      {"a*b*c*d*e*f*g", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Takes(c.pattern, c.name), c.taken) << c.pattern << " ~ " << c.name;
  }
}

TEST(EntryFilter, ExcludesWinAndNoFilterTakesAll) {
  EntryFilter filter;
  EXPECT_TRUE(IsEntryChosen(nullptr, "x"));
  EXPECT_TRUE(IsEntryChosen(&filter, "x"));
  EXPECT_FALSE(FiltersEntries(&filter));
  ASSERT_TRUE(AddEntryPattern(&filter, "**", false));
  ASSERT_TRUE(AddEntryPattern(&filter, "*.txt", true));
  EXPECT_TRUE(IsEntryChosen(&filter, "a.dat"));
  EXPECT_FALSE(IsEntryChosen(&filter, "a.TXT"));
  EXPECT_FALSE(Takes("**", "anything", true));
  // A name byte that is no UTF-8 is matched by the wildcards only.
  EXPECT_TRUE(Takes("a*", "a\xFF"));
  EXPECT_FALSE(Takes("a\xC3\xBF", "a\xFF"));
  EXPECT_FALSE(AddEntryPattern(&filter, "\xFF", false));
}

}  // namespace
}  // namespace tova
