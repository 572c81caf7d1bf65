// The machinery shared by the game formats. A probe looks at the data under a
// stream and, when it recognises it, returns an Extractor; the extractor owns a
// Decoder that holds the format's index and opens, names and counts entries.
//
// Probe answers:
//   an Extractor, error text clear   the data is of this format
//   none,        error text clear    not this format: try the next one
//   none,        error text set      an error: stop probing this data
// Every probe leaves its stream at the position where it found it.
#pragma once

#include <cstdint>

#include "job/error_text.h"
#include "job/job_context.h"
#include "job/path_manager.h"
#include "runtime/byte_stream.h"

namespace tova {

inline constexpr uint32_t NO_SIZE_LIMIT = 0xFFFFFFFFu;

struct Decoder;

// The entry operations of a decoder; a decoder has none until its format
// test succeeds.
struct DecoderOps {
  // Opens entry `index` for reading. On success *stream is positioned at the
  // entry's first byte and *length is its size. When *block comes back, the
  // stream is a MemoryStream over it and both belong to the caller; otherwise
  // the stream is the decoder's own and must not be destroyed. On failure one
  // message goes into errorText and the outputs stay empty.
  int (*openEntry)(Decoder* decoder, uint32_t index, ByteStream** stream, void** block,
                   uint32_t* length, ErrorText* errorText);
  // A new output name for entry `index` (freed by the caller), or none.
  char* (*entryName)(Decoder* decoder, uint32_t index);
  // The number of entries that the extract loop walks.
  uint32_t (*entryCount)(Decoder* decoder);
};

struct Decoder {
  char* name;              // owned; an empty name is stored as "noname"
  ByteStream* stream;      // borrowed
  uint64_t startPosition;  // first byte of the data; format offsets are relative to it
  uint64_t streamSize;
  uint64_t available;      // bytes that belong to the data
  void* table;             // owned: the format's parsed index
  uint32_t tableBytes;
  uint32_t count;          // entries found by the format test
  const DecoderOps* ops;   // none until the format test succeeds
};

struct Extractor;

struct ExtractorOps {
  // Walks every entry and writes it out. 1 when the entries were walked (also
  // after a stop or failed entries, which are logged), 0 when an argument is
  // missing or the error-file-name stack cannot be restored.
  int (*extract)(Extractor* extractor, PathManager* pathManager, JobContext* jobContext,
                 ErrorText* errorText);
  // Destroys the decoder, zero-fills and frees the record.
  void (*destroy)(Extractor* extractor);
};

struct Extractor {
  const ExtractorOps* ops;
  Decoder* decoder;  // owned
};

// The probe shape shared by the three formats.
using ProbeFunction = Extractor* (*)(const char* name, ByteStream* stream, uint32_t sizeLimit,
                                     ErrorText* errorText);

inline int ExtractorExtract(Extractor* e, PathManager* p, JobContext* j, ErrorText* t) {
  return e ? e->ops->extract(e, p, j, t) : 0;
}
inline void ExtractorDestroy(Extractor* e) {
  if (e) e->ops->destroy(e);
}

}  // namespace tova
