/*
 * Checks the comparison of two outputs with short strings and small PNG files built in memory.
 * Chunk and Png assemble the files, Same wraps two strings as byte sources and asks for the
 * verdict, and the table runs each pair in both orders. Data has to agree byte for byte, except
 * that a PNG's tIME chunk and its Created Time text may differ or be absent.
 */
#include "job/identical_output.h"

#include <gtest/gtest.h>

#include <string>

namespace tova {
namespace {

// A PNG chunk: length, type, data and a CRC that the comparison does not
// check (it compares the bytes as they are).
std::string Chunk(const std::string& type, const std::string& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  // The length is big-endian, as PNG has it: 13 gives the bytes 0, 0, 0, 13. The braces take each
  // char as it is, so zeros stay in the string.
  std::string chunk = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
  // Three letters and one byte make up the four bytes of the CRC field, so the next chunk starts
  // where a reader of PNG expects it.
  return chunk + type + data + "CRC" + static_cast<char>(data.size());
}

std::string Png(const std::string& time, const std::string& created, const std::string& comment = "") {
  std::string png = "\x89PNG\r\n\x1a\n" + Chunk("IHDR", std::string(13, '\1'));
  if (!time.empty()) png += Chunk("tIME", time);
  // The count 13 covers the 12 letters of the keyword and the zero that ends it; without a count
  // the string would stop before the zero.
  if (!created.empty()) png += Chunk("tEXt", std::string("Created Time", 13) + created);
  if (!comment.empty()) png += Chunk("tEXt", comment);
  return png + Chunk("IDAT", "pixels") + Chunk("IEND", "");
}

bool Same(const std::string& a, const std::string& b) {
  OutputBytes ours = BlockBytes(reinterpret_cast<const uint8_t*>(a.data()), a.size());
  OutputBytes theirs = BlockBytes(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  return HoldSameOutput(&ours, &theirs) != 0;
}

TEST(IdenticalOutput, ComparesBytesAndLeavesOutOnlyTheMomentOfAPng) {
  const std::string big(200000, 'x');
  // "Created Tim" is one letter short of the keyword, so its text has to count. The cut at 40
  // bytes falls inside a chunk header: 8 bytes of signature and 25 of IHDR make 33, then come the
  // length of tIME and three letters of its type.
  const struct {
    const char* what;
    std::string a, b;
    bool same;
  } cases[] = {
      {"equal data", "abc", "abc", true},
      {"empty", "", "", true},
      {"one byte more", "abc", "abcd", false},
      {"one byte other", "abc", "abd", false},
      {"equal beyond one piece", big, big, true},
      {"other at the end of a long file", big + "a", big + "b", false},
      {"PNG at another moment", Png("1234567", "2020"), Png("7654321", "2026"), true},
      {"PNG with and without its moment", Png("1234567", "2020"), Png("", ""), true},
      {"PNG with other pixels", Png("1", "2"), Png("1", "2").replace(Png("1", "2").find("pixels"), 6, "pixelz"), false},
      {"PNG with another text", Png("1", "2", std::string("Comment\0a", 9)), Png("1", "2", std::string("Comment\0b", 9)), false},
      {"PNG with a text in the place of Created Time", Png("", "", std::string("Created Tim\0x", 13)),
       Png("", "", std::string("Created Tim\0y", 13)), false},
      {"PNG cut short", Png("1", "2"), Png("1", "2").substr(0, 40), false},
      {"PNG against other data", Png("1", "2"), "not a png at all", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Same(c.a, c.b), c.same) << c.what;
    // The verdict must not depend on which side is longer or holds the extra chunks.
    EXPECT_EQ(Same(c.b, c.a), c.same) << c.what << " (turned round)";
  }
}

}  // namespace
}  // namespace tova
