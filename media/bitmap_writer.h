// Writing bitmaps as BMP files, and the alpha test that decides which images
// count as having an alpha channel.
//
// The writer normalises: run-length data is expanded into plain rows, a
// 32-bit bitmap whose fourth bytes carry no alpha is written as 24 bits, and
// every file is bottom-up with biPlanes 1, zero resolution fields and
// biSizeImage set, always with a 40-byte info header. The (info header,
// pixels) pairs below come from images in the plain form (see
// bitmap_reader.h): a 40-byte info header followed by its header block, and
// `pixels` holding BitmapPixelDataSize bytes. Complete images and streams
// may hold any header kind that the header check accepts.
#pragma once

#include <cstdint>

#include "runtime/byte_stream.h"

namespace tova {

// 1 for a 32-bit bitmap in the plain 32-bit layout (IsPlain32BitLayout)
// whose fourth bytes are not all 0 and not all 0xFF (all equal to a value
// between 1 and 0xFE counts as alpha). Stops at the first byte that differs
// from the first pixel's. Any other bit count or layout, or a zero width or
// height: 0.
int BitmapHasAlpha(const uint8_t* info, const uint8_t* pixels);

// BitmapHasAlpha of a complete image (0 when IsBitmapImage refuses it), with
// the pixels where BitmapPixelOffset takes them.
int BitmapImageHasAlpha(const uint8_t* image, uint32_t length);

// BitmapHasAlpha of the bitmap at the stream's position within `limit`
// bytes. Loads it; the stream is back at its position afterwards (after a
// failed load it stays where the reads stopped).
int StreamBitmapHasAlpha(ByteStream* stream, uint32_t limit);

// Writes the bitmap as a BMP file to `output`. 1 when every byte was written;
// 0 at the first failure (what was written stays).
int WriteBitmap(ByteStream* output, const uint8_t* info, const uint8_t* pixels);

// WriteBitmap of a complete image that IsBitmapImage accepts.
int WriteBitmapImage(ByteStream* output, const uint8_t* image, uint32_t length);

// Loads the bitmap at the input's position within `limit` bytes and writes
// it. After success the input is back at its position.
int WriteBitmapFromStream(ByteStream* output, ByteStream* input, uint32_t limit);

}  // namespace tova
