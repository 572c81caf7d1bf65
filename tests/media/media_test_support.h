// Fixtures for the media tests: a small BMP builder, an independent PNG
// decoder over libpng's reading API, a chunk walker, and Pillow as an
// independent BMP decoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/bitmap_reader.h"
#include "runtime/byte_stream.h"

namespace tova::test {

using Bytes = std::vector<uint8_t>;

void PutLe16(Bytes& out, uint16_t v);
void PutLe32(Bytes& out, uint32_t v);
void PutBe32(Bytes& out, uint32_t v);
uint16_t GetLe16(const Bytes& in, size_t at);
uint32_t GetLe32(const Bytes& in, size_t at);
uint32_t GetBe32(const Bytes& in, size_t at);

// A logical picture, top row first: colour indices, or 0xAARRGGBB.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> px;
  uint32_t at(uint32_t x, uint32_t y) const { return px[y * width + x]; }
};

// The parts of a BMP file. bfOffBits is 14 + infoSize + table.size() +
// gap.size() unless offBits is set; `gap` bytes are placed between the table
// and the pixels. biSizeImage is pixels.size() unless sizeImage is set. The
// info header is laid out for infoSize: 12 the OS/2 1.x core fields (16-bit
// width and height), 16 the first four fields in 32 bits, otherwise the 40
// fields followed by `extra` (masks, V4/V5 fields), zero-filled to infoSize.
struct BmpParts {
  uint16_t bits = 24;
  uint32_t compression = 0;
  int32_t width = 1;
  int32_t height = 1;
  uint32_t clrUsed = 0;
  uint16_t planes = 1;
  uint32_t infoSize = 40;
  Bytes table;   // colour table or masks, as bytes
  Bytes gap;     // bytes between the table and the pixels
  Bytes pixels;  // rows or run-length data
  int64_t offBits = -1;
  int64_t sizeImage = -1;
  int32_t xPels = 2835;
  int32_t yPels = 2835;
  Bytes extra;   // info header bytes after the first 40
};
Bytes BuildBmp(const BmpParts& parts);

// Colour table of `count` entries blue, green, red, reserved; entry i is
// PaletteColour(i).
Bytes MakePalette(uint32_t count);
uint32_t PaletteColour(uint32_t index);  // 0x00RRGGBB
Bytes MakeMasks(uint32_t red, uint32_t green, uint32_t blue);

// Packs the picture into BMP rows: indices at 1/4/8 bits, 0xRRGGBB at 24,
// 0xAARRGGBB as blue, green, red, alpha at 32, the raw 16-bit word at 16.
// Rows in memory bottom-up unless topDown.
Bytes PackRows(const Picture& picture, uint16_t bits, bool topDown);

// An indexed picture with varied indices below `colours`.
Picture IndexedPicture(uint32_t width, uint32_t height, uint32_t colours);
// A true-colour picture; alpha is `alpha` everywhere, or varied when < 0.
Picture ColourPicture(uint32_t width, uint32_t height, int alpha);

// A PNG decoded with libpng: palette indices one per byte (packing undone),
// or the RGB / RGBA bytes of each row.
struct DecodedPng {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  std::vector<Bytes> rows;
  std::string text;               // the "Created Time" text
};
DecodedPng DecodePng(const Bytes& png);

struct Chunk {
  std::string type;
  Bytes data;
};
// The chunks after the signature; empty when the bytes are not a PNG.
std::vector<Chunk> WalkChunks(const Bytes& png);
std::string ChunkOrder(const std::vector<Chunk>& chunks);  // "IHDR PLTE ..." with IDATs merged
Bytes JoinIdat(const std::vector<Chunk>& chunks);

// The bytes of a memory write stream of `capacity` bytes, and the result.
struct Written {
  int result = 0;
  Bytes bytes;
};
// Runs `write` on a fresh writable MemoryStream of `capacity` bytes.
template <class Write>
Written WriteToMemory(uint32_t capacity, Write write) {
  Bytes block(capacity);
  ByteStream* stream = CreateMemoryStream(block.data(), capacity, STREAM_WRITE);
  Written out;
  out.result = write(stream);
  uint64_t position = 0;
  StreamTell(stream, &position);
  StreamDestroy(stream);
  block.resize(static_cast<size_t>(position));
  out.bytes = std::move(block);
  return out;
}

// Pillow's reading of each file: "FORMAT WxH rgba-hex" per line, or an
// empty vector when Debian's python3 with PIL is not there.
bool HavePillow();
std::vector<std::string> PillowRgba(const std::vector<std::filesystem::path>& files);

// ImageMagick (Debian's /usr/bin/convert) as a second independent decoder
// and as a writer of the headers that tools produce.
bool HaveMagick();
// Runs convert with the arguments (each one quoted); true on exit status 0.
bool RunMagick(const std::vector<std::string>& arguments);
// The file's pixels as RGBA bytes, top row first; empty when it cannot read it.
Bytes MagickRgba(const std::filesystem::path& file);

// Parts of a palette bitmap of the picture (a full table unless clrUsed
// names fewer entries), bottom-up or top-down.
BmpParts Indexed(uint16_t bits, const Picture& picture, uint32_t clrUsed, bool topDown);
// Parts of a 16-, 24- or 32-bit bitmap of the picture; BI_BITFIELDS adds
// the masks (5-6-5 at 16 bits).
BmpParts True(uint16_t bits, const Picture& picture, bool topDown, uint32_t compression = BI_RGB);
// Run-length rows made of absolute runs only: every row of the picture as
// one run over the padded row (encoders fill rows up to the stride), then
// end of line, and the end-of-bitmap code.
Bytes RleRows(const Picture& picture, uint16_t bits);

}  // namespace tova::test
