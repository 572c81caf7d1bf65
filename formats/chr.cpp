#include "formats/chr.h"

namespace tova {

// Recognises nothing yet: every file is "not this format".
Extractor* CreateChrExtractor(const char*, ByteStream*, uint32_t, ErrorText*) { return nullptr; }

}  // namespace tova
