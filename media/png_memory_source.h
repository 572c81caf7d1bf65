// Reading a PNG held in memory through libpng, shared by the decoder and the
// row comparison with a bitmap: the bytes as libpng's input, its warnings
// kept quiet, its errors ended by a jump back to the caller's setjmp.
#pragma once

#include <png.h>

#include <cstdint>

#include "runtime/memory.h"

namespace tova {

// The most pixel bytes (width × height × 4) that a PNG is decoded to: edited
// images are bounded like the bitmaps they become, and a comparison finds
// nothing equal that the decoder would refuse.
inline constexpr uint64_t kMostPngPixelBytes = 0x40000000;

struct PngMemorySource {
  const uint8_t* data;
  uint32_t length;
  uint32_t position;
};

inline void ReadPngFromMemory(png_structp png, png_bytep out, png_size_t count) {
  PngMemorySource* source = static_cast<PngMemorySource*>(png_get_io_ptr(png));
  if (count > source->length - source->position) png_error(png, "truncated");
  MemCopy(out, source->data + source->position, count);
  source->position += static_cast<uint32_t>(count);
}

inline void IgnorePngWarning(png_structp, png_const_charp) {}
inline void JumpOnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

}  // namespace tova
