/*
 * Checks the file-backed ByteStream against the real disk: which flags create, truncate or delete,
 * what a failed open leaves behind, and how names reach the file system. Most tests open a path
 * inside a temporary directory through the fixture's one stream, close it, and then look at the
 * disk with std::filesystem. Opening again on the same stream first ends the earlier file,
 * including its delete-on-close, even if the new open fails. Relative names have a test of their
 * own, because they resolve against the program's directory and not the temporary one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/platform.h"
#include "runtime/byte_stream.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

namespace fs = std::filesystem;
using test::FromNative;
using test::MakeSymlink;
using test::Native;
using test::Sjis;
using test::TempDir;
using test::WriteFileText;

// Owns one stream and one temporary directory per test. TearDown destroys the stream before the
// members go, so its file is closed while dir_ still exists. A test that destroys stream_ itself
// must set it to nullptr, or TearDown would destroy it twice.
class FileStreamTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running with a null stream.
  void SetUp() override { ASSERT_NE(stream_, nullptr); }
  void TearDown() override { StreamDestroy(stream_); }

  // `relative` is written with '/'.
  std::string At(const std::string& relative) const { return dir_.prefix() + Native(relative); }
  int Open(const std::string& relative, uint32_t access, uint32_t flags) {
    return StreamOpen(stream_, At(relative).c_str(), access, flags);
  }
  // Reads from the current position and returns at most 256 bytes; the string is cut to the count
  // that was really read.
  std::string ReadText() {
    std::string text(256, '\0');
    text.resize(StreamRead(stream_, text.data(), 256));
    return text;
  }
  // Reads the file past the stream, so the tests close the stream before they call this.
  std::string Disk(const std::string& relative) const {
    auto bytes = test::ReadFileBytes(dir_.path() / FromNative(relative));
    return std::string(bytes.begin(), bytes.end());
  }

  TempDir dir_;
  ByteStream* stream_ = CreateFileStream();
};

TEST_F(FileStreamTest, AccessZeroReadsAndFlagsZeroOpensExistingOnly) {
  WriteFileText(dir_.path() / "in.bin", "data");
  ASSERT_EQ(Open("in.bin", 0, 0), 1);
  EXPECT_EQ(ReadText(), "data");
  // Access 0 grants reading only, so the write transfers nothing.
  EXPECT_EQ(StreamWrite(stream_, "x", 1), 0u);
  EXPECT_STREQ(StreamName(stream_), At("in.bin").c_str());

  // Flags 0 create neither the file nor its directory, and the failed open also takes away the
  // name of the earlier file.
  EXPECT_EQ(Open("new/out.bin", STREAM_WRITE, 0), 0);
  EXPECT_EQ(StreamName(stream_), nullptr);
  EXPECT_FALSE(fs::exists(dir_.path() / "new"));
}

TEST_F(FileStreamTest, OpenExistingWinsOverCreation) {
  // Flags 3: open-existing with create-always opens only what exists, creates
  // no directories and truncates nothing.
  EXPECT_EQ(Open("a/b/c.txt", STREAM_WRITE, STREAM_OPEN_EXISTING | STREAM_CREATE_ALWAYS), 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "a"));

  WriteFileText(dir_.path() / "keep.txt", "kept");
  // Write access together with create-always would empty the file if open-existing did not take
  // precedence.
  ASSERT_EQ(Open("keep.txt", STREAM_READ | STREAM_WRITE, STREAM_OPEN_EXISTING | STREAM_CREATE_ALWAYS), 1);
  EXPECT_EQ(ReadText(), "kept");
  StreamClose(stream_);
  EXPECT_EQ(Disk("keep.txt"), "kept");
}

TEST_F(FileStreamTest, CreateAlwaysMakesMissingDirectoriesAndTruncates) {
  // Flags 6: create-always wins over open-always.
  ASSERT_EQ(Open("a/b/c.txt", STREAM_WRITE, STREAM_CREATE_ALWAYS | STREAM_OPEN_ALWAYS), 1);
  EXPECT_EQ(StreamWrite(stream_, "new", 3), 3u);
  StreamClose(stream_);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "a/b"));
  EXPECT_EQ(Disk("a/b/c.txt"), "new");

  WriteFileText(dir_.path() / "old.txt", "old contents");
  // Nothing is written after this open, so the empty file below shows that the open itself
  // truncates.
  ASSERT_EQ(Open("old.txt", STREAM_WRITE, STREAM_CREATE_ALWAYS | STREAM_OPEN_ALWAYS), 1);
  StreamClose(stream_);
  EXPECT_EQ(Disk("old.txt"), "");
}

TEST_F(FileStreamTest, OpenAlwaysKeepsExistingContents) {
  WriteFileText(dir_.path() / "log.txt", "12345");
  ASSERT_EQ(Open("log.txt", STREAM_READ | STREAM_WRITE, STREAM_OPEN_ALWAYS), 1);
  EXPECT_EQ(StreamWrite(stream_, "ab", 2), 2u);  // position starts at 0: no appending
  StreamClose(stream_);
  // Two of the five bytes are replaced and the length stays at five, so the open neither truncated
  // nor appended.
  EXPECT_EQ(Disk("log.txt"), "ab345");

  // For a missing file, open-always creates the parent directory as well.
  ASSERT_EQ(Open("d/fresh.txt", STREAM_WRITE, STREAM_OPEN_ALWAYS), 1);
  StreamClose(stream_);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "d/fresh.txt"));
}

TEST_F(FileStreamTest, FileWhereADirectoryShouldBeFailsTheOpen) {
  WriteFileText(dir_.path() / "blocker", "x");
  // The parent "blocker" is a regular file, so no directory can be made below it; the open has to
  // fail without replacing that file.
  EXPECT_EQ(Open("blocker/sub/f.txt", STREAM_WRITE, STREAM_CREATE_ALWAYS), 0);
  EXPECT_EQ(StreamName(stream_), nullptr);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "blocker"));
}

constexpr bool kWindows = platform::kPathSeparator == '\\';

TEST_F(FileStreamTest, DirectoryNameWithTrailByte5CIsCreatedWhole) {
  if (kWindows) GTEST_SKIP() << "Windows paths are UTF-16: Shift-JIS bytes name no file there";
  // Raw Shift-JIS names: ソ is 83 5C and 表 is 95 5C, and on disk they stay
  // those bytes; only '/' separates.
  std::string name = Sjis(u8"ソ表") + "/" + Sjis(u8"ソ") + "/f.bin";
  ASSERT_EQ(Open(name, STREAM_WRITE, STREAM_CREATE_ALWAYS), 1);
  StreamClose(stream_);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / Sjis(u8"ソ表") / Sjis(u8"ソ") / "f.bin"));
  // If 5C were taken for a separator, 83 5C 95 5C would become a directory named 83 with 95
  // inside. The name and the count of the top entries rule that out.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string(), Sjis(u8"ソ表"));
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(FileStreamTest, JapanesePathRoundTrip) {
  // The wave dash U+301C is E3 80 9C in UTF-8, and 9C is also a code page 932 lead byte, so the
  // name has to be handled as native bytes and not as Shift-JIS.
  std::string name = reinterpret_cast<const char*>(u8"変換ツール\u301cソ表/画像.png");
  ASSERT_EQ(Open(name, STREAM_WRITE, STREAM_CREATE_ALWAYS), 1);
  EXPECT_EQ(StreamWrite(stream_, "png", 3), 3u);
  StreamClose(stream_);
  EXPECT_EQ(Disk(name), "png");

  ASSERT_EQ(Open(name, STREAM_READ, STREAM_OPEN_EXISTING), 1);
  EXPECT_EQ(ReadText(), "png");
  EXPECT_EQ(std::string(StreamName(stream_)), At(name));
}

TEST_F(FileStreamTest, BytesWithoutACharacterReachTheDiskExactly) {
  if (kWindows) GTEST_SKIP() << "Windows paths are UTF-16: bytes without a character name no file there";
  // The name is neither UTF-8 nor code page 932. The %XX escapes belong to the display form and
  // must not show up in the file's name.
  std::string name = std::string("bad\xA0") + Sjis(u8"ソ") + "\xFF.bin";
  ASSERT_EQ(Open(name, STREAM_WRITE, STREAM_CREATE_ALWAYS), 1);
  EXPECT_STREQ(StreamName(stream_), At(name).c_str());
  StreamClose(stream_);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / name));

  // Opening again with the same bytes finds the file, so creating and opening treat the name
  // alike.
  ASSERT_EQ(Open(name, STREAM_READ, STREAM_OPEN_EXISTING), 1);
}

TEST_F(FileStreamTest, DeleteOnCloseRemovesOnlyTheFile) {
  const uint32_t probe = STREAM_CREATE_ALWAYS | STREAM_DELETE_ON_CLOSE;
  ASSERT_EQ(Open("out/sub/probe.bin", STREAM_WRITE, probe), 1);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "out/sub/probe.bin"));
  StreamClose(stream_);
  EXPECT_FALSE(fs::exists(dir_.path() / "out/sub/probe.bin"));
  // Directories that the open created stay behind; delete-on-close covers the file alone.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "out/sub"));

  // Also when a later open ends it, or destroy does.
  ASSERT_EQ(Open("first.bin", STREAM_WRITE, probe), 1);
  WriteFileText(dir_.path() / "second.bin", "2");
  // This open ends first.bin and so deletes it. The flag belongs to that one open: second.bin,
  // opened without it, survives its own close.
  ASSERT_EQ(Open("second.bin", STREAM_READ, STREAM_OPEN_EXISTING), 1);
  EXPECT_FALSE(fs::exists(dir_.path() / "first.bin"));
  StreamClose(stream_);
  EXPECT_TRUE(fs::exists(dir_.path() / "second.bin"));

  // A separate stream is used because destroying stream_ here would leave TearDown with a dead
  // pointer.
  ByteStream* other = CreateFileStream();
  ASSERT_EQ(StreamOpen(other, At("third.bin").c_str(), STREAM_WRITE, probe), 1);
  EXPECT_TRUE(fs::exists(dir_.path() / "third.bin"));
  StreamDestroy(other);
  EXPECT_FALSE(fs::exists(dir_.path() / "third.bin"));
}

TEST_F(FileStreamTest, FailedOpenDeletesNothing) {
  // A link to itself exists on disk, but opening it fails.
  if (!MakeSymlink("loop", dir_.path() / "loop")) GTEST_SKIP() << "no symbolic links here";
  EXPECT_EQ(Open("loop", STREAM_READ, STREAM_OPEN_EXISTING | STREAM_DELETE_ON_CLOSE), 0);
  EXPECT_EQ(Open("loop", STREAM_WRITE, STREAM_CREATE_ALWAYS | STREAM_DELETE_ON_CLOSE), 0);
  // Close and destroy both get a chance to delete the link, and neither may, since no open
  // succeeded.
  StreamClose(stream_);
  StreamDestroy(stream_);
  stream_ = nullptr;
  // symlink_status looks at the link itself; a call that follows links would run into the loop.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_.path() / "loop")));
}

TEST_F(FileStreamTest, FailedOpenClosesTheEarlierFile) {
  WriteFileText(dir_.path() / "a.bin", "a");
  ASSERT_EQ(Open("a.bin", STREAM_READ, STREAM_OPEN_EXISTING), 1);
  // The earlier file is given up although the new one cannot be opened, so the stream ends with no
  // file and the calls below all report 0.
  EXPECT_EQ(Open("missing.bin", STREAM_READ, STREAM_OPEN_EXISTING), 0);
  EXPECT_EQ(StreamName(stream_), nullptr);
  char byte;
  uint64_t value;
  EXPECT_EQ(StreamRead(stream_, &byte, 1), 0u);
  EXPECT_EQ(StreamTell(stream_, &value), 0);
  EXPECT_EQ(StreamSeek(stream_, 0, SEEK_FROM_START), 0);
  EXPECT_EQ(StreamSize(stream_, &value), 0);
  EXPECT_EQ(StreamFlush(stream_), 0);
}

TEST_F(FileStreamTest, ReopenWithItsOwnName) {
  WriteFileText(dir_.path() / "self.bin", "self");
  ASSERT_EQ(Open("self.bin", STREAM_READ, STREAM_OPEN_EXISTING), 1);
  // The path argument is the name that the stream itself holds, so the open must take it over
  // before it lets go of the old one.
  ASSERT_EQ(StreamOpen(stream_, StreamName(stream_), STREAM_READ, STREAM_OPEN_EXISTING), 1);
  EXPECT_EQ(ReadText(), "self");
}

TEST_F(FileStreamTest, PositionsBeyond4GiB) {
  ASSERT_EQ(Open("big.bin", STREAM_READ | STREAM_WRITE, STREAM_CREATE_ALWAYS), 1);
  // This is 2^33 - 1, with all low 32 bits set. Writing one byte there carries into the high half
  // and makes the size 2^33, which a 32-bit position or size could not show.
  const int64_t far = (int64_t{1} << 32) | 0xFFFFFFFF;  // sparse on disk
  ASSERT_EQ(StreamSeek(stream_, far, SEEK_FROM_START), 1);
  uint64_t value = 0;
  ASSERT_EQ(StreamTell(stream_, &value), 1);
  EXPECT_EQ(value, static_cast<uint64_t>(far));
  ASSERT_EQ(StreamWrite(stream_, "z", 1), 1u);
  ASSERT_EQ(StreamSize(stream_, &value), 1);
  EXPECT_EQ(value, uint64_t{1} << 33);
  // One before the end is the position far again, where the 'z' was written.
  ASSERT_EQ(StreamSeek(stream_, -1, SEEK_FROM_END), 1);
  EXPECT_EQ(ReadText(), "z");
}

TEST_F(FileStreamTest, DirectoriesAreNotFiles) {
  fs::create_directory(dir_.path() / "dir");
  EXPECT_EQ(Open("dir", STREAM_READ, STREAM_OPEN_EXISTING), 0);
  // Neither open-always nor delete-on-close may touch a directory that has the requested name.
  EXPECT_EQ(Open("dir", STREAM_WRITE, STREAM_OPEN_ALWAYS | STREAM_DELETE_ON_CLOSE), 0);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "dir"));
}

TEST(FileStreamRelative, ResolvedAgainstTheProgramDirectory) {
  const std::string programDirectory = test::ProgramDirectory();
  const fs::path programDir = FromNative(programDirectory);
  // The random number keeps runs that share the program's directory from meeting each other's
  // files.
  std::string top = "tovaconv-relative-" + std::to_string(std::random_device{}());
  std::string relative = top + Native("/sub/x.bin");
  // Removes the tree even when an ASSERT returns early. The error_code overload keeps remove_all
  // from throwing file system errors out of the destructor.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{programDir / top};

  ByteStream* stream = CreateFileStream();
  ASSERT_EQ(StreamOpen(stream, relative.c_str(), STREAM_WRITE, STREAM_CREATE_ALWAYS | STREAM_DELETE_ON_CLOSE), 1);
  // The stream reports the resolved absolute name, not the relative one it was given.
  EXPECT_EQ(std::string(StreamName(stream)), programDirectory + platform::kPathSeparator + relative);
  EXPECT_TRUE(fs::is_regular_file(programDir / relative));
  StreamDestroy(stream);
  EXPECT_FALSE(fs::exists(programDir / relative));
  EXPECT_TRUE(fs::is_directory(programDir / top / "sub"));

  // Opening an existing-only relative path creates nothing.
  stream = CreateFileStream();
  EXPECT_EQ(StreamOpen(stream, (top + Native("/none/y.bin")).c_str(), STREAM_READ, STREAM_OPEN_EXISTING), 0);
  StreamDestroy(stream);
  EXPECT_FALSE(fs::exists(programDir / top / "none"));
}

}  // namespace
}  // namespace tova
