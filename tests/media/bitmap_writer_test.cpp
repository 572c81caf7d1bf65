// The alpha test and the BMP writer. Written files are read back by an
// independent decoder (Pillow) and compared with a plain reference bitmap.
#include <gtest/gtest.h>

#include "media/bitmap_reader.h"
#include "media/bitmap_writer.h"
#include "tests/media/media_test_support.h"
#include "tests/support/temp_dir.h"

namespace tova::test {
namespace {

// Makes a bottom-up 32-bit file. The three masks are added only for BI_BITFIELDS; their 12 bytes
// move the pixels from offset 54 to 66.
Bytes Bmp32(const Picture& picture, uint32_t compression = BI_RGB) {
  BmpParts p;
  p.bits = 32;
  p.compression = compression;
  p.width = static_cast<int32_t>(picture.width);
  p.height = static_cast<int32_t>(picture.height);
  if (compression == BI_BITFIELDS) p.table = MakeMasks(0xFF0000, 0xFF00, 0xFF);
  p.pixels = PackRows(picture, 32, false);
  return BuildBmp(p);
}

int HasAlpha(const Bytes& file) {
  return BitmapImageHasAlpha(file.data(), static_cast<uint32_t>(file.size()));
}

// Fourth bytes that are all 0 or all 0xFF carry no alpha. A constant in between, such as 0x80,
// does, and so does a single byte that differs from the rest.
TEST(BitmapHasAlpha, OnlyVaryingOrPartialFourthBytesCount) {
  Picture zeros = ColourPicture(5, 3, 0);
  Picture oneBitSet = zeros;
  // This is the bottom right pixel. Bottom-up storage puts the bottom row first, so the changed
  // byte ends the first stored row and not the file.
  oneBitSet.px.back() |= 0x01000000;
  struct Case {
    const char* name;
    Bytes file;
    int alpha;
  } cases[] = {
      {"all 0", Bmp32(zeros), 0},
      {"all 0xFF", Bmp32(ColourPicture(5, 3, 0xFF)), 0},
      {"all 0x80", Bmp32(ColourPicture(5, 3, 0x80)), 1},
      {"all 0 but the last 1", Bmp32(oneBitSet), 1},
      {"varying", Bmp32(ColourPicture(5, 3, -1)), 1},
      {"varying with masks", Bmp32(ColourPicture(5, 3, -1), BI_BITFIELDS), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(HasAlpha(c.file), c.alpha) << c.name;

  BmpParts p24;
  p24.width = 4;
  // Four pixels of three bytes fill a 12-byte row without padding. 0x80 would count as alpha if
  // these bytes were taken for 32-bit pixels.
  p24.pixels = Bytes(12, 0x80);
  EXPECT_EQ(HasAlpha(BuildBmp(p24)), 0) << "24 bits never has alpha";
  BmpParts p16;
  p16.bits = 16;
  p16.width = 2;
  // The two words are 0x8012 and 0x0034, so the top bit differs between the pixels and still must
  // not count as alpha.
  p16.pixels = {0x12, 0x80, 0x34, 0x00};
  EXPECT_EQ(HasAlpha(BuildBmp(p16)), 0) << "16 bits never has alpha";
  // With width 0 the file ends right after its headers, so the pixel pointer passed below is one
  // past the end and must not be read.
  BmpParts empty32;
  empty32.bits = 32;
  empty32.width = 0;
  const Bytes emptyFile = BuildBmp(empty32);
  ASSERT_EQ(emptyFile.size(), 54u);
  EXPECT_EQ(BitmapHasAlpha(emptyFile.data() + 14, emptyFile.data() + emptyFile.size()), 0)
      << "no pixels: nothing is read";

  Bytes file = Bmp32(ColourPicture(5, 3, -1));
  ByteStream* stream = CreateMemoryStream(file.data(), static_cast<uint32_t>(file.size()), STREAM_READ);
  EXPECT_EQ(StreamBitmapHasAlpha(stream, 0xFFFFFFFF), 1);
  // Starts at 1 so that the check for 0 proves both that StreamTell stored a value and that the
  // alpha test put the stream back.
  uint64_t position = 1;
  StreamTell(stream, &position);
  EXPECT_EQ(position, 0u);
  // One byte less than the file needs turns the answer to 0, although the picture has alpha.
  EXPECT_EQ(StreamBitmapHasAlpha(stream, static_cast<uint32_t>(file.size() - 1)), 0);
  StreamDestroy(stream);
}

// One picture in two forms: the source goes through the writer, while the reference supplies the
// expected rows and the expected decoded image.
struct WriterCase {
  std::string name;
  Bytes source;
  Bytes reference;  // a plain bitmap of the same picture
  uint16_t bits;     // expected in the written file
  uint32_t offBits;
  uint32_t clrUsed;
};

// The expected offsets are 54 bytes of headers plus the table: 2 palette entries give 62, 16 give
// 118, 256 give 1078, and three masks give 66. Top-down and compressed sources have an
// uncompressed bottom-up reference.
std::vector<WriterCase> WriterCases() {
  std::vector<WriterCase> cases;
  auto add = [&](std::string name, const BmpParts& source, const BmpParts& reference, uint16_t bits,
                 uint32_t offBits, uint32_t clrUsed) {
    cases.push_back({std::move(name), BuildBmp(source), BuildBmp(reference), bits, offBits, clrUsed});
  };
  const Picture mono = IndexedPicture(13, 3, 2), nibbles = IndexedPicture(7, 3, 16),
                bytes16 = IndexedPicture(5, 3, 16), bytes = IndexedPicture(10, 2, 200);
  add("1 bit", Indexed(1, mono, 0, false), Indexed(1, mono, 0, false), 1, 62, 0);
  add("1 bit top-down", Indexed(1, mono, 0, true), Indexed(1, mono, 0, false), 1, 62, 0);
  add("4 bits", Indexed(4, nibbles, 0, false), Indexed(4, nibbles, 0, false), 4, 118, 0);
  add("4 bits top-down", Indexed(4, nibbles, 0, true), Indexed(4, nibbles, 0, false), 4, 118, 0);
  add("8 bits, 16 colours", Indexed(8, bytes16, 16, false), Indexed(8, bytes16, 16, false), 8, 118, 16);
  add("8 bits top-down", Indexed(8, bytes16, 16, true), Indexed(8, bytes16, 16, false), 8, 118, 16);
  // A count of 300 is more than 8 bits can index. Indexed stores 256 entries but leaves 300 in the
  // header; the writer is expected to put 0 there, meaning the full palette.
  add("8 bits, 300 colours", Indexed(8, bytes, 300, false), Indexed(8, bytes, 0, false), 8, 1078, 0);

  BmpParts rle8 = Indexed(8, bytes, 0, false);
  rle8.compression = BI_RLE8;
  rle8.pixels = RleRows(bytes, 8);
  // Rows of 10 pixels are stored as runs of 12, so each run goes two pixels past the picture's
  // width.
  add("RLE8 with padded runs", rle8, Indexed(8, bytes, 0, false), 8, 1078, 0);
  const Picture small = IndexedPicture(5, 2, 16);
  BmpParts rle4 = Indexed(4, small, 0, false);
  rle4.compression = BI_RLE4;
  rle4.pixels = RleRows(small, 4);
  // Five 4-bit pixels need three bytes, padded to four, so each run holds eight pixels.
  add("RLE4 with padded runs", rle4, Indexed(4, small, 0, false), 4, 118, 0);

  Picture words{3, 2, {0x7FFF, 0x0001, 0x7C00, 0x03E0, 0x001F, 0x4210}};
  add("16 bits 5-5-5", True(16, words, false), True(16, words, false), 16, 54, 0);
  add("16 bits top-down", True(16, words, true), True(16, words, false), 16, 54, 0);
  add("16 bits 5-6-5", True(16, words, false, BI_BITFIELDS), True(16, words, false, BI_BITFIELDS), 16,
      66, 0);
  const Picture colour = ColourPicture(3, 2, 0);
  add("24 bits", True(24, colour, false), True(24, colour, false), 24, 54, 0);
  add("24 bits top-down", True(24, colour, true), True(24, colour, false), 24, 54, 0);
  const Picture alpha = ColourPicture(3, 2, -1);
  add("32 bits with alpha", True(32, alpha, false), True(32, alpha, false), 32, 54, 0);
  add("32 bits with alpha top-down", True(32, alpha, true), True(32, alpha, false), 32, 54, 0);
  add("32 bits with alpha and masks", True(32, alpha, false, BI_BITFIELDS),
      True(32, alpha, false, BI_BITFIELDS), 32, 66, 0);
  // Fourth bytes that carry no alpha are dropped, so the reference for these two cases has 24
  // bits.
  add("32 bits, fourth bytes 0", True(32, colour, false), True(24, colour, false), 24, 54, 0);
  add("32 bits, fourth bytes 0xFF, top-down", True(32, ColourPicture(3, 2, 0xFF), true),
      True(24, colour, false), 24, 54, 0);
  return cases;
}

TEST(WriteBitmap, EveryKindBecomesAPlainBottomUpFile) {
  TempDir dir;
  std::vector<std::filesystem::path> files;
  const std::vector<WriterCase> cases = WriterCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const WriterCase& c = cases[i];
    Written w = WriteToMemory(1 << 16, [&](ByteStream* s) {
      return WriteBitmapImage(s, c.source.data(), static_cast<uint32_t>(c.source.size()));
    });
    // Has to stop the test on failure, because the header reads below index into the output
    // without a bounds check.
    ASSERT_EQ(w.result, 1) << c.name;
    const Bytes& out = w.bytes;
    ASSERT_EQ(IsBitmapImage(out.data(), static_cast<uint32_t>(out.size())), 1) << c.name;
    // Rows are padded to four bytes: 13 pixels of 1 bit give (13 + 31) >> 5 = 1 word, or 4 bytes.
    const uint32_t stride = ((c.bits * GetLe32(out, 18) + 31) >> 5) * 4;
    const uint32_t rows = GetLe32(out, 22);
    // A negative height would mean a top-down file.
    EXPECT_GT(static_cast<int32_t>(rows), 0) << c.name;
    EXPECT_EQ(GetLe16(out, 28), c.bits) << c.name;
    EXPECT_EQ(GetLe32(out, 10), c.offBits) << c.name;
    EXPECT_EQ(GetLe32(out, 2), out.size()) << c.name;
    EXPECT_EQ(out.size(), c.offBits + stride * rows) << c.name;
    EXPECT_EQ(GetLe32(out, 34), stride * rows) << c.name << ": biSizeImage";
    EXPECT_EQ(GetLe16(out, 26), 1) << c.name;
    EXPECT_EQ(GetLe32(out, 38), 0u) << c.name << ": biXPelsPerMeter";
    EXPECT_EQ(GetLe32(out, 42), 0u) << c.name << ": biYPelsPerMeter";
    EXPECT_EQ(GetLe32(out, 46), c.clrUsed) << c.name;
    EXPECT_EQ(Bytes(out.begin() + c.offBits, out.end()),
              Bytes(c.reference.begin() + GetLe32(c.reference, 10), c.reference.end()))
        << c.name << ": rows of the plain bottom-up reference";
    // Output and reference alternate, so case i has its files at 2 * i and 2 * i + 1.
    files.push_back(dir.path() / ("out" + std::to_string(i) + ".bmp"));
    files.push_back(dir.path() / ("ref" + std::to_string(i) + ".bmp"));
    WriteFileBytes(files[files.size() - 2], out);
    WriteFileBytes(files.back(), c.reference);
  }
  // The byte comparisons above have already run for every case; only the check by the second
  // decoder is skipped.
  if (!HavePillow()) GTEST_SKIP() << "Debian's python3 with PIL is not installed";
  const std::vector<std::string> decoded = PillowRgba(files);
  ASSERT_EQ(decoded.size(), files.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // Without this check, two files that both fail to decode would give equal error lines and pass
    // the comparison below.
    EXPECT_EQ(decoded[2 * i].rfind("BMP ", 0), 0u) << cases[i].name << ": " << decoded[2 * i];
    EXPECT_EQ(decoded[2 * i], decoded[2 * i + 1]) << cases[i].name;
  }
}

// The fourth byte is 0, so the pixel shrinks to three bytes plus one of padding: 54 + 4 = 58.
TEST(WriteBitmap, OnePixelWithoutAlphaIs58Bytes) {
  Bytes file = Bmp32(Picture{1, 1, {0x00112233}});
  Written w = WriteToMemory(100, [&](ByteStream* s) {
    return WriteBitmapImage(s, file.data(), static_cast<uint32_t>(file.size()));
  });
  ASSERT_EQ(w.result, 1);
  ASSERT_EQ(w.bytes.size(), 58u);
  EXPECT_EQ(GetLe32(w.bytes, 10), 54u);
  EXPECT_EQ(GetLe16(w.bytes, 28), 24);
  EXPECT_EQ(Bytes(w.bytes.begin() + 54, w.bytes.end()), (Bytes{0x33, 0x22, 0x11, 0}));
}

TEST(WriteBitmap, StopsAtTheFirstFailedWrite) {
  Bytes file = Bmp32(ColourPicture(3, 2, -1));
  // Ten bytes run out inside the 14-byte file header, well before the pixels.
  Written w = WriteToMemory(10, [&](ByteStream* s) {
    return WriteBitmapImage(s, file.data(), static_cast<uint32_t>(file.size()));
  });
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.bytes.size(), 10u);

  // From a stream: the input is back at its position only after success.
  ByteStream* input = CreateMemoryStream(file.data(), static_cast<uint32_t>(file.size()), STREAM_READ);
  Written ok = WriteToMemory(4096, [&](ByteStream* s) { return WriteBitmapFromStream(s, input, 0xFFFFFFFF); });
  EXPECT_EQ(ok.result, 1);
  uint64_t position = 1;
  StreamTell(input, &position);
  EXPECT_EQ(position, 0u);
  StreamDestroy(input);
}

}  // namespace
}  // namespace tova::test
