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

// The index layouts, shared by the reader and the writer. Version 1: a
// 12-byte header ("FilePack", count), then 40-byte records (name, size,
// offset). Version 2: a 10-byte header (a byte, "PACK2", count), then
// records of a length byte, the name, offset and size.
inline constexpr uint32_t PAK_V1_HEADER_BYTES = 12;
inline constexpr uint32_t PAK_V1_RECORD_BYTES = 40;
inline constexpr uint32_t PAK_V1_NAME_BYTES = 32;
inline constexpr uint32_t PAK_V2_HEADER_BYTES = 10;
inline constexpr uint32_t PAK_V2_MIN_RECORD_BYTES = 9;  // the name may be empty
inline constexpr uint32_t PAK_V2_NAME_BYTES = 255;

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
