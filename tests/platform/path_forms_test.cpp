// The platform's path forms: roots, paths longer than the old 260-character
// limit, names that are not valid Unicode, and what game names may hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace tova::platform {
namespace {

using test::TempDir;

constexpr bool kWindows = kPathSeparator == '\\';

TEST(PathForms, RootLengths) {
  struct Case {
    const char* path;
    uint32_t root;
  };
  const Case posix[] = {{"/", 1}, {"/a/b", 1}, {"a/b", 0}, {"", 0}, {"\\\\srv\\share", 0}};
  const Case windows[] = {
      {"C:\\", 3},
      {"d:\\tool\\x.png", 3},
      {"C:x.png", 0},           // drive-relative: resolved like any relative path
      {"\\x.png", 0},           // a single backslash is relative too
      {"convert\\x.bin", 0},
      {"\\\\srv\\share\\d\\f.txt", 12},
      {"\\\\srv\\share", 6},    // no separator behind the share: the share begins at 6
      {"\\\\srv", 2},           // no server end at all
      {"\\\\?\\C:\\long\\path", 7},
      {"\\\\?\\UNC\\srv\\share\\d", 18},
      {"/a/b", 0},
  };
  const Case* cases = kWindows ? windows : posix;
  const size_t count = kWindows ? std::size(windows) : std::size(posix);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(PathRootLength(cases[i].path), cases[i].root) << cases[i].path;
  }
  EXPECT_EQ(PathRootLength(nullptr), 0u);
}

// Paths far beyond 260 characters are created, written, found, read and
// deleted like short ones; on Windows they travel in the \\?\ form.
TEST(PathForms, LongPathsWork) {
  TempDir dir;
  std::string path = dir.native();
  const std::string component(60, 'd');
  std::vector<std::string> directories;
  while (path.size() < 400) {
    path += kPathSeparator + component;
    ASSERT_TRUE(CreateDirectory(path.c_str())) << path.size();
    directories.push_back(path);
  }
  const std::string file = path + kPathSeparator + "data.bin";
  ASSERT_GT(file.size(), 400u);
  FileHandle handle = OpenFile(file.c_str(), true, true, Disposition::CreateAlways);
  ASSERT_NE(handle, kInvalidFileHandle);
  ASSERT_EQ(WriteFile(handle, "long", 4), 4);
  uint64_t size = 0;
  EXPECT_TRUE(FileSize(handle, &size));
  EXPECT_EQ(size, 4u);
  CloseFile(handle);
  EXPECT_TRUE(PathExists(file.c_str()));
  EXPECT_TRUE(PathExists(directories.back().c_str()));
  EXPECT_TRUE(DeleteFile(file.c_str()));
  EXPECT_FALSE(PathExists(file.c_str()));
}

// The write path (directories entered one by one, a temporary claimed under
// its name) works where the whole path is far beyond 260 characters, also
// when the base alone is short.
TEST(PathForms, LongPathsTakeTheWritePath) {
  TempDir dir;
  const std::string component(60, 'w');
  Directory* base = OpenOutputBase((dir.prefix() + component).c_str());
  ASSERT_NE(base, nullptr) << LastFailureText();
  std::string path = dir.prefix() + component;
  Directory* directory = base;
  for (int depth = 0; depth < 5; ++depth) {
    Directory* inner = nullptr;
    ASSERT_EQ(OpenSubdirectory(directory, component.c_str(), &inner), NameOutcome::Done) << LastFailureText();
    if (directory != base) CloseDirectory(directory);
    directory = inner;
    path += kPathSeparator + component;
  }
  ASSERT_GT(path.size(), 360u);
  for (int copy = 0; copy < 2; ++copy) {
    TemporaryFile* file = CreateTemporaryFile(directory);
    ASSERT_NE(file, nullptr) << LastFailureText();
    ASSERT_EQ(WriteFile(TemporaryFileHandle(file), "deep", 4), 4);
    ASSERT_TRUE(FinishTemporaryFile(file));
    // The second copy finds the name taken and stays a temporary.
    EXPECT_EQ(ClaimTemporaryFile(file, directory, "f.bin"), copy == 0 ? NameOutcome::Done : NameOutcome::Taken);
    DiscardTemporaryFile(file);
  }
  EXPECT_TRUE(FlushDirectory(directory));
  FileHandle handle = OpenFile((path + kPathSeparator + "f.bin").c_str(), true, false, Disposition::OpenExisting);
  ASSERT_NE(handle, kInvalidFileHandle);
  char text[8] = {};
  EXPECT_EQ(ReadFile(handle, text, sizeof text), 4);
  EXPECT_STREQ(text, "deep");
  CloseFile(handle);
  RemoveLeftoverTemporaries(directory);
  // No temporary is left: the claimed file is all there is. (Listed by the
  // platform: the C++ library's own directory walk stops at 260 characters.)
  std::vector<std::string> names;
  ASSERT_TRUE(ListDirectory(
      path.c_str(),
      [](void* user, const char* name, EntryKind) {
        static_cast<std::vector<std::string>*>(user)->push_back(name);
        return true;
      },
      &names));
  EXPECT_EQ(names, std::vector<std::string>{"f.bin"});
  CloseDirectory(directory);
  CloseDirectory(base);
}

