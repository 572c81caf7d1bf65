// Bitmap reading: the header check, the stream test, hostile headers, the
// run-length decoders, expansion, conversion to 32 bits, and where the
// pixels are taken when bfOffBits is not 14 + header size.
#include <gtest/gtest.h>

#include "media/bitmap_reader.h"
#include "media/bitmap_writer.h"
#include "runtime/memory.h"
#include "tests/media/media_test_support.h"

namespace tova::test {
namespace {

// Cuts off the 14-byte file header, so that .data() points at the info header, which is where
// BitmapHeaderSize and BitmapPixelDataSize begin to read. The result is a temporary: use its
// pointer within the same expression, as the table loops do.
Bytes InfoHeader(const BmpParts& parts) {
  Bytes file = BuildBmp(parts);
  return Bytes(file.begin() + 14, file.end());
}

// headerSize counts from the start of the info header and covers the masks and the colour table,
// but not the 14-byte file header. An expected 0 means that the header is refused.
struct HeaderCase {
  const char* name;
  BmpParts parts;
  uint32_t headerSize;
};

// Sets header fields only and attaches no colour table or masks, so the expected sizes have to
// follow from the fields. A negative height makes the bitmap top-down.
BmpParts Header(uint16_t bits, uint32_t compression, uint32_t clrUsed = 0, int32_t height = 1) {
  BmpParts p;
  p.bits = bits;
  p.compression = compression;
  p.clrUsed = clrUsed;
  p.height = height;
  p.sizeImage = 4;
  return p;
}

// The same fields under another info header size, which selects the header kind; sizes that belong
// to no kind, such as 20 or 128, go through here too.
BmpParts Kind(uint32_t infoSize, uint16_t bits, uint32_t compression, uint32_t clrUsed = 0) {
  BmpParts p = Header(bits, compression, clrUsed);
  p.infoSize = infoSize;
  return p;
}

// Expected sizes are header + masks + table. Three colours at 4 bits give 40 + 3 x 4 = 52; 300
// colours exceed the 256 that 8 bits can index, so the full table counts: 40 + 1024 = 1064. The
// core header has 3-byte entries: 12 + 768. BI_BITFIELDS adds 12 bytes of masks behind a 40-byte
// header only, because the larger kinds hold the masks inside: 52 stays 52 and 108 stays 108.
TEST(BitmapHeaderSize, AcceptsTheKnownKindsAndRejectsTheRest) {
  // The declarators are initialised from left to right, so planes2 copies planes0 while it is
  // still a valid header. Each of the two then differs from a good one in its plane count alone.
  BmpParts planes0 = Header(24, BI_RGB), planes2 = planes0, coreTopDown = Kind(12, 8, BI_RGB);
  planes0.planes = 0;
  planes2.planes = 2;
  coreTopDown.height = -1;  // 0xFFFF rows: the core height is unsigned
  const HeaderCase cases[] = {
      {"1 bit, one colour", Header(1, BI_RGB, 1), 44},
      {"1 bit, full table", Header(1, BI_RGB, 0), 48},
      {"1 bit, five colours counts as full", Header(1, BI_RGB, 5), 48},
      {"4 bits, three colours", Header(4, BI_RGB, 3), 52},
      {"4 bits, full table", Header(4, BI_RGB, 0), 104},
      {"RLE4 bottom-up", Header(4, BI_RLE4), 104},
      {"RLE4 top-down", Header(4, BI_RLE4, 0, -1), 0},
      {"8 bits, 16 colours", Header(8, BI_RGB, 16), 104},
      {"8 bits, 300 colours counts as full", Header(8, BI_RGB, 300), 1064},
      {"8 bits top-down", Header(8, BI_RGB, 0, -2), 1064},
      {"RLE8 top-down", Header(8, BI_RLE8, 0, -2), 0},
      {"RLE8 zero height", Header(8, BI_RLE8, 0, 0), 0},
      {"8 bits with RLE4", Header(8, BI_RLE4), 0},
      {"4 bits with RLE8", Header(4, BI_RLE8), 0},
      {"16 bits", Header(16, BI_RGB, 7), 40},
      {"16 bits with masks", Header(16, BI_BITFIELDS), 52},
      {"24 bits ignores biClrUsed", Header(24, BI_RGB, 16), 40},
      {"24 bits with masks", Header(24, BI_BITFIELDS), 0},
      {"32 bits with masks", Header(32, BI_BITFIELDS), 52},
      {"compression 4 (JPEG)", Header(32, 4), 0},
      {"compression 5 (PNG)", Header(24, 5), 0},
      {"2 bits", Header(2, BI_RGB), 0},
      {"no planes", planes0, 0},
      {"two planes", planes2, 0},
      // OS/2 1.x: 3-byte table entries, always the full table.
      {"core 1 bit", Kind(12, 1, BI_RGB), 18},
      {"core 8 bits", Kind(12, 8, BI_RGB), 12 + 768},
      {"core 24 bits", Kind(12, 24, BI_RGB), 12},
      {"core 8 bits, 0xFFFF rows", coreTopDown, 12 + 768},
      {"core 16 bits", Kind(12, 16, BI_RGB), 0},
      {"core 32 bits", Kind(12, 32, BI_RGB), 0},
      // OS/2 2.x: 4-byte entries; compression 3 and 4 are Huffman 1D and RLE24.
      {"OS/2 short 4 bits", Kind(16, 4, BI_RGB), 16 + 64},
      {"OS/2 8 bits, 16 colours", Kind(64, 8, BI_RGB, 16), 64 + 64},
      {"OS/2 RLE8", Kind(64, 8, BI_RLE8), 64 + 1024},
      {"OS/2 Huffman 1D", Kind(64, 1, 3), 0},
      {"OS/2 RLE24", Kind(64, 24, 4), 0},
      {"OS/2 16 bits with compression 3", Kind(64, 16, 3), 0},
      // Masks inside the larger headers.
      {"52 bytes, 16 bits with masks", Kind(52, 16, BI_BITFIELDS), 52},
      {"56 bytes, 32 bits with masks", Kind(56, 32, BI_BITFIELDS), 56},
      {"V4 32 bits with masks", Kind(108, 32, BI_BITFIELDS), 108},
      {"V4 24 bits", Kind(108, 24, BI_RGB), 108},
      {"V5 8 bits", Kind(124, 8, BI_RGB), 124 + 1024},
      {"V5 4 bits, RLE4", Kind(124, 4, BI_RLE4), 124 + 64},
      {"V5 JPEG", Kind(124, 24, 4), 0},
      {"V5 PNG", Kind(124, 32, 5), 0},
      {"V5 24 bits with masks", Kind(124, 24, BI_BITFIELDS), 0},
      {"unknown size 20", Kind(20, 24, BI_RGB), 0},
      {"unknown size 128", Kind(128, 24, BI_RGB), 0},
  };
  for (const HeaderCase& c : cases) {
    EXPECT_EQ(BitmapHeaderSize(InfoHeader(c.parts).data()), c.headerSize) << c.name;
  }
  // A null header gets the same answer as a refused one.
  EXPECT_EQ(BitmapHeaderSize(nullptr), 0u);
}

// Limits of the pixel data size: 64-bit products, the converted-image limit,
// the 1 GiB run-length expansion limit and the memory rule (the 32-bit form within
// 3 x the bitmap's own size + 64 MiB: the index rows of palette images, the
// 32-bit form of true-colour ones).
TEST(BitmapPixelDataSize, RefusesSizesBeyondTheLimits) {
  // The width is unsigned so that values with the top bit set can be written plainly, and
  // sizeImage has 64 bits so that -1 stays distinct from every value the 32-bit field can hold.
  // For run-length data the expected result is the size of the compressed bytes, not of the
  // expanded rows: 2050 for the end-of-line case. 0 means refused.
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t compression;
    uint32_t width;
    int32_t height;
    int64_t sizeImage;
    uint32_t expected;
  } cases[] = {
      {"1x1 24 bits", 24, BI_RGB, 1, 1, -1, 4},
      {"top-down counts |height|", 8, BI_RGB, 5, -3, -1, 24},
      {"zero width", 24, BI_RGB, 0, 1, -1, 0},
      {"zero height", 24, BI_RGB, 1, 0, -1, 0},
      // 24 x 0x55555556 + 31 wraps at 32 bits into a stride of 4.
      {"stride that wraps at 32 bits", 24, BI_RGB, 0x55555556u, 1, -1, 0},
      {"width with the top bit set", 32, BI_RGB, 0x80000000u, 1, -1, 0},
      // Palette images are measured by their index rows, never a 32-bit form.
      {"1 bit, 2^31 pixels", 1, BI_RGB, 0x80000000u, 1, -1, 0x10000000u},
      {"1 bit, 4400 x 4400", 1, BI_RGB, 4400, 4400, -1, 552u * 4400},
      {"height INT32_MIN", 8, BI_RGB, 4, INT32_MIN, -1, 0},
      {"converted image of exactly 1 GiB", 16, BI_RGB, 16384, 16384, -1, 16384u * 2 * 16384},
      {"converted image above 1 GiB", 16, BI_RGB, 16384, 16385, 0, 0},
      {"RLE8 without biSizeImage", 8, BI_RLE8, 4, 2, 0, 0},
      // Sparse data is no bomb: only the memory rule bounds the expansion.
      {"RLE8 of end-of-line codes only", 8, BI_RLE8, 1024, 1024, 2050, 2050},
      {"RLE8 bomb", 8, BI_RLE8, 65535, 65535, 4, 0},
      {"RLE4 above 1 GiB expanded", 4, BI_RLE4, 65536, 40000, 0x7FFFFFFF, 0},
      // 1 MiB of data and its header: expanded rows up to 70,257,826 bytes.
      {"RLE8 whose expanded rows fit", 8, BI_RLE8, 4096, 17152, 1 << 20, 1u << 20},
      {"RLE8 one row past the memory rule", 8, BI_RLE8, 4096, 17153, 1 << 20, 0},
  };
  // Two limits are tested from both sides. 16384 x 16384 pixels x 4 bytes are exactly 1 GiB, and
  // one more row is refused. For the memory rule the bitmap's own size is 1078 bytes of headers
  // and table + 1,048,576 of data; three times that + 64 MiB is 70,257,826. 4096 x 17152 =
  // 70,254,592 fits, while 4096 x 17153 = 70,258,688 does not.
  for (const Case& c : cases) {
    BmpParts p;
    p.bits = c.bits;
    p.compression = c.compression;
    // The cast keeps the bit pattern: 0x80000000 is stored as INT32_MIN and has to be read back as
    // an unsigned width.
    p.width = static_cast<int32_t>(c.width);
    p.height = c.height;
    p.sizeImage = c.sizeImage;
    // p.pixels is left at its default, so the answer can depend on the header fields only and the
    // 1 GiB cases need no such buffer.
    EXPECT_EQ(BitmapPixelDataSize(InfoHeader(p).data()), c.expected) << c.name;
  }
}

// A read stream together with the bytes it was made from. The fixture owns the stream and destroys
// it once, so keep it a local variable and do not copy it: a copy would hold the same pointer.
struct StreamFixture {
  Bytes bytes;
  ByteStream* stream = nullptr;
  explicit StreamFixture(Bytes data, uint32_t start = 0) : bytes(std::move(data)) {
    // Uses the member, not the parameter, whose contents have been moved away by now.
    stream = CreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()), STREAM_READ);
    // A start other than 0 puts the bitmap in the middle of a stream, where offsets have to count
    // from the current position.
    StreamSeek(stream, start, SEEK_FROM_START);
  }
  // The destructor body runs before the members are destroyed, so the buffer is still there when
  // the stream goes.
  ~StreamFixture() { StreamDestroy(stream); }
  uint64_t Position() {
    uint64_t position = 0;
    StreamTell(stream, &position);
    return position;
  }
};

