// Reading Windows bitmaps: the header check, the stream test, loading into a
// BitmapImage, run-length expansion and conversion to 32-bit rows.
//
// A bitmap is a 14-byte file header, an info header, an optional colour
// table or three channel masks (together with the info header: the header
// block), and pixel rows padded to multiples of 4 bytes. All fields are
// little-endian and are read from bytes, never through packed structures.
//
// Header kinds. The 40-byte info header is the plain one. Besides it the
// header check accepts the kinds that common tools write:
//   12   OS/2 1.x core header: 16-bit width and height, always bottom-up,
//        1, 4, 8 or 24 bits, no compression, 3-byte colour table entries;
//   16   OS/2 2.x short header (the core fields in 32 bits), no compression;
//   64   OS/2 2.x header; its compression 3 (Huffman 1D) and 4 (RLE24) are
//        refused, so such data is copied out unchanged;
//   52, 56, 108, 124   info headers with the masks inside (red, green, blue;
//        from 56 bytes on also alpha), BITMAPV4HEADER and BITMAPV5HEADER.
// Compression 4 and 5 of the Windows headers (embedded JPEG or PNG) are
// refused. LoadBitmapImage turns every kind into the plain form: a 40-byte
// header, 4-byte colour table entries, the three masks after the header for
// 16-bit BI_BITFIELDS; a V5 colour profile is dropped. The operations on
// (info header, pixels) pairs below work on that plain form only.
//
// Masks. 16-bit channels and 32-bit BI_BITFIELDS channels are scaled to 8
// bits by their masks (an 8-bit channel keeps its value, a 5-bit 31 becomes
// 254). A 32-bit BI_BITFIELDS bitmap with the masks 00FF0000, 0000FF00,
// 000000FF (and a 32-bit BI_RGB one) keeps its words: its fourth byte is the
// alpha channel where the alpha test finds one. With any other masks it has
// no alpha channel. A header with an alpha mask field (56 bytes and more)
// takes its alpha from that mask only: such a 32-bit BI_BITFIELDS bitmap is
// decoded while loading into plain 32-bit BI_RGB words whose fourth byte is
// the masked alpha (0 when the mask is 0). A 16-bit BI_BITFIELDS bitmap with
// a non-zero alpha mask (ARGB4444, ARGB1555) is widened into the same words,
// every channel scaled like the colours (a 4-bit alpha times 17, a 1-bit one
// 0 or 255), so its alpha reaches the alpha test and the outputs; with an
// alpha mask of 0 it keeps its 16-bit rows.
//
// Limits. Sizes are worked out in 64 bits, so widths with the top bit set and
// products that would wrap at 32 bits are seen for what they are. A header is
// rejected (pixel data size 0, so no test accepts it) when
//   - the plain pixel data (stride x |height|) does not fit in 32 bits;
//   - at 16, 24 or 32 bits the 32-bit converted image, width x 4 x |height|,
//     exceeds BITMAP_CONVERTED_LIMIT (1 GiB);
//   - for run-length data, the expanded rows (stride x height) exceed
//     RLE_EXPANDED_LIMIT (1 GiB). Their ratio to biSizeImage is no measure:
//     rows of end-of-line codes alone are legal, so a bomb is caught by the
//     memory rule below, like any other image.
//   - the memory that its conversion needs exceeds BITMAP_MEMORY_FACTOR (3)
//     times the bitmap's own size (14 + header size + pixel data size) plus
//     BITMAP_MEMORY_SLACK (64 MiB): for 1, 4 and 8 bits the index rows
//     (stride x |height|; the expanded rows of run-length data), which both
//     outputs take as they are; for 16, 24 and 32 bits the 32-bit form
//     (54 + width x 4 x |height| bytes). That keeps the memory of one image
//     within a bound set by its own bytes, whatever its header declares;
//     such a bitmap is copied out unchanged.
// Plain pixel data is always backed by bytes of the stream: a declared size
// that the data cannot hold is refused before anything is allocated.
//
// Pixel offset (BitmapPixelOffsetFor). When bfOffBits lies at or after the
// header block and before the end of the data, the pixels are taken at
// bfOffBits, and they must fit there (a gap before the pixels, or a colour
// table in a 16-, 24- or 32-bit file, is skipped); when they do not fit, the
// header is not a usable bitmap and the data is copied out unchanged. When
// bfOffBits points inside the header block or at or past the end of the
// data, the pixels are taken directly behind the header block, where they
// must fit. Nothing is ever read outside what was loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/byte_stream.h"

