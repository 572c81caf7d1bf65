/*
 * Builds game archives, images and sounds in memory as byte vectors. ByteWriter appends fields in
 * file order, and the Build functions use it to wrap finished data in the game's containers, while
 * the Make functions generate PNG, BMP, Ogg and WAVE data from simple patterns. Sizes and offsets
 * are worked out from the same data that is appended later, so a change to a field's width must
 * also be made in the sums that count it. Texts that cannot be converted and PNG failures end the
 * program.
 */
#include "samples/sample_writer.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/pga_key.h"
#include "platform/platform.h"

namespace tova::samples {

// ------------------------------------------------------------ ByteWriter

ByteWriter& ByteWriter::U8(uint32_t value) {
  // Keeps the low eight bits only, so a length written through here must be at most 255.
  bytes_.push_back(static_cast<uint8_t>(value));
  return *this;
}

// Low byte first: 0x1234 is stored as 34 12. U32 builds on this and has the same order.
ByteWriter& ByteWriter::U16(uint32_t value) {
  U8(value & 0xFF);
  return U8((value >> 8) & 0xFF);
}

ByteWriter& ByteWriter::U32(uint32_t value) {
  U16(value & 0xFFFF);
  return U16(value >> 16);
}

ByteWriter& ByteWriter::Be32(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) U8((value >> shift) & 0xFF);
  return *this;
}

