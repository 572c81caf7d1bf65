#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace tova::platform {
namespace {

namespace fs = std::filesystem;

constexpr bool kWindows = kPathSeparator == '\\';
using test::MakeSymlink;
using test::Native;
using test::NativeName;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileText;

std::string ReadAll(FileHandle file) {
  std::string text(64, '\0');
  int64_t n = ReadFile(file, text.data(), static_cast<uint32_t>(text.size()));
  EXPECT_GE(n, 0);
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

TEST(Files, Dispositions) {
  TempDir dir;
  std::string path = dir.prefix() + "f.txt";

  EXPECT_EQ(OpenFile(path.c_str(), true, false, Disposition::OpenExisting), kInvalidFileHandle);
  EXPECT_FALSE(fs::exists(dir.path() / "f.txt"));

  WriteFileText(dir.path() / "f.txt", "old contents");
  FileHandle file = OpenFile(path.c_str(), true, true, Disposition::OpenAlways);
  ASSERT_NE(file, kInvalidFileHandle);
  EXPECT_EQ(ReadAll(file), "old contents");  // kept, position 0
  CloseFile(file);

  file = OpenFile(path.c_str(), true, true, Disposition::CreateAlways);
  ASSERT_NE(file, kInvalidFileHandle);
  EXPECT_EQ(ReadAll(file), "");  // truncated
  EXPECT_EQ(WriteFile(file, "new", 3), 3);
  CloseFile(file);
  EXPECT_EQ(fs::file_size(dir.path() / "f.txt"), 3u);

  std::string created = dir.prefix() + "g.txt";
  file = OpenFile(created.c_str(), false, true, Disposition::OpenAlways);
  ASSERT_NE(file, kInvalidFileHandle);
  char byte;
  EXPECT_EQ(ReadFile(file, &byte, 1), -1);  // opened for writing only
  CloseFile(file);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "g.txt"));
}

TEST(Files, OnlyRegularFilesOpen) {
  TempDir dir;
  fs::create_directory(dir.path() / "d");
  std::string path = dir.prefix() + "d";
  EXPECT_EQ(OpenFile(path.c_str(), true, false, Disposition::OpenExisting), kInvalidFileHandle);
  EXPECT_EQ(OpenFile(path.c_str(), true, false, Disposition::OpenAlways), kInvalidFileHandle);
  // A device opens as a file would, but is none.
  const char* device = kWindows ? "NUL" : "/dev/zero";
  EXPECT_EQ(OpenFile(device, true, false, Disposition::OpenExisting), kInvalidFileHandle);
}

TEST(Files, PositionsAndSizesAre64Bit) {
  TempDir dir;
  std::string path = dir.prefix() + "sparse.bin";
  FileHandle file = OpenFile(path.c_str(), true, true, Disposition::CreateAlways);
  ASSERT_NE(file, kInvalidFileHandle);
  const int64_t far = (int64_t{1} << 32) | 0xFFFFFFFF;  // low half all ones
  uint64_t position = 0;
  ASSERT_TRUE(SeekFile(file, far, 0, &position));
  EXPECT_EQ(position, static_cast<uint64_t>(far));
  ASSERT_TRUE(TellFile(file, &position));
  EXPECT_EQ(position, static_cast<uint64_t>(far));
  ASSERT_EQ(WriteFile(file, "x", 1), 1);
  uint64_t size = 0;
  ASSERT_TRUE(FileSize(file, &size));
  EXPECT_EQ(size, static_cast<uint64_t>(far) + 1);
  ASSERT_TRUE(SeekFile(file, -2, 1, nullptr));
  ASSERT_TRUE(TellFile(file, &position));
  EXPECT_EQ(position, static_cast<uint64_t>(far) - 1);
  ASSERT_TRUE(SeekFile(file, -1, 2, &position));
  EXPECT_EQ(position, static_cast<uint64_t>(far));
  EXPECT_FALSE(SeekFile(file, -1, 0, nullptr));
  EXPECT_FALSE(SeekFile(file, 0, 3, nullptr));
  EXPECT_TRUE(FlushFile(file));
  CloseFile(file);
}

