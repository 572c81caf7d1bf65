// Bitmap header kinds that common tools write: OS/2 1.x and 2.x, the 52-
// and 56-byte info headers, BITMAPV4HEADER and BITMAPV5HEADER, with their
// palettes and masks. Each is written as a BMP with a 40-byte header and
// encoded as PNG; ImageMagick decodes the source (independently of us) and
// both outputs to the same pixels.
#include <gtest/gtest.h>

#include "media/bitmap_reader.h"
#include "media/bitmap_writer.h"
#include "media/png_encoder.h"
#include "tests/media/media_test_support.h"
#include "tests/support/temp_dir.h"

namespace tova::test {
namespace {

namespace fs = std::filesystem;

struct KindFixture {
  std::string name;
  Bytes file;
  uint32_t infoSize;  // the header kind the fixture must hold
  int tolerance;      // channels narrower than 8 bits: 31 becomes 254 here, 255 there
  bool alpha;         // the outputs keep an alpha channel
  Bytes reference;    // where ImageMagick misreads or refuses the kind: the picture with a
                      // 40-byte header
};

// Colour table with 3-byte entries (OS/2 1.x) of PaletteColour(i).
Bytes CorePalette(uint32_t count) {
  Bytes out;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t c = PaletteColour(i);
    out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                           static_cast<uint8_t>(c >> 16)});
  }
  return out;
}

// 32-bit words of the picture (0xAARRGGBB) packed by the given masks, with
// `junk` set in the bits that no mask covers.
Bytes MaskedRows(const Picture& picture, const uint32_t masks[4], uint32_t junk) {
  Picture words = picture;
  for (uint32_t& v : words.px) {
    const uint32_t channels[4] = {v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF, v >> 24};
    uint32_t word = junk;
    for (int i = 0; i < 4; ++i) {
      if (masks[i] == 0) continue;
      int shift = 0;
      while (!((masks[i] >> shift) & 1)) ++shift;
      const uint32_t maximum = masks[i] >> shift;
      word = (word & ~masks[i]) | ((channels[i] * maximum / 255) << shift);
    }
    v = word;
  }
  return PackRows(words, 32, false);
}

Bytes MaskBytes(const uint32_t masks[4]) {
  Bytes out = MakeMasks(masks[0], masks[1], masks[2]);
  PutLe32(out, masks[3]);
  return out;
}

std::vector<KindFixture> OwnKinds() {
  std::vector<KindFixture> kinds;
  const Picture nibbles = IndexedPicture(7, 3, 16), bytes = IndexedPicture(10, 3, 200);
  const Picture colour = ColourPicture(5, 3, 0xFF), alpha = ColourPicture(5, 3, -1);

  BmpParts core = Indexed(4, nibbles, 0, false);
  core.infoSize = 12;
  core.table = CorePalette(16);
  kinds.push_back({"OS/2 1.x, 4 bits", BuildBmp(core), 12, 0, false, {}});

  // ImageMagick reads the 40-byte fields behind this header from the colour
  // table (and takes other OS/2 2.x colours from the wrong place); the same
  // picture with a 40-byte header stands in for it.
  BmpParts shortOs2 = Indexed(4, nibbles, 0, false);
  shortOs2.infoSize = 16;
  kinds.push_back({"OS/2 2.x short header, 4 bits", BuildBmp(shortOs2), 16, 0, false,
                   BuildBmp(Indexed(4, nibbles, 0, false))});

  BmpParts os2 = Indexed(8, bytes, 0, false);
  os2.infoSize = 64;
  os2.compression = BI_RLE8;
  os2.pixels = RleRows(bytes, 8);
  kinds.push_back({"OS/2 2.x header, RLE8", BuildBmp(os2), 64, 0, false,
                   BuildBmp(Indexed(8, bytes, 0, false))});

  BmpParts os2True = True(24, colour, false);
  os2True.infoSize = 64;
  kinds.push_back({"OS/2 2.x header, 24 bits", BuildBmp(os2True), 64, 0, false, {}});

  const Picture words{3, 2, {0xFFFF, 0x07E0, 0xF800, 0x001F, 0x8410, 0}};
  BmpParts v2 = True(16, words, false, BI_BITFIELDS);
  v2.infoSize = 52;
  v2.extra = v2.table;
  v2.table.clear();
  kinds.push_back({"52-byte header, 16 bits 5-6-5", BuildBmp(v2), 52, 2, false, {}});

  const uint32_t argb[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  BmpParts v3 = True(32, alpha, false, BI_BITFIELDS);
  v3.infoSize = 56;
  v3.table.clear();
  v3.extra = MaskBytes(argb);
  kinds.push_back({"56-byte header, 32 bits with an alpha mask", BuildBmp(v3), 56, 0, true, {}});

  // Odd masks: the fourth byte is no alpha, the junk bits are ignored.
  const uint32_t odd[4] = {0xFF000000, 0x00000FF0, 0x00FF0000, 0};
  BmpParts v4 = True(32, colour, false, BI_BITFIELDS);
  v4.infoSize = 108;
  v4.table.clear();
  v4.extra = MaskBytes(odd);
  v4.pixels = MaskedRows(colour, odd, 0x0000F00F);
  kinds.push_back({"V4, 32 bits FF000000/00000FF0/00FF0000", BuildBmp(v4), 108, 0, false, {}});

  const uint32_t wide[4] = {0xFFE00000, 0x001FFC00, 0x000003FF, 0};
  BmpParts v4Wide = v4;
  v4Wide.extra = MaskBytes(wide);
  v4Wide.pixels = MaskedRows(colour, wide, 0);
  kinds.push_back({"V4, 32 bits 11-11-10", BuildBmp(v4Wide), 108, 2, false, {}});

  // Alpha in the low nibble: scaled like any channel, 15 becomes 254.
  const uint32_t lowAlpha[4] = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x0000000F};
  BmpParts v5Alpha = v4;
  v5Alpha.infoSize = 124;
  v5Alpha.extra = MaskBytes(lowAlpha);
  v5Alpha.pixels = MaskedRows(alpha, lowAlpha, 0x000000F0);
  kinds.push_back({"V5, 32 bits with a 4-bit alpha mask", BuildBmp(v5Alpha), 124, 18, true, {}});

  // A V5 colour profile between the header block and the pixels is dropped.
  BmpParts profiled = True(24, colour, false);
  profiled.infoSize = 124;
  profiled.extra.assign(124 - 40, 0);
  StoreLe32(profiled.extra.data() + 16, 0x4D424544);  // 'MBED': an embedded profile
  StoreLe32(profiled.extra.data() + 72, 124);          // profile data, from the info header
  StoreLe32(profiled.extra.data() + 76, 48);           // profile size
  profiled.gap.assign(48, 0x5A);
  kinds.push_back({"V5, 24 bits with an embedded profile", BuildBmp(profiled), 124, 0, false,
                   BuildBmp(True(24, colour, false))});
  return kinds;
}

