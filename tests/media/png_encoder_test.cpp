// PNG encoding, checked by decoding the output with libpng's reading API
// and by walking its chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>

#include "media/bitmap_reader.h"
#include "media/bitmap_writer.h"
#include "media/png_encoder.h"
#include "runtime/memory.h"
#include "tests/media/media_test_support.h"
#include "tests/support/temp_dir.h"

namespace tova::test {
namespace {

namespace fs = std::filesystem;

// 5 January 2024, 07:08:09 UTC.
int64_t FixedClock() { return 1704438489; }

// The tests of this fixture run with a fixed clock, which makes the time chunks, and so whole
// files, reproducible. TearDown hands back the system clock, because the setting is global and
// would reach later tests.
class PngEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPngClock(FixedClock); }
  void TearDown() override { SetPngClock(nullptr); }
};

// The capacity bounds the memory stream, so a small one makes the encoder run into a full stream.
Written Encode(const Bytes& bmp, int level = 9, uint32_t capacity = 1 << 20) {
  return WriteToMemory(capacity, [&](ByteStream* s) {
    return EncodePngImage(s, bmp.data(), static_cast<uint32_t>(bmp.size()), level);
  });
}

// Expected decoded rows: indices, or RGB / RGBA from 0xAARRGGBB.
std::vector<Bytes> ExpectedRows(const Picture& picture, int channels) {
  std::vector<Bytes> rows;
  for (uint32_t y = 0; y < picture.height; ++y) {
    Bytes row;
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint32_t v = picture.at(x, y);
      // An index takes a whole byte here whatever the bit depth, so 1-bit and 4-bit rows are
      // compared unpacked.
      if (channels == 1) {
        row.push_back(static_cast<uint8_t>(v));
        continue;
      }
      // The value is taken apart in PNG's byte order: 0x80102030 gives 10 20 30, followed by 80
      // when there are four channels.
      row.push_back(static_cast<uint8_t>(v >> 16));
      row.push_back(static_cast<uint8_t>(v >> 8));
      row.push_back(static_cast<uint8_t>(v));
      if (channels == 4) row.push_back(static_cast<uint8_t>(v >> 24));
    }
    rows.push_back(row);
  }
  return rows;
}

// The colour type is PNG's number: 2 for RGB, 3 for palette, 6 for RGB with alpha. True-colour
// cases leave both entry counts at 0.
struct KindCase {
  std::string name;
  Bytes bmp;
  int colourType;
  int bitDepth;
  size_t paletteEntries;
  std::vector<Bytes> rows;
  size_t tableEntries = 0;  // entries from the colour table; the rest are black
};

