#include "formats/pak.h"

namespace tova {

// Recognises nothing yet: every file is "not this format".
Extractor* CreatePakExtractor(const char*, ByteStream*, uint32_t, ErrorText*) { return nullptr; }

}  // namespace tova
