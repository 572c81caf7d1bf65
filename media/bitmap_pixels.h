// Bitmaps as plain pixels and back: what an edited image is compared with,
// and how it becomes a bitmap of the kind that it replaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/bitmap_reader.h"
#include "media/png_decoder.h"
#include "runtime/byte_stream.h"

namespace tova {

// The pixels of a complete bitmap file image that IsBitmapImage accepts,
// top row first; alpha is the fourth byte where the alpha test finds an
// alpha channel, else 0xFF. colourType is what the PNG encoder writes for
// it: a palette for 1-, 4- and 8-bit bitmaps, RGB, or RGB with alpha. 1, or
// 0 when the bitmap does not decode (run-length data, memory).
int BitmapToBgra(const uint8_t* image, uint32_t length, BgraImage* pixels);

// The same pixels a row at a time: OpenBitmapRows prepares what reading
// the rows needs (the plain form of a header other than the 40-byte one,
// the expanded rows of run-length data), ReadBitmapRow gives row `y` (the
// top row 0) as width x 4 bytes blue, green, red, alpha at `out`, exactly
// as BitmapToBgra's image holds it, and CloseBitmapRows releases what
// OpenBitmapRows made. OpenBitmapRows is 1 for every bitmap that
// BitmapToBgra converts, 0 otherwise (nothing to close then). The bitmap
// image stays the caller's and must outlive the rows.
struct BitmapRows {
  uint32_t width, height;
  int colourType;  // as BitmapToBgra gives it
  bool hasAlpha;
  // What the rows are read from.
  BitmapImage plain, expanded;
  const uint8_t* info;  // the 40-byte header and its table or masks
  const uint8_t* data;  // the first stored row
  uint64_t stride;
  uint32_t entries;     // of the colour table
  uint16_t bitCount;
  bool bottomUp;
  bool direct;          // 24-bit pixels or plain 32-bit words, read where they lie
};
int OpenBitmapRows(const uint8_t* image, uint32_t length, BitmapRows* rows);
void ReadBitmapRow(const BitmapRows& rows, uint32_t y, uint8_t* out);
void CloseBitmapRows(BitmapRows* rows);

// Whether the bitmap at the stream's position (one that IsBitmapStream
// accepts within `limit` bytes) would convert: run-length data must decode,
// any other layout converts whenever it passes the bitmap test. The stream
// is back at its position afterwards. For naming outputs without
// converting them.
int BitmapWouldConvert(ByteStream* stream, uint32_t limit);

// The bitmap that `pixels` becomes in place of the bitmap `original` (a
// complete file image that IsBitmapImage accepts): its bit depth, and the
// fields of its 40-byte info header (another header kind gives the 40-byte
// form of it, and *headerChanged). Palette images take the original's
// colour table when it holds every colour (the lowest index of a colour
// that it holds twice), else a new table of the same size; run-length
// images are written run-length again. 16-bit and masked channels take the
// value that reads back nearest; a 32-bit image keeps the edited alpha, or
// is opaque. 0 with *problem (code page 932) when the image has more
// colours than the table holds or the bitmap would not fit in 4 GiB.
int EncodeBitmapLike(const uint8_t* original, uint32_t length, const BgraImage& pixels,
                     std::vector<uint8_t>* out, std::string* problem, bool* headerChanged);

}  // namespace tova