TEST_F(PngEncoderTest, EveryKindDecodesToTheSamePicture) {
  std::vector<KindCase> cases;
  // The expected bit depth is the bitmap's own. A fromTable of 0 means that the whole expected
  // palette comes from the colour table; another value marks where the black padding begins.
  auto indexed = [&](std::string name, BmpParts parts, const Picture& picture, size_t entries,
                     size_t fromTable = 0) {
    cases.push_back({std::move(name), BuildBmp(parts), 3, parts.bits, entries, ExpectedRows(picture, 1),
                     fromTable ? fromTable : entries});
  };
  const Picture mono = IndexedPicture(13, 3, 2), zeros = IndexedPicture(9, 2, 1),
                nibbles = IndexedPicture(7, 3, 16), bytes = IndexedPicture(10, 3, 200);
  indexed("1 bit", Indexed(1, mono, 0, false), mono, 2);
  indexed("1 bit top-down", Indexed(1, mono, 0, true), mono, 2);
  indexed("1 bit, one colour", Indexed(1, zeros, 1, false), zeros, 1);
  indexed("4 bits", Indexed(4, nibbles, 0, false), nibbles, 16);
  indexed("4 bits top-down", Indexed(4, nibbles, 0, true), nibbles, 16);
  indexed("8 bits, 16 colours", Indexed(8, IndexedPicture(5, 2, 16), 16, false), IndexedPicture(5, 2, 16), 16);
  // Indices past the table: PLTE padded with black up to the largest one
  // (87 here), so that the PNG stays valid.
  indexed("8 bits, 16 colours, pixels use indices up to 87", Indexed(8, bytes, 16, false), bytes, 88, 16);
  // The same padding in 4 bits: entries 0 to 2 come from the table, and 3 to 15 have to be black.
  indexed("4 bits, 3 colours, pixels use indices up to 15", Indexed(4, nibbles, 3, false), nibbles, 16, 3);
  // A colour count of 0 in the header stands for the full table of the depth, here 256 entries;
  // the 1-bit and 4-bit cases above get 2 and 16 in the same way.
  indexed("8 bits, 0 colours", Indexed(8, bytes, 0, false), bytes, 256);
  // An 8-bit index can't reach past 255, so of the 300 announced colours 256 arrive in the
  // palette.
  indexed("8 bits, 300 colours", Indexed(8, bytes, 300, false), bytes, 256);
  indexed("8 bits top-down", Indexed(8, bytes, 0, true), bytes, 256);
  // Only the stored form changes: the pixels become runs while the expected rows stay those of the
  // plain picture, so the PNG mustn't show that the bitmap was compressed.
  BmpParts rle8 = Indexed(8, bytes, 0, false);
  rle8.compression = BI_RLE8;
  rle8.pixels = RleRows(bytes, 8);
  indexed("RLE8", rle8, bytes, 256);
  const Picture small = IndexedPicture(5, 2, 16);
  BmpParts rle4 = Indexed(4, small, 0, false);
  rle4.compression = BI_RLE4;
  rle4.pixels = RleRows(small, 4);
  indexed("RLE4", rle4, small, 16);

  // Bit depth 8 is expected for all colour cases, including the 16-bit bitmaps, whose channels are
  // widened.
  auto colour = [&](std::string name, BmpParts parts, const Picture& expected, int channels) {
    cases.push_back({std::move(name), BuildBmp(parts), channels == 4 ? 6 : 2, 8, 0,
                     ExpectedRows(expected, channels)});
  };
  // 5-bit channels: 1 -> 8, 16 -> 131, 31 -> 254; 6-bit 63 -> 254.
  const Picture words{3, 2, {0x7FFF, 0x0001, 0x7C00, 0x03E0, 0x001F, 0x4210}};
  // For example, 0x7C00 holds 31 in red alone and gives 0xFE0000, while 0x4210 holds 16 in all
  // three channels and gives 0x838383.
  const Picture wordsRgb{3, 2, {0xFEFEFE, 0x000008, 0xFE0000, 0x00FE00, 0x0000FE, 0x838383}};
  colour("16 bits 5-5-5", True(16, words, false), wordsRgb, 3);
  colour("16 bits 5-5-5 top-down", True(16, words, true), wordsRgb, 3);
  // With 5-6-5 masks 0x07E0 is the full six bits of green, 63, and becomes 0xFE.
  const Picture words565{2, 1, {0xFFFF, 0x07E0}};
  colour("16 bits 5-6-5", True(16, words565, false, BI_BITFIELDS), Picture{2, 1, {0xFEFEFE, 0x00FE00}}, 3);
  const Picture rgb = ColourPicture(6, 4, 0);
  colour("24 bits", True(24, rgb, false), rgb, 3);
  colour("24 bits top-down", True(24, rgb, true), rgb, 3);
  // Fourth bytes that are all 0 or, in the next case, all 0xFF carry no alpha, so both bitmaps
  // have to come out as three-channel RGB with the same rows.
  colour("32 bits, fourth bytes 0", True(32, rgb, false), rgb, 3);
  colour("32 bits, fourth bytes 0xFF", True(32, ColourPicture(6, 4, 0xFF), false), rgb, 3);
  const Picture alpha = ColourPicture(6, 4, -1);
  colour("32 bits with alpha", True(32, alpha, false), alpha, 4);
  colour("32 bits with alpha top-down", True(32, alpha, true), alpha, 4);
  colour("32 bits with alpha and masks", True(32, alpha, false, BI_BITFIELDS), alpha, 4);

  for (const KindCase& c : cases) {
    Written w = Encode(c.bmp);
    ASSERT_EQ(w.result, 1) << c.name;
    DecodedPng png = DecodePng(w.bytes);
    ASSERT_TRUE(png.ok) << c.name;
    EXPECT_EQ(png.colourType, c.colourType) << c.name;
    EXPECT_EQ(png.bitDepth, c.bitDepth) << c.name;
    EXPECT_EQ(png.rows, c.rows) << c.name;
    if (c.colourType == 3) {
      // The size has to be asserted before the loop below indexes the palette.
      ASSERT_EQ(png.palette.size(), c.paletteEntries) << c.name;
      // In the case with 88 entries and 16 from the table, entries 0 to 15 must equal the table's
      // colours and 16 to 87 must be 0.
      for (size_t i = 0; i < c.paletteEntries; ++i)
        EXPECT_EQ(png.palette[i], i < c.tableEntries ? PaletteColour(static_cast<uint32_t>(i)) : 0u)
            << c.name << " entry " << i;
      // The order matters to readers: PLTE has to stand before IDAT. True-colour files must have
      // no PLTE at all.
      EXPECT_EQ(ChunkOrder(WalkChunks(w.bytes)), "IHDR PLTE tIME tEXt IDAT IEND") << c.name;
    } else {
      EXPECT_EQ(ChunkOrder(WalkChunks(w.bytes)), "IHDR tIME tEXt IDAT IEND") << c.name;
    }
  }
}

