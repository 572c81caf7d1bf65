// Reading Windows bitmaps: the header check, the stream test, loading into a
// BitmapImage, run-length expansion and conversion to 32-bit rows.
//
// A bitmap is a 14-byte file header, a 40-byte info header, an optional colour
// table or three channel masks (together with the info header: the header
// block), and pixel rows padded to multiples of 4 bytes. All fields are
// little-endian and are read from bytes, never through packed structures.
//
// Limits. Sizes are worked out in 64 bits, so widths with the top bit set and
// products that would wrap at 32 bits are seen for what they are. A header is
// rejected (pixel data size 0, so no test accepts it) when
//   - the plain pixel data (stride x |height|) does not fit in 32 bits;
//   - at 16, 24 or 32 bits the 32-bit converted image, width x 4 x |height|,
//     exceeds BITMAP_CONVERTED_LIMIT (1 GiB);
//   - for run-length data, the expanded rows (stride x height) exceed
//     RLE_EXPANDED_LIMIT (1 GiB) or RLE_EXPANSION_FACTOR (256) times
//     biSizeImage plus RLE_EXPANSION_SLACK (64 KiB). Real encoders spend at
//     least 2 bytes on 255 pixels; a run-length stretch that claims more is a
//     bomb, and its bytes are then copied out unchanged.
//   - the 32-bit form of the image (54 + width x 4 x |height| bytes) exceeds
//     BITMAP_MEMORY_FACTOR (3) times the bitmap's own size (14 + header
//     size + pixel data size) plus BITMAP_MEMORY_SLACK (64 MiB). That keeps
//     the memory of one image within a bound set by its own bytes, whatever
//     its header declares; such a bitmap is copied out unchanged.
// Plain pixel data is always backed by bytes of the stream: a declared size
// that the data cannot hold is refused before anything is allocated.
//
// Pixel offset. The loaded image keeps the header block and the pixel data;
// where the pixels are taken follows BitmapPixelOffset. When bfOffBits lies
// at or after the header block and the pixel data behind it fits inside the
// data (a gap before the pixels, or a colour table in a 16-, 24- or 32-bit
// file), the pixels are taken at bfOffBits and the gap is loaded with them.
// Otherwise (bfOffBits inside the header block, or pixels that would run past
// the data) the pixels are taken directly behind the header block. Nothing is
// ever read outside what was loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/byte_stream.h"

namespace tova {

inline constexpr uint16_t BITMAP_TYPE = 0x4D42;  // "BM"
inline constexpr uint32_t BITMAP_FILE_HEADER_SIZE = 14;
inline constexpr uint32_t BITMAP_INFO_HEADER_SIZE = 40;
inline constexpr uint32_t BITMAP_HEADERS_SIZE = 54;  // both headers

inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_RLE8 = 1;
inline constexpr uint32_t BI_RLE4 = 2;
inline constexpr uint32_t BI_BITFIELDS = 3;

inline constexpr uint64_t BITMAP_CONVERTED_LIMIT = uint64_t{1} << 30;
inline constexpr uint64_t RLE_EXPANDED_LIMIT = uint64_t{1} << 30;
inline constexpr uint64_t RLE_EXPANSION_FACTOR = 256;
inline constexpr uint64_t RLE_EXPANSION_SLACK = 64 * 1024;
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

// The fields of an info header that the code works with.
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

// 40 + colour table bytes + mask bytes for an accepted info header, 0 for a
// rejected one (or none).
uint32_t BitmapHeaderSize(const uint8_t* info);

// Bytes of pixel data: biSizeImage for run-length data, stride x |height|
// otherwise; 0 for a rejected header, a zero width or height, or a header
// beyond the limits above (the memory rule included).
uint32_t BitmapPixelDataSize(const uint8_t* info);

// 1 when the block holds a complete accepted bitmap: "BM", an accepted
// header, and the header block and pixel data inside the length.
int IsBitmapImage(const uint8_t* image, uint32_t length);

// Where the pixels of an image that IsBitmapImage accepts are taken (see
// Pixel offset above): bfOffBits, or 14 + header size. 0 for no image or a
// block shorter than the two headers.
uint32_t BitmapPixelOffset(const uint8_t* image, uint32_t length);

// 1 when the stream holds a complete accepted bitmap at its position within
// `limit` bytes (0xFFFFFFFF: up to the end). Reads the two headers only; the
// position is unchanged afterwards.
int IsBitmapStream(ByteStream* stream, uint32_t limit);

// Loads the bitmap at the stream's position (one that IsBitmapStream accepts
// with the same limit) into a new image: the headers, the header block, any
// gap up to bfOffBits (see Pixel offset), the pixel data. 1 on success; 0
// with an empty image on failure. The stream is left after what was read.
int LoadBitmapImage(ByteStream* stream, uint32_t limit, BitmapImage* image);

// For an 8-bit BI_RLE8 or 4-bit BI_RLE4 bitmap with data: a new bottom-up
// BI_RGB image of the expanded rows, and 1. For anything else 1 with an empty
// image (go on with the data as it is). 0 with an empty image when the data
// does not decode, exceeds the limits, or memory runs out. `pixels` holds
// biSizeImage bytes; the info header is followed by its colour table.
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

// A new bottom-up 32-bit BI_RGB image (bfOffBits 54, rows of width x 4
// bytes) from a 16-, 24- or 32-bit bitmap; `pixels` holds
// BitmapPixelDataSize bytes. 32-bit words are copied as they are; 24-bit
// pixels get a fourth byte of 0; 16-bit channels are scaled to 8 bits by
// their masks, and a channel whose mask is 0 is 0. 1 on success, 0 with an
// empty image on failure.
int ConvertBitmapTo32(const uint8_t* info, const uint8_t* pixels, BitmapImage* image);

}  // namespace tova
