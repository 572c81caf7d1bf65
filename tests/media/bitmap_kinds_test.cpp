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

  // A table of only the colours in use: bfOffBits says where it ends (the
  // 40 entries here; the other 216 are black). ImageMagick reads a full
  // table and then seeks to bfOffBits: the pixels must outlast that table.
  const Picture fewColours = IndexedPicture(32, 24, 40);
  BmpParts shortTable = Indexed(8, fewColours, 0, false);
  shortTable.infoSize = 12;
  shortTable.table = CorePalette(40);
  kinds.push_back({"OS/2 1.x, 8 bits with a short colour table", BuildBmp(shortTable), 12, 0,
                   false, {}});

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

// Run-length data may be sparse: rows of end-of-line codes only, or an early
// end of bitmap. Skipped pixels are index 0.
TEST(BitmapKinds, SparseRunLengthDataConverts) {
  struct Case {
    const char* name;
    Bytes data;
    size_t size;
  } cases[] = {
      {"end-of-line codes only", {}, 2050},
      {"a run, then an early end of bitmap", {0x03, 0x07, 0x00, 0x01}, 4},
  };
  for (uint32_t row = 0; row < 1024; ++row) cases[0].data.insert(cases[0].data.end(), {0, 0});
  cases[0].data.insert(cases[0].data.end(), {0, 1});
  for (const Case& c : cases) {
    ASSERT_EQ(c.data.size(), c.size) << c.name;
    BmpParts p;
    p.bits = 8;
    p.compression = BI_RLE8;
    p.width = 1024;
    p.height = 1024;
    p.table = MakePalette(256);
    p.pixels = c.data;
    const Bytes file = BuildBmp(p);
    const uint32_t length = static_cast<uint32_t>(file.size());
    ASSERT_EQ(IsBitmapImage(file.data(), length), 1) << c.name;
    Written bmp = WriteToMemory(2 << 20, [&](ByteStream* s) {
      return WriteBitmapImage(s, file.data(), length);
    });
    Written png = WriteToMemory(1 << 20, [&](ByteStream* s) {
      return EncodePngImage(s, file.data(), length, 9);
    });
    ASSERT_EQ(bmp.result, 1) << c.name;
    ASSERT_EQ(png.result, 1) << c.name;
    Bytes rows(1024 * 1024, 0);
    if (c.size == 4) rows[0] = rows[1] = rows[2] = 7;  // the bottom row's first three
    const uint32_t offBits = GetLe32(bmp.bytes, 10);
    EXPECT_EQ(GetLe32(bmp.bytes, 30), BI_RGB) << c.name;
    EXPECT_EQ(Bytes(bmp.bytes.begin() + offBits, bmp.bytes.end()), rows) << c.name;
    const DecodedPng decoded = DecodePng(png.bytes);
    ASSERT_TRUE(decoded.ok) << c.name;
    EXPECT_EQ(decoded.colourType, 3);
    EXPECT_EQ(decoded.rows[1023][2], c.size == 4 ? 7 : 0) << c.name;
    EXPECT_EQ(decoded.rows[1023][3], 0) << c.name;
  }
}

// The RGBA bytes (top row first) of a bottom-up 16-bit BI_BITFIELDS file
// whose red, green, blue and alpha masks follow the 40 fields, each channel
// scaled to 8 bits: a 4-bit value times 17, a 1-bit one times 255, a 5-bit
// or 6-bit one by 0xFF0000 / maximum >> 16 (so 31 becomes 254).
Bytes Rgba16(const Bytes& file, bool* hasAlphaMask) {
  const uint32_t width = GetLe32(file, 18), height = GetLe32(file, 22);
  uint32_t masks[4];
  for (int i = 0; i < 4; ++i) masks[i] = GetLe32(file, 54 + 4 * i);
  *hasAlphaMask = masks[3] != 0;
  const uint32_t stride = (16 * width + 31) / 32 * 4;
  Bytes out;
  for (uint32_t y = 0; y < height; ++y) {
    const size_t row = GetLe32(file, 10) + size_t{height - 1 - y} * stride;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t word = GetLe16(file, row + 2 * x);
      for (int i = 0; i < 4; ++i) {
        if (masks[i] == 0) {
          out.push_back(i == 3 ? 0xFF : 0);
          continue;
        }
        int shift = 0;
        while (!((masks[i] >> shift) & 1)) ++shift;
        const uint32_t maximum = masks[i] >> shift, value = (word & masks[i]) >> shift;
        out.push_back(static_cast<uint8_t>(maximum == 15   ? value * 17
                                           : maximum == 1  ? value * 255
                                                           : (value * (0xFF0000 / maximum)) >> 16));
      }
    }
  }
  return out;
}

