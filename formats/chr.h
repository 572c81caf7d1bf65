// CHR character sheets: a base image and named sub-frames.
#pragma once

#include "formats/extractor.h"

namespace tova {

// The CHR probe (see formats/extractor.h for its answers).
Extractor* CreateChrExtractor(const char* name, ByteStream* stream, uint32_t sizeLimit,
                               ErrorText* errorText);

}  // namespace tova