// The same picture written by ImageMagick in the forms it offers.
std::vector<KindFixture> MagickKinds(const fs::path& dir) {
  std::vector<KindFixture> kinds;
  const Picture alpha = ColourPicture(6, 4, -1);
  Bytes rgba;
  for (uint32_t v : alpha.px) rgba.insert(rgba.end(), {static_cast<uint8_t>(v >> 16),
                                                       static_cast<uint8_t>(v >> 8),
                                                       static_cast<uint8_t>(v),
                                                       static_cast<uint8_t>(v >> 24)});
  const fs::path source = dir / "source.rgba";
  WriteFileBytes(source, rgba);
  const std::string raw = "RGBA:" + source.string();
  struct Form {
    const char* name;
    std::vector<std::string> options;
    const char* format;
    uint32_t infoSize;
    bool alpha;
  } forms[] = {
      {"ImageMagick BMP2, 24 bits", {"-alpha", "off"}, "BMP2", 12, false},
      {"ImageMagick BMP2, 8-bit palette", {"-alpha", "off", "-type", "Palette"}, "BMP2", 12, false},
      {"ImageMagick BMP2, 1-bit palette", {"-alpha", "off", "-monochrome"}, "BMP2", 12, false},
      {"ImageMagick BMP, 32 bits with alpha", {}, "BMP", 124, true},
      {"ImageMagick BMP, 24 bits", {"-alpha", "off"}, "BMP", 124, false},
      {"ImageMagick BMP, 8-bit palette", {"-alpha", "off", "-type", "Palette"}, "BMP", 124, false},
  };
  int i = 0;
  for (const Form& form : forms) {
    const fs::path out = dir / ("magick" + std::to_string(i++) + ".bmp");
    std::vector<std::string> arguments = {"-size", "6x4", "-depth", "8", raw};
    arguments.insert(arguments.end(), form.options.begin(), form.options.end());
    arguments.push_back(std::string(form.format) + ":" + out.string());
    if (!RunMagick(arguments)) {
      ADD_FAILURE() << form.name << ": ImageMagick could not write it";
      continue;
    }
    kinds.push_back({form.name, ReadFileBytes(out), form.infoSize, 0, form.alpha, {}});
  }
  return kinds;
}

bool Near(const Bytes& a, const Bytes& b, int tolerance, bool compareAlpha) {
  if (a.size() != b.size() || a.empty()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3 && !compareAlpha) continue;
    if (std::abs(int{a[i]} - int{b[i]}) > tolerance) return false;
  }
  return true;
}