// 16-bit bitmaps with an alpha mask keep their alpha: PNG colour type 6 and a
// 32-bit BI_RGB BMP with a 40-byte header. The expected values come from the
// file's own masks, not from a decoder.
TEST(BitmapKinds, SixteenBitAlphaMasksKeepTheirAlpha) {
  TempDir dir;
  // Alpha above and below one half, so that a 1-bit alpha varies too.
  Picture alpha = ColourPicture(6, 4, -1);
  for (size_t i = 0; i < alpha.px.size(); i += 3) alpha.px[i] |= 0xFF000000u;
  struct Case {
    std::string name;
    Bytes file;
  };
  std::vector<Case> cases;
  // Own files: 56-byte and V5 headers, and a V4 header whose alpha mask is 0.
  const uint32_t argb4444[4] = {0x0F00, 0x00F0, 0x000F, 0xF000};
  const uint32_t argb1555[4] = {0x7C00, 0x03E0, 0x001F, 0x8000};
  const uint32_t xrgb1555[4] = {0x7C00, 0x03E0, 0x001F, 0};
  const struct { const char* name; uint32_t infoSize; const uint32_t* masks; } own[] = {
      {"56-byte header, ARGB4444", 56, argb4444},
      {"V5, ARGB1555", 124, argb1555},
      {"V4 with an alpha mask of 0", 108, xrgb1555},
  };
  for (const auto& o : own) {
    BmpParts p = True(16, alpha, false, BI_BITFIELDS);
    p.infoSize = o.infoSize;
    p.table.clear();
    p.extra = MaskBytes(o.masks);
    Picture words = alpha;
    for (uint32_t& v : words.px) {
      const uint32_t channels[4] = {v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF, v >> 24};
      uint32_t word = 0;
      for (int i = 0; i < 4; ++i) {
        if (o.masks[i] == 0) continue;
        int shift = 0;
        while (!((o.masks[i] >> shift) & 1)) ++shift;
        word |= (channels[i] * (o.masks[i] >> shift) / 255) << shift;
      }
      v = word;
    }
    p.pixels = PackRows(words, 16, false);
    cases.push_back({o.name, BuildBmp(p)});
  }
  if (HaveMagick()) {
    Bytes rgba;
    for (uint32_t v : alpha.px)
      rgba.insert(rgba.end(), {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                               static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 24)});
    const fs::path source = dir.path() / "source.rgba";
    WriteFileBytes(source, rgba);
    for (const char* subtype : {"ARGB4444", "ARGB1555"}) {
      const fs::path out = dir.path() / (std::string(subtype) + ".bmp");
      ASSERT_TRUE(RunMagick({"-size", "6x4", "-depth", "8", "RGBA:" + source.string(), "-define",
                             std::string("bmp:subtype=") + subtype, "BMP:" + out.string()}));
      cases.push_back({std::string("ImageMagick ") + subtype, ReadFileBytes(out)});
    }
  }
  for (const Case& c : cases) {
    ASSERT_EQ(GetLe16(c.file, 28), 16) << c.name;
    bool hasAlphaMask = false;
    const Bytes expected = Rgba16(c.file, &hasAlphaMask);
    const uint32_t length = static_cast<uint32_t>(c.file.size());
    ASSERT_EQ(IsBitmapImage(c.file.data(), length), 1) << c.name;
    EXPECT_EQ(BitmapImageHasAlpha(c.file.data(), length), hasAlphaMask ? 1 : 0) << c.name;
    Written bmp = WriteToMemory(1 << 16, [&](ByteStream* s) {
      return WriteBitmapImage(s, c.file.data(), length);
    });
    Written png = WriteToMemory(1 << 16, [&](ByteStream* s) {
      return EncodePngImage(s, c.file.data(), length, 9);
    });
    ASSERT_EQ(bmp.result, 1) << c.name;
    ASSERT_EQ(png.result, 1) << c.name;
    const DecodedPng decoded = DecodePng(png.bytes);
    ASSERT_TRUE(decoded.ok) << c.name;
    Bytes pngRgba;
    for (const Bytes& row : decoded.rows) {
      for (size_t x = 0; x < 6; ++x) {
        const uint8_t* px = row.data() + x * (hasAlphaMask ? 4 : 3);
        pngRgba.insert(pngRgba.end(), {px[0], px[1], px[2], hasAlphaMask ? px[3] : uint8_t{0xFF}});
      }
    }
    EXPECT_EQ(pngRgba, expected) << c.name;
    if (!hasAlphaMask) {
      EXPECT_EQ(decoded.colourType, 2) << c.name;
      EXPECT_EQ(GetLe16(bmp.bytes, 28), 16) << c.name << ": 16-bit rows as they were";
      continue;
    }
    EXPECT_EQ(decoded.colourType, 6) << c.name;
    EXPECT_EQ(GetLe32(bmp.bytes, 10), 54u) << c.name;
    EXPECT_EQ(GetLe32(bmp.bytes, 14), 40u) << c.name;
    EXPECT_EQ(GetLe16(bmp.bytes, 28), 32) << c.name;
    EXPECT_EQ(GetLe32(bmp.bytes, 30), BI_RGB) << c.name;
    Bytes bmpRgba;
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 6; ++x) {
        const uint8_t* px = bmp.bytes.data() + 54 + ((3 - y) * 6 + x) * 4;
        bmpRgba.insert(bmpRgba.end(), {px[2], px[1], px[0], px[3]});
      }
    }
    EXPECT_EQ(bmpRgba, expected) << c.name;
  }
}

