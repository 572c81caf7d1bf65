// PAK archives (index versions 1 and 2): a header, an index of entries (name
// complemented byte by byte, offset, size) and the entries' data.
#pragma once

#include "formats/extractor.h"

namespace tova {

// One kept entry of the index (the decoder's table holds `count` of them;
// only entries of at least one byte are kept).
struct PakEntry {
  uint32_t offset;  // from the start of the archive
  uint32_t size;
  uint32_t name;    // where its decoded, zero-terminated name starts in the
                    // decoder's names; entries without a name share position 0
};

// An archive that declares more entries is not accepted.
inline constexpr uint32_t PAK_MAX_ENTRIES = 16268815;

// The PAK probe (see formats/extractor.h for its answers).
Extractor* CreatePakExtractor(const char* name, ByteStream* stream, uint32_t sizeLimit,
                              ErrorText* errorText, const JobContext* jobContext = nullptr);
// The decoder alone: version 1 first, version 2 only when version 1 answered
// "not this format".
Decoder* CreatePakDecoder(const char* name, ByteStream* stream, uint32_t sizeLimit,
                          ErrorText* errorText, const JobContext* jobContext = nullptr);

// The index readers (format tests). 1/0; errors go into errorText.
int ReadPakIndexV1(Decoder* decoder, ErrorText* errorText);
int ReadPakIndexV2(Decoder* decoder, ErrorText* errorText);

}  // namespace tova