ByteWriter& ByteWriter::Text(const std::string& text) {
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

ByteWriter& ByteWriter::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

ByteWriter& ByteWriter::Fill(uint8_t value, size_t count) {
  bytes_.insert(bytes_.end(), count, value);
  return *this;
}

ByteWriter& ByteWriter::PatchU32(size_t offset, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes_.at(offset + k) = static_cast<uint8_t>(value >> (8 * k));
  return *this;
}

std::string Sjis(const char8_t* utf8) {
  std::string out;
  if (!platform::Utf8ToCp932(reinterpret_cast<const char*>(utf8), &out)) {
    std::fprintf(stderr, "sample text not representable in code page 932: %s\n",
                 reinterpret_cast<const char*>(utf8));
    std::abort();
  }
  return out;
}

// ------------------------------------------------------------ game files

namespace {

constexpr uint32_t kV1NameBytes = 32;

}  // namespace

const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The layout is a 12-byte head (8 for the mark, 4 for the count), then one 40-byte entry per
// member (32 for the name, 4 for the size, 4 for the offset), then the data. With two members of 5
// and 3 bytes the offsets are 12 + 80 = 92 and 97.
Bytes BuildPakV1(const std::vector<PakMember>& members) {
  ByteWriter w;
  const uint32_t n = static_cast<uint32_t>(members.size());
  w.Text("FilePack").U32(n);
  uint32_t offset = 12 + 40 * n;
  for (const PakMember& m : members) {
    for (uint32_t k = 0; k < kV1NameBytes; ++k) {
      const uint8_t byte = k < m.name.size() ? static_cast<uint8_t>(m.name[k]) : 0;
      // The padding is inverted together with the name, so unused name bytes are stored as FF. A
      // name of 32 bytes or more fills the field and leaves no padding.
      w.U8(static_cast<uint8_t>(~byte));
    }
    w.U32(static_cast<uint32_t>(m.data.size())).U32(offset);
    offset += static_cast<uint32_t>(m.data.size());
  }
  // The data must follow in the order of the entries, since the offsets were summed in that order.
  for (const PakMember& m : members) w.Raw(m.data);
  return w.Take();
}

// Entries vary in length here, and the offset comes before the size, the reverse of BuildPakV1.
Bytes BuildPakV2(const std::vector<PakMember>& members, uint8_t firstByte) {
  ByteWriter w;
  const uint32_t n = static_cast<uint32_t>(members.size());
  w.U8(firstByte).Text("PACK2").U32(n);
  uint32_t offset = 10;
  // The data begins after the whole table, so its length must be known before the first entry is
  // written. An entry takes 1 length byte, the name and two 4-byte fields: members named "a" and
  // "" give 10 + 10 + 9 = 29 as the first offset.
  for (const PakMember& m : members) offset += 9 + static_cast<uint32_t>(m.name.size());
  for (const PakMember& m : members) {
    w.U8(static_cast<uint32_t>(m.name.size()));
    for (char c : m.name) w.U8(static_cast<uint8_t>(~static_cast<uint8_t>(c)));
    w.U32(offset).U32(static_cast<uint32_t>(m.data.size()));
    offset += static_cast<uint32_t>(m.data.size());
  }
  for (const PakMember& m : members) w.Raw(m.data);
  return w.Take();
}

// Drops the first 8 bytes, the PNG signature, without comparing them; shorter input gives an empty
// result. An IEND chunk takes 12 bytes (length, type, checksum, 4 each), so its type stands 8
// bytes before the end. Data that does not end in such a chunk stays whole.
Bytes StripPng(const Bytes& png, bool dropIend) {
  Bytes stored(png.begin() + (png.size() >= 8 ? 8 : png.size()), png.end());
  if (dropIend && stored.size() >= 12 &&
      std::memcmp(stored.data() + stored.size() - 8, "IEND", 4) == 0) {
    stored.resize(stored.size() - 12);
  }
  return stored;
}

Bytes BuildPgaWithKey(const Bytes& png, const uint8_t key[8], bool dropIend) {
  Bytes stored = StripPng(png, dropIend);
  // The key covers just the first 8 bytes after the signature, which in a PNG are the length and
  // type of the IHDR chunk. Applying the same XOR again restores them.
  for (size_t k = 0; k < 8 && k < stored.size(); ++k) stored[k] ^= key[k];
  ByteWriter w;
  w.Text("PGA").Raw(stored);
  return w.Take();
}

Bytes BuildPga(const Bytes& png, bool dropIend) { return BuildPgaWithKey(png, PGA_KEY, dropIend); }

Bytes BuildChr(const Bytes& basePng, const std::vector<ChrFrameSpec>& frames, bool dropIend) {
  const Bytes base = StripPng(basePng, dropIend);
  ByteWriter w;
  // The stored number is the position just past the base image, counted from the start of the
  // file: 4 bytes of mark and 4 of this field come before it. A base of 100 bytes gives 108, where
  // the frame count begins.
  w.Text("char").U32(8 + static_cast<uint32_t>(base.size())).Raw(base);
  w.U32(static_cast<uint32_t>(frames.size()));
  for (const ChrFrameSpec& f : frames) {
    const Bytes image = StripPng(f.png, dropIend);
    w.U8(static_cast<uint32_t>(f.name.size())).Text(f.name);
    // Here the 8 stands for the four 16-bit fields that follow, so the number counts the bytes
    // from x to the end of the image.
    w.U32(8 + static_cast<uint32_t>(image.size()));
    w.U16(f.x).U16(f.y).U16(f.width).U16(f.height).Raw(image);
  }
  return w.Take();
}

// ------------------------------------------------------------ PNG

namespace {

// Called by libpng with each piece of output; the io pointer is the vector that MakePng
// registered.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void PngFlush(png_structp) {}

}  // namespace

Bytes MakePng(uint32_t width, uint32_t height, bool alpha, uint32_t seed) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) std::abort();
  // libpng reports an error by jumping back to this point, so it must be set before the writing
  // calls below.
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  const int channels = alpha ? 4 : 3;
  png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(width) * channels);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &row[static_cast<size_t>(x) * channels];
      // The ramp plus the seed's shift wraps at 256: with width 48 and seed 1 the last pixel gets
      // 255 + 40 = 295, stored as 39. The divisor is 1 for a width of 1, which avoids a division
      // by zero.
      p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1) + seed * 40);
      p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1) + seed * 90);
      p[2] = static_cast<uint8_t>(((x / 4 + y / 4) % 2) ? 200 : 40 + seed * 20);
      // Alpha falls from 255 at the left edge to 255 - 127 = 128 at the right.
      if (alpha) p[3] = static_cast<uint8_t>(255 - (x * 255 / (width > 1 ? width - 1 : 1)) / 2);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ------------------------------------------------------------ BMP