TEST(Files, ExistenceDeletionAndDirectories) {
  TempDir dir;
  std::string missing = dir.prefix() + "missing";
  EXPECT_FALSE(PathExists(missing.c_str()));

  // A dangling symbolic link is present too (where links can be made).
  if (MakeSymlink(dir.path() / "nowhere", dir.path() / "dangling")) {
    std::string dangling = dir.prefix() + "dangling";
    EXPECT_TRUE(PathExists(dangling.c_str()));
  }

  std::string sub = dir.prefix() + "sub";
  EXPECT_TRUE(CreateDirectory(sub.c_str()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
  EXPECT_FALSE(CreateDirectory(sub.c_str()));
  EXPECT_TRUE(PathExists(sub.c_str()));
  std::string deep = dir.prefix() + Native("a/b");
  EXPECT_FALSE(CreateDirectory(deep.c_str()));  // one level at a time

  WriteFileText(dir.path() / "f", "x");
  std::string file = dir.prefix() + "f";
  EXPECT_TRUE(DeleteFile(file.c_str()));
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
  EXPECT_FALSE(DeleteFile(file.c_str()));
}

// The write path moves on to another name only when the name is taken. A
// directory that has gone from under it is a failure: every other name in it
// would fail alike, and trying them would make numbered directories in vain.
TEST(Files, AVanishedDirectoryFailsWhereATakenNameMovesOn) {
  TempDir dir;
  Directory* base = OpenOutputBase(dir.native().c_str());
  ASSERT_NE(base, nullptr) << LastFailureText();
  WriteFileText(dir.path() / "file", "x");
  Directory* unused = nullptr;
  EXPECT_EQ(OpenSubdirectory(base, "file", &unused), NameOutcome::Taken);

  Directory* gone = nullptr;
  ASSERT_EQ(OpenSubdirectory(base, "gone", &gone), NameOutcome::Done) << LastFailureText();
  ASSERT_TRUE(fs::remove(dir.path() / "gone"));
  EXPECT_EQ(OpenSubdirectory(gone, "inner", &unused), NameOutcome::Failed);

  TemporaryFile* file = CreateTemporaryFile(base);
  ASSERT_NE(file, nullptr) << LastFailureText();
  ASSERT_TRUE(FinishTemporaryFile(file));
  EXPECT_EQ(ClaimTemporaryFile(file, gone, "f.bin"), NameOutcome::Failed);
  ASSERT_EQ(ClaimTemporaryFile(file, base, "f.bin"), NameOutcome::Done) << LastFailureText();
  EXPECT_EQ(MoveClaimedFile(base, "f.bin", gone, "g.bin"), NameOutcome::Failed);
  EXPECT_TRUE(fs::exists(dir.path() / "f.bin"));
  DiscardTemporaryFile(file);
  CloseDirectory(gone);
  CloseDirectory(base);
}

// Paths are the bytes the system has: whatever they hold reaches the disk
// unchanged, and the same bytes find it again. (On Windows paths are UTF-16,
// so their native bytes are always WTF-8, and '\\' is the separator.)
TEST(Files, PathsReachTheDiskExactly) {
  struct Case {
    const char* name;
    std::string component;
    bool posixOnly;
  } cases[] = {
      {"UTF-8 without a code page 932 form", reinterpret_cast<const char*>(u8"caf\u00e9 \u301c \U0001F600"), false},
      {"raw Shift-JIS bytes", "\x83\x5C\x95\x5C", true},
      {"bytes that are no text at all", "bad\xA0\xFF", true},
      {"backslash", "x\\y", true},
  };
  for (const Case& c : cases) {
    if (kWindows && c.posixOnly) continue;
    TempDir dir;
    const std::string directory = dir.prefix() + c.component;
    ASSERT_TRUE(CreateDirectory(directory.c_str())) << c.name;
    const std::string file = directory + kPathSeparator + c.component + ".bin";
    FileHandle handle = OpenFile(file.c_str(), false, true, Disposition::CreateAlways);
    ASSERT_NE(handle, kInvalidFileHandle) << c.name;
    CloseFile(handle);
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      names.push_back(NativeName(entry.path().lexically_relative(dir.path())));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{c.component, c.component + kPathSeparator + c.component + ".bin"}))
        << c.name;
    EXPECT_TRUE(PathExists(file.c_str())) << c.name;
    EXPECT_TRUE(DeleteFile(file.c_str())) << c.name;
  }
}

