#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/strings.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

constexpr bool kWindows = test::kWindowsPaths;
using test::OnPlatform;

TEST(Strings, SearchSkipsTwoByteCharacters) {
  struct Case {
    const char* name;
    const char* text;
    char character;
    int32_t first;
    int32_t last;
  } cases[] = {
      {"plain", "a\\b\\c", '\\', 1, 3},
      {"none", "abc", '\\', -1, -1},
      {"empty", "", '.', -1, -1},
      {"trail byte 5C of so is no backslash", "\x83\x5C", '\\', -1, -1},
      {"backslash after so", "\x83\x5C\\x", '\\', 2, 2},
      {"so then a real separator", "a\\\x83\x5C\\b", '\\', 1, 4},
      {"trail byte 40 is no at-sign", "\x88\x40@\x88\x40", '@', 2, 2},
      {"trail byte 2E cannot be: the dot after a lead byte counts", "x\x88.\x88\x40", '.', 2, 2},
      {"lone lead byte at the end", "a.\x83", '.', 1, 1},
      {"lead bytes are never compared", "ab\x83", '\x83', -1, -1},
      {"lead byte before a non-trail byte", "\x83.a.", '.', 1, 3},
      {"half-width katakana is a single byte", "\xB1.", '.', 1, 1},
      {"lead byte E0 range", "\xE0\x5C\\", '\\', 2, 2},
      {"FD is not a lead byte", "\xFD\\", '\\', 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrFindChar(c.text, c.character), c.first) << c.name;
    EXPECT_EQ(StrFindLastChar(c.text, c.character), c.last) << c.name;
  }
  EXPECT_EQ(StrFindChar(nullptr, 'a'), -1);
  EXPECT_EQ(StrFindLastChar(nullptr, 'a'), -1);
}

TEST(Strings, ReplaceExtension) {
  struct Case {
    const char* path;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"a.b/c", ".png", "a.b/c.png"},  // the dot before the last separator does not count
      {"d/x.tar.gz", ".png", "d/x.tar.png"},
      {"d/x.tar.gz", nullptr, "d/x.tar"},
      {"x", ".txt", "x.txt"},
      {"x.bmp", ".png", "x.png"},
      {"/abs/dir.d/name", "_log.txt", "/abs/dir.d/name_log.txt"},
      {"d/\x88\x40\x88\x40", ".txt", "d/\x88\x40\x88\x40.txt"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", OnPlatform(c.path).c_str());
    ReplaceExtension(buffer, c.extension);
    EXPECT_EQ(std::string(buffer), OnPlatform(c.expected)) << c.path;
  }
  if (!kWindows) {  // raw Shift-JIS bytes, which no Windows path has
    const Case sjis[] = {
        {"d/\x83\x5C.exe", "_log.txt", "d/\x83\x5C_log.txt"},
        {"\x88.gz", ".png", "\x88.png"},  // 2E is no trail byte: the dot after a lone lead byte counts
    };
    for (const auto& c : sjis) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%s", c.path);
      ReplaceExtension(buffer, c.extension);
      EXPECT_STREQ(buffer, c.expected) << c.path;
    }
  }
  ReplaceExtension(nullptr, ".png");
}

// Native paths are searched byte by byte: in UTF-8, 〜 (E3 80 9C) before a
// backslash would look like a two-byte code page 932 character ending in 5C.
TEST(Strings, PathSearchIsByByte) {
  const char* path = reinterpret_cast<const char*>(u8"a\u301c\\b\u301c\\c");
  EXPECT_EQ(PathFindChar(path, '\\'), 4);
  EXPECT_EQ(PathFindLastChar(path, '\\'), 9);
  EXPECT_EQ(StrFindChar(path, '\\'), -1);  // the code page 932 walk would miss both
  EXPECT_EQ(PathFindChar("abc", '/'), -1);
  EXPECT_EQ(PathFindLastChar(nullptr, '/'), -1);

  // The separator that game names may use instead becomes the platform's.
  std::string turned = OnPlatform(reinterpret_cast<const char*>(u8"a\u301c\\b\u301c\\c"));
  ToPlatformSeparators(turned.data());
  EXPECT_EQ(turned, OnPlatform(reinterpret_cast<const char*>(u8"a\u301c/b\u301c/c")));
  ToPlatformSeparators(nullptr);
}

TEST(Strings, HasParentComponent) {
  struct Case {
    const char* path;
    bool expected;
  } cases[] = {
      {"..", true},       {"../a", true},     {"a/..", true},    {"a/../b", true},
      {"a/b", false},     {"..a/b", false},   {"a/b..", false},  {"a/.../b", false},
      {".", false},       {"", false},        {"a\\..\\b", false},  // only the platform separator splits
  };
  for (const auto& c : cases) EXPECT_EQ(HasParentComponent(OnPlatform(c.path).c_str()), c.expected) << c.path;
  if (!kWindows) {
    EXPECT_TRUE(HasParentComponent("\x83\x5C/.."));  // 5C is no separator here
  }
  EXPECT_FALSE(HasParentComponent(nullptr));
}

}  // namespace
}  // namespace tova