TEST(BitmapKinds, EveryKindIsWrittenWithAPlainHeaderAndKeepsItsPixels) {
  if (!HaveMagick()) GTEST_SKIP() << "Debian's ImageMagick is not installed";
  TempDir dir;
  std::vector<KindFixture> kinds = OwnKinds();
  for (KindFixture& k : MagickKinds(dir.path())) kinds.push_back(std::move(k));
  int i = 0;
  for (const KindFixture& k : kinds) {
    const uint32_t length = static_cast<uint32_t>(k.file.size());
    ASSERT_EQ(GetLe32(k.file, 14), k.infoSize) << k.name << ": the fixture's header kind";
    ASSERT_EQ(IsBitmapImage(k.file.data(), length), 1) << k.name;
    Written bmp = WriteToMemory(1 << 16, [&](ByteStream* s) {
      return WriteBitmapImage(s, k.file.data(), length);
    });
    Written png = WriteToMemory(1 << 16, [&](ByteStream* s) {
      return EncodePngImage(s, k.file.data(), length, 9);
    });
    ASSERT_EQ(bmp.result, 1) << k.name;
    ASSERT_EQ(png.result, 1) << k.name;
    EXPECT_EQ(GetLe32(bmp.bytes, 14), 40u) << k.name << ": the written header";
    EXPECT_EQ(GetLe16(bmp.bytes, 28) == 32, k.alpha) << k.name << ": 32 bits only with alpha";
    EXPECT_EQ(DecodePng(png.bytes).colourType == 6, k.alpha) << k.name;

    const fs::path base = dir.path() / ("kind" + std::to_string(i++));
    WriteFileBytes(base.string() + ".source.bmp", k.reference.empty() ? k.file : k.reference);
    WriteFileBytes(base.string() + ".out.bmp", bmp.bytes);
    WriteFileBytes(base.string() + ".out.png", png.bytes);
    const Bytes source = MagickRgba(base.string() + ".source.bmp");
    ASSERT_FALSE(source.empty()) << k.name << ": ImageMagick cannot read the source";
    EXPECT_TRUE(Near(MagickRgba(base.string() + ".out.png"), source, k.tolerance, k.alpha))
        << k.name << ": PNG";
    EXPECT_TRUE(Near(MagickRgba(base.string() + ".out.bmp"), source, k.tolerance, k.alpha))
        << k.name << ": BMP";
  }
}

// Kinds whose data this system cannot decode are no bitmaps to it: file
// output copies their bytes unchanged.
TEST(BitmapKinds, UndecodableCompressionsAreNoBitmaps) {
  struct Case {
    const char* name;
    uint32_t infoSize;
    uint16_t bits;
    uint32_t compression;
  } cases[] = {
      {"OS/2 Huffman 1D", 64, 1, 3},
      {"OS/2 RLE24", 64, 24, 4},
      {"embedded JPEG", 124, 24, 4},
      {"embedded PNG", 108, 32, 5},
  };
  for (const Case& c : cases) {
    BmpParts p;
    p.infoSize = c.infoSize;
    p.bits = c.bits;
    p.compression = c.compression;
    p.table = c.bits == 1 ? MakePalette(2) : Bytes{};
    p.pixels = Bytes(16, 0x11);
    Bytes file = BuildBmp(p);
    ByteStream* stream = CreateMemoryStream(file.data(), static_cast<uint32_t>(file.size()), STREAM_READ);
    EXPECT_EQ(IsBitmapStream(stream, 0xFFFFFFFF), 0) << c.name;
    StreamDestroy(stream);
    EXPECT_EQ(IsBitmapImage(file.data(), static_cast<uint32_t>(file.size())), 0) << c.name;
  }
}

// Loading rebuilds every kind in the plain form that the writers take.
TEST(BitmapKinds, LoadingGivesThePlainForm) {
  const Picture nibbles = IndexedPicture(7, 3, 16);
  BmpParts core = Indexed(4, nibbles, 0, false);
  core.infoSize = 12;
  core.table = CorePalette(16);
  Bytes file = BuildBmp(core);
  ByteStream* stream = CreateMemoryStream(file.data(), static_cast<uint32_t>(file.size()), STREAM_READ);
  BitmapImage image{};
  ASSERT_EQ(LoadBitmapImage(stream, 0xFFFFFFFF, &image), 1);
  StreamDestroy(stream);
  const Bytes loaded(image.data, image.data + image.length);
  FreeBitmapImage(&image);
  EXPECT_EQ(GetLe32(loaded, 14), 40u);
  EXPECT_EQ(GetLe32(loaded, 18), 7u);
  EXPECT_EQ(GetLe32(loaded, 22), 3u);
  EXPECT_EQ(GetLe32(loaded, 10), 54u + 64);
  EXPECT_EQ(loaded.size(), 54u + 64 + 12);
  for (uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(GetLe32(loaded, 54 + 4 * i), PaletteColour(i)) << "entry " << i;
  EXPECT_EQ(Bytes(loaded.begin() + 54 + 64, loaded.end()), core.pixels);
}

}  // namespace
}  // namespace tova::test
