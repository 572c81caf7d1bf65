// PGA images: PNG data behind a disguised start.
#pragma once

#include "formats/extractor.h"

namespace tova {

// The PGA probe (see formats/extractor.h for its answers).
Extractor* CreatePgaExtractor(const char* name, ByteStream* stream, uint32_t sizeLimit,
                               ErrorText* errorText);

}  // namespace tova