// The smallest 24-bit file: 14 + 40 bytes of headers and one row of 3 colour bytes padded to 4, 58
// in all. The tests below cut it at known places.
Bytes Bmp1x1() {
  BmpParts p;
  p.pixels = {1, 2, 3, 0};
  return BuildBmp(p);
}

TEST(IsBitmapStream, NeedsTheWholeBitmapInsideTheLimitAndKeepsThePosition) {
  Bytes bmp = Bmp1x1();
  ASSERT_EQ(bmp.size(), 58u);
  Bytes prefixed = {9, 9, 9};
  prefixed.insert(prefixed.end(), bmp.begin(), bmp.end());
  // The bitmap begins at position 3 and fills the stream to its end, so a limit of 58 just holds
  // it and 57 is one byte short. The position must be 3 again after either answer, since a caller
  // goes on reading from there.
  StreamFixture at3(prefixed, 3);
  EXPECT_EQ(IsBitmapStream(at3.stream, 58), 1);
  EXPECT_EQ(at3.Position(), 3u);
  EXPECT_EQ(IsBitmapStream(at3.stream, 57), 0);
  EXPECT_EQ(at3.Position(), 3u);
  EXPECT_EQ(IsBitmapStream(at3.stream, 0xFFFFFFFF), 1);
  EXPECT_EQ(IsBitmapStream(at3.stream, 1000), 1) << "a limit past the end is cut to the rest";

  // Here the stream itself lacks the last pixel byte, although the limit would allow it.
  StreamFixture shorter(Bytes(bmp.begin(), bmp.end() - 1));
  EXPECT_EQ(IsBitmapStream(shorter.stream, 0xFFFFFFFF), 0);
  // 53 bytes are one less than the file header and a 40-byte info header together. Even this early
  // refusal leaves the position alone.
  StreamFixture tiny(Bytes(bmp.begin(), bmp.begin() + 53));
  EXPECT_EQ(IsBitmapStream(tiny.stream, 0xFFFFFFFF), 0);
  EXPECT_EQ(tiny.Position(), 0u);

  Bytes notBm = bmp;
  notBm[0] = 'X';
  StreamFixture wrongType(notBm);
  EXPECT_EQ(IsBitmapStream(wrongType.stream, 0xFFFFFFFF), 0);
  EXPECT_EQ(IsBitmapStream(nullptr, 0xFFFFFFFF), 0);
}

