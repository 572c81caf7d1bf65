// PAK archives (index versions 1 and 2).
#pragma once

#include "formats/extractor.h"

namespace tova {

// The PAK probe (see formats/extractor.h for its answers).
Extractor* CreatePakExtractor(const char* name, ByteStream* stream, uint32_t sizeLimit,
                               ErrorText* errorText);

}  // namespace tova