TEST_F(PngEncoderTest, StampsTheMomentOfWritingInUtc) {
  Written w = Encode(BuildBmp(True(24, ColourPicture(2, 2, 0), false)));
  ASSERT_EQ(w.result, 1);
  EXPECT_EQ(DecodePng(w.bytes).text, "5 Jan 2024 07:08:09 +0000");
  for (const Chunk& c : WalkChunks(w.bytes)) {
    if (c.type == "tIME") {
      // tIME starts with a two-byte year, high byte first: 0x07E8 is 2024. Month, day, hour,
      // minute and second follow in one byte each.
      EXPECT_EQ(c.data, (Bytes{0x07, 0xE8, 1, 5, 7, 8, 9}));
    }
  }
}

// The system clock answers SOURCE_DATE_EPOCH when it holds decimal seconds;
// anything else leaves the current time.
TEST(PngSystemClockTest, SourceDateEpochFixesTheStamp) {
  // This test stands outside the fixture, since a fixed clock would hide the environment variable.
  const Bytes bmp = BuildBmp(True(24, ColourPicture(2, 2, 0), false));
  struct Case {
    const char* setting;
    const char* stamp;  // none: the current time
  };
  // The dates probe the calendar's edges: 2000 is a leap year although it ends a century, while
  // 2100 is none, so its March begins a day sooner. 253402300799 is the last second that a
  // four-digit year can hold; one more is refused, like a negative, partly numeric or empty value.
  const Case cases[] = {
      {"SOURCE_DATE_EPOCH=1704438489", "5 Jan 2024 07:08:09 +0000"},
      {"SOURCE_DATE_EPOCH=0", "1 Jan 1970 00:00:00 +0000"},
      {"SOURCE_DATE_EPOCH=253402300799", "31 Dec 9999 23:59:59 +0000"},
      {"SOURCE_DATE_EPOCH=951782400", "29 Feb 2000 00:00:00 +0000"},
      {"SOURCE_DATE_EPOCH=1709251199", "29 Feb 2024 23:59:59 +0000"},
      {"SOURCE_DATE_EPOCH=4107542400", "1 Mar 2100 00:00:00 +0000"},
      {"SOURCE_DATE_EPOCH=253402300800", nullptr},
      {"SOURCE_DATE_EPOCH=-5", nullptr},
      {"SOURCE_DATE_EPOCH=12ab", nullptr},
      {"SOURCE_DATE_EPOCH=", nullptr},
  };
  SetPngClock(nullptr);
  // putenv keeps the pointer instead of copying the string, so the buffers have to outlive the
  // loop, and one shared buffer would change the environment while it is being rewritten. The
  // copies also give putenv the writable char* it takes.
  static char settings[std::size(cases)][64];
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::snprintf(settings[i], sizeof settings[i], "%s", cases[i].setting);
    ASSERT_EQ(putenv(settings[i]), 0);
    Written w = Encode(bmp);
    ASSERT_EQ(w.result, 1) << cases[i].setting;
    const std::string text = DecodePng(w.bytes).text;
    if (cases[i].stamp) {
      EXPECT_EQ(text, cases[i].stamp) << cases[i].setting;
    } else {
      // The current year, whatever the moment.
      const std::time_t now = std::time(nullptr);
      char year[8];
      // Only the year is compared, because seconds pass between the encoding and this line. It is
      // taken in UTC, like the stamp.
      std::strftime(year, sizeof year, "%Y", std::gmtime(&now));
      EXPECT_NE(text.find(year), std::string::npos) << cases[i].setting << ": " << text;
    }
  }
  // Leaves the variable empty, which the last case shows to mean the current time, so later tests
  // don't inherit a setting. This string has to be static for the same reason as the others.
  static char cleared[] = "SOURCE_DATE_EPOCH=";
  putenv(cleared);
}

