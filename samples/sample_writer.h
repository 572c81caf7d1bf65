// Builders of the game's file formats and of the media they hold, for the
// sample files and for test fixtures. Everything is made in memory; names
// inside the game's files are code page 932 byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tova::samples {

using Bytes = std::vector<uint8_t>;

// A little-endian byte writer.
class ByteWriter {
 public:
  ByteWriter& U8(uint32_t value);
  ByteWriter& U16(uint32_t value);
  ByteWriter& U32(uint32_t value);
  ByteWriter& Be32(uint32_t value);
  ByteWriter& Text(const std::string& text);  // the bytes, no terminator
  ByteWriter& Raw(const Bytes& bytes);
  ByteWriter& Fill(uint8_t value, size_t count);
  // Overwrites 4 bytes at `offset` (little-endian).
  ByteWriter& PatchU32(size_t offset, uint32_t value);

  size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }
  Bytes Take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

// UTF-8 to code page 932 (aborts on a text that code page 932 cannot hold).
std::string Sjis(const char8_t* utf8);

// ------------------------------------------------------------ game files

struct PakMember {
  std::string name;  // code page 932; may hold "/" for subdirectories
  Bytes data;
};

// Version 1 ("FilePack", 40-byte records with 32-byte names) and version 2
// ("PACK2", records with a name length byte). Names are stored complemented;
// data follows the index in member order. Version 1 names longer than 32
// bytes are cut.
Bytes BuildPakV1(const std::vector<PakMember>& members);
Bytes BuildPakV2(const std::vector<PakMember>& members, uint8_t firstByte = 0);

// The eight bytes of the PNG signature.
extern const uint8_t kPngSignature[8];

// A PGA image from PNG bytes: "PGA", the PNG without its signature, the
// first eight bytes scrambled with `key` (default: the built-in key);
// optionally without the closing IEND chunk.
Bytes BuildPga(const Bytes& png, bool dropIend = false);
Bytes BuildPgaWithKey(const Bytes& png, const uint8_t key[8], bool dropIend = false);

struct ChrFrameSpec {
  std::string name;  // code page 932, at most 255 bytes; empty: unnamed
  uint16_t x, y, width, height;
  Bytes png;         // a whole PNG file; stored without its signature
};

// A CHR sheet: "char", the base image, the sub-frames.
Bytes BuildChr(const Bytes& basePng, const std::vector<ChrFrameSpec>& frames,
               bool dropIend = false);

// PNG bytes without the signature, and optionally without a trailing IEND.
Bytes StripPng(const Bytes& png, bool dropIend);

// ------------------------------------------------------------ media

// A PNG image encoded with libpng: a colourful test pattern, RGB or RGBA.
Bytes MakePng(uint32_t width, uint32_t height, bool alpha, uint32_t seed = 0);

enum class BmpKind {
  Palette8,     // 8-bit, 256-colour palette
  Rle8,         // 8-bit, run-length encoded
  Palette4,     // 4-bit, 16-colour palette
  Palette1,     // 1-bit, 2-colour palette
  Rgb16,        // 16-bit 5-5-5
  Rgb24,        // 24-bit
  Rgb32,        // 32-bit, alpha byte 0
  Rgba32,       // 32-bit with a varying alpha channel
  // Header kinds that other tools write:
  Os2Core8,     // OS/2 1.x 12-byte header, 8-bit, 3-byte palette entries
  Os2Palette4,  // OS/2 2.x 64-byte header, 4-bit
  Os2Short24,   // OS/2 2.x 16-byte header, 24-bit
  Rgb565V2,     // 52-byte header, 16-bit 5-6-5 masks
  ArgbV3,       // 56-byte header, 32-bit masks with an alpha mask
  Masks101011V4,  // BITMAPV4HEADER, 32-bit 11-11-10 masks, no alpha
  ArgbV5,       // BITMAPV5HEADER, 32-bit masks with an alpha mask (ImageMagick's default)
  Argb4444V5,   // BITMAPV5HEADER, 16-bit 4-4-4-4 masks with an alpha mask
  Argb1555V4,   // BITMAPV4HEADER, 16-bit 1-5-5-5 masks with an alpha mask
  Os2Core8Short,  // OS/2 1.x 12-byte header, 8-bit, a table of only the 32 colours in use
  SparseRle8,   // 8-bit run-length data of a few runs between end-of-line codes, ending early
};
// A bottom-up Windows bitmap (BITMAPFILEHEADER, then a BITMAPINFOHEADER or
// the header of the kind).
Bytes MakeBmp(BmpKind kind, uint32_t width, uint32_t height);

// An Ogg stream of a few hand-made pages (valid page checksums).
Bytes MakeOgg(uint32_t pages = 3);
// A RIFF WAVE file: 8-bit mono PCM, a short tone.
Bytes MakeWave(uint32_t samples = 800);

}  // namespace tova::samples

namespace tova::samples {

// ------------------------------------------------------------ the set

// One sample game file: its name on disk (UTF-8) and its bytes.
struct SampleFile {
  std::string fileName;
  Bytes bytes;
};

// The members of the sample archives (names in code page 932).
std::vector<PakMember> SamplePakV1Members();
std::vector<PakMember> SamplePakV2Members();
// The standalone sheet's image and frames: named "face", "body", one unnamed.
Bytes SampleChr();
Bytes SamplePga();

// Everything make-samples writes: a version 1 and a version 2 archive, a
// PGA image and a CHR sheet.
std::vector<SampleFile> BuildSampleSet();

}  // namespace tova::samples
