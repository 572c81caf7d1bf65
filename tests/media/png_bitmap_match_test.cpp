// The row-by-row comparison of a PNG with a bitmap gives the answer of
// decoding the PNG whole and comparing it with the bitmap's whole image,
// for every bitmap kind and every way an image can differ.
#include "media/png_bitmap_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media/bitmap_pixels.h"
#include "media/bitmap_reader.h"
#include "tests/media/media_test_support.h"
#include "media/png_decoder.h"
#include "media/png_encoder.h"
#include "samples/sample_writer.h"

namespace tova {
namespace {

using samples::BmpKind;
using test::Bytes;

// The capacity grows with the bitmap, and the fixed 64 KiB leaves room for headers and a palette
// when the bitmap is tiny. A failed encoding is only recorded here, so the caller still gets the
// bytes written so far.
Bytes Png(const Bytes& bmp) {
  const test::Written png = test::WriteToMemory(uint32_t(2 * bmp.size() + 65536), [&](ByteStream* out) {
    return EncodePngImage(out, bmp.data(), uint32_t(bmp.size()), 1);
  });
  EXPECT_TRUE(png.result);
  return png.bytes;
}

// The answer of the whole images.
int WholeMatch(const Bytes& png, const Bytes& bmp) {
  // The && chain stops at the first failure, so sizes and pixels are compared only once both
  // images are decoded. The colour type counts too: an RGB and an RGBA image with equal pixels
  // differ. The bool becomes 0 or 1, which lets the tests compare it with the streamed answer.
  BgraImage decoded{}, original{};
  return DecodePng(png.data(), uint32_t(png.size()), &decoded) &&
         BitmapToBgra(bmp.data(), uint32_t(bmp.size()), &original) &&
         decoded.width == original.width && decoded.height == original.height &&
         decoded.colourType == original.colourType && decoded.pixels == original.pixels;
}

// The bitmap with one pixel of its bottom row's end (the last row that the
// comparison reaches) changed: to another colour of the image, or to another
// alpha; written in the bitmap's own depth.
Bytes EditedLastPixel(const Bytes& bmp, bool alpha) {
  BgraImage image{};
  EXPECT_TRUE(BitmapToBgra(bmp.data(), uint32_t(bmp.size()), &image));
  // Pixels take four bytes with alpha in the fourth, so the last four bytes are the end of the
  // last row.
  uint8_t* last = image.pixels.data() + image.pixels.size() - 4;
  if (alpha) {
    // Flipping the top bit changes the alpha by 128, a step large enough for formats that keep few
    // alpha bits, down to the single one of 1-5-5-5.
    last[3] ^= 0x80;
  } else {
    // Takes the first pixel whose three colour bytes differ from the last one's. A colour already
    // in the image is one that the palette holds and the depth can express, so the edit isn't lost
    // in the encoding. The alpha byte stays, and the image needs at least two colours for anything
    // to change.
    for (size_t p = 0; p + 4 < image.pixels.size(); p += 4) {
      if (std::equal(last, last + 3, image.pixels.data() + p)) continue;
      std::copy(image.pixels.data() + p, image.pixels.data() + p + 3, last);
      break;
    }
  }
  Bytes edited;
  std::string problem;
  bool headerChanged = false;
  EXPECT_TRUE(EncodeBitmapLike(bmp.data(), uint32_t(bmp.size()), image, &edited, &problem, &headerChanged))
      << problem;
  return edited;
}

// The alpha flag marks the kinds for which a change of alpha alone is tried as well.
struct Kind {
  const char* name;
  Bytes bmp;
  bool alpha;
};

std::vector<Kind> Kinds() {
  std::vector<Kind> kinds;
  const struct {
    const char* name;
    BmpKind kind;
    bool alpha;
  } made[] = {
      {"8-bit palette", BmpKind::Palette8, false},  {"8-bit RLE", BmpKind::Rle8, false},
      {"sparse RLE", BmpKind::SparseRle8, false},   {"4-bit palette", BmpKind::Palette4, false},
      {"1-bit palette", BmpKind::Palette1, false},  {"16-bit 5-5-5", BmpKind::Rgb16, false},
      {"24-bit", BmpKind::Rgb24, false},            {"32-bit", BmpKind::Rgb32, false},
      {"32-bit alpha", BmpKind::Rgba32, true},      {"OS/2 core 8-bit", BmpKind::Os2Core8, false},
      {"OS/2 short table", BmpKind::Os2Core8Short, false},
      {"OS/2 4-bit", BmpKind::Os2Palette4, false},  {"OS/2 24-bit", BmpKind::Os2Short24, false},
      {"V2 5-6-5", BmpKind::Rgb565V2, false},       {"V3 alpha", BmpKind::ArgbV3, true},
      {"V4 11-11-10", BmpKind::Masks101011V4, false}, {"V5 alpha", BmpKind::ArgbV5, true},
      {"V5 4-4-4-4", BmpKind::Argb4444V5, true},    {"V4 1-5-5-5", BmpKind::Argb1555V4, true},
  };
  // 13 pixels fill neither whole bytes nor whole 4-byte units in the low depths: a 1-bit row uses
  // 13 bits of 4 bytes, a 4-bit row 6.5 bytes of 8, a 24-bit row 39 of 40. Padding and half-used
  // bytes are thus part of the comparison.
  for (const auto& m : made) kinds.push_back({m.name, samples::MakeBmp(m.kind, 13, 7), m.alpha});
  // Top-down rows, which the sample writer does not make.
  kinds.push_back({"top-down 8-bit", test::BuildBmp(test::Indexed(8, test::IndexedPicture(13, 7, 200), 0, true)),
                   false});
  kinds.push_back({"top-down 24-bit", test::BuildBmp(test::True(24, test::ColourPicture(13, 7, 255), true)),
                   false});
  // The -1 asks for fourth bytes that count as alpha, where a constant 255 would give an opaque
  // image.
  kinds.push_back({"top-down 32-bit alpha",
                   test::BuildBmp(test::True(32, test::ColourPicture(13, 7, -1), true)), true});
  return kinds;
}

TEST(PngMatchesBitmap, GivesTheWholeImagesAnswerForEveryKindAndDifference) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    // An ASSERT leaves the whole test, so the kinds after a failing one aren't run.
    ASSERT_TRUE(IsBitmapImage(kind.bmp.data(), uint32_t(kind.bmp.size())));
    const Bytes png = Png(kind.bmp);
    Bytes damaged = png;
    // Counted from the end, IEND takes 12 bytes and the IDAT's CRC 4, so the byte at -20 begins
    // the zlib checksum in front of them. The compressed pixels stay intact, and only a reader
    // that goes on to the checks notices.
    damaged[damaged.size() - 20] ^= 0x01;  // inside the last IDAT's checksum or CRC
    // All pixel data is still there, so the rows agree and the missing end alone has to turn the
    // answer into 0.
    const Bytes truncated(png.begin(), png.end() - 12);  // no IEND
    struct Pair {
      const char* name;
      Bytes png;
      bool same;
    };
    std::vector<Pair> pairs = {
        {"same", png, true},
        {"last pixel differs", Png(EditedLastPixel(kind.bmp, false)), false},
        {"checksum damaged", damaged, false},
        {"truncated", truncated, false},
    };
    if (kind.alpha) pairs.push_back({"alpha differs", Png(EditedLastPixel(kind.bmp, true)), false});
    for (const Pair& pair : pairs) {
      SCOPED_TRACE(pair.name);
      const int streamed = PngMatchesBitmap(pair.png.data(), uint32_t(pair.png.size()),
                                            kind.bmp.data(), uint32_t(kind.bmp.size()));
      // Agreement with the whole images isn't enough, since both ways could err alike; the next
      // line therefore also fixes the answer itself.
      EXPECT_EQ(streamed, WholeMatch(pair.png, kind.bmp));
      EXPECT_EQ(streamed, pair.same ? 1 : 0);
    }
  }
}

