/*
 * Checks the ByteStream that works on a block of memory supplied by the caller. The block's size
 * is fixed: seeks outside it fail without moving the position, and writes stop at its end. The
 * access given at creation is final. Open and close only attach and drop a name, so they leave the
 * contents, the position and the access as they are and never reach the disk. Destroying the
 * stream leaves the block to its owner.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/byte_stream.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

// The odd start value makes a StreamTell that reports success without storing a position show up
// in the caller's comparison.
uint64_t Tell(ByteStream* stream) {
  uint64_t position = 12345;
  EXPECT_EQ(StreamTell(stream, &position), 1);
  return position;
}

TEST(MemoryStream, SeekBounds) {
  char block[10] = {};
  ByteStream* stream = CreateMemoryStream(block, sizeof block, STREAM_READ);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(StreamSeek(stream, -1, SEEK_FROM_CURRENT), 0);  // before 0
  EXPECT_EQ(Tell(stream), 0u);
  EXPECT_EQ(StreamSeek(stream, 10, SEEK_FROM_START), 1);  // the very end is allowed
  EXPECT_EQ(Tell(stream), 10u);
  // Position 4 is neither end of the block, so the single Tell after the six failing seeks would
  // notice a move to either end.
  EXPECT_EQ(StreamSeek(stream, 4, SEEK_FROM_START), 1);
  EXPECT_EQ(StreamSeek(stream, 11, SEEK_FROM_START), 0);
  EXPECT_EQ(StreamSeek(stream, 1, SEEK_FROM_END), 0);
  EXPECT_EQ(StreamSeek(stream, -11, SEEK_FROM_END), 0);
  // 4 + INT64_MAX does not fit in 64 signed bits, so the range has to be checked without forming
  // that sum.
  EXPECT_EQ(StreamSeek(stream, INT64_MAX, SEEK_FROM_CURRENT), 0);
  EXPECT_EQ(StreamSeek(stream, INT64_MIN, SEEK_FROM_END), 0);
  // Cut to 32 bits the offset would be 0, a valid seek, and the position would no longer be 4.
  EXPECT_EQ(StreamSeek(stream, int64_t{1} << 32, SEEK_FROM_START), 0);  // not cut to 32 bits
  EXPECT_EQ(Tell(stream), 4u);
  EXPECT_EQ(StreamSeek(stream, -10, SEEK_FROM_END), 1);
  EXPECT_EQ(Tell(stream), 0u);
  StreamDestroy(stream);
}

TEST(MemoryStream, ZeroLengthBlock) {
  char byte = 'x';
  // The pointer is valid but the length is 0, so byte must be neither read nor written.
  ByteStream* stream = CreateMemoryStream(&byte, 0, STREAM_READ | STREAM_WRITE);
  uint64_t size = 99;
  ASSERT_EQ(StreamSize(stream, &size), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(StreamRead(stream, &byte, 1), 0u);
  EXPECT_EQ(StreamWrite(stream, "y", 1), 0u);
  EXPECT_EQ(byte, 'x');
  // In an empty block the end is also the start, so position 0 is the only one a seek can reach.
  EXPECT_EQ(StreamSeek(stream, 0, SEEK_FROM_END), 1);
  EXPECT_EQ(StreamSeek(stream, 1, SEEK_FROM_START), 0);
  StreamDestroy(stream);

  // No block at all holds no bytes, whatever length comes with it.
  stream = CreateMemoryStream(nullptr, 16, STREAM_READ | STREAM_WRITE);
  ASSERT_EQ(StreamSize(stream, &size), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(StreamRead(stream, &byte, 1), 0u);
  EXPECT_EQ(StreamWrite(stream, "y", 1), 0u);
  StreamDestroy(stream);
}

TEST(MemoryStream, WritesNeverGrowTheBlock) {
  std::vector<char> block(8, '.');
  // The stream is told of 4 of the 8 bytes, so the dots behind them reveal a write past its end.
  ByteStream* stream = CreateMemoryStream(block.data(), 4, STREAM_WRITE);
  // A write that does not fit is cut, not refused: 4 of the 6 bytes go in, and the next write
  // finds no room and returns 0.
  EXPECT_EQ(StreamWrite(stream, "abcdef", 6), 4u);
  EXPECT_EQ(StreamWrite(stream, "g", 1), 0u);
  EXPECT_EQ(std::string(block.begin(), block.end()), "abcd....");
  StreamDestroy(stream);
}

TEST(MemoryStream, AccessIsReducedToItsLowBits) {
  char block[2] = {'a', 'b'};
  char byte = 0;
  // All three values have their lowest two bits clear and so count as access 0, whatever the
  // higher bits hold.
  for (uint32_t access : {0u, 4u, 0xFFFFFFFCu}) {  // no low bit: read
    ByteStream* stream = CreateMemoryStream(block, 2, access);
    EXPECT_EQ(StreamRead(stream, &byte, 1), 1u) << access;
    EXPECT_EQ(StreamWrite(stream, "z", 1), 0u) << access;
    StreamDestroy(stream);
  }
  // 6 is 4 + 2; the 4 is dropped and the 2 that stays grants writing without reading.
  ByteStream* stream = CreateMemoryStream(block, 2, 6);  // low bits: write only
  EXPECT_EQ(StreamRead(stream, &byte, 1), 0u);
  EXPECT_EQ(StreamWrite(stream, "z", 1), 1u);
  StreamDestroy(stream);
  EXPECT_EQ(block[0], 'z');
}

TEST(MemoryStream, OpenAndCloseOnlyAttachAName) {
  test::TempDir dir;
  std::vector<char> block = {'0', '1', '2', '3'};
  ByteStream* stream = CreateMemoryStream(block.data(), 4, STREAM_READ);
  EXPECT_EQ(StreamName(stream), nullptr);
  char byte = 0;
  // Moves the position to 1, so that a rewind by the open or the close below would show.
  ASSERT_EQ(StreamRead(stream, &byte, 1), 1u);

  std::string absolute = dir.prefix() + test::Native("not/created/entry.png");
  ASSERT_EQ(StreamOpen(stream, absolute.c_str(), STREAM_WRITE, STREAM_CREATE_ALWAYS), 1);
  EXPECT_STREQ(StreamName(stream), absolute.c_str());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "not"));
  EXPECT_EQ(Tell(stream), 1u);  // not rewound
  EXPECT_EQ(StreamWrite(stream, "x", 1), 0u);  // its own access stays

  // A relative name resolves against the program's directory.
  ASSERT_EQ(StreamOpen(stream, "entry.png", STREAM_READ, 0), 1);
  const std::string expected = test::ProgramDirectory() + platform::kPathSeparator + "entry.png";
  EXPECT_EQ(std::string(StreamName(stream)), expected);

  // Its own name may be given again: open frees the old name only after it
  // has taken the new one.
  ASSERT_EQ(StreamOpen(stream, StreamName(stream), STREAM_READ, 0), 1);
  EXPECT_EQ(std::string(StreamName(stream)), expected);

  // Close drops the name only: the next read still works and returns '1', the byte at the kept
  // position.
  StreamClose(stream);
  EXPECT_EQ(StreamName(stream), nullptr);
  EXPECT_EQ(StreamRead(stream, &byte, 1), 1u);
  EXPECT_EQ(byte, '1');
  // Flush succeeds even after the close, since the block is still attached.
  EXPECT_EQ(StreamFlush(stream), 1);
  StreamDestroy(stream);
  EXPECT_EQ(block[3], '3');  // the block stays with its owner
}

}  // namespace
}  // namespace tova
