// Row bands: the IDAT data of a large image made in parts that can run at
// once. The rows are cut into bands of a fixed amount of filtered data (whole
// rows); each band is filtered row by row with libpng's choice among the five
// filters, so the decompressed data (filter bytes and rows) is exactly what
// libpng would have compressed, and is deflated on its own: primed with the
// 32 KiB of filtered data before it and ended with a sync flush, the last one
// finished. The bands joined, behind one zlib header and before one combined
// Adler-32, are a single zlib stream. The cut depends on the image alone,
// never on the number of workers, so any pool writes the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tova {

struct ConversionPool;

// Filtered bytes (filter byte included) per band, in whole rows; a row
// longer than that is a band of its own.
inline constexpr uint64_t PNG_BAND_BYTES = 256 * 1024;
// Images of fewer bands are left to libpng in one piece.
inline constexpr uint32_t PNG_LEAST_BANDS = 4;
// And so are images of wider rows (filter byte included): a band's working
// rows then stay a small part of its filtered data, so that the memory of
// the bands in flight stays small beside the image at any number of workers.
inline constexpr uint64_t PNG_BANDED_ROW_LIMIT = PNG_BAND_BYTES / 4;

// The rows of one image as the IDAT data is made from them.
struct PngBandImage {
  uint8_t* const* rows;  // top row first
  uint32_t height;
  uint64_t rowBytes;      // bytes per row, without the filter byte
  uint32_t pixelBytes;    // the filters' byte distance: bytes per pixel, at least 1
  bool swapBlueRed;       // rows are blue-first (3 or 4 bytes per pixel)
  bool filter;            // choose among the five filters; else filter None
  int level;              // zlib's level, 0 to 9 or -1 for its default
};

// How many bands an image of these rows is cut into.
uint64_t PngBandCount(uint64_t rowBytes, uint32_t height);
// True when an image of these rows is made in bands: at least
// PNG_LEAST_BANDS of them, rows within PNG_BANDED_ROW_LIMIT.
bool PngBanded(uint64_t rowBytes, uint32_t height);

// Receives the written bytes, in order.
using PngBandSink = void (*)(void* sink, const uint8_t* data, size_t length);

// Makes the image's IDAT chunks, its parts on `pool` (none: all on this
// thread), and hands them to `sink`. 0 when memory ran out or zlib failed;
// then some chunks may have been written.
int WritePngBands(const PngBandImage& image, ConversionPool* pool, PngBandSink sink, void* target);

}  // namespace tova