// Hostile headers in a small stream: answered 0, nothing is allocated for
// the declared size.
TEST(IsBitmapStream, RefusesHostileHeadersInASmallStream) {
  // The products are chosen so that 32-bit arithmetic would make them look small. 24 x 0x55555556
  // is 0x800000010, which leaves 16 in 32 bits; (16 + 31) / 32 x 4 is a stride of 4. 32 x
  // 0x40000000 leaves 0 altogether.
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t compression;
    uint32_t width;
    int32_t height;
    int64_t sizeImage;
  } cases[] = {
      {"huge width and height", 24, BI_RGB, 100000, 100000, -1},
      {"width 0x80000000", 24, BI_RGB, 0x80000000u, 1, -1},
      {"stride that wraps to 4", 24, BI_RGB, 0x55555556u, 1, -1},
      {"32-bit product that wraps", 32, BI_RGB, 0x40000000u, 4, -1},
      {"height INT32_MIN", 24, BI_RGB, 1, INT32_MIN, -1},
      {"RLE8 bomb", 8, BI_RLE8, 60000, 60000, 4},
      {"RLE4 bomb", 4, BI_RLE4, 0xFFFFFFF0u, 0x7FFFFFFF, 4},
  };
  for (const Case& c : cases) {
    BmpParts p;
    p.bits = c.bits;
    p.compression = c.compression;
    p.width = static_cast<int32_t>(c.width);
    p.height = c.height;
    // Palette cases get their full table, 16 or 256 entries, so that the refusal cannot come from
    // a missing one.
    p.table = c.bits <= 8 ? MakePalette(1u << c.bits) : Bytes{};
    // Four bytes are just what the wrapped stride of 4 would ask for, so a wrapping reader would
    // accept that file. Read as run-length data they begin with an end-of-bitmap code, so the RLE
    // cases are refused for their declared size and not for broken codes.
    p.pixels = {0, 1, 0, 1};
    p.sizeImage = c.sizeImage;
    StreamFixture f(BuildBmp(p));
    EXPECT_EQ(IsBitmapStream(f.stream, 0xFFFFFFFF), 0) << c.name;
    BitmapImage image{};
    EXPECT_EQ(LoadBitmapImage(f.stream, 0xFFFFFFFF, &image), 0) << c.name;
    // A failed load leaves no image behind, which is why nothing is freed here.
    EXPECT_EQ(image.data, nullptr);
    Bytes out(4096);
    ByteStream* sink = CreateMemoryStream(out.data(), 4096, STREAM_WRITE);
    // The load above may have moved the position; the writer has to meet the bitmap at its start
    // to be tested on the same header.
    StreamSeek(f.stream, 0, SEEK_FROM_START);
    EXPECT_EQ(WriteBitmapFromStream(sink, f.stream, 0xFFFFFFFF), 0) << c.name;
    StreamDestroy(sink);
  }
}

