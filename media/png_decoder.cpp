/*
 * Turns a PNG held in memory into BGRA pixels, with libpng writing each row straight into the
 * image's vector. DecodePng owns the libpng structs and the source; ReadHeader must come before
 * DecodeRows, which puts the transformations requested there into effect. Each helper calls setjmp
 * itself, since a jump into a function that has returned is invalid.
 */
#include "media/png_decoder.h"

#include <csetjmp>

#include "media/png_memory_source.h"
#include "runtime/memory.h"

namespace tova {
namespace {

// The part of the decoding that may end in libpng's error return; kept apart
// so that no C++ object lives across the jump.
int DecodeRows(png_structp png, png_infop info, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_read_update_info(png, info);
  png_read_image(png, rows);
  // Reads on through IEND, so a file cut off after its last row fails too.
  png_read_end(png, nullptr);
  return 1;
}

int ReadHeader(png_structp png, png_infop info, uint32_t* width, uint32_t* height, int* colourType,
               bool* transparency) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  *colourType = png_get_color_type(png, info);
  *transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Together these bring each pixel to the 4 bytes that DecodePng's row pointers assume; 0xFF
  // fills alpha only where the file supplies none.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  return 1;
}

}  // namespace

int DecodePng(const uint8_t* data, uint32_t length, BgraImage* image) {
  if (!data || !image || length < 8 || png_sig_cmp(data, 0, 8) != 0) return 0;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnPngError, IgnorePngWarning);
  if (!png) return 0;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return 0;
  }
  PngMemorySource source{data, length, 0};
  png_set_read_fn(png, &source, ReadPngFromMemory);
  uint32_t width = 0, height = 0;
  int colourType = 0;
  bool transparency = false;
  // Checked before allocating: 65535 x 65535 passes both side limits yet needs about 17 GB, hence
  // the 64-bit product.
  int result = ReadHeader(png, info, &width, &height, &colourType, &transparency) &&
               width != 0 && height != 0 && width <= 65535 && height <= 65535 &&
               uint64_t{width} * height * 4 <= kMostPngPixelBytes;
  std::vector<png_bytep> rows;
  if (result) {
    image->width = width;
    image->height = height;
    image->colourType = colourType;
    image->hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    image->pixels.assign(size_t{width} * 4 * height, 0);
    rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = image->pixels.data() + size_t{y} * width * 4;
    result = DecodeRows(png, info, rows.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  // A failure in DecodeRows leaves the new width and height set, with no pixels.
  if (!result) image->pixels.clear();
  return result;
}

}  // namespace tova
