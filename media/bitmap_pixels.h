// Bitmaps as plain pixels and back: what an edited image is compared with,
// and how it becomes a bitmap of the kind that it replaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/png_decoder.h"
#include "runtime/byte_stream.h"

namespace tova {

// The pixels of a complete bitmap file image that IsBitmapImage accepts,
// top row first; alpha is the fourth byte where the alpha test finds an
// alpha channel, else 0xFF. colourType is what the PNG encoder writes for
// it: a palette for 1-, 4- and 8-bit bitmaps, RGB, or RGB with alpha. 1, or
// 0 when the bitmap does not decode (run-length data, memory).
int BitmapToBgra(const uint8_t* image, uint32_t length, BgraImage* pixels);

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