TEST(PngMatchesBitmap, OtherSizeDepthOrAlphaIsNoMatch) {
  const Bytes bmp = samples::MakeBmp(BmpKind::Rgb24, 13, 7);
  // The two 32-bit bitmaps share size and layout and differ in their fourth bytes, so the encoder
  // gives one an alpha channel and the other none.
  const Bytes rgba = test::BuildBmp(test::True(32, test::ColourPicture(13, 7, -1), false));
  const Bytes opaque = test::BuildBmp(test::True(32, test::ColourPicture(13, 7, 255), false));
  const struct {
    const char* name;
    Bytes png, bmp;
  } pairs[] = {
      {"wider", Png(samples::MakeBmp(BmpKind::Rgb24, 14, 7)), bmp},
      {"taller", Png(samples::MakeBmp(BmpKind::Rgb24, 13, 8)), bmp},
      {"a palette PNG of a true-colour bitmap", Png(samples::MakeBmp(BmpKind::Palette8, 13, 7)), bmp},
      {"an RGB PNG of an alpha bitmap", Png(opaque), rgba},
      {"an alpha PNG of an RGB bitmap", Png(rgba), opaque},
      {"not a PNG", bmp, bmp},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.name);
    EXPECT_EQ(PngMatchesBitmap(pair.png.data(), uint32_t(pair.png.size()), pair.bmp.data(),
                               uint32_t(pair.bmp.size())),
              0);
    // Shows that the 0 is also the whole images' answer and no peculiarity of the streamed
    // comparison.
    EXPECT_EQ(WholeMatch(pair.png, pair.bmp), 0);
  }
  // A bitmap whose run-length data does not decode matches nothing.
  Bytes broken = samples::MakeBmp(BmpKind::Rle8, 13, 7);
  // The PNG has to be made before the run-length data is overwritten, while the bitmap still
  // decodes.
  const Bytes png = Png(broken);
  // Filling starts at the pixel offset from the file header, so headers and colour table stay
  // valid and only the runs fail: a pair FF FF asks for 255 pixels in a row of 13.
  const uint32_t offBits = LoadLe32(broken.data() + BF_OFF_BITS);
  std::fill(broken.begin() + offBits, broken.end(), uint8_t{0xFF});  // runs past every row
  EXPECT_EQ(PngMatchesBitmap(png.data(), uint32_t(png.size()), broken.data(), uint32_t(broken.size())), 0);
}

