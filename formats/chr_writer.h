// Writing CHR character sheets: the base image and the sub-frames, each
// stored without its PNG signature, with the frames' names and positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/error_text.h"

namespace tova {

// One image of a sheet to be written. `data` is a PNG image with its
// signature, or, with `stored`, bytes as a sheet stores them (no signature,
// kept exactly, IEND or not).
struct ChrImage {
  std::string name;  // frame name (code page 932, at most 255 bytes); the base image has none
  uint16_t x, y, width, height;
  const uint8_t* data;
  uint32_t length;
  bool stored;
};

// The sheet of `images[0]` (the base image) and `count` - 1 sub-frames,
// followed by `tail` (bytes behind the last frame, usually none), appended
// to *out. A frame name longer than 255 bytes, an image without the PNG
// signature, an empty image or a sheet of 4 GiB or more is refused with a
// message. 1/0.
int EncodeChr(const ChrImage* images, uint32_t count, const uint8_t* tail, uint32_t tailLength,
              std::vector<uint8_t>* out, ErrorText* errorText);

}  // namespace tova
