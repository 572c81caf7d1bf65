// PNG encoding of bitmaps through libpng: palette images for 1-, 4- and 8-bit
// bitmaps (run-length data expanded first), RGB for 16- and 24-bit bitmaps
// and 32-bit ones without alpha, RGBA for 32-bit bitmaps with alpha. Every
// file holds IHDR, PLTE (palette images), tIME, a tEXt "Created Time" with
// the moment of writing in RFC 1123 form (UTC), the IDAT chunks and IEND.
// All five row filters are offered; the compression level is 0 to 9, any
// other value gives zlib's default. libpng's error and warning texts are
// never printed: a libpng error makes the call return 0, and the caller words
// the failure. libpng's output reaches the stream in pieces of 64 KiB.
//
// An image that PngBanded accepts (png_bands.h: at least four bands of rows
// that are not too wide) has its IDAT
// data made in bands, on `pool` when one is given: the same filtered rows
// as libpng's, the same bytes with or without a pool and with any number of
// workers.
#pragma once

#include <cstdint>

#include "runtime/byte_stream.h"

namespace tova {

struct ConversionPool;

// The calendar time stamped into written files, in seconds since 1970 (UTC).
// The system clock answers SOURCE_DATE_EPOCH when that holds a decimal
// number of seconds (reproducible output), else the current time.
using PngClock = int64_t (*)();
// Replaces the clock (tests fix the moment); none restores the system clock.
void SetPngClock(PngClock clock);

// Loads the bitmap at the input's position within `limit` bytes and encodes
// it into `output`. After success the input is moved back to its position;
// when that move fails, so does the encoding.
int EncodePngFromStream(ByteStream* output, ByteStream* input, uint32_t limit, int level,
                        ConversionPool* pool = nullptr);

// Encodes a complete image that IsBitmapImage accepts.
int EncodePngImage(ByteStream* output, const uint8_t* image, uint32_t length, int level,
                   ConversionPool* pool = nullptr);

// Encodes the bitmap given by its info header (followed by its header block)
// and its pixel data (BitmapPixelDataSize bytes).
int EncodeBitmapAsPng(ByteStream* output, const uint8_t* info, const uint8_t* pixels, int level,
                      ConversionPool* pool = nullptr);

// Writes an 8-bit RGB (3 bytes per pixel) or RGBA (4) image from rows in
// blue-first order, top row first. 1 when libpng finished and every byte was
// written and flushed.
int WriteTrueColourPng(ByteStream* output, uint8_t** rows, int32_t width, int32_t height,
                       int alpha, int level, ConversionPool* pool = nullptr);

// Writes a palette image of bit depth 1, 4 or 8 from packed rows, top row
// first; the palette comes from `colourTable` (4-byte entries blue, green,
// red, reserved), at most 2 to the power bitDepth of its `entryCount`.
int WritePalettePng(ByteStream* output, uint8_t** rows, int32_t width, int32_t height,
                    int bitDepth, const uint8_t* colourTable, uint32_t entryCount, int level,
                    ConversionPool* pool = nullptr);

}  // namespace tova