// Run-length decoding. Rows may be filled up to their padded length (stride
// x 8 / bits pixels), as widely used encoders do; a run past that fails,
// runs never wrap into the next row.
TEST(DecodeRle, CasesAsATable) {
  // Rows are in memory order, bottom row first, with their padding. In "delta inside" the position
  // moves one right and one up, so the two 9s land in the second row from column 1. A delta
  // outside the bitmap fails only once a run tries to write there; an end code straight after it
  // is accepted. In "skips to even" the odd run of 5 uses 3 bytes and a pad byte, and the next run
  // starts in the low nibble: 0x50 becomes 0x56.
  struct Case {
    const char* name;
    int bits;
    uint32_t width, height;
    Bytes data;
    int result;
    Bytes rows;  // expected rows in memory order when result is 1
  } cases[] = {
      {"encoded runs and end of line", 8, 4, 2, {4, 1, 0, 0, 2, 2, 0, 1}, 1, {1, 1, 1, 1, 2, 2, 0, 0}},
      {"absolute run with pad byte", 8, 4, 1, {0, 3, 7, 8, 9, 0, 0, 1}, 1, {7, 8, 9, 0}},
      {"run into the row padding", 8, 10, 1, {12, 5, 0, 1}, 1, Bytes(12, 5)},
      {"absolute run into the padding", 8, 10, 1,
       {0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 1}, 1,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"run past the padded length", 8, 10, 1, {13, 5, 0, 1}, 0, {}},
      {"run does not carry into the next row", 8, 4, 2, {6, 1, 0, 1}, 0, {}},
      {"missing end code on full rows", 8, 4, 1, {4, 1}, 0, {}},
      {"absolute run cut short", 8, 4, 1, {0, 3, 1, 2}, 0, {}},
      {"odd byte at the end", 8, 4, 1, {4, 1, 0}, 0, {}},
      {"run above the last row", 8, 1, 1, {0, 0, 1, 5, 0, 1}, 0, {}},
      {"delta outside then end code", 8, 4, 2, {1, 3, 0, 2, 255, 255, 0, 1}, 1, {3, 0, 0, 0, 0, 0, 0, 0}},
      {"delta outside then a run", 8, 4, 2, {0, 2, 255, 255, 1, 1, 0, 1}, 0, {}},
      {"delta cut short", 8, 4, 2, {0, 2, 1}, 0, {}},
      {"delta inside then a run", 8, 4, 2, {0, 2, 1, 1, 2, 9, 0, 1}, 1, {0, 0, 0, 0, 0, 9, 9, 0}},
      {"RLE4 encoded run", 4, 5, 1, {5, 0x12, 0, 1}, 1, {0x12, 0x12, 0x10, 0}},
      {"RLE4 absolute run of 7", 4, 7, 1, {0, 7, 0xAB, 0xCD, 0xEF, 0x10, 0, 1}, 1, {0xAB, 0xCD, 0xEF, 0x10}},
      {"RLE4 absolute run of 5 skips to even", 4, 8, 1, {0, 5, 0x12, 0x34, 0x50, 0, 2, 0x67, 0, 1},
       1, {0x12, 0x34, 0x56, 0x70}},
      {"RLE4 run into the padding", 4, 5, 1, {8, 0x12, 0, 1}, 1, {0x12, 0x12, 0x12, 0x12}},
      {"RLE4 run past the padded length", 4, 5, 1, {9, 0x12, 0, 1}, 0, {}},
      {"RLE4 absolute run cut short", 4, 7, 1, {0, 7, 0xAB, 0xCD, 0xEF}, 0, {}},
  };
  for (const Case& c : cases) {
    // The padded row length, which is also the limit for a run: 10 pixels of 8 bits give (80 + 31)
    // / 32 x 4 = 12 bytes, so a run of 12 passes and one of 13 fails. Five pixels of 4 bits give 4
    // bytes, room for 8.
    const size_t stride = ((c.bits * c.width + 31) >> 5) * 4;
    // The fill differs from 0, so the zeros expected for skipped pixels show that the decoder
    // clears the rows itself.
    Bytes rows(stride * c.height, 0xEE);
    const int result =
        c.bits == 8 ? DecodeRle8(rows.data(), rows.size(), c.data.data(),
                                 static_cast<uint32_t>(c.data.size()), c.width, c.height)
                    : DecodeRle4(rows.data(), rows.size(), c.data.data(),
                                 static_cast<uint32_t>(c.data.size()), c.width, c.height);
    EXPECT_EQ(result, c.result) << c.name;
    // After a failure the rows may be partly written, so their contents are not compared.
    if (c.result == 1) {
      EXPECT_EQ(rows, c.rows) << c.name;
    }
  }
  // One row of 4 pixels needs 4 bytes. The data is a valid end-of-bitmap code, which leaves the
  // 3-byte destination as the cause of the failure.
  Bytes small(3);
  const uint8_t end[] = {0, 1};
  EXPECT_EQ(DecodeRle8(small.data(), small.size(), end, 2, 4, 1), 0) << "destination too small";
}