namespace {

// The defaults describe the 40-byte header with four-byte colour entries, so plain kinds give only
// the first three fields. LayoutOf fills this by position, which makes the order of the fields
// matter.
struct BmpLayout {
  uint16_t bits;
  // 0 is uncompressed, 1 is RLE with 8-bit indices, 3 means the channels are located by masks.
  uint32_t compression;
  // Number of entries written to the colour table; 0 leaves the table out.
  uint32_t colours;
  uint32_t infoSize = 40;
  uint32_t entryBytes = 4;        // 3 in the OS/2 1.x colour table
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha (inside the header)
};

BmpLayout LayoutOf(BmpKind kind) {
  switch (kind) {
    case BmpKind::Palette8: return {8, 0, 256};
    case BmpKind::Rle8: return {8, 1, 256};
    case BmpKind::Palette4: return {4, 0, 16};
    case BmpKind::Palette1: return {1, 0, 2};
    case BmpKind::Rgb16: return {16, 0, 0};
    case BmpKind::Rgb24: return {24, 0, 0};
    case BmpKind::Rgb32:
    case BmpKind::Rgba32: return {32, 0, 0};
    case BmpKind::Os2Core8: return {8, 0, 256, 12, 3};
    case BmpKind::Os2Palette4: return {4, 0, 16, 64};
    case BmpKind::Os2Short24: return {24, 0, 0, 16};
    case BmpKind::Rgb565V2: return {16, 3, 0, 52, 4, {0xF800, 0x07E0, 0x001F, 0}};
    case BmpKind::ArgbV3: return {32, 3, 0, 56, 4, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}};
    case BmpKind::Masks101011V4: return {32, 3, 0, 108, 4, {0xFFE00000, 0x001FFC00, 0x000003FF, 0}};
    case BmpKind::ArgbV5: return {32, 3, 0, 124, 4, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}};
    case BmpKind::Argb4444V5: return {16, 3, 0, 124, 4, {0x0F00, 0x00F0, 0x000F, 0xF000}};
    case BmpKind::Argb1555V4: return {16, 3, 0, 108, 4, {0x7C00, 0x03E0, 0x001F, 0x8000}};
    case BmpKind::Os2Core8Short: return {8, 0, 32, 12, 3};
    case BmpKind::SparseRle8: return {8, 1, 256};
  }
  return {24, 0, 0};
}

// The channel value (0 to 255) placed under the mask, scaled to its width.
uint32_t UnderMask(uint32_t value, uint32_t mask) {
  // Without this the search for the lowest set bit would never end. It also makes a missing alpha
  // mask contribute nothing.
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  // The shifted mask is the channel's largest value, provided its bits are adjacent, and 127
  // rounds to nearest. For 128 under 0x7C00 the shift is 10 and the maximum 31, so (3968 + 127) /
  // 255 = 16, placed as 0x4000.
  return ((value * (mask >> shift) + 127) / 255) << shift;
}

// The colour of a pixel of the pattern, as an index into the palette.
uint8_t PatternIndex(uint32_t x, uint32_t y, uint32_t colours) {
  // Blocks of 3 by 3 pixels share an index, which rises by 1 per block across and by 5 per block
  // down: x = 7, y = 4 gives 2 + 5 = 7. The number of colours must not be 0.
  return static_cast<uint8_t>(((x / 3) + (y / 3) * 5) % colours);
}

