// Large images made in row bands: the decompressed image data must be
// exactly libpng's (filter bytes and rows), the file the same with any pool,
// and independent readers must take it.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "job/conversion_pool.h"
#include "media/png_bands.h"
#include "media/png_encoder.h"
#include "tests/media/media_test_support.h"
#include "tests/support/temp_dir.h"

namespace tova::test {
namespace {

namespace fs = std::filesystem;

int64_t FixedClock() { return 1704438489; }

// Rows in blocks that favour each filter in turn (small values: None; a
// ramp on a random level: Sub; a column pattern: Up; each byte the mean of
// the ones left and above: Average), then flat
// stretches, gradients and noise, so that every filter wins somewhere.
std::vector<Bytes> MixedRows(uint64_t rowBytes, uint32_t height, uint32_t pixelBytes,
                             uint32_t seed) {
  std::vector<Bytes> rows(height, Bytes(rowBytes));
  uint32_t state = seed;
  auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t mode = (y / 6) % 6;
    const uint32_t level = next();
    for (uint64_t x = 0; x < rowBytes; ++x) {
      const uint32_t noise = next();
      uint8_t v = 0;
      if (mode == 0) v = static_cast<uint8_t>(noise % 13 - 6);
      else if (mode == 1) v = static_cast<uint8_t>(x * 3 + level);
      else if (mode == 2) v = static_cast<uint8_t>((x * 2654435761u) >> 13);
      else if (mode == 3 && y % 6 != 0)
        v = static_cast<uint8_t>(x < pixelBytes ? rows[y - 1][x] >> 1
                                                : (rows[y - 1][x] + rows[y][x - pixelBytes]) >> 1);
      else {
        const uint32_t region = static_cast<uint32_t>((x / 97 + y / 31) % 4);
        if (region == 0) v = 0x40;
        else if (region == 1) v = static_cast<uint8_t>(x + y);
        else if (region == 2) v = static_cast<uint8_t>(x * y / 7 + (noise >> 13));
        else v = static_cast<uint8_t>(noise);
      }
      rows[y][x] = v;
    }
  }
  return rows;
}

struct BandCase {
  std::string name;
  int colourType;  // PNG_COLOR_TYPE_RGB, _RGB_ALPHA or _PALETTE
  int bitDepth;
  int32_t width;
  int32_t height;
  int level;
};

uint32_t PixelBytesOf(const BandCase& c) {
  return c.colourType == PNG_COLOR_TYPE_RGB ? 3 : c.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
}

uint64_t RowBytesOf(const BandCase& c) {
  const uint64_t channels = c.colourType == PNG_COLOR_TYPE_RGB ? 3 : c.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
  return (uint64_t(c.width) * channels * c.bitDepth + 7) / 8;
}

const std::vector<BandCase>& Cases() {
  static const std::vector<BandCase> cases = {
      {"24 bits", PNG_COLOR_TYPE_RGB, 8, 700, 420, 6},
      {"24 bits, stored", PNG_COLOR_TYPE_RGB, 8, 700, 420, 0},
      {"24 bits, level 1", PNG_COLOR_TYPE_RGB, 8, 700, 420, 1},
      {"24 bits, level 9", PNG_COLOR_TYPE_RGB, 8, 700, 420, 9},
      {"24 bits, default level", PNG_COLOR_TYPE_RGB, 8, 700, 420, -1},
      {"32 bits with alpha", PNG_COLOR_TYPE_RGB_ALPHA, 8, 512, 520, 6},
      {"8-bit palette", PNG_COLOR_TYPE_PALETTE, 8, 1100, 1000, 6},
      {"4-bit palette", PNG_COLOR_TYPE_PALETTE, 4, 2001, 1000, 9},
      {"1-bit palette", PNG_COLOR_TYPE_PALETTE, 1, 9003, 1000, 6},
      // The widest rows that are banded: four to a band, each band primed
      // with the last 32 KiB of the row before it.
      {"24 bits, the widest banded rows", PNG_COLOR_TYPE_RGB, 8, 21845, 16, 6},
  };
  return cases;
}

std::vector<uint8_t*> Pointers(std::vector<Bytes>& rows) {
  std::vector<uint8_t*> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  return pointers;
}

// Our encoder's file for the case, on `pool` (none: in line).
Bytes Ours(const BandCase& c, std::vector<Bytes>& rows, ConversionPool* pool) {
  const Bytes table = MakePalette(256);
  std::vector<uint8_t*> pointers = Pointers(rows);
  Written w = WriteToMemory(64 << 20, [&](ByteStream* s) {
    return c.colourType == PNG_COLOR_TYPE_PALETTE
               ? WritePalettePng(s, pointers.data(), c.width, c.height, c.bitDepth, table.data(),
                                 256, c.level, pool)
               : WriteTrueColourPng(s, pointers.data(), c.width, c.height,
                                    c.colourType == PNG_COLOR_TYPE_RGB_ALPHA, c.level, pool);
  });
  EXPECT_EQ(w.result, 1) << c.name;
  return w.bytes;
}

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// libpng alone, with the settings our encoder gives it.
Bytes Libpngs(const BandCase& c, std::vector<Bytes>& rows) {
  Bytes out;
  std::vector<uint8_t*> pointers = Pointers(rows);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, c.level);
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, c.width, c.height, c.bitDepth, c.colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  std::vector<png_color> palette(256);
  const Bytes table = MakePalette(256);
  for (size_t i = 0; i < 256; ++i) palette[i] = {table[i * 4 + 2], table[i * 4 + 1], table[i * 4]};
  if (c.colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), 1 << c.bitDepth);
  if (c.colourType != PNG_COLOR_TYPE_PALETTE) png_set_bgr(png);
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The IDAT chunks' zlib stream inflated; empty when it is not one whole
// stream with a matching checksum.
Bytes Inflate(const Bytes& png) {
  const Bytes stream = JoinIdat(WalkChunks(png));
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  Bytes out;
  uint8_t piece[65536];
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
  }
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : Bytes{};
}

class PngBandsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPngClock(FixedClock); }
  void TearDown() override { SetPngClock(nullptr); }
};

TEST_F(PngBandsTest, ImageDataIsLibpngsFilteredRows) {
  for (const BandCase& c : Cases()) {
    ASSERT_TRUE(PngBanded(RowBytesOf(c), c.height)) << c.name;
    std::vector<Bytes> rows = MixedRows(RowBytesOf(c), c.height, PixelBytesOf(c), 7);
    const Bytes ours = Ours(c, rows, nullptr);
    const Bytes reference = Libpngs(c, rows);
    const Bytes inflated = Inflate(ours);
    ASSERT_FALSE(inflated.empty()) << c.name;
    EXPECT_TRUE(inflated == Inflate(reference)) << c.name;
    // Every filter was chosen somewhere, so the choice itself was compared.
    if (c.bitDepth == 8 && c.height >= 36) {
      std::vector<int> used(5);
      for (size_t at = 0; at < inflated.size(); at += RowBytesOf(c) + 1) used[inflated[at] % 5] = 1;
      EXPECT_EQ(used, std::vector<int>(5, 1)) << c.name;
    }
    EXPECT_EQ(ChunkOrder(WalkChunks(ours)), c.colourType == PNG_COLOR_TYPE_PALETTE
                                                ? "IHDR PLTE tIME tEXt IDAT IEND"
                                                : "IHDR tIME tEXt IDAT IEND")
        << c.name;
    EXPECT_EQ(DecodePng(ours).rows, DecodePng(reference).rows) << c.name;
    EXPECT_EQ(DecodePng(ours).text, "5 Jan 2024 07:08:09 +0000") << c.name;
  }
}

TEST_F(PngBandsTest, EveryPoolWritesTheSameBytes) {
  ConversionPool* two = CreateConversionPool(2, nullptr);
  ConversionPool* fifteen = CreateConversionPool(15, nullptr);
  ASSERT_TRUE(two && fifteen);
  for (const BandCase& c : Cases()) {
    // The level changes nothing in how the work is divided.
    if (c.level != 6) continue;
    std::vector<Bytes> rows = MixedRows(RowBytesOf(c), c.height, PixelBytesOf(c), 11);
    const Bytes alone = Ours(c, rows, nullptr);
    EXPECT_TRUE(Ours(c, rows, two) == alone) << c.name;
    EXPECT_TRUE(Ours(c, rows, fifteen) == alone) << c.name;
  }
  DestroyConversionPool(two);
  DestroyConversionPool(fifteen);
}

// pngcheck checks every chunk's CRC and the zlib stream; Pillow must read
// the same pixels from our file as from libpng's.
TEST_F(PngBandsTest, IndependentReadersTakeTheFile) {
  bool pngcheck = std::system("pngcheck -h >/dev/null 2>&1") == 0;
  if (!pngcheck && !HavePillow()) GTEST_SKIP() << "neither pngcheck nor Pillow is installed";
  auto pngcheckAccepts = [](const fs::path& file) {
    const std::string command = "pngcheck -q '" + file.string() + "' >/dev/null";
    return std::system(command.c_str()) == 0;
  };
  bool calibrated = false;
  TempDir dir;
  std::vector<fs::path> files;
  for (const BandCase& c : Cases()) {
    std::vector<Bytes> rows = MixedRows(RowBytesOf(c), c.height, PixelBytesOf(c), 3);
    const fs::path ours = dir.path() / (std::to_string(files.size()) + "-ours.png");
    const fs::path theirs = dir.path() / (std::to_string(files.size()) + "-libpng.png");
    WriteFileBytes(ours, Ours(c, rows, nullptr));
    WriteFileBytes(theirs, Libpngs(c, rows));
    // A pngcheck that refuses libpng's own file cannot be run on this
    // system's paths (a Windows build under wine finds the Linux one): it
    // judges nothing then.
    if (pngcheck && !calibrated) {
      pngcheck = pngcheckAccepts(theirs);
      calibrated = true;
    }
    if (pngcheck) {
      EXPECT_TRUE(pngcheckAccepts(ours)) << c.name;
    }
    files.push_back(ours);
    files.push_back(theirs);
  }
  if (!HavePillow()) return;
  const std::vector<std::string> decoded = PillowRgba(files);
  ASSERT_EQ(decoded.size(), files.size());
  for (size_t i = 0; i < decoded.size(); i += 2) {
    EXPECT_EQ(decoded[i].substr(0, 4), "PNG ") << files[i];
    EXPECT_TRUE(decoded[i] == decoded[i + 1]) << files[i];
  }
}

}  // namespace
}  // namespace tova::test
