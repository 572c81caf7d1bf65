// Edited pixels written back as a bitmap of the original's kind: what comes
// back when the new bitmap is read is what was edited, wherever the depth
// can hold it, and the bitmap keeps the original's depth and header.
#include "media/bitmap_pixels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "media/bitmap_reader.h"
#include "samples/sample_writer.h"

namespace tova {
namespace {

using samples::BmpKind;
using samples::Bytes;

BgraImage Read(const Bytes& bmp) {
  BgraImage image{};
  EXPECT_TRUE(BitmapToBgra(bmp.data(), uint32_t(bmp.size()), &image));
  return image;
}

// The first pixel takes the colour of the last one: a colour the image has,
// so that every depth and palette can hold it.
BgraImage Edited(BgraImage image) {
  for (int k = 0; k < 4; ++k) image.pixels[k] = image.pixels[image.pixels.size() - 4 + k];
  return image;
}


TEST(EncodeBitmapLike, EditsReadBackExactlyInEveryKind) {
  struct Row {
    const char* kind;
    BmpKind bmp;
    bool otherHeader;
  };
  const Row rows[] = {
      {"8-bit palette", BmpKind::Palette8, false}, {"8-bit RLE", BmpKind::Rle8, false},
      {"4-bit palette", BmpKind::Palette4, false}, {"16-bit 5-5-5", BmpKind::Rgb16, false},
      {"24-bit", BmpKind::Rgb24, false},           {"32-bit", BmpKind::Rgb32, false},
      {"32-bit alpha", BmpKind::Rgba32, false},    {"OS/2 core 8-bit", BmpKind::Os2Core8, true},
      {"V2 5-6-5", BmpKind::Rgb565V2, true},       {"V5 alpha", BmpKind::ArgbV5, true},
      {"V4 11-11-10", BmpKind::Masks101011V4, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    const Bytes original = samples::MakeBmp(row.bmp, 11, 6);
    const BgraImage edit = Edited(Read(original));
    Bytes written;
    std::string problem;
    bool headerChanged = true;
    ASSERT_TRUE(EncodeBitmapLike(original.data(), uint32_t(original.size()), edit, &written,
                                 &problem, &headerChanged))
        << problem;
    EXPECT_EQ(headerChanged, row.otherHeader);
    ASSERT_TRUE(IsBitmapImage(written.data(), uint32_t(written.size())));
    EXPECT_EQ(LoadLe32(written.data() + BITMAP_FILE_HEADER_SIZE), BITMAP_INFO_HEADER_SIZE);
    const BgraImage back = Read(written);
    EXPECT_EQ(back.colourType, edit.colourType);
    EXPECT_TRUE(back.pixels == edit.pixels);
    // The 40-byte header's fields stay; the depth always does.
    if (!row.otherHeader) {
      EXPECT_EQ(LoadLe16(written.data() + 28), LoadLe16(original.data() + 28));
      EXPECT_EQ(LoadLe32(written.data() + 30), LoadLe32(original.data() + 30));  // compression
      EXPECT_EQ(LoadLe32(written.data() + 38), LoadLe32(original.data() + 38));  // resolution
    }
  }
}

TEST(EncodeBitmapLike, PalettesAndScales) {
  // A colour the table holds twice is written with its lowest index: the
  // first pixel uses index 9, and index 2 gets the same colour.
  Bytes palette = samples::MakeBmp(BmpKind::Palette8, 4, 2);
  const uint32_t offBits = LoadLe32(palette.data() + 10);
  palette[offBits] = 9;
  for (int k = 0; k < 3; ++k) palette[54 + 4 * 2 + k] = palette[54 + 4 * 9 + k];
  const BgraImage image = Read(palette);
  Bytes written;
  std::string problem;
  bool changed = false;
  ASSERT_TRUE(EncodeBitmapLike(palette.data(), uint32_t(palette.size()), image, &written, &problem,
                               &changed));
  EXPECT_EQ(written[LoadLe32(written.data() + 10)], 2);

  // More colours than a 4-bit table holds are refused, naming the limit.
  const Bytes four = samples::MakeBmp(BmpKind::Palette4, 6, 6);
  BgraImage many = Read(samples::MakeBmp(BmpKind::Rgb24, 6, 6));
  for (size_t p = 0; p < many.pixels.size(); p += 4) many.pixels[p] = uint8_t(p * 7);
  EXPECT_FALSE(EncodeBitmapLike(four.data(), uint32_t(four.size()), many, &written, &problem, &changed));
  EXPECT_NE(problem.find("16"), std::string::npos);

  // A colour that 5 bits cannot hold comes back as the nearest they can.
  const Bytes sixteen = samples::MakeBmp(BmpKind::Rgb16, 1, 1);
  BgraImage one = Read(sixteen);
  one.pixels = {100, 150, 200, 0xFF};
  ASSERT_TRUE(EncodeBitmapLike(sixteen.data(), uint32_t(sixteen.size()), one, &written, &problem, &changed));
  const BgraImage back = Read(written);
  for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(int(back.pixels[k]) - int(one.pixels[k])), 4) << k;
}

}  // namespace
}  // namespace tova