// A 4 x 2 RLE8 bitmap; tests change the size afterwards. The table gets as many entries as the
// reader counts, 256 for 0 or anything from 256 up, so that the data starts directly behind the
// header block: at 40 + 64 = 104 for 16 colours, at 1064 for 300.
BmpParts Rle8Parts(uint32_t clrUsed, Bytes data) {
  BmpParts p;
  p.bits = 8;
  p.compression = BI_RLE8;
  p.width = 4;
  p.height = 2;
  p.clrUsed = clrUsed;
  p.table = MakePalette(clrUsed == 0 || clrUsed >= 256 ? 256 : clrUsed);
  p.pixels = std::move(data);
  return p;
}

TEST(ExpandRleBitmap, MakesPlainRowsWithTheColourTable) {
  Bytes file = BuildBmp(Rle8Parts(300, {4, 1, 0, 0, 2, 2, 0, 1}));
  // ExpandRleBitmap takes pointers without a length and has to rely on the header's own sizes, so
  // the file is first checked as a whole.
  ASSERT_EQ(IsBitmapImage(file.data(), static_cast<uint32_t>(file.size())), 1);
  BitmapImage image{};
  ASSERT_EQ(ExpandRleBitmap(file.data() + 14, file.data() + 14 + 1064, &image), 1);
  ASSERT_NE(image.data, nullptr);
  Bytes out(image.data, image.data + image.length);
  // File and info header, 256 table entries of 4 bytes, and two rows of 4 bytes.
  EXPECT_EQ(out.size(), 54u + 1024 + 8);
  EXPECT_EQ(GetLe32(out, 10), 54u + 1024);
  EXPECT_EQ(GetLe32(out, 14 + 16), BI_RGB);
  EXPECT_EQ(GetLe32(out, 14 + 20), 8u);
  EXPECT_EQ(GetLe32(out, 14 + 32), 0u) << "biClrUsed 300 becomes the full table";
  EXPECT_EQ(Bytes(out.begin() + 54, out.begin() + 54 + 1024), MakePalette(256));
  EXPECT_EQ(Bytes(out.end() - 8, out.end()), (Bytes{1, 1, 1, 1, 2, 2, 0, 0}));
  FreeBitmapImage(&image);

  // Only the first row is encoded and no end-of-bitmap code follows. The failure must also leave
  // the reused image empty, or the caller could free or read a stale pointer.
  Bytes broken = BuildBmp(Rle8Parts(16, {4, 1, 0, 0}));
  EXPECT_EQ(ExpandRleBitmap(broken.data() + 14, broken.data() + 14 + 104, &image), 0);
  EXPECT_EQ(image.data, nullptr);
  EXPECT_EQ(image.length, 0u);

  // A bomb: 4 bytes that claim 60000 x 60000 pixels are refused before
  // anything is allocated; a blank image that only ends is fine.
  BmpParts bomb = Rle8Parts(0, {0, 0, 0, 1});
  // 60000 x 60000 is 3.6 billion bytes of rows, above the 1 GiB expansion limit.
  bomb.width = bomb.height = 60000;
  Bytes bombFile = BuildBmp(bomb);
  EXPECT_EQ(ExpandRleBitmap(bombFile.data() + 14, bombFile.data() + 14 + 1064, &image), 0);
  EXPECT_EQ(image.data, nullptr);
  // An end-of-bitmap code alone is complete data. 200 x 200 expands to 40,000 bytes, far within
  // the memory rule, although the data has only 2.
  BmpParts blank = Rle8Parts(0, {0, 1});
  blank.width = blank.height = 200;
  Bytes blankFile = BuildBmp(blank);
  ASSERT_EQ(ExpandRleBitmap(blankFile.data() + 14, blankFile.data() + 14 + 1064, &image), 1);
  EXPECT_EQ(image.length, 54u + 1024 + 200 * 200);
  FreeBitmapImage(&image);

  BmpParts plain;
  plain.pixels = {1, 2, 3, 0};
  Bytes plainFile = BuildBmp(plain);
  // Success with a null image tells the caller to go on with the original bitmap, so the result
  // alone does not say that there is something to read or free.
  EXPECT_EQ(ExpandRleBitmap(plainFile.data() + 14, plainFile.data() + 54, &image), 1);
  EXPECT_EQ(image.data, nullptr) << "nothing to expand";
}