// Returns the pixel data alone, with row 0 first. The run-length and 1-bit kinds are finished in
// their own branches; the rest share the loop at the end.
Bytes BmpPixels(BmpKind kind, uint32_t width, uint32_t height) {
  const BmpLayout layout = LayoutOf(kind);
  ByteWriter w;
  if (kind == BmpKind::Rle8) {
    for (uint32_t y = 0; y < height; ++y) {
      uint32_t x = 0;
      while (x < width) {
        const uint8_t value = PatternIndex(x, y, layout.colours);
        uint32_t run = 1;
        // The count is stored in one byte, hence the limit of 255. The pattern changes every 3
        // pixels, so a row of 40 becomes 13 runs of 3 and one of 1.
        while (x + run < width && run < 255 && PatternIndex(x + run, y, layout.colours) == value) {
          ++run;
        }
        w.U8(run).U8(value);
        x += run;
      }
      w.U8(0).U8(y + 1 == height ? 1 : 0);  // end of line / end of bitmap
    }
    return w.Take();
  }
  if (kind == BmpKind::SparseRle8) {
    // A short run on every fourth row; the upper half is left to the end
    // of bitmap (index 0).
    for (uint32_t y = 0; y < height / 2; ++y) {
      // The colour index is y + 1 cut to eight bits, so row 256 uses index 1. At 600 by 600 this
      // writes 75 runs of 127 pixels, and the whole data takes only 752 bytes.
      if (y % 4 == 0) w.U8(static_cast<uint8_t>(width < 255 ? width / 2 : 127)).U8(y + 1);
      w.U8(0).U8(0);
    }
    w.U8(0).U8(1);
    return w.Take();
  }
  // Rows are rounded up to a multiple of 4 bytes. At 33 pixels of 4 bits, (132 + 31) / 32 = 5
  // words give 20 bytes, of which 17 carry pixels.
  const uint32_t rowBytes = ((width * layout.bits + 31) / 32) * 4;
  if (kind == BmpKind::Palette1) {
    for (uint32_t y = 0; y < height; ++y) {
      // Runs over the padded row, so the padding comes out as zero bytes without a separate fill.
      // The leftmost pixel goes into the highest bit.
      for (uint32_t x = 0; x < rowBytes * 8; x += 8) {
        uint8_t byte = 0;
        for (uint32_t bit = 0; bit < 8 && x + bit < width; ++bit)
          byte |= static_cast<uint8_t>(PatternIndex(x + bit, y, 2) << (7 - bit));
        w.U8(byte);
      }
    }
    return w.Take();
  }
  for (uint32_t y = 0; y < height; ++y) {
    const size_t start = w.size();
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t r = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      const uint8_t g = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      const uint8_t b = static_cast<uint8_t>(((x / 4 + y / 4) % 2) ? 220 : 30);
      const uint8_t a = static_cast<uint8_t>(255 - x * 200 / (width > 1 ? width : 1));
      switch (kind) {
        case BmpKind::Palette8:
        case BmpKind::Os2Core8: w.U8(PatternIndex(x, y, 256)); break;
        case BmpKind::Os2Core8Short: w.U8(PatternIndex(x, y, layout.colours)); break;
        case BmpKind::Palette4:
        case BmpKind::Os2Palette4:
          // One byte holds two pixels, the left one in the high half, so odd columns write
          // nothing. An odd width leaves the last low half 0.
          if (x % 2 == 0) {
            const uint8_t high = PatternIndex(x, y, 16);
            const uint8_t low = x + 1 < width ? PatternIndex(x + 1, y, 16) : 0;
            w.U8(static_cast<uint8_t>((high << 4) | low));
          }
          break;
        case BmpKind::Rgb16: w.U16(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)); break;
        case BmpKind::Rgb24:
        case BmpKind::Os2Short24: w.U8(b).U8(g).U8(r); break;
        case BmpKind::Rgb32: w.U8(b).U8(g).U8(r).U8(0); break;
        case BmpKind::Rgba32: w.U8(b).U8(g).U8(r).U8(a); break;
        case BmpKind::Rgb565V2:
        case BmpKind::ArgbV3:
        case BmpKind::Masks101011V4:
        case BmpKind::ArgbV5:
        case BmpKind::Argb4444V5:
        case BmpKind::Argb1555V4: {
          const uint32_t* m = layout.masks;
          const uint32_t word = UnderMask(r, m[0]) | UnderMask(g, m[1]) | UnderMask(b, m[2]) |
                                UnderMask(a, m[3]);
          if (layout.bits == 16) w.U16(word);
          else w.U32(word);
          break;
        }
        // These kinds have returned above and do not get here.
        case BmpKind::Rle8:
        case BmpKind::SparseRle8:
        case BmpKind::Palette1: break;
      }
    }
    // Tops the row up to rowBytes, counted from where this row started.
    w.Fill(0, rowBytes - (w.size() - start));
  }
  return w.Take();
}

}  // namespace