// A Windows file name may hold a lone surrogate, which has no UTF-8; its
// native form (WTF-8) still names exactly that file.
TEST(PathForms, LoneSurrogateNamesAreExact) {
  if (!kWindows) GTEST_SKIP() << "only UTF-16 file names have lone surrogates";
  TempDir dir;
  const std::string lone = dir.prefix() + "a\xED\xA0\x80" "b.txt";  // U+D800 alone
  // Bytes that are not WTF-8 name nothing, rather than a replaced name.
  EXPECT_FALSE(PathExists((dir.prefix() + "a\xFF" "b.txt").c_str()));
  EXPECT_EQ(OpenFile((dir.prefix() + "a\xC0\xAF").c_str(), false, true, Disposition::CreateAlways),
            kInvalidFileHandle);
  // A surrogate pair spelt as two three-byte codes is a second spelling of
  // U+10000 and is refused.
  EXPECT_EQ(OpenFile((dir.prefix() + "\xED\xA0\x80\xED\xB0\x80").c_str(), false, true, Disposition::CreateAlways),
            kInvalidFileHandle);

  FileHandle handle = OpenFile(lone.c_str(), false, true, Disposition::CreateAlways);
  // wine keeps its files on a UTF-8 file system, where a lone surrogate has
  // no spelling; NTFS takes it.
  if (handle == kInvalidFileHandle) GTEST_SKIP() << "this file system cannot hold a lone surrogate";
  CloseFile(handle);
  EXPECT_TRUE(PathExists(lone.c_str()));
  std::string current;
  ASSERT_TRUE(GetCurrentDirectory(&current));
  ASSERT_TRUE(CreateDirectory((lone + ".d").c_str()));
  ASSERT_TRUE(SetCurrentDirectory((lone + ".d").c_str()));
  std::string inside;
  EXPECT_TRUE(GetCurrentDirectory(&inside));
  EXPECT_EQ(inside, lone + ".d");  // and back again, unchanged
  ASSERT_TRUE(SetCurrentDirectory(current.c_str()));
  EXPECT_TRUE(DeleteFile(lone.c_str()));
}

// Game names become native with code page 932 named explicitly; on Windows
// the characters no file name may hold are escaped, so ':' never reaches a
// file's alternate data stream.
TEST(PathForms, GameNamesHoldOnlyWhatFileNamesMay) {
  EXPECT_EQ(GameNameToNative("\x83\x5C\x95\x5C.png"), "ソ表.png");
  EXPECT_EQ(GameNameToNative("\x82\xA0\x80"), "あ%80");
  if (kWindows) {
    EXPECT_EQ(GameNameToNative("a:b<c>d\"e|f?g*h\x01i.txt"), "a%3Ab%3Cc%3Ed%22e%7Cf%3Fg%2Ah%01i.txt");
  } else {
    EXPECT_EQ(GameNameToNative("a:b?c.txt"), "a:b?c.txt");
  }
}

// Device names and final dots or spaces would be opened as a device or
// lose their end on Windows: there they get the same escape, wherever they
// stand in the name; everywhere else they are ordinary names.
TEST(PathForms, GameNamesThatWindowsWouldNotKeepAsSpelt) {
  const struct {
    const char* name;
    const char* windows;
  } cases[] = {
      {"CON", "%43ON"},
      {"nul", "%6Eul"},
      {"con.txt", "%63on.txt"},
      {"PRN.log", "%50RN.log"},
      {"aux.tar.gz", "%61ux.tar.gz"},
      {"LPT1.dat", "%4CPT1.dat"},
      {"com9", "%63om9"},
      {"nul .ogg", "%6Eul .ogg"},
      {"CONIN$", "%43ONIN$"},
      {"conout$.txt", "%63onout$.txt"},
      {"ConIn$.", "%43onIn$%2E"},       // both escapes in one component
      {"CONOUT$ ", "%43ONOUT$%20"},
      {"conin$ .log", "%63onin$ .log"},
      {"con/readme.txt", "%63on/readme.txt"},
      {"data\\Con\\nul.ogg", "data\\%43on\\%6Eul.ogg"},
      {"dot.", "dot%2E"},
      {"dots..", "dots.%2E"},
      {"dir /y.txt", "dir%20/y.txt"},
      {"\x83\x5C.", "ソ%2E"},  // the trail byte 5C is no separator
      // Not device names, and the components the callers check themselves.
      {"console.txt", "console.txt"},
      {"com10", "com10"},
      {"lpt0", "lpt0"},
      {"xcon", "xcon"},
      {"conin", "conin"},
      {"conout$x", "conout$x"},
      {"conerr$", "conerr$"},
      {".con", ".con"},
      {"./a", "./a"},
      {"../a", "../a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GameNameToNative(c.name), kWindows ? std::string(c.windows) : Cp932ToUtf8(c.name)) << c.name;
  }
}

}  // namespace
}  // namespace tova::platform