TEST_F(PngEncoderTest, LevelZeroStoresLevelNineCompressesOthersGiveTheDefault) {
  const Bytes bmp = BuildBmp(True(24, ColourPicture(64, 64, 0), false));
  // Returns the joined IDAT data, one zlib stream. Its second byte holds the level hint FLEVEL in
  // the top two bits; the third starts the first deflate block, with the block type in bits 1 and
  // 2.
  auto zlibStream = [&](int level) {
    Written w = Encode(bmp, level);
    EXPECT_EQ(w.result, 1) << level;
    return JoinIdat(WalkChunks(w.bytes));
  };
  const Bytes stored = zlibStream(0);
  // The checks below read the bytes at 1 and 2.
  ASSERT_GE(stored.size(), 3u);
  EXPECT_EQ(stored[1] >> 6, 0) << "FLEVEL of level 0";
  // FLEVEL 0 is also what zlib writes for level 1, so only block type 0, stored, proves that
  // nothing was compressed.
  EXPECT_EQ((stored[2] >> 1) & 3, 0) << "first deflate block is stored";
  const Bytes best = zlibStream(9);
  EXPECT_EQ(best[1] >> 6, 3) << "FLEVEL of level 9";
  EXPECT_NE((best[2] >> 1) & 3, 0);
  EXPECT_LT(best.size(), stored.size());
  const Bytes standard = zlibStream(6);
  EXPECT_EQ(standard[1] >> 6, 2);
  // Levels outside 0 to 9 have to give the very bytes of level 6, zlib's default.
  for (int level : {10, 255, -1}) EXPECT_EQ(zlibStream(level), standard) << level;
}

TEST_F(PngEncoderTest, ShortWritesFailWithoutCrashing) {
  const Bytes bmp = BuildBmp(True(32, ColourPicture(16, 16, -1), false));
  // The sizes stop the file at different places: 0 takes nothing, 8 just the signature, and 40
  // ends inside tIME, because IHDR is complete at byte 33.
  for (uint32_t capacity : {0u, 8u, 40u, 100u}) {
    EXPECT_EQ(Encode(bmp, 9, capacity).result, 0) << capacity;
  }
  // The header is in order, but the runs supply only one row of four pixels out of two, so the
  // failure comes from decoding the pixels.
  BmpParts broken = Indexed(8, IndexedPicture(4, 2, 4), 0, false);
  broken.compression = BI_RLE8;
  broken.pixels = {4, 1, 0, 0};  // no end-of-bitmap code
  EXPECT_EQ(Encode(BuildBmp(broken)).result, 0);
  EXPECT_EQ(Encode(Bytes(60, 0)).result, 0) << "not a bitmap";
}

// 24-bit rows go to libpng as they are; the file must be the one that the
// 32-bit twin (fourth bytes 0, widened and compacted) gives, byte for byte,
// also where the 24-bit rows carry padding and when they are top-down.
TEST_F(PngEncoderTest, TwentyFourBitBitmapsGiveTheFileOfTheirThirtyTwoBitTwin) {
  // The widths give different paddings: rows of 3, 15 and 999 bytes get one byte, a row of 18 gets
  // two.
  for (uint32_t width : {1u, 5u, 6u, 333u}) {
    for (bool topDown : {false, true}) {
      const Picture picture = ColourPicture(width, 7, 0);
      const Written rgb = Encode(BuildBmp(True(24, picture, topDown)), 1);
      const Written twin = Encode(BuildBmp(True(32, picture, topDown)), 1);
      ASSERT_EQ(rgb.result, 1) << width << (topDown ? " top-down" : "");
      // Equal bytes are possible only because the fixture's clock puts the same time into both
      // files.
      EXPECT_EQ(rgb.bytes, twin.bytes) << width << (topDown ? " top-down" : "");
      EXPECT_EQ(DecodePng(rgb.bytes).rows, ExpectedRows(picture, 3)) << width;
    }
  }
}

