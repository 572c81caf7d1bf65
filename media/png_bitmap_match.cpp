#include "media/png_bitmap_match.h"

#include <algorithm>
#include <csetjmp>

#include "media/bitmap_pixels.h"
#include "media/bitmap_reader.h"
#include "media/png_memory_source.h"
#include "runtime/memory.h"

namespace tova {
namespace {

// libpng's buffers (the row being read and the one before it, at up to 8
// bytes per pixel before the transformations) and its inflate state and
// window, with room to spare.
constexpr uint64_t kLibpngRowBytesPerPixel = 16;
constexpr uint64_t kLibpngState = uint64_t{64} << 10;

// The header, checked against the bitmap's, and the transformations that
// DecodePng applies, so that every row comes as 8-bit blue, green, red,
// alpha. Kept apart, like the rows below, so that no C++ object lives
// across libpng's error return.
int ReadMatchingHeader(png_structp png, png_infop info, const BitmapRows* rows) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_read_info(png, info);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  if (width == 0 || height == 0 || width > 65535 || height > 65535 ||
      uint64_t{width} * height * 4 > kMostPngPixelBytes) {
    return 0;
  }
  if (width != rows->width || height != rows->height ||
      png_get_color_type(png, info) != rows->colourType ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    return 0;
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info) == size_t{width} * 4;
}

// Every row compared, then the rest of the file read for its checks.
int CompareRows(png_structp png, const BitmapRows* rows, uint8_t* pngRow, uint8_t* bitmapRow) {
  if (setjmp(png_jmpbuf(png))) return 0;
  const size_t rowBytes = size_t{rows->width} * 4;
  for (uint32_t y = 0; y < rows->height; ++y) {
    png_read_row(png, pngRow, nullptr);
    ReadBitmapRow(*rows, y, bitmapRow);
    // std::equal becomes the C library's block compare; rows are long.
    if (!std::equal(pngRow, pngRow + rowBytes, bitmapRow)) return 0;
  }
  png_read_end(png, nullptr);
  return 1;
}

}  // namespace

int PngMatchesBitmap(const uint8_t* png, uint32_t pngLength, const uint8_t* bitmap,
                     uint32_t bitmapLength) {
  if (!png || pngLength < 8 || png_sig_cmp(png, 0, 8) != 0) return 0;
  BitmapRows rows;
  if (!OpenBitmapRows(bitmap, bitmapLength, &rows)) return 0;
  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnPngError, IgnorePngWarning);
  png_infop info = reader ? png_create_info_struct(reader) : nullptr;
  int same = 0;
  if (info) {
    PngMemorySource source{png, pngLength, 0};
    png_set_read_fn(reader, &source, ReadPngFromMemory);
    if (ReadMatchingHeader(reader, info, &rows)) {
      const size_t rowBytes = size_t{rows.width} * 4;
      uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(2 * rowBytes));
      if (buffer) same = CompareRows(reader, &rows, buffer, buffer + rowBytes);
      MemFree(buffer);
    }
  }
  if (reader) png_destroy_read_struct(&reader, info ? &info : nullptr, nullptr);
  CloseBitmapRows(&rows);
  return same;
}

uint64_t PngMatchMemory(const uint8_t* headers, uint32_t length) {
  if (!headers || length < BITMAP_FILE_HEADER_SIZE + 4) return 0;
  const uint8_t* info = headers + BITMAP_FILE_HEADER_SIZE;
  const uint32_t size = LoadLe32(info + BI_SIZE);
  if (!IsKnownBitmapHeaderSize(size) || length - BITMAP_FILE_HEADER_SIZE < size) return 0;
  const BitmapInfo bi = ReadBitmapInfo(info);
  const uint64_t pixels = uint64_t{bi.width} * bi.rows;
  const uint64_t indexRows = BitmapStride(bi.bitCount, bi.width) * bi.rows;
  const uint64_t block = BITMAP_HEADERS_SIZE + 256 * 4;  // headers and the largest table
  uint64_t memory = uint64_t{bi.width} * (2 * 4 + kLibpngRowBytesPerPixel) + kLibpngState;
  // The plain form: the rows as stored, or widened to 32-bit words.
  if (size != BITMAP_INFO_HEADER_SIZE) memory += block + (bi.bitCount > 8 ? 4 * pixels : indexRows);
  if (bi.compression == BI_RLE8 || bi.compression == BI_RLE4) memory += block + indexRows;
  return memory;
}

}  // namespace tova