// An OS/2 1.x bitmap with a short colour table reads as Pillow reads it.
TEST(BitmapKinds, ShortOs2ColourTableMatchesPillow) {
  if (!HavePillow()) GTEST_SKIP() << "Debian's python3-pil is not installed";
  TempDir dir;
  const Picture picture = IndexedPicture(9, 5, 24);
  BmpParts p = Indexed(8, picture, 0, false);
  p.infoSize = 12;
  p.table = CorePalette(24);
  const Bytes file = BuildBmp(p);
  ASSERT_EQ(GetLe32(file, 10), 14u + 12 + 72);
  const uint32_t length = static_cast<uint32_t>(file.size());
  Written png = WriteToMemory(1 << 16, [&](ByteStream* s) {
    return EncodePngImage(s, file.data(), length, 9);
  });
  Written bmp = WriteToMemory(1 << 16, [&](ByteStream* s) {
    return WriteBitmapImage(s, file.data(), length);
  });
  ASSERT_EQ(png.result, 1);
  ASSERT_EQ(bmp.result, 1);
  WriteFileBytes(dir.path() / "source.bmp", file);
  WriteFileBytes(dir.path() / "out.png", png.bytes);
  WriteFileBytes(dir.path() / "out.bmp", bmp.bytes);
  const std::vector<std::string> lines = PillowRgba(
      {dir.path() / "source.bmp", dir.path() / "out.png", dir.path() / "out.bmp"});
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_EQ(lines[0].rfind("BMP 9x5 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].substr(lines[1].find(' ')), lines[0].substr(lines[0].find(' ')));
  EXPECT_EQ(lines[2].substr(lines[2].find(' ')), lines[0].substr(lines[0].find(' ')));
}

}  // namespace
}  // namespace tova::test
