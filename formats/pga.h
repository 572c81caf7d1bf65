// PGA images: a PNG image whose signature is replaced by "PGA", whose first
// eight bytes after it are scrambled with a key (formats/pga_key.h), and whose
// IEND chunk may be missing. One entry: the restored PNG image.
#pragma once

#include "formats/extractor.h"

namespace tova {

// The PGA probe (see formats/extractor.h for its answers).
Extractor* CreatePgaExtractor(const char* name, ByteStream* stream, uint32_t sizeLimit,
                              ErrorText* errorText, const JobContext* jobContext = nullptr);
Decoder* CreatePgaDecoder(const char* name, ByteStream* stream, uint32_t sizeLimit,
                          ErrorText* errorText, const JobContext* jobContext = nullptr);

// The format test: on success the table holds the restored PNG image
// (tableBytes long) and count is 1. 1/0; errors go into errorText.
int TestPga(Decoder* decoder, ErrorText* errorText);

}  // namespace tova
