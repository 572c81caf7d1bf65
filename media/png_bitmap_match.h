// Whether a PNG file shows exactly a bitmap's pixels, decided a row at a
// time: the PNG is read row by row and each row is compared with the same
// row of the bitmap converted on the fly, stopping at the first difference.
// It holds a few rows, not images, so that many images can be compared at
// once within a memory budget.
#pragma once

#include <cstdint>

namespace tova {

// 1 when the PNG file `png` decodes whole (every chunk's CRC and the image
// data's checksum included) into the width, height, colour type and pixels
// that BitmapToBgra gives for the complete bitmap file image `bitmap`; the
// same answer as decoding the PNG with DecodePng and comparing it with
// BitmapToBgra's image. 0 when they differ, when either does not decode, and
// for an interlaced PNG, whose rows come only in passes over the whole
// image: the caller decides those by decoding it whole.
int PngMatchesBitmap(const uint8_t* png, uint32_t pngLength, const uint8_t* bitmap,
                     uint32_t bitmapLength);

// The memory that PngMatchesBitmap holds besides the two files, for the
// bitmap whose file header and info header are the `length` bytes at
// `headers`: the rows of both images and libpng's and zlib's state, plus
// the plain form of a header other than the 40-byte one and the expanded
// rows of run-length data, which the bitmap is read through. 0 when the
// bytes hold no bitmap header.
uint64_t PngMatchMemory(const uint8_t* headers, uint32_t length);

}  // namespace tova
