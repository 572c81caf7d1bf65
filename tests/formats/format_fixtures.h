// Shared helpers of the formats tests: running a probe over a memory stream
// and collecting its answer, and a stream that claims any size without
// holding the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/extractor.h"
#include "samples/sample_writer.h"

namespace tova::test {

using samples::Bytes;

enum class Answer { Accepted, NotThisFormat, Error };

struct ProbeOutcome {
  Answer answer = Answer::NotThisFormat;
  std::string message;             // the error text's message (code page 932)
  bool positionKept = false;       // the stream is where the probe found it
  uint32_t entryCount = 0;
  std::vector<std::string> names;  // entryName of every entry ("<none>" for none)
  Bytes table;                     // the decoder's table
};

// Places `data` four bytes into a memory stream, positions the stream there
// and asks the probe, with the job settings of `jobContext` (none: defaults).
ProbeOutcome RunProbe(ProbeFunction probe, const Bytes& data, uint32_t sizeLimit = NO_SIZE_LIMIT,
                      const char* name = "data.bin", const JobContext* jobContext = nullptr);

// Reads entry `index` of an accepted probe's decoder in full.
Bytes ReadEntry(ProbeFunction probe, const Bytes& data, uint32_t index);

// A read-only stream of `size` bytes whose first bytes are `head` and the
// rest zeros; only the head is stored. Its position may be set past the end.
ByteStream* CreateSparseStream(const Bytes& head, uint64_t size, uint64_t position);

// The four-byte value at `offset` of a fixture, little-endian.
void PutU32(Bytes& bytes, size_t offset, uint32_t value);

}  // namespace tova::test
