// One contract, run over both stream implementations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/byte_stream.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

using test::TempDir;

// The test parameter: which implementation Make builds.
enum class Kind { File, Memory };

// Gives every test a stream over the same ten bytes, backed by a file or by memory, so that the
// tests need not know which. Make creates the stream, the fixture owns it, and Contents reads the
// backing store past the stream. After several calls of Make, Contents refers to the latest one.
class StreamContract : public ::testing::TestWithParam<Kind> {
 protected:
  // A stream over the ten bytes "0123456789" with the given access.
  ByteStream* Make(uint32_t access) {
    if (GetParam() == Kind::Memory) {
      // A second Make refills the vector at the same size, so earlier memory streams still point
      // at valid storage.
      block_.assign(kContents.begin(), kContents.end());
      return Keep(CreateMemoryStream(block_.data(), static_cast<uint32_t>(block_.size()), access));
    }
    // A file of its own for every stream: an open file stream lets others
    // only read its file, so a second writer of the same file would fail.
    fileName_ = "s" + std::to_string(streams_.size()) + ".bin";
    test::WriteFileText(dir_.path() / fileName_, kContents);
    ByteStream* stream = Keep(CreateFileStream());
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_EQ(StreamOpen(stream, (dir_.prefix() + fileName_).c_str(), access, STREAM_OPEN_EXISTING), 1);
    return stream;
  }

  std::string Contents() {
    if (GetParam() == Kind::Memory) return std::string(block_.begin(), block_.end());
    // The file is read while its stream is still open, so tests flush before they call this.
    auto bytes = test::ReadFileBytes(dir_.path() / fileName_);
    return std::string(bytes.begin(), bytes.end());
  }

  // The start value 12345 exposes a StreamTell that returns 1 without storing a position.
  static uint64_t Tell(ByteStream* stream) {
    uint64_t position = 12345;
    EXPECT_EQ(StreamTell(stream, &position), 1);
    return position;
  }

  static std::string Read(ByteStream* stream, uint32_t count) {
    std::string text(count, '\0');
    text.resize(StreamRead(stream, text.data(), count));
    return text;
  }

  const std::string kContents = "0123456789";

 private:
  ByteStream* Keep(ByteStream* stream) {
    // StreamDestroy as the deleter frees the stream at the end of the test, even after a failed
    // ASSERT.
    streams_.emplace_back(stream, StreamDestroy);
    return stream;
  }

  TempDir dir_;
  std::string fileName_;  // the latest file stream's file
  std::vector<char> block_;
  // Declared last and so destroyed first: files are closed before dir_ goes, and block_ outlives
  // the streams that point into it.
  std::vector<std::unique_ptr<ByteStream, void (*)(ByteStream*)>> streams_;
};

TEST_P(StreamContract, ReadsInPiecesUntilTheEnd) {
  ByteStream* stream = Make(STREAM_READ);
  uint64_t size = 0;
  ASSERT_EQ(StreamSize(stream, &size), 1);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(Read(stream, 4), "0123");
  EXPECT_EQ(Tell(stream), 4u);
  EXPECT_EQ(Read(stream, 100), "456789");  // fewer than asked: the rest
  // Reading at the end gives 0 bytes and leaves the position at 10.
  EXPECT_EQ(Read(stream, 1), "");
  EXPECT_EQ(Tell(stream), 10u);
}

TEST_P(StreamContract, SeekOrigins) {
  ByteStream* stream = Make(STREAM_READ);
  ASSERT_EQ(StreamSeek(stream, 3, SEEK_FROM_START), 1);
  EXPECT_EQ(Tell(stream), 3u);
  ASSERT_EQ(StreamSeek(stream, 2, SEEK_FROM_CURRENT), 1);
  EXPECT_EQ(Tell(stream), 5u);
  ASSERT_EQ(StreamSeek(stream, -1, SEEK_FROM_END), 1);
  // Position 9 has one byte left, so five asked for give one.
  EXPECT_EQ(Read(stream, 5), "9");
  ASSERT_EQ(StreamSeek(stream, 0, SEEK_FROM_END), 1);
  EXPECT_EQ(Tell(stream), 10u);
  ASSERT_EQ(StreamSeek(stream, -3, SEEK_FROM_CURRENT), 1);
  EXPECT_EQ(Tell(stream), 7u);
  // 3 is none of the origins. The offset 0 would be harmless with a real one, so the refusal comes
  // from the origin.
  EXPECT_EQ(StreamSeek(stream, 0, 3), 0);
  // 7 - 8 is -1; the seek is refused, not clamped to 0, and the position stays at 7.
  EXPECT_EQ(StreamSeek(stream, -8, SEEK_FROM_CURRENT), 0);  // before the start
  EXPECT_EQ(Tell(stream), 7u);
}

TEST_P(StreamContract, WritesInPlace) {
  ByteStream* stream = Make(STREAM_READ | STREAM_WRITE);
  ASSERT_EQ(StreamSeek(stream, 2, SEEK_FROM_START), 1);
  EXPECT_EQ(StreamWrite(stream, "ab", 2), 2u);
  EXPECT_EQ(Tell(stream), 4u);
  EXPECT_EQ(StreamFlush(stream), 1);
  // The two bytes replace "23" at positions 2 and 3; nothing is inserted and the length stays 10.
  EXPECT_EQ(Contents(), "01ab456789");
  ASSERT_EQ(StreamSeek(stream, 0, SEEK_FROM_START), 1);
  EXPECT_EQ(Read(stream, 3), "01a");
}

TEST_P(StreamContract, TransfersNeedTheirAccessBit) {
  ByteStream* reader = Make(STREAM_READ);
  EXPECT_EQ(StreamWrite(reader, "zz", 2), 0u);
  // Flushing succeeds without write access, as there is nothing to write out.
  EXPECT_EQ(StreamFlush(reader), 1);
  EXPECT_EQ(Contents(), kContents);

  ByteStream* writer = Make(STREAM_WRITE);
  char byte = 0;
  EXPECT_EQ(StreamRead(writer, &byte, 1), 0u);
  // The refused read must not move the position either.
  EXPECT_EQ(Tell(writer), 0u);
}

TEST_P(StreamContract, MissingArgumentsAndZeroCounts) {
  ByteStream* stream = Make(STREAM_READ | STREAM_WRITE);
  char byte = 0;
  EXPECT_EQ(StreamRead(stream, nullptr, 1), 0u);
  EXPECT_EQ(StreamRead(stream, &byte, 0), 0u);
  EXPECT_EQ(StreamWrite(stream, nullptr, 1), 0u);
  EXPECT_EQ(StreamTell(stream, nullptr), 0);
  EXPECT_EQ(StreamSize(stream, nullptr), 0);
  // A null path fails the open but leaves the stream as it was: Tell below still succeeds. For a
  // file stream this differs from an open that fails on a missing file, which gives up the earlier
  // one.
  EXPECT_EQ(StreamOpen(stream, nullptr, STREAM_READ, 0), 0);
  EXPECT_EQ(Tell(stream), 0u);
  // A null stream is accepted too and gives the empty result of each call.
  EXPECT_EQ(StreamRead(nullptr, &byte, 1), 0u);
  EXPECT_EQ(StreamName(nullptr), nullptr);
}

// Runs every TEST_P once per kind; the lambda ends the test names in File or Memory instead of an
// index.
INSTANTIATE_TEST_SUITE_P(BothStreams, StreamContract, ::testing::Values(Kind::File, Kind::Memory),
                         [](const auto& info) { return info.param == Kind::File ? "File" : "Memory"; });

}  // namespace
}  // namespace tova
