/*
 * Builds small bitmaps byte by byte, takes PNG files apart and has outside decoders read image
 * files. Generated pictures pass through PackRows, which lays out the stored rows; Indexed and
 * True add a palette or masks, and BuildBmp joins the parts into a file. On the PNG side,
 * WalkChunks splits the file and ReadHeader takes the dimensions from it, so that DecodePng can
 * allocate the buffers before libpng fills them in DecodeInto. Pillow and ImageMagick run as
 * separate processes, and whether each is installed is checked once and remembered.
 */
#include "tests/media/media_test_support.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace tova::test {

void PutLe16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBe32(Bytes& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The caller has to make sure that the bytes from the given offset on exist; the three readers
// here don't check.
uint16_t GetLe16(const Bytes& in, size_t at) { return static_cast<uint16_t>(in[at] | (in[at + 1] << 8)); }
uint32_t GetLe32(const Bytes& in, size_t at) {
  // Each byte is widened to unsigned before the shift, as a plain int shifted by 24 could run into
  // the sign bit.
  return uint32_t{in[at]} | (uint32_t{in[at + 1]} << 8) | (uint32_t{in[at + 2]} << 16) |
         (uint32_t{in[at + 3]} << 24);
}
uint32_t GetBe32(const Bytes& in, size_t at) {
  return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) |
         uint32_t{in[at + 3]};
}

// Negative offBits and sizeImage are replaced by computed values; other fields are written as
// given, so a header can be made to disagree with the data behind it.
Bytes BuildBmp(const BmpParts& p) {
  const size_t headers = 14 + p.infoSize;
  const uint32_t offBits = p.offBits >= 0
                               ? static_cast<uint32_t>(p.offBits)
                               : static_cast<uint32_t>(headers + p.table.size() + p.gap.size());
  Bytes out;
  // The low byte goes first, so 0x4D42 comes out as the letters BM.
  PutLe16(out, 0x4D42);
  PutLe32(out, static_cast<uint32_t>(headers + p.table.size() + p.gap.size() + p.pixels.size()));
  PutLe16(out, 0);
  PutLe16(out, 0);
  PutLe32(out, offBits);
  PutLe32(out, p.infoSize);
  // The 12-byte header stores width and height in 16 bits each and has no compression or size
  // fields.
  if (p.infoSize == 12) {
    PutLe16(out, static_cast<uint16_t>(p.width));
    PutLe16(out, static_cast<uint16_t>(p.height));
    PutLe16(out, p.planes);
    PutLe16(out, p.bits);
  } else {
    PutLe32(out, static_cast<uint32_t>(p.width));
    PutLe32(out, static_cast<uint32_t>(p.height));
    PutLe16(out, p.planes);
    PutLe16(out, p.bits);
  }
  if (p.infoSize >= 40) {
    PutLe32(out, p.compression);
    PutLe32(out, p.sizeImage >= 0 ? static_cast<uint32_t>(p.sizeImage)
                                  : static_cast<uint32_t>(p.pixels.size()));
    PutLe32(out, static_cast<uint32_t>(p.xPels));
    PutLe32(out, static_cast<uint32_t>(p.yPels));
    PutLe32(out, p.clrUsed);
    PutLe32(out, 0);
    out.insert(out.end(), p.extra.begin(), p.extra.end());
  }
  // Brings the header to exactly the announced size: fields not written above become 0, and extra
  // bytes beyond infoSize are cut off. The table must start right here.
  out.resize(headers, 0);
  out.insert(out.end(), p.table.begin(), p.table.end());
  out.insert(out.end(), p.gap.begin(), p.gap.end());
  out.insert(out.end(), p.pixels.begin(), p.pixels.end());
  return out;
}

// Each multiplier is odd, so within 256 indexes no channel value repeats and a wrong index shows
// up in every channel. Index 0 gives 0x0B05C8.
uint32_t PaletteColour(uint32_t index) {
  return ((index * 37 + 11) & 0xFF) << 16 | ((index * 91 + 5) & 0xFF) << 8 | ((index * 53 + 200) & 0xFF);
}

Bytes MakePalette(uint32_t count) {
  Bytes out;
  // The reserved fourth byte is set to a value other than 0, so code that takes it for alpha or
  // colour gives a visible difference.
  for (uint32_t i = 0; i < count; ++i) PutLe32(out, PaletteColour(i) | 0xAB000000u);
  return out;
}

