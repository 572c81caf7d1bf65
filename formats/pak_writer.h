// Writing PAK archives: the header and index of either version, and reading
// back an index exactly as it is stored (every record, also those that the
// reader drops), so that a rebuilt archive can keep the records it does not
// change byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/pak.h"  // the index layouts and their limits
#include "job/error_text.h"
#include "runtime/byte_stream.h"

namespace tova {

// One record to be written: the name in code page 932 as the archive holds
// it (not complemented; '\' or '/' between directories), and where its data
// lies.
struct PakRecord {
  std::string name;
  uint32_t offset;
  uint32_t size;
};

// The bytes that the header and the index of `count` records take.
uint64_t PakIndexBytes(int version, const PakRecord* records, uint32_t count);

// The header and index of a version 1 or 2 archive, names complemented; a
// version 1 name shorter than 32 bytes is padded with complemented zeros, a
// version 2 header starts with `firstByte`. Appended to *out. A name longer
// than the version holds, no record or more than the reader accepts is
// refused with a message naming the problem (nothing is cut). 1/0.
int EncodePakIndex(int version, const PakRecord* records, uint32_t count, uint8_t firstByte,
                   std::vector<uint8_t>* out, ErrorText* errorText);

// Gives `count` records of the given sizes consecutive offsets behind the
// index. 0 with a message when the archive would pass 4 GiB.
int LayOutPakRecords(int version, PakRecord* records, uint32_t count, ErrorText* errorText);

// One record exactly as the index stores it.
struct StoredPakRecord {
  uint64_t recordPosition;  // of the record's first byte in the archive
  uint32_t recordBytes;     // 40 in version 1, 9 + name length in version 2
  uint64_t offsetField;     // position of the record's offset field
  uint64_t sizeField;       // position of the record's size field
  uint32_t offset;
  uint32_t size;
  std::string name;         // decoded as the reader decodes it (up to the first zero)
};

struct StoredPakIndex {
  int version;              // 1 or 2
  uint32_t indexEnd;        // first byte behind the index
  std::vector<StoredPakRecord> records;
};

// Reads the index of the archive at the start of `stream` (one that the PAK
// reader accepts) record by record. 1/0 (a message in errorText).
int ReadStoredPakIndex(ByteStream* stream, StoredPakIndex* index, ErrorText* errorText);

}  // namespace tova