TEST(PngMatchMemory, CountsRowsNotImagesExceptWhereTheBitmapIsReadThroughACopy) {
  const auto memory = [](const Bytes& bmp) {
    // Passes at most the 14-byte file header and 124 bytes of info header, the size of a V5 one,
    // so the estimate has to come from the headers without the pixels.
    return PngMatchMemory(bmp.data(), uint32_t(std::min<size_t>(bmp.size(), 14 + 124)));
  };
  const uint64_t rows = memory(samples::MakeBmp(BmpKind::Palette8, 1000, 1000));
  EXPECT_LT(rows, uint64_t{100} << 10);  // a few rows and libpng's state
  // Three times the pixel data gives the same figure, so the estimate for directly readable rows
  // doesn't follow the depth.
  EXPECT_EQ(memory(samples::MakeBmp(BmpKind::Rgb24, 1000, 1000)), rows);
  // Run-length data adds at least one byte per pixel for the copy, and the V5 alpha bitmap below
  // at least four.
  EXPECT_GE(memory(samples::MakeBmp(BmpKind::Rle8, 1000, 1000)), rows + 1000 * 1000);
  EXPECT_GE(memory(samples::MakeBmp(BmpKind::ArgbV5, 1000, 1000)), rows + 4 * 1000 * 1000);
  EXPECT_EQ(PngMatchMemory(nullptr, 0), 0u);
}

}  // namespace
}  // namespace tova