Bytes MakeMasks(uint32_t red, uint32_t green, uint32_t blue) {
  Bytes out;
  PutLe32(out, red);
  PutLe32(out, green);
  PutLe32(out, blue);
  return out;
}

// Row 0 of a picture is its top row. Strides are rounded up to four bytes: three 24-bit pixels
// take 72 bits, so (72 + 31) >> 5 = 3 words, or 12 bytes. Padding stays 0.
Bytes PackRows(const Picture& picture, uint16_t bits, bool topDown) {
  const size_t stride = ((size_t{bits} * picture.width + 31) >> 5) * 4;
  Bytes out(stride * picture.height, 0);
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint32_t memoryRow = topDown ? y : picture.height - 1 - y;
    uint8_t* row = out.data() + memoryRow * stride;
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint32_t v = picture.at(x, y);
      switch (bits) {
        // The leftmost pixel is the highest bit: x = 9 lands in byte 1, shifted by 6. The OR
        // relies on the buffer starting as zeros.
        case 1: row[x / 8] |= static_cast<uint8_t>((v & 1) << (7 - x % 8)); break;
        // Even columns take the high half of the byte, odd ones the low half.
        case 4: row[x / 2] |= static_cast<uint8_t>((v & 0xF) << (x % 2 ? 0 : 4)); break;
        case 8: row[x] = static_cast<uint8_t>(v); break;
        case 16:
          row[2 * x] = static_cast<uint8_t>(v);
          row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
          break;
        case 24:
          row[3 * x] = static_cast<uint8_t>(v);
          row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
          row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
          break;
        case 32:
          for (int i = 0; i < 4; ++i) row[4 * x + i] = static_cast<uint8_t>(v >> (8 * i));
          break;
      }
    }
  }
  return out;
}

