// Decoding PNG images through libpng into 8-bit blue-green-red-alpha pixels,
// for comparing and re-encoding images that users edited.
#pragma once

#include <cstdint>
#include <vector>

namespace tova {

// An image as 8-bit blue, green, red and alpha per pixel.
struct BgraImage {
  uint32_t width;
  uint32_t height;
  int colourType;              // PNG_COLOR_TYPE_* as the file states it (or would be encoded)
  bool hasAlpha;               // an alpha channel or a transparency chunk
  std::vector<uint8_t> pixels; // width x 4 bytes per row (B, G, R, A), top row first
};

// Decodes the PNG file held in `data`. 1, or 0 for data that libpng cannot
// decode whole (a truncated or damaged image), an image wider or taller than
// 65535 pixels, or memory exhausted. libpng's texts are never printed.
int DecodePng(const uint8_t* data, uint32_t length, BgraImage* image);

}  // namespace tova
