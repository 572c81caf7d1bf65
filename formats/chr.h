// CHR character sheets: a base image and named sub-frames, each a PNG image
// without signature (IEND optional) with a position and a size. Entries: the
// base image, the sub-frames in file order and, when there is at least one
// sub-frame, a text list of every sub-frame's name, x, y, width and height.
#pragma once

#include "formats/extractor.h"

namespace tova {

// One image of the sheet (the decoder's table holds count = F + 1 of them;
// index 0 is the base image).
struct ChrFrame {
  uint32_t offset;  // of the stored image data, from the start of the CHR data
  uint32_t length;  // of the stored image data
  uint32_t name;    // where its zero-terminated name starts in the decoder's
                    // names; the base image and unnamed frames share the empty one at 0
  uint16_t x;
  uint16_t y;
  uint16_t width;
  uint16_t height;
};

// A sheet that declares more sub-frames is not accepted.
inline constexpr uint32_t CHR_MAX_FRAMES = 15790319;

// The CHR probe (see formats/extractor.h for its answers).
Extractor* CreateChrExtractor(const char* name, ByteStream* stream, uint32_t sizeLimit,
                              ErrorText* errorText, const JobContext* jobContext = nullptr);
Decoder* CreateChrDecoder(const char* name, ByteStream* stream, uint32_t sizeLimit,
                          ErrorText* errorText, const JobContext* jobContext = nullptr);

// The format test: every image of the sheet must pass IsPngBlock once
// completed. 1/0; errors go into errorText.
int TestChr(Decoder* decoder, ErrorText* errorText);

}  // namespace tova
