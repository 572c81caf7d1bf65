/*
 * Checks the helpers for raw memory and C strings at their edges: overlapping copies, null
 * pointers, zero counts and bytes above 0x7F. Blocks from MemAlloc, MemRealloc and StrDuplicate
 * are all released with MemFree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "runtime/memory.h"

namespace tova {
namespace {

TEST(Memory, CopyBetweenOverlappingBlocksKeepsTheSourceBytes) {
  // Both signs are needed: with shift 1 a plain forward byte loop would overwrite source bytes
  // before reading them, and with shift -1 a backward loop would.
  for (int shift : {-3, -1, 1, 3}) {
    std::vector<unsigned char> block(16);
    std::iota(block.begin(), block.end(), 0);
    std::vector<unsigned char> expected = block;
    // Eight bytes from offset 4, moved by at most 3, stay within offsets 1 to 14 of the 16.
    unsigned char* source = block.data() + 4;
    std::memmove(expected.data() + 4 + shift, expected.data() + 4, 8);
    MemCopy(source + shift, source, 8);
    EXPECT_EQ(block, expected) << "shift " << shift;
  }
}

TEST(Memory, CopyWithMissingPointerOrZeroCountDoesNothing) {
  unsigned char block[4] = {1, 2, 3, 4};
  MemCopy(nullptr, block, 4);
  MemCopy(block, nullptr, 4);
  MemCopy(block, block + 1, 0);
  EXPECT_EQ(block[0], 1);
}

// The results are exactly 1, -1 and 0, not just a sign. The first difference decides: a against c
// is settled by 2 < 3, before 0x80 is looked at.
TEST(Memory, CompareSignsByUnsignedBytes) {
  const unsigned char a[] = {1, 2, 0x80};
  const unsigned char b[] = {1, 2, 0x7F};
  const unsigned char c[] = {1, 3, 0x00};
  EXPECT_EQ(MemCompare(a, b, 3), 1);  // 0x80 is greater, not negative
  EXPECT_EQ(MemCompare(b, a, 3), -1);
  EXPECT_EQ(MemCompare(a, c, 3), -1);
  EXPECT_EQ(MemCompare(c, a, 3), 1);
  EXPECT_EQ(MemCompare(a, b, 2), 0);
  EXPECT_EQ(MemCompare(a, a, 3), 0);
  // A missing block compares as equal, so 0 does not prove that both blocks exist.
  EXPECT_EQ(MemCompare(a, nullptr, 3), 0);
  EXPECT_EQ(MemCompare(a, c, 0), 0);
}

TEST(Memory, CompareReadsNothingPastTheFirstDifference) {
  // A shorter zero-terminated name against a longer one over the longer's
  // length, as the name memory compares them: the sanitizers catch any read
  // past the short block's end.
  char* shorter = StrDuplicate("ab");
  char* longer = StrDuplicate("abcdefgh");
  ASSERT_TRUE(shorter && longer);
  // The count is 9 but the short block has 3 bytes. Its terminator against 'c' at index 2 already
  // decides, so the comparison must stop there.
  EXPECT_EQ(MemCompare(shorter, longer, StrLength(longer) + 1), -1);
  EXPECT_EQ(MemCompare(longer, shorter, StrLength(longer) + 1), 1);
  MemFree(shorter);
  MemFree(longer);
}

TEST(Memory, AllocationHelpers) {
  void* empty = MemAlloc(0);
  ASSERT_NE(empty, nullptr);
  MemFree(empty);
  MemFree(nullptr);

  char* block = static_cast<char*>(MemRealloc(nullptr, 4));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abc", 4);
  block = static_cast<char*>(MemRealloc(block, 1 << 20));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "abc");
  MemFree(block);

  EXPECT_EQ(MemFill(nullptr, 0, 4), nullptr);
  unsigned char filled[3] = {};
  // Only the low byte of the fill value counts: 0x1AB fills with AB.
  EXPECT_EQ(MemFill(filled, 0x1AB, 3), filled);
  EXPECT_EQ(filled[2], 0xAB);

  char* copy = StrDuplicate("\x83\x5Cx");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "\x83\x5Cx");
  // The length counts bytes, not characters: 83 5C is one character but adds two.
  EXPECT_EQ(StrLength(copy), 3u);
  MemFree(copy);
  EXPECT_EQ(StrDuplicate(nullptr), nullptr);
  EXPECT_EQ(StrLength(nullptr), 0u);
}

}  // namespace
}  // namespace tova