namespace tova {

inline constexpr uint16_t BITMAP_TYPE = 0x4D42;  // "BM"
inline constexpr uint32_t BITMAP_FILE_HEADER_SIZE = 14;
inline constexpr uint32_t BITMAP_INFO_HEADER_SIZE = 40;
inline constexpr uint32_t BITMAP_HEADERS_SIZE = 54;  // both headers, plain form

// Info header sizes besides the plain 40 bytes (see Header kinds).
inline constexpr uint32_t BITMAP_CORE_HEADER_SIZE = 12;
inline constexpr uint32_t BITMAP_OS2_SHORT_HEADER_SIZE = 16;
inline constexpr uint32_t BITMAP_V2_HEADER_SIZE = 52;
inline constexpr uint32_t BITMAP_V3_HEADER_SIZE = 56;
inline constexpr uint32_t BITMAP_OS2_HEADER_SIZE = 64;
inline constexpr uint32_t BITMAP_V4_HEADER_SIZE = 108;
inline constexpr uint32_t BITMAP_V5_HEADER_SIZE = 124;
inline constexpr uint32_t BITMAP_MAX_INFO_HEADER_SIZE = 124;

inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_RLE8 = 1;
inline constexpr uint32_t BI_RLE4 = 2;
inline constexpr uint32_t BI_BITFIELDS = 3;

inline constexpr uint64_t BITMAP_CONVERTED_LIMIT = uint64_t{1} << 30;
inline constexpr uint64_t RLE_EXPANDED_LIMIT = uint64_t{1} << 30;
inline constexpr uint64_t BITMAP_MEMORY_FACTOR = 3;
inline constexpr uint64_t BITMAP_MEMORY_SLACK = uint64_t{64} << 20;

// Little-endian fields of the bitmap structures.
inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Offsets in the file image.
inline constexpr uint32_t BF_TYPE = 0, BF_SIZE = 2, BF_OFF_BITS = 10;
// Offsets in the info header.
inline constexpr uint32_t BI_SIZE = 0, BI_WIDTH = 4, BI_HEIGHT = 8, BI_PLANES = 12,
                          BI_BIT_COUNT = 14, BI_COMPRESSION = 16, BI_SIZE_IMAGE = 20,
                          BI_X_PELS = 24, BI_Y_PELS = 28, BI_CLR_USED = 32, BI_CLR_IMPORTANT = 36;

// 1 for the info header sizes that the header check knows.
int IsKnownBitmapHeaderSize(uint32_t size);

// The fields of an info header that the code works with, read from any
// known header kind (fields that a kind lacks are 0; an unknown size gives
// only `size`). The header must be readable for its biSize bytes.
struct BitmapInfo {
  uint32_t size;
  uint32_t width;   // unsigned in all size arithmetic
  int32_t height;   // > 0 bottom-up, < 0 top-down
  uint32_t rows;    // |height|
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  uint32_t clrUsed;
};
BitmapInfo ReadBitmapInfo(const uint8_t* info);

// The channel masks of a 16- or 32-bit bitmap: those of the header with
// BI_BITFIELDS (after a 40-byte header, inside the larger ones), else 5-5-5
// at 16 bits and 00FF0000, 0000FF00, 000000FF at 32. `hasAlphaMask` when a
// BI_BITFIELDS header has an alpha mask field (56 bytes and more).
struct BitmapMasks {
  uint32_t red, green, blue, alpha;
  int hasAlphaMask;
};
BitmapMasks ReadBitmapMasks(const uint8_t* info);

// ((bitCount x width + 31) >> 5) x 4, in 64 bits.
inline uint64_t BitmapStride(uint32_t bitCount, uint32_t width) {
  return ((uint64_t{bitCount} * width + 31) >> 5) * 4;
}

// A complete bitmap file image in one heap block, owned by whoever received
// it; FreeBitmapImage releases it. An empty image has no data and length 0.
struct BitmapImage {
  uint8_t* data;
  uint32_t length;
};
void FreeBitmapImage(BitmapImage* image);

// biSize + colour table bytes + mask bytes for an accepted info header of
// any kind, 0 for a rejected one (or none).
uint32_t BitmapHeaderSize(const uint8_t* info);

// The header size of the bitmap whose file header starts at `headers` (the
// info header behind it): BitmapHeaderSize, except for an OS/2 1.x bitmap
// whose bfOffBits lies from the end of its info header to before the end of
// its full colour table. Its table then holds (bfOffBits - 26) / 3 entries;
// loading makes the missing ones black.
uint32_t BitmapHeaderBlockSize(const uint8_t* headers);

// Bytes of pixel data: biSizeImage for run-length data, stride x |height|
// otherwise; 0 for a rejected header, a zero width or height, or a header
// beyond the limits above (the memory rule included).
uint32_t BitmapPixelDataSize(const uint8_t* info);

// 1 when the block holds a complete accepted bitmap: "BM", an accepted
// header, and the header block and pixel data inside the length.
int IsBitmapImage(const uint8_t* image, uint32_t length);

// Where the pixels are taken in `length` bytes of data whose header block
// ends at `blockEnd` (see Pixel offset above): bfOffBits or blockEnd, or 0
// when the pixels do not fit there.
uint64_t BitmapPixelOffsetFor(uint64_t offBits, uint64_t blockEnd, uint64_t pixelSize,
                              uint64_t length);

// Where the pixels of an image that IsBitmapImage accepts are taken: 0 for no
// image or one that IsBitmapImage refuses.
uint32_t BitmapPixelOffset(const uint8_t* image, uint32_t length);

// 1 when the stream holds a complete accepted bitmap at its position within
// `limit` bytes (0xFFFFFFFF: up to the end). Reads the two headers only; the
// position is unchanged afterwards.
int IsBitmapStream(ByteStream* stream, uint32_t limit);

// Why data that looks like a bitmap ("BM", an info header size of 12, 16 to
// 64, 108 or 124, one plane) is not one that IsBitmapStream accepts.
enum class BitmapRefusal {
  None,              // no such look-alike, or a bitmap that is accepted
  BitCount,          // a bit count other than 1, 4, 8, 16, 24, 32
  Truncated,         // the header block or the pixel data passes the end of the data
  EmbeddedJpeg,      // compression 4 of the Windows headers
  EmbeddedPng,       // compression 5 of the Windows headers
  TopDownRunLength,  // run-length data with a negative height
  Os2Huffman,        // compression 3 of the OS/2 2.x headers (Huffman 1D)
  Os2Rle24,          // compression 4 of the OS/2 2.x headers (RLE24)
  NoRunLengthSize,   // run-length data with a biSizeImage of 0
  NoPixels,          // a width or height of 0
  OverSize,          // beyond the size limits or the memory rule (see Limits)
  Unsupported,       // any other header (its size, compression or masks)
};

// The refusal of the data at the stream's position within `limit` bytes,
// and its bit count in *bitCount. Reads the headers only; the position is
// unchanged afterwards.
BitmapRefusal ExplainBitmapStream(ByteStream* stream, uint32_t limit, uint32_t* bitCount);

// Loads the bitmap at the stream's position (one that IsBitmapStream accepts
// with the same limit) into a new image in the plain form. A 40-byte header
// is loaded as it stands: the headers, the header block, any gap up to
// bfOffBits (see Pixel offset), the pixel data. Any other kind is rebuilt in
// the plain form (see Header kinds), the pixels directly behind its header
// block. 1 on success; 0 with an empty image on failure. The stream is left
// after what was read.
int LoadBitmapImage(ByteStream* stream, uint32_t limit, BitmapImage* image);

// For a complete image that IsBitmapImage accepts: 1 with an empty `plain`
// when its header is already the 40-byte one, 1 with a new image in the
// plain form (as LoadBitmapImage makes it) otherwise; 0 with an empty image
// when it is refused or memory runs out.
int MakePlainBitmapImage(const uint8_t* image, uint32_t length, BitmapImage* plain);

// For an 8-bit BI_RLE8 or 4-bit BI_RLE4 bitmap with data: a new bottom-up
// BI_RGB image of the expanded rows, and 1. For anything else 1 with an empty
// image (go on with the data as it is). 0 with an empty image when the data
// does not decode, exceeds the limits, or memory runs out (also for a header
// other than the 40-byte one). `pixels` holds biSizeImage bytes; the info
// header is followed by its colour table.
int ExpandRleBitmap(const uint8_t* info, const uint8_t* pixels, BitmapImage* image);

// Run-length decoding into zeroed rows. Each row may be filled up to its
// padded length (stride x 8 / bits pixels: encoders round widths up to the
// stride, so a 10-pixel RLE8 row is often written as runs of 12); a run that
// passes that length fails, runs never carry on into the next row, and
// nothing is written outside the destination. 1 when the data decoded up to
// its end-of-bitmap code, else 0.
int DecodeRle8(uint8_t* rows, size_t rowsLength, const uint8_t* data, uint32_t dataLength,
               uint32_t width, uint32_t height);
int DecodeRle4(uint8_t* rows, size_t rowsLength, const uint8_t* data, uint32_t dataLength,
               uint32_t width, uint32_t height);

// 1 when the pixels of a 32-bit bitmap with a 40-byte header are words to
// copy: BI_RGB, or BI_BITFIELDS with the masks 00FF0000, 0000FF00, 000000FF.
// Their fourth byte is then the alpha channel where the alpha test
// finds one; any other 32-bit bitmap has no alpha channel in its fourth byte.
int IsPlain32BitLayout(const uint8_t* info);

// A new bottom-up 32-bit BI_RGB image (bfOffBits 54, rows of width x 4
// bytes) from a 16-, 24- or 32-bit bitmap with a 40-byte header; `pixels`
// holds BitmapPixelDataSize bytes. 32-bit words in the plain layout are
// copied as they are; 24-bit pixels get a fourth byte of 0; 16-bit channels
// and those of other 32-bit masks are scaled to 8 bits by their masks with a
// fourth byte of 0, and a channel whose mask is 0 is 0. 1 on success, 0 with
// an empty image on failure.
int ConvertBitmapTo32(const uint8_t* info, const uint8_t* pixels, BitmapImage* image);

// One row of ConvertBitmapTo32: the `row` of a 16-, 24- or 32-bit bitmap
// with a 40-byte header (one that ConvertBitmapTo32 accepts) as width x 4
// bytes at `out`, so that an image can be converted a row at a time.
void ConvertBitmapRowTo32(const uint8_t* info, const uint8_t* row, uint8_t* out);

}  // namespace tova