// Reads one pixel of a converted image, counted in memory order from the left end of the bottom
// row. The rows start at 54 because the 32-bit form has neither table nor masks; the word reads as
// 0xXXRRGGBB.
uint32_t Word(const BitmapImage& image, size_t pixel) {
  return LoadLe32(image.data + 54 + 4 * pixel);
}

TEST(ConvertBitmapTo32, ScalesSixteenBitChannelsAndTurnsRowsBottomUp) {
  // 16-bit 5-5-5 values: one channel at a time, 1 -> 8, 16 -> 131, 31 -> 254.
  BmpParts p;
  p.bits = 16;
  p.width = 4;
  p.height = 1;
  // The expected values follow from 0xFF0000 / 31 = 539086, multiplied by the channel and shifted
  // right by 16: 16 gives 131, or 0x83, and 31 gives 254 rather than 255 because the quotient was
  // rounded down. Without masks, 16 bits mean 5-5-5, so 1 << 10 is the lowest red bit.
  p.pixels = PackRows(Picture{4, 1, {0x7FFF, 1u << 10, 16u << 5, 31}}, 16, false);
  Bytes file = BuildBmp(p);
  BitmapImage image{};
  ASSERT_EQ(ConvertBitmapTo32(file.data() + 14, file.data() + 54, &image), 1);
  EXPECT_EQ(Word(image, 0), 0x00FEFEFEu);
  EXPECT_EQ(Word(image, 1), 0x00080000u);
  EXPECT_EQ(Word(image, 2), 0x00008300u);
  EXPECT_EQ(Word(image, 3), 0x000000FEu);
  FreeBitmapImage(&image);

  // 5-6-5 masks: 0xFFFF -> 0x00FEFEFE; a zero mask gives a channel of 0.
  p.compression = BI_BITFIELDS;
  // The three masks take 12 bytes behind the info header, which moves the pixels from 54 to 66 in
  // the calls below.
  p.table = MakeMasks(0xF800, 0x07E0, 0x001F);
  // Green has 6 bits here: 32 x (0xFF0000 / 63) >> 16 is 129, or 0x81.
  p.pixels = PackRows(Picture{4, 1, {0xFFFF, 32u << 5, 0, 0}}, 16, false);
  file = BuildBmp(p);
  ASSERT_EQ(ConvertBitmapTo32(file.data() + 14, file.data() + 66, &image), 1);
  EXPECT_EQ(Word(image, 0), 0x00FEFEFEu);
  EXPECT_EQ(Word(image, 1), 0x00008100u);
  FreeBitmapImage(&image);
  // A mask of 0 has no maximum to divide by, so this channel has to be handled apart from the
  // scaling.
  p.table = MakeMasks(0xF800, 0, 0x001F);
  p.pixels = PackRows(Picture{4, 1, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}}, 16, false);
  file = BuildBmp(p);
  ASSERT_EQ(ConvertBitmapTo32(file.data() + 14, file.data() + 66, &image), 1);
  EXPECT_EQ(Word(image, 0), 0x00FE00FEu) << "green mask 0";
  FreeBitmapImage(&image);

  // Top-down 24 bits: bottom-up result, fourth bytes 0.
  BmpParts top;
  top.width = 2;
  top.height = -2;
  // The picture lists its top row first, and the file stores it in that order. After conversion
  // the height is +2, so words 0 and 1 hold the lower row and word 3 is the end of the upper one.
  const Picture picture{2, 2, {0x010203, 0x040506, 0x070809, 0x0A0B0C}};
  top.pixels = PackRows(picture, 24, true);
  file = BuildBmp(top);
  ASSERT_EQ(ConvertBitmapTo32(file.data() + 14, file.data() + 54, &image), 1);
  EXPECT_EQ(static_cast<int32_t>(LoadLe32(image.data + 14 + 8)), 2);
  EXPECT_EQ(Word(image, 0), 0x070809u) << "first row in memory is the bottom row";
  EXPECT_EQ(Word(image, 3), 0x040506u);
  FreeBitmapImage(&image);

  // 32-bit masks: the standard ones keep the word with its fourth byte;
  // others are scaled like 16-bit channels (8-bit channels keep their
  // values, 11-11-10 maxima become 254) and are opaque.
  struct MaskCase {
    // Traced for the third case: 0xAB12CDE0 has red 0xAB in its top byte, green 0xDE in bits 4 to
    // 11 and blue 0x12 in bits 16 to 23, hence 0x00ABDE12. Only the standard masks keep the fourth
    // byte, 0x44 in the first case; the swapped ones clear it.
    const char* name;
    Bytes masks;
    uint32_t word;
    uint32_t expected;
  } maskCases[] = {
      {"standard masks copy the word", MakeMasks(0xFF0000, 0xFF00, 0xFF), 0x44332211, 0x44332211},
      {"swapped 8-bit channels", MakeMasks(0xFF, 0xFF00, 0xFF0000), 0x44332211, 0x00112233},
      {"FF000000/00000FF0/00FF0000", MakeMasks(0xFF000000, 0x00000FF0, 0x00FF0000), 0xAB12CDE0,
       0x00ABDE12},
      {"11-11-10 maxima", MakeMasks(0xFFE00000, 0x001FFC00, 0x000003FF), 0xFFFFFFFF, 0x00FEFEFE},
      {"11-11-10 red only", MakeMasks(0xFFE00000, 0x001FFC00, 0x000003FF), 0xFFE00000, 0x00FE0000},
      {"zero masks", MakeMasks(0, 0, 0), 0xFFFFFFFF, 0},
  };
  for (const MaskCase& c : maskCases) {
    BmpParts fields;
    fields.bits = 32;
    fields.compression = BI_BITFIELDS;
    fields.table = c.masks;
    // PutLe32 appends, so the default pixel bytes have to go first or they would stand in front of
    // the word.
    fields.pixels.clear();
    PutLe32(fields.pixels, c.word);
    file = BuildBmp(fields);
    ASSERT_EQ(ConvertBitmapTo32(file.data() + 14, file.data() + 66, &image), 1) << c.name;
    EXPECT_EQ(Word(image, 0), c.expected) << c.name;
    FreeBitmapImage(&image);
  }
}

