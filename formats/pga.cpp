#include "formats/pga.h"

namespace tova {

// Recognises nothing yet: every file is "not this format".
Extractor* CreatePgaExtractor(const char*, ByteStream*, uint32_t, ErrorText*) { return nullptr; }

}  // namespace tova
