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
  EXPECT_EQ(OpenFile("/dev/zero", true, false, Disposition::OpenExisting), kInvalidFileHandle);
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

  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  std::string dangling = dir.prefix() + "dangling";
  EXPECT_TRUE(PathExists(dangling.c_str()));

  std::string sub = dir.prefix() + "sub";
  EXPECT_TRUE(CreateDirectory(sub.c_str()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
  EXPECT_FALSE(CreateDirectory(sub.c_str()));
  EXPECT_TRUE(PathExists(sub.c_str()));
  std::string deep = dir.prefix() + "a/b";
  EXPECT_FALSE(CreateDirectory(deep.c_str()));  // one level at a time

  WriteFileText(dir.path() / "f", "x");
  std::string file = dir.prefix() + "f";
  EXPECT_TRUE(DeleteFile(file.c_str()));
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
  EXPECT_FALSE(DeleteFile(file.c_str()));
}

// Paths are the bytes the system has: whatever they hold reaches the disk
// unchanged, and the same bytes find it again.
TEST(Files, PathsReachTheDiskExactly) {
  struct Case {
    const char* name;
    std::string component;
  } cases[] = {
      {"UTF-8 without a code page 932 form", reinterpret_cast<const char*>(u8"caf\u00e9 \u301c \U0001F600")},
      {"raw Shift-JIS bytes", "\x83\x5C\x95\x5C"},
      {"bytes that are no text at all", "bad\xA0\xFF"},
      {"backslash", "x\\y"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string directory = dir.prefix() + c.component;
    ASSERT_TRUE(CreateDirectory(directory.c_str())) << c.name;
    const std::string file = directory + "/" + c.component + ".bin";
    FileHandle handle = OpenFile(file.c_str(), false, true, Disposition::CreateAlways);
    ASSERT_NE(handle, kInvalidFileHandle) << c.name;
    CloseFile(handle);
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      names.push_back(entry.path().lexically_relative(dir.path()).string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{c.component, c.component + "/" + c.component + ".bin"}))
        << c.name;
    EXPECT_TRUE(PathExists(file.c_str())) << c.name;
    EXPECT_TRUE(DeleteFile(file.c_str())) << c.name;
  }
}

// 127 two-byte characters are 254 bytes of code page 932 (an archive name
// may hold 255) but 381 bytes in the native UTF-8, more than one component
// may have.
TEST(Files, OverlongNamesAreShortenedKeepingTheExtension) {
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
  const std::string expected = fs::read_symlink("/proc/self/exe").string();
  char buffer[4096];
  uint32_t length = ExecutablePath(buffer, sizeof buffer);
  ASSERT_EQ(length, expected.size());
  EXPECT_EQ(std::string(buffer), expected);

  char small[8];
  EXPECT_EQ(ExecutablePath(small, sizeof small), expected.size());  // >= size: did not fit
  EXPECT_EQ(std::string(small), expected.substr(0, 7));
}

TEST(Files, CurrentDirectory) {
  TempDir dir;
  std::string saved;
  ASSERT_TRUE(GetCurrentDirectory(&saved));
  // Exact, whatever the bytes: no code page 932 form, then raw Shift-JIS.
  std::string target = dir.prefix() + reinterpret_cast<const char*>(u8"andr\u00e9");
  ASSERT_TRUE(CreateDirectory(target.c_str()));
  target += "/\x8D\xEC\x8B\xC6";
  ASSERT_TRUE(CreateDirectory(target.c_str()));
  ASSERT_TRUE(SetCurrentDirectory(target.c_str()));
  std::string now;
  EXPECT_TRUE(GetCurrentDirectory(&now));
  EXPECT_TRUE(SetCurrentDirectory(saved.c_str()));
  EXPECT_EQ(now, target);
  EXPECT_FALSE(SetCurrentDirectory((dir.prefix() + "missing").c_str()));
}

}  // namespace
}  // namespace tova::platform
