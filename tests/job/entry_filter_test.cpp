#include "job/entry_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(EntryFilter, PatternsMatchPathsCaseInsensitively) {
  const struct {
    const char* pattern;
    const char* name;
    bool taken;
  } cases[] = {
      // Without '/', the last component at any depth.
      {"*.bmp", "a.bmp", true},
      {"*.bmp", "bg/deep/a.bmp", true},
      {"*.wav", "se/a.wav", true},
      {"a.bmp", "xa.bmp", false},
      {"*", "", true},
      // A directory takes everything below it, at any depth unless anchored.
      {"bg", "bg/a.bmp", true},
      {"bg", "chara/bg/a.bmp", true},
      {"bg/", "bg/deep/a.bmp", true},
      {"bg/", "bg", false},                // a trailing '/' names directories only
      {"bg", "bgm/a.ogg", false},
      {"b?", "bg/a.bmp", true},
      // A '/' other than a trailing one anchors at the root; so does a leading one.
      {"bg/*", "bg/a.bmp", true},
      {"bg/*", "bg/deep/a.bmp", true},     // bg/deep is a directory it names
      {"bg/*.bmp", "bg/deep/a.bmp", false},
      {"bg/*", "x/bg/a.bmp", false},
      {"/top.dat", "top.dat", true},
      {"/top.dat", "x/top.dat", false},
      {"/bg", "x/bg/a.bmp", false},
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
      // Bracket classes; an unclosed '[' is an ordinary character.
      {"[ab].bmp", "b.bmp", true},
      {"[ab].bmp", "c.bmp", false},
      {"[a-c]x", "d/Bx", true},
      {"[!a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},
      {"[]]x", "]x", true},
      {"bg[/]a", "bg/a", false},           // a class never takes the separator
      {"[ab", "[ab", true},
      {"[ヴァ]*", "ヴ.wav", true},
      // Case and scripts.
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

// Which include patterns have chosen an entry: an excluded entry credits none.
TEST(EntryFilter, NotesTheIncludesThatChoseNothing) {
  EntryFilter filter;
  ASSERT_TRUE(AddEntryPattern(&filter, "*.wav", false));
  ASSERT_TRUE(AddEntryPattern(&filter, "bg/", false));
  ASSERT_TRUE(AddEntryPattern(&filter, "*.ogg", false));
  ASSERT_TRUE(AddEntryPattern(&filter, "**/skip/**", true));
  EXPECT_TRUE(IsEntryChosen(&filter, "se/a.wav"));
  EXPECT_FALSE(IsEntryChosen(&filter, "skip/b.ogg"));
  EXPECT_FALSE(IsEntryChosen(&filter, "x.txt"));
  EXPECT_EQ(IncludesThatChoseNothing(&filter), (std::vector<std::string>{"bg/", "*.ogg"}));
}

TEST(EntryFilter, IndicesChooseEntriesAndPatternsStillNarrowThem) {
  EntryFilter filter;
  EXPECT_FALSE(FiltersEntries(&filter));
  EXPECT_TRUE(IsEntryIndexChosen(&filter, 7));  // not by index: everything
  ASSERT_TRUE(ChooseEntryIndex(&filter, 2));
  ASSERT_TRUE(ChooseEntryIndex(&filter, 0));
  EXPECT_TRUE(FiltersEntries(&filter));
  EXPECT_TRUE(IsEntryIndexChosen(&filter, 0));
  EXPECT_FALSE(IsEntryIndexChosen(&filter, 1));
  EXPECT_TRUE(IsEntryIndexChosen(&filter, 2));
  EXPECT_FALSE(IsEntryIndexChosen(&filter, 3));           // beyond the chosen ones
  EXPECT_FALSE(IsEntryIndexChosen(&filter, 0xFFFFFFFF));
  EXPECT_TRUE(IsEntryChosen(&filter, "any.name"));        // no pattern says no
  ASSERT_TRUE(AddEntryPattern(&filter, "*.wav", true));
  EXPECT_FALSE(IsEntryChosen(&filter, "a.wav"));
  EXPECT_FALSE(ChooseEntryIndex(nullptr, 0));
  EXPECT_TRUE(IsEntryIndexChosen(nullptr, 5));
}

}  // namespace
}  // namespace tova