// The remainder keeps each value below the colour count, which must not be 0. At (1, 1) the sum is
// 11, so 16 colours give 11 and 2 colours give 1.
Picture IndexedPicture(uint32_t width, uint32_t height, uint32_t colours) {
  Picture p{width, height, {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) p.px.push_back((x * 7 + y * 3 + x * y) % colours);
  return p;
}

// An alpha of 0 or more is used for every pixel; a negative one asks for varying values. A 3 by 2
// picture then gets 0, 37, 74, 111, 148 and 185.
Picture ColourPicture(uint32_t width, uint32_t height, int alpha) {
  Picture p{width, height, {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t a = alpha >= 0 ? static_cast<uint32_t>(alpha) : ((x + y * 3) * 37) & 0xFF;
      p.px.push_back(a << 24 | ((x * 40 + y * 7) & 0xFF) << 16 | ((y * 50 + 3) & 0xFF) << 8 |
                     ((x * y * 13 + 5) & 0xFF));
    }
  return p;
}

namespace {

struct ReadSource {
  const Bytes* bytes;
  size_t position;
};

void ReadFromBytes(png_structp png, png_bytep out, png_size_t length) {
  ReadSource* source = static_cast<ReadSource*>(png_get_io_ptr(png));
  // png_error doesn't return: it jumps back to the setjmp in DecodeInto, so the copy below is not
  // reached with too few bytes left.
  if (source->position + length > source->bytes->size()) png_error(png, "short PNG");
  std::memcpy(out, source->bytes->data() + source->position, length);
  source->position += length;
}

// Everything in the frame that libpng's error return may skip is plain data.
bool DecodeInto(const Bytes& bytes, DecodedPng* out, png_bytep* rowPointers, png_bytep rowData,
                size_t rowBytes) {
  ReadSource source{&bytes, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Later libpng errors come back here with a non-zero value, so this must stand before the first
  // call that reads. Both structs are released on this path too.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, ReadFromBytes);
  png_read_info(png, info);
  // Spreads samples of 1, 2 or 4 bits to one byte each, which the row size worked out in DecodePng
  // counts on. It has to be set before png_read_update_info.
  png_set_packing(png);
  png_read_update_info(png, info);
  for (uint32_t y = 0; y < out->height; ++y) rowPointers[y] = rowData + y * rowBytes;
  png_read_image(png, rowPointers);
  // Reads on to the end of the file, so an error after the last row also makes the decoding fail.
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// The header fields, read before the rows are allocated.
bool ReadHeader(const Bytes& bytes, DecodedPng* out) {
  std::vector<Chunk> chunks = WalkChunks(bytes);
  // The length check makes the fixed offsets up to 9 below valid.
  if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].data.size() != 13) return false;
  out->width = GetBe32(chunks[0].data, 0);
  out->height = GetBe32(chunks[0].data, 4);
  out->bitDepth = chunks[0].data[8];
  out->colourType = chunks[0].data[9];
  for (const Chunk& c : chunks) {
    if (c.type == "PLTE")
      for (size_t i = 0; i + 2 < c.data.size(); i += 3)
        out->palette.push_back(uint32_t{c.data[i]} << 16 | uint32_t{c.data[i + 1]} << 8 | c.data[i + 2]);
    if (c.type == "tEXt") {
      const std::string all(c.data.begin(), c.data.end());
      // The explicit length keeps the zero byte that ends the keyword: 12 characters plus 1. A
      // longer keyword with the same beginning therefore doesn't match.
      const std::string key("Created Time\0", 13);
      if (all.compare(0, key.size(), key) == 0) out->text = all.substr(key.size());
    }
  }
  return true;
}

}  // namespace

DecodedPng DecodePng(const Bytes& png) {
  DecodedPng out;
  // The dimensions come straight from the file, so they are limited before they decide how much
  // memory is allocated.
  if (!ReadHeader(png, &out) || out.width > 4096 || out.height > 4096) return out;
  const size_t channels = out.colourType == 6 ? 4 : out.colourType == 2 ? 3 : 1;
  const size_t rowBytes = out.width * channels * (out.bitDepth == 16 ? 2 : 1);
  // The additional element here and in the buffer below keeps data() pointing at real storage when
  // a dimension is 0.
  std::vector<png_bytep> pointers(out.height + 1);
  Bytes data(rowBytes * out.height + 1);
  out.ok = DecodeInto(png, &out, pointers.data(), data.data(), rowBytes);
  if (out.ok)
    for (uint32_t y = 0; y < out.height; ++y)
      out.rows.emplace_back(data.begin() + y * rowBytes, data.begin() + (y + 1) * rowBytes);
  return out;
}

// Returns the chunks up to the first one that doesn't fit, and none if the signature is wrong.
// Checksums are skipped over, not compared.
std::vector<Chunk> WalkChunks(const Bytes& png) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<Chunk> chunks;
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return chunks;
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t length = GetBe32(png, at);
    // The loop condition guarantees 12 bytes for length, type and checksum, so the subtraction
    // can't wrap around.
    if (length > png.size() - at - 12) break;
    Chunk chunk;
    chunk.type.assign(png.begin() + at + 4, png.begin() + at + 8);
    chunk.data.assign(png.begin() + at + 8, png.begin() + at + 8 + length);
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

// Neighbouring IDAT chunks count as one, so the result doesn't depend on how the data was split:
// IHDR IDAT IDAT IEND becomes "IHDR IDAT IEND".
std::string ChunkOrder(const std::vector<Chunk>& chunks) {
  std::string order;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT" && order.size() >= 4 && order.compare(order.size() - 4, 4, "IDAT") == 0)
      continue;
    if (!order.empty()) order += ' ';
    order += c.type;
  }
  return order;
}

// The IDAT chunks together hold one zlib stream, so their data is joined in file order before it
// can be inflated.
Bytes JoinIdat(const std::vector<Chunk>& chunks) {
  Bytes out;
  for (const Chunk& c : chunks)
    if (c.type == "IDAT") out.insert(out.end(), c.data.begin(), c.data.end());
  return out;
}

namespace {
const char kPython[] = "/usr/bin/python3";
}

bool HavePillow() {
  // Importing the module is tried as well, since an interpreter alone doesn't mean Pillow is
  // there.
  static const int have =
      std::filesystem::exists(kPython) &&
      std::system("/usr/bin/python3 -c 'import PIL.Image' >/dev/null 2>&1") == 0;
  return have;
}

// Decodes all files in one Python process and returns one line per file, in the same order. A file
// that can't be decoded gives an ERROR line, which keeps the others in place. The list is empty if
// Pillow is missing or the script fails.
std::vector<std::string> PillowRgba(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> lines;
  if (!HavePillow()) return lines;
  TempDir dir;
  const std::filesystem::path script = dir.path() / "decode.py";
  const std::filesystem::path result = dir.path() / "result.txt";
  WriteFileText(script,
                "import sys\n"
                "from PIL import Image\n"
                "out = open(sys.argv[1], 'w')\n"
                "for name in sys.argv[2:]:\n"
                "    try:\n"
                "        im = Image.open(name)\n"
                "        im.load()\n"
                "        out.write('%s %dx%d %s\\n' % (im.format, im.size[0], im.size[1],\n"
                "                  im.convert('RGBA').tobytes().hex()))\n"
                "    except Exception as e:\n"
                "        out.write('ERROR %s\\n' % type(e).__name__)\n");
  // Each path stands in single quotes for the shell, so it may contain spaces but no single quote.
  std::string command = std::string(kPython) + " '" + script.string() + "' '" + result.string() + "'";
  for (const auto& file : files) command += " '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) return lines;
  std::ifstream in(result);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {
const char kMagick[] = "/usr/bin/convert";
}

bool HaveMagick() {
  static const int have = std::filesystem::exists(kMagick) &&
                          std::system("/usr/bin/convert -version >/dev/null 2>&1") == 0;
  return have;
}

// Only the exit status tells success from failure, because error output is thrown away. Arguments
// must not contain single quotes.
bool RunMagick(const std::vector<std::string>& arguments) {
  std::string command = kMagick;
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  command += " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

Bytes MagickRgba(const std::filesystem::path& file) {
  TempDir dir;
  const std::filesystem::path raw = dir.path() / "pixels.rgba";
  // The RGBA prefix asks for raw pixels without a header, four bytes each at depth 8, so a 3 by 2
  // picture gives 24 bytes. A failed run gives an empty result.
  if (!RunMagick({file.string(), "-depth", "8", "RGBA:" + raw.string()})) return {};
  return ReadFileBytes(raw);
}

BmpParts Indexed(uint16_t bits, const Picture& picture, uint32_t clrUsed, bool topDown) {
  BmpParts p;
  p.bits = bits;
  p.width = static_cast<int32_t>(picture.width);
  // The sign in the header and the row order from PackRows must agree, so both follow topDown.
  p.height = static_cast<int32_t>(picture.height) * (topDown ? -1 : 1);
  p.clrUsed = clrUsed;
  const uint32_t full = 1u << bits;
  // A count of 0 or one beyond the bit depth gives a full palette, while the header keeps the
  // number passed in. With 8 bits, 16 gives 16 entries and 300 gives 256.
  p.table = MakePalette(clrUsed == 0 || clrUsed >= full ? full : clrUsed);
  p.pixels = PackRows(picture, bits, topDown);
  return p;
}

BmpParts True(uint16_t bits, const Picture& picture, bool topDown, uint32_t compression) {
  BmpParts p;
  p.bits = bits;
  p.compression = compression;
  p.width = static_cast<int32_t>(picture.width);
  p.height = static_cast<int32_t>(picture.height) * (topDown ? -1 : 1);
  // Only BI_BITFIELDS files carry masks; with 16 bits these describe 5-6-5 pixels. The stored
  // pixel words are the same either way.
  if (compression == BI_BITFIELDS)
    p.table = bits == 16 ? MakeMasks(0xF800, 0x07E0, 0x001F) : MakeMasks(0xFF0000, 0xFF00, 0xFF);
  p.pixels = PackRows(picture, bits, topDown);
  return p;
}

// Absolute runs only: every row of the picture as one run over the padded
// row (encoders fill rows up to the stride), then end of line.
Bytes RleRows(const Picture& picture, uint16_t bits) {
  const Bytes plain = PackRows(picture, bits, false);
  // The picture needs at least one row, as its height is the divisor.
  const size_t stride = plain.size() / picture.height;
  // The count must fit in one byte and be at least 3, because 0, 1 and 2 after a zero byte are the
  // codes for end of line, end of bitmap and a move.
  const uint32_t pixels = static_cast<uint32_t>(stride * 8 / bits);
  Bytes out;
  for (uint32_t r = 0; r < picture.height; ++r) {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(pixels));
    const size_t bytes = (pixels * bits + 7) / 8;
    out.insert(out.end(), plain.begin() + r * stride, plain.begin() + r * stride + bytes);
    if (bytes % 2) out.push_back(0);
    out.push_back(0);
    out.push_back(0);
  }
  // A zero followed by 1 ends the bitmap, after the last row's own end of line.
  out.push_back(0);
  out.push_back(1);
  return out;
}

}  // namespace tova::test