Bytes MakeBmp(BmpKind kind, uint32_t width, uint32_t height) {
  const BmpLayout layout = LayoutOf(kind);
  const Bytes pixels = BmpPixels(kind, width, height);
  // File header, info header and colour table precede the pixels: for Os2Core8 that is 14 + 12 +
  // 256 * 3 = 794.
  const uint32_t offBits = 14 + layout.infoSize + layout.colours * layout.entryBytes;
  ByteWriter w;
  w.Text("BM").U32(offBits + static_cast<uint32_t>(pixels.size())).U16(0).U16(0).U32(offBits);
  w.U32(layout.infoSize);
  // The 12-byte header stores width and height in 16 bits; the longer ones use 32. A positive
  // height means that the first row stored is the bottom one.
  if (layout.infoSize == 12) {
    w.U16(width).U16(height).U16(1).U16(layout.bits);
  } else {
    w.U32(width).U32(height).U16(1).U16(layout.bits);
  }
  // Each longer header extends the shorter one, so these tests add fields in order. The 16-byte
  // header ends after the bit count and gets none of them.
  if (layout.infoSize >= 40) {
    w.U32(layout.compression).U32(static_cast<uint32_t>(pixels.size())).U32(2835).U32(2835);
    w.U32(layout.colours).U32(0);
  }
  if (layout.infoSize >= 52) {
    for (int i = 0; i < 3; ++i) w.U32(layout.masks[i]);
  }
  if (layout.infoSize >= 56) w.U32(layout.masks[3]);
  if (layout.infoSize >= 108) w.Text("BGRs");  // colour space: sRGB
  // Zeroes whatever remains of the header. For 108 bytes, 74 are written so far including the file
  // header, and 14 + 108 - 74 = 48 follow. The colour table must start right after this.
  w.Fill(0, 14 + layout.infoSize - w.size());
  for (uint32_t i = 0; i < layout.colours; ++i) {
    // A palette that runs through the hues.
    const uint32_t step = layout.colours > 1 ? 255 * i / (layout.colours - 1) : 0;
    // Entries are stored as blue, green, red; the step runs from 0 for the first colour to 255 for
    // the last.
    w.U8(static_cast<uint8_t>(255 - step)).U8(static_cast<uint8_t>((step * 7) & 0xFF));
    w.U8(static_cast<uint8_t>(step));
    if (layout.entryBytes == 4) w.U8(0);
  }
  w.Raw(pixels);
  return w.Take();
}

// ------------------------------------------------------------ Ogg

namespace {

// The Ogg checksum takes bits from the highest down, starts at 0 and has no final inversion. The
// page's own checksum field must still be zero when this runs.
uint32_t OggCrc(const Bytes& page) {
  uint32_t crc = 0;
  for (uint8_t byte : page) {
    crc ^= uint32_t{byte} << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

}  // namespace

Bytes MakeOgg(uint32_t pages) {
  Bytes out;
  for (uint32_t i = 0; i < pages; ++i) {
    Bytes body;
    const std::string text = "tovaconv sample packet " + std::to_string(i);
    body.assign(text.begin(), text.end());
    body.resize(body.size() + 40 * i, static_cast<uint8_t>(i));
    ByteWriter w;
    // 0x02 marks the first page and 0x04 the last; a single page carries both, 0x06.
    const uint8_t type = (i == 0 ? 0x02 : 0) | (i + 1 == pages ? 0x04 : 0);
    // The last field is the checksum, left at 0 for now. The fields before it take 4 + 1 + 1 + 8 +
    // 4 + 4 = 22 bytes, the position patched below.
    w.Text("OggS").U8(0).U8(type).U32(i * 1024).U32(0).U32(0x746F7661).U32(i).U32(0);
    // Lacing: 255-byte segments, then the rest.
    std::vector<uint8_t> lacing;
    size_t left = body.size();
    while (left >= 255) {
      lacing.push_back(255);
      left -= 255;
    }
    // Written even when it is 0, because a value below 255 is what ends the packet: 510 bytes need
    // 255, 255, 0.
    lacing.push_back(static_cast<uint8_t>(left));
    w.U8(static_cast<uint32_t>(lacing.size()));
    for (uint8_t l : lacing) w.U8(l);
    w.Raw(body);
    Bytes page = w.Take();
    const uint32_t crc = OggCrc(page);
    for (int k = 0; k < 4; ++k) page[22 + k] = static_cast<uint8_t>(crc >> (8 * k));
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

// ------------------------------------------------------------ WAVE

Bytes MakeWave(uint32_t samples) {
  ByteWriter w;
  // RIFF chunks are padded to an even length. The outer size counts the pad byte while the data
  // chunk states the true length: 801 samples give 36 + 802 = 838 outside and 801 inside.
  const uint32_t padded = samples + (samples % 2);
  w.Text("RIFF").U32(4 + 8 + 16 + 8 + padded).Text("WAVE");
  w.Text("fmt ").U32(16).U16(1).U16(1).U32(8000).U32(8000).U16(1).U16(8);
  w.Text("data").U32(samples);
  for (uint32_t i = 0; i < samples; ++i) {
    // A square-ish tone of 400 Hz.
    w.U8((i / 10) % 2 ? 0xC0 : 0x40);
  }
  if (samples % 2) w.U8(0);
  return w.Take();
}

}  // namespace tova::samples