// A write stream over a memory stream that records the length of every write.
struct RecordingStream {
  ByteStream base;
  ByteStream* inner;
  std::vector<uint32_t> writes;
};
RecordingStream* Recording(ByteStream* s) { return reinterpret_cast<RecordingStream*>(s); }
const ByteStreamOps kRecordingOps = {
    .open = [](ByteStream*, const char*, uint32_t, uint32_t) { return 0; },
    .close = [](ByteStream*) {},
    .read = [](ByteStream*, void*, uint32_t) { return uint32_t{0}; },
    .write =
        [](ByteStream* s, const void* b, uint32_t n) {
          // Records the length asked for before the inner stream answers, so a write that falls
          // short is counted too. The inner stream's count goes back unchanged, which lets the
          // encoder see the shortfall.
          Recording(s)->writes.push_back(n);
          return StreamWrite(Recording(s)->inner, b, n);
        },
    .tell = [](ByteStream* s, uint64_t* p) { return StreamTell(Recording(s)->inner, p); },
    .seek = [](ByteStream* s, int64_t o, uint32_t origin) { return StreamSeek(Recording(s)->inner, o, origin); },
    .size = [](ByteStream* s, uint64_t* n) { return StreamSize(Recording(s)->inner, n); },
    .flush = [](ByteStream*) { return 1; },
    .name = [](ByteStream*) -> const char* { return nullptr; },
    .destroy = [](ByteStream*) {},
};

// libpng's many small writes (three per chunk, one per 8 KiB of IDAT) reach
// the stream gathered into 64 KiB pieces; a stream that fills up half-way
// still fails the encoding.
TEST_F(PngEncoderTest, OutputReachesTheStreamIn64KiBPieces) {
  const Bytes bmp = BuildBmp(True(32, ColourPicture(300, 300, -1), false));
  const Written whole = Encode(bmp, 0);  // stored: about 360 KB
  ASSERT_EQ(whole.result, 1);
  // Makes sure that several full pieces are needed: 300 rows of 1200 bytes plus a filter byte each
  // are 360300 bytes before any framing.
  ASSERT_GT(whole.bytes.size(), 4u * 65536);

  std::vector<uint32_t> writes;
  const Written recorded = WriteToMemory(1 << 20, [&](ByteStream* s) {
    RecordingStream recording{{&kRecordingOps}, s, {}};
    const int result = EncodePngImage(&recording.base, bmp.data(), static_cast<uint32_t>(bmp.size()), 0);
    // The list is copied out because the recording stream ends with the lambda.
    writes = recording.writes;
    return result;
  });
  ASSERT_EQ(recorded.result, 1);
  EXPECT_EQ(recorded.bytes, whole.bytes);
  // Rounds up to whole pieces: some 360,000 bytes make six writes, five full ones and a rest. The
  // loop below therefore leaves out the last write, which may be shorter.
  ASSERT_EQ(writes.size(), (whole.bytes.size() + 65535) / 65536);
  for (size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i], 65536u) << i;

  // 100000 bytes take the first piece of 65536 but not the second, so this failure comes after a
  // write has succeeded.
  EXPECT_EQ(Encode(bmp, 0, 100000).result, 0);
}