// 127 two-byte characters are 254 bytes of code page 932 (an archive name
// may hold 255) but 381 bytes in the native UTF-8, more than one component
// may have.
TEST(Files, OverlongNamesAreShortenedKeepingTheExtension) {
  // Windows counts a component's length in UTF-16 units, where all 127 fit.
  if (kWindows) GTEST_SKIP() << "component lengths are counted in UTF-16 units here";
  TempDir dir;
  std::string stem;
  for (int i = 0; i < 127; ++i) stem += reinterpret_cast<const char*>(u8"表");
  std::string path = dir.prefix() + stem + ".png";
  FileHandle file = OpenFile(path.c_str(), false, true, Disposition::CreateAlways);
  ASSERT_NE(file, kInvalidFileHandle);
  CloseFile(file);

  // The same name finds the same file, for the existence test and deletion.
  EXPECT_TRUE(PathExists(path.c_str()));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_LE(names[0].size(), 255u);
  EXPECT_EQ(names[0].substr(names[0].size() - 4), ".png");
  EXPECT_EQ(names[0].substr(0, 3), std::string(reinterpret_cast<const char*>(u8"表")));
  EXPECT_EQ(names[0].size() % 3, 4u % 3);  // whole characters only: 3 bytes each, then ".png"

  // A long directory name is shortened the same way in every path through it.
  std::string directory = dir.prefix() + stem + stem;
  ASSERT_TRUE(CreateDirectory(directory.c_str()));
  std::string inner = directory + "/a.bin";
  file = OpenFile(inner.c_str(), false, true, Disposition::CreateAlways);
  ASSERT_NE(file, kInvalidFileHandle);
  CloseFile(file);
  EXPECT_TRUE(DeleteFile(inner.c_str()));
  EXPECT_TRUE(DeleteFile(path.c_str()));
}

TEST(Files, ExecutablePathTruncatesLikeTheWindowsCall) {
  char buffer[4096];
  uint32_t length = ExecutablePath(buffer, sizeof buffer);
  const std::string expected = buffer;
  ASSERT_EQ(length, expected.size());
  // The running test program itself, by its full path.
  EXPECT_GT(PathRootLength(buffer), 0u);
  EXPECT_TRUE(fs::is_regular_file(fs::path(std::u8string(expected.begin(), expected.end()))));
  EXPECT_EQ(fs::path(std::u8string(expected.begin(), expected.end())).stem(), "platform_tests");
  if (!kWindows) {
    EXPECT_EQ(expected, fs::read_symlink("/proc/self/exe").string());
  }

  char small[8];
  EXPECT_EQ(ExecutablePath(small, sizeof small), expected.size());  // >= size: did not fit
  EXPECT_EQ(std::string(small), expected.substr(0, 7));
}

TEST(Files, CurrentDirectory) {
  TempDir dir;
  std::string saved;
  ASSERT_TRUE(GetCurrentDirectory(&saved));
  // Exact, whatever the bytes: no code page 932 form, then raw Shift-JIS
  // (on Windows a character beyond the 16-bit range instead).
  std::string target = dir.prefix() + reinterpret_cast<const char*>(u8"andr\u00e9");
  ASSERT_TRUE(CreateDirectory(target.c_str()));
  target += kPathSeparator;
  target += kWindows ? reinterpret_cast<const char*>(u8"\U0001F600") : "\x8D\xEC\x8B\xC6";
  ASSERT_TRUE(CreateDirectory(target.c_str()));
  ASSERT_TRUE(SetCurrentDirectory(target.c_str()));
  std::string now;
  EXPECT_TRUE(GetCurrentDirectory(&now));
  EXPECT_TRUE(SetCurrentDirectory(saved.c_str()));
  EXPECT_EQ(now, target);
  EXPECT_FALSE(SetCurrentDirectory((dir.prefix() + "missing").c_str()));
}

// The folders a dialog's default output folder is chosen from: existing
// directories, the temporary one without a trailing separator (a root keeps
// its own), so that "below it" is decided by whole components.
TEST(Files, UserFolders) {
  std::string home, documents, temporary;
  ASSERT_TRUE(HomeDirectory(&home));
  ASSERT_TRUE(DocumentsDirectory(&documents));
  ASSERT_TRUE(TemporaryDirectory(&temporary));
  for (const std::string* folder : {&home, &documents, &temporary}) {
    EXPECT_TRUE(IsDirectory(folder->c_str())) << *folder;
    EXPECT_GT(folder->size(), PathRootLength(folder->c_str())) << *folder;
    EXPECT_NE(folder->back(), kPathSeparator) << *folder;
  }
  if (!kWindows) {
    EXPECT_EQ(documents, home);
  }
}

}  // namespace
}  // namespace tova::platform