// bfOffBits at or after the header block and before the end of the data:
// the pixels are taken there, and a bitmap whose pixels do not fit there is
// refused (its bytes are copied out unchanged). Inside the header block, or
// at or past the end of the data: the pixels are taken directly behind the
// header block.
TEST(BitmapPixelOffset, GapFilesUseBfOffBitsBadOffsetsFallBackShortGapsAreRefused) {
  // Rows of 3 pixels at 24 bits are 9 bytes padded to 12, so the pixels take 24 bytes and a file
  // without a gap has 54 + 24 = 78. The offsets in the table are chosen around these numbers.
  const Picture picture = ColourPicture(3, 2, 0);
  enum Where { AT_OFF_BITS, BEHIND_BLOCK, REFUSED };
  // 78 is the end of the data, so nothing could be read there and the reader falls back to 54. 60
  // lies inside the data and is therefore used, but only 18 of the 24 bytes follow it: refused,
  // with no fallback. An offset of 40 falls back to 54, and with one byte cut off only 23 bytes
  // remain there.
  struct Case {
    const char* name;
    Bytes gap;
    int64_t offBits;
    size_t cut;  // bytes cut off the end of the file
    Where where;
  } cases[] = {
      {"16-byte gap", Bytes(16, 0x77), -1, 0, AT_OFF_BITS},
      {"colour table in a 24-bit file", MakePalette(4), -1, 0, AT_OFF_BITS},
      {"bfOffBits inside the file header", {}, 0, 0, BEHIND_BLOCK},
      {"bfOffBits inside the header block", {}, 40, 0, BEHIND_BLOCK},
      {"bfOffBits at the end of the data", {}, 78, 0, BEHIND_BLOCK},
      {"bfOffBits past the data", {}, 4000, 0, BEHIND_BLOCK},
      {"16-byte gap, file a byte short", Bytes(16, 0x77), -1, 1, REFUSED},
      {"bfOffBits inside the pixels", {}, 60, 0, REFUSED},
      {"bfOffBits inside the header block, file a byte short", {}, 40, 1, REFUSED},
  };
  for (const Case& c : cases) {
    BmpParts p;
    p.width = 3;
    p.height = 2;
    p.gap = c.gap;
    p.offBits = c.offBits;
    p.pixels = PackRows(picture, 24, false);
    Bytes file = BuildBmp(p);
    // Cut after building, so the header still declares the full picture.
    file.resize(file.size() - c.cut);
    const uint32_t length = static_cast<uint32_t>(file.size());
    StreamFixture f(file);
    // All three entry points must agree; if one accepted the file, callers would treat the same
    // bytes differently.
    if (c.where == REFUSED) {
      EXPECT_EQ(IsBitmapStream(f.stream, 0xFFFFFFFF), 0) << c.name;
      EXPECT_EQ(IsBitmapImage(file.data(), length), 0) << c.name;
      BitmapImage image{};
      EXPECT_EQ(LoadBitmapImage(f.stream, 0xFFFFFFFF, &image), 0) << c.name;
      continue;
    }
    ASSERT_EQ(IsBitmapStream(f.stream, 0xFFFFFFFF), 1) << c.name;
    EXPECT_EQ(BitmapPixelOffset(file.data(), length),
              c.where == AT_OFF_BITS ? GetLe32(file, 10) : 54u)
        << c.name;
    BitmapImage image{};
    ASSERT_EQ(LoadBitmapImage(f.stream, 0xFFFFFFFF, &image), 1) << c.name;
    // A used gap is loaded along with the rest of the file; after a fallback the image is the
    // header block and the 24 pixel bytes.
    EXPECT_EQ(image.length, c.where == AT_OFF_BITS ? file.size() : 54 + 24u) << c.name;
    // Asked again for the loaded image, because its offset need not be the file's: a bad bfOffBits
    // must still lead to the right pixels after loading.
    const uint32_t offset = BitmapPixelOffset(image.data, image.length);
    EXPECT_EQ(Bytes(image.data + offset, image.data + offset + 24), p.pixels) << c.name;

    // The writer takes the same pixels.
    Written w = WriteToMemory(4096, [&](ByteStream* s) {
      return WriteBitmapImage(s, image.data, image.length);
    });
    EXPECT_EQ(w.result, 1) << c.name;
    // The written file has its pixels at 54 in every case, so a gap in the source is not carried
    // over.
    EXPECT_EQ(Bytes(w.bytes.begin() + 54, w.bytes.end()), p.pixels) << c.name;
    FreeBitmapImage(&image);
  }
  // 0 can stand for "no bitmap" because pixels never start inside the file header.
  EXPECT_EQ(BitmapPixelOffset(nullptr, 100), 0u);
}

}  // namespace
}  // namespace tova::test