// libpng's own errors (here an invalid IHDR) come back through the error
// return; the structures are released and the result is 0.
TEST_F(PngEncoderTest, LibpngErrorsReturnZero) {
  // 64 bytes hold 16 pixels of four bytes, just what the valid call at the end of this test reads.
  Bytes row(64, 0x40);
  uint8_t* rows[1] = {row.data()};
  const Bytes table = MakePalette(2);
  for (int32_t width : {0}) {
    EXPECT_EQ(WriteToMemory(4096, [&](ByteStream* s) { return WriteTrueColourPng(s, rows, width, 1, 0, 9); }).result, 0)
        << width;
    EXPECT_EQ(WriteToMemory(4096, [&](ByteStream* s) {
                return WritePalettePng(s, rows, width, 1, 1, table.data(), 2, 9);
              }).result,
              0)
        << width;
  }
  EXPECT_EQ(WriteToMemory(4096, [&](ByteStream* s) { return WriteTrueColourPng(s, rows, -1, 1, 0, 9); }).result, 0);
  // PNG itself allows palette images of 2 bits, but this writer has to answer 0 for them.
  EXPECT_EQ(WriteToMemory(4096, [&](ByteStream* s) {
              return WritePalettePng(s, rows, 4, 1, 2, table.data(), 2, 9);
            }).result,
            0)
      << "bit depth 2";
  // The counterpart with valid arguments succeeds with the same row and stream size, so the zeros
  // above come from the arguments and not from the setup.
  EXPECT_EQ(WriteToMemory(4096, [&](ByteStream* s) { return WriteTrueColourPng(s, rows, 16, 1, 1, 9); }).result, 1);
}

// libpng's default limit of 1,000,000 pixels each way gives way to the PNG
// format's own; Pillow (which has no such limit) reads the result.
TEST_F(PngEncoderTest, ImagesOverAMillionPixelsWideOrHighAreWritten) {
  if (!HavePillow()) GTEST_SKIP() << "Debian's python3 with PIL is not installed";
  TempDir dir;
  const Picture wide{1000001, 1, std::vector<uint32_t>(1000001, 0x102030)};
  Picture tall{1, 1000001, std::vector<uint32_t>(1000001, 0)};
  // The one pixel with index 1 marks the top row; were the rows written upside down, the two
  // colours read back would change places.
  tall.px.front() = 1;  // the top row
  BmpParts wideParts = True(24, wide, false), tallParts = Indexed(1, tall, 0, false);
  // Pixels are stored as blue, green, red, so offset 2 in pixel 1000000, the last, is red. 0xAB
  // comes back as 171 below.
  wideParts.pixels[3 * 1000000 + 2] = 0xAB;  // the last pixel's red
  const std::vector<fs::path> files = {dir.path() / "wide.png", dir.path() / "tall.png"};
  for (size_t i = 0; i < 2; ++i) {
    // Needs a stream of 16 MiB, as the wide row alone is over 3,000,000 bytes before compression.
    Written w = Encode(BuildBmp(i == 0 ? wideParts : tallParts), 1, 16 << 20);
    ASSERT_EQ(w.result, 1) << files[i];
    WriteFileBytes(files[i], w.bytes);
  }
  WriteFileText(dir.path() / "probe.py",
                "import sys\nfrom PIL import Image\n"
                "for name in sys.argv[1:]:\n"
                "    im = Image.open(name).convert('RGB')\n"
                "    w, h = im.size\n"
                "    print(w, h, im.getpixel((0, 0)), im.getpixel((w - 1, h - 1)))\n");
  const fs::path out = dir.path() / "out.txt";
  // Error messages go to the same file as the output. The paths are in single quotes, so they
  // mustn't contain one.
  const std::string command = "/usr/bin/python3 '" + (dir.path() / "probe.py").string() + "' '" +
                              files[0].string() + "' '" + files[1].string() + "' >'" +
                              out.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Bytes text = ReadFileBytes(out);
  // Writes a colour as Python prints a tuple. Red isn't masked, so the top byte of the value has
  // to be 0.
  auto rgb = [](uint32_t c) {
    return "(" + std::to_string(c >> 16) + ", " + std::to_string((c >> 8) & 0xFF) + ", " +
           std::to_string(c & 0xFF) + ")";
  };
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "1000001 1 (16, 32, 48) (171, 32, 48)\n1 1000001 " + rgb(PaletteColour(1)) + " " +
                rgb(PaletteColour(0)) + "\n");
}

// Headers that announce no pixel data are refused by the encoder and the
// writer before anything is allocated or read, also when called directly.
TEST_F(PngEncoderTest, HeadersWithoutPixelDataAreRefused) {
  // Two ways to have no pixels: a width of 0 with the greatest height, where a size worked out
  // from the height alone would be huge, and run-length data with a length of 0.
  BmpParts tall;
  tall.width = 0;
  tall.height = 0x7FFFFFFF;
  BmpParts rle = Indexed(8, IndexedPicture(4, 2, 4), 0, false);
  rle.compression = BI_RLE8;
  rle.pixels = {};
  rle.sizeImage = 0;
  for (const BmpParts& parts : {tall, rle}) {
    const Bytes file = BuildBmp(parts);
    const uint8_t* info = file.data() + 14;
    // Points just past the end of the file, so there is no byte that the encoder or the writer may
    // read here.
    const uint8_t* pixels = file.data() + file.size();
    Written png = WriteToMemory(4096, [&](ByteStream* s) { return EncodeBitmapAsPng(s, info, pixels, 9); });
    EXPECT_EQ(png.result, 0);
    // Refusal has to come before the first output: not even a signature may reach the stream.
    EXPECT_TRUE(png.bytes.empty());
    Written bmp = WriteToMemory(4096, [&](ByteStream* s) { return WriteBitmap(s, info, pixels); });
    EXPECT_EQ(bmp.result, 0);
    EXPECT_TRUE(bmp.bytes.empty());
  }
}

// A read stream over a block whose seeks fail once `seeksLeft` ran out.
struct FlakyStream {
  ByteStream base;
  ByteStream* inner;
  int seeksLeft;
};
FlakyStream* Flaky(ByteStream* s) { return reinterpret_cast<FlakyStream*>(s); }
const ByteStreamOps kFlakyOps = {
    .open = [](ByteStream*, const char*, uint32_t, uint32_t) { return 0; },
    .close = [](ByteStream*) {},
    .read = [](ByteStream* s, void* b, uint32_t n) { return StreamRead(Flaky(s)->inner, b, n); },
    .write = [](ByteStream*, const void*, uint32_t) { return uint32_t{0}; },
    .tell = [](ByteStream* s, uint64_t* p) { return StreamTell(Flaky(s)->inner, p); },
    .seek =
        [](ByteStream* s, int64_t o, uint32_t origin) {
          // The count is tested before it is lowered: starting from 1, the first seek is passed on
          // and later ones return 0 without moving the inner stream.
          return Flaky(s)->seeksLeft-- > 0 ? StreamSeek(Flaky(s)->inner, o, origin) : 0;
        },
    .size = [](ByteStream* s, uint64_t* n) { return StreamSize(Flaky(s)->inner, n); },
    .flush = [](ByteStream*) { return 1; },
    .name = [](ByteStream*) -> const char* { return nullptr; },
    .destroy = [](ByteStream*) {},
};

TEST_F(PngEncoderTest, FromAStreamTheInputMustGoBackToItsPosition) {
  Bytes bmp = BuildBmp(True(24, ColourPicture(3, 3, 0), false));
  // Three bytes in front put the bitmap at position 3, so going back to the start of the stream
  // instead of the former position would show.
  Bytes data = {1, 2, 3};
  data.insert(data.end(), bmp.begin(), bmp.end());
  ByteStream* inner = CreateMemoryStream(data.data(), static_cast<uint32_t>(data.size()), STREAM_READ);
  StreamSeek(inner, 3, SEEK_FROM_START);
  // The length given is far more than the stream holds, and the encoding still has to succeed.
  Written ok = WriteToMemory(1 << 16, [&](ByteStream* s) { return EncodePngFromStream(s, inner, 0xFFFFFFFF, 9); });
  EXPECT_EQ(ok.result, 1);
  uint64_t position = 0;
  StreamTell(inner, &position);
  EXPECT_EQ(position, 3u);
  EXPECT_TRUE(DecodePng(ok.bytes).ok);

  // Relies on the first run having left the inner stream at position 3; otherwise the second would
  // fail for want of a bitmap and not because of the seek.
  FlakyStream flaky{{&kFlakyOps}, inner, 1};  // the bitmap test may seek back, nothing more
  Written failed = WriteToMemory(1 << 16, [&](ByteStream* s) {
    return EncodePngFromStream(s, &flaky.base, 0xFFFFFFFF, 9);
  });
  EXPECT_EQ(failed.result, 0);
  // Destroyed only now, since the flaky stream reads through it until the second run is over.
  StreamDestroy(inner);
}

}  // namespace
}  // namespace tova::test
