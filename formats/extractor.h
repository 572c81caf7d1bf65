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
#include "media/file_output.h"
#include "runtime/byte_stream.h"
#include "runtime/sjis_text.h"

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
  // The name of entry `index` as the data stores it (borrowed, valid while
  // the decoder lives), or none; it tells the user which entry's name was
  // refused.
  const char* (*storedName)(Decoder* decoder, uint32_t index);
  // What entry `index` is to the job when it is written; none: an archive
  // entry (OutputRole::Entry).
  OutputRole (*entryRole)(Decoder* decoder, uint32_t index);
};

struct Decoder {
  char* name;              // owned; an empty name is stored as "noname"
  ByteStream* stream;      // borrowed
  const JobContext* job;   // borrowed: the job's settings; none: the defaults
  uint64_t startPosition;  // first byte of the data; format offsets are relative to it
  uint64_t streamSize;
  uint64_t available;      // bytes that belong to the data
  void* table;             // owned: the format's parsed index, fixed-size records
  uint32_t tableBytes;
  char* names;             // owned: the entries' names, each zero-terminated, one after another
  uint32_t namesBytes;
  uint32_t count;          // entries found by the format test
  const DecoderOps* ops;   // none until the format test succeeds
  // The underscore count of the output group that the entries are claimed
  // in, as it stood when the last entry was opened (an entry that names
  // the others, the CHR list, is made with it).
  uint32_t groupUnderscores;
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

// The probe shape shared by the three formats. `jobContext` carries the job's
// settings (the PGA key); none means the defaults.
using ProbeFunction = Extractor* (*)(const char* name, ByteStream* stream, uint32_t sizeLimit,
                                     ErrorText* errorText, const JobContext* jobContext);

inline int ExtractorExtract(Extractor* e, PathManager* p, JobContext* j, ErrorText* t) {
  return e ? e->ops->extract(e, p, j, t) : 0;
}
inline void ExtractorDestroy(Extractor* e) {
  if (e) e->ops->destroy(e);
}

// Null-safe calls of the entry operations (0 / none without ops).
int DecoderOpenEntry(Decoder* decoder, uint32_t index, ByteStream** stream, void** block,
                     uint32_t* length, ErrorText* errorText);
char* DecoderEntryName(Decoder* decoder, uint32_t index);
uint32_t DecoderEntryCount(Decoder* decoder);
const char* DecoderStoredName(Decoder* decoder, uint32_t index);

// ------------------------------------------------------------ framework

// The texts through which one format's probe, decoder creation and extract
// loop report (uses are the use texts of memory failures).
struct FormatMessages {
  const SjisText& extractorRecordUse;
  const SjisText& sizeOrPosition;
  const SjisText& badPosition;
  const SjisText& decoderRecordUse;
  const SjisText& nameCopyUse;
  const SjisText& putBack;
  const SjisText& noName;
  const SjisText& pushName;
  const SjisText& output;
  const SjisText& popName;
};

extern const FormatMessages kPakMessages;
extern const FormatMessages kPgaMessages;
extern const FormatMessages kChrMessages;

// A format test: reads the index from decoder->startPosition and, on success,
// fills table, tableBytes, names, namesBytes, count and ops. 1/0; an error
// goes into errorText.
using FormatTest = int (*)(Decoder* decoder, ErrorText* errorText);

// Records the stream's position and size, copies the name and runs the
// format test; the stream is put back where it was in every case. Returns
// the decoder, or none (not this format when errorText is still clear).
Decoder* CreateDecoder(const char* name, ByteStream* stream, uint32_t sizeLimit,
                       ErrorText* errorText, const FormatMessages& messages, FormatTest test,
                       const JobContext* jobContext);
// Frees name and table, seeks the stream back to startPosition (result
// ignored), zero-fills and frees the record. None is ignored.
void DestroyDecoder(Decoder* decoder);

// The shared body of every probe: allocates the extractor with `ops`, makes
// its decoder. None for a missing name or stream (no message).
Extractor* CreateExtractor(const char* name, ByteStream* stream, uint32_t sizeLimit,
                           ErrorText* errorText, const FormatMessages& messages, FormatTest test,
                           const ExtractorOps* ops, const JobContext* jobContext);
// The destroy operation shared by every format.
void DestroyExtractor(Extractor* extractor);

// The extract loop shared by every format. An archive's entries are those
// the job's entry filter takes (the others are never opened, counted or
// shown), and each is first offered to the PGA and then to the CHR probe;
// only an entry that neither claims goes to file output. When the job asks
// for raw entries, an archive's entries go to file output as stored. An
// entry without a name is logged with the error file name "#index:stored
// name" under the container's, the stored name with control and invalid
// bytes as %XX.
int RunExtractLoop(Extractor* extractor, PathManager* pathManager, JobContext* jobContext,
                   ErrorText* errorText, const FormatMessages& messages, bool archive);

// The common frame of a format test. BeginFormatTest frees any previous
// table, empties the index fields and seeks to startPosition (failure:
// `seekMessage`, result 0). EndFormatTest always seeks back to startPosition
// (failure: `putBackMessage`, which fails the test) and on failure frees the
// table and empties the index fields again. Both return the test's result.
int BeginFormatTest(Decoder* decoder, ErrorText* errorText, const char* seekMessage);
int EndFormatTest(Decoder* decoder, ErrorText* errorText, int passed, const char* putBackMessage);
// Empties table, tableBytes, names, namesBytes, count and ops (table and
// names are freed).
void ResetDecoderIndex(Decoder* decoder);

// A format test keeps an entry only once its record has passed the checks,
// so a file that declares millions of records but fails at the first one
// costs nothing. Table and names grow by half their capacity at a time
// (appending stays linear), never beyond `most`: the largest size that the
// rest of the index can still need.
struct IndexCapacity {
  uint32_t table;      // bytes allocated for decoder->table
  uint32_t names;      // bytes allocated for decoder->names
  uint32_t requested;  // after a failed append: the size that could not be had
};

// Appends one record of `bytes` bytes to the table. 1/0 (memory).
int AppendIndexRecord(Decoder* decoder, IndexCapacity* capacity, const void* record,
                      uint32_t bytes, uint64_t most);
// Appends `length` bytes of name and a zero to the names and tells where the
// name starts. The names begin with an empty one at 0, which every empty
// name shares. 1/0 (memory).
int AppendIndexName(Decoder* decoder, IndexCapacity* capacity, const char* name, uint32_t length,
                    uint64_t most, uint32_t* start);

// Reads exactly `count` bytes; 1/0.
int ReadExact(ByteStream* stream, void* buffer, uint32_t count);
uint32_t LoadLe32(const uint8_t* bytes);
uint16_t LoadLe16(const uint8_t* bytes);

// The output name of an entry whose name comes from game data: `prefix`, an
// exact (native) name kept as it is, followed by `gameName` (code page 932)
// in the native form (platform::GameNameToNative) with its separators turned
// into the platform's. None when a component of the result is "..", which
// would lead out of the output directory, or when memory runs out. The
// caller frees the new string with MemFree. Names the user gave never come
// here: they keep their exact spelling, '\' and ".." included.
char* FinishEntryName(const char* prefix, const char* gameName);

// ------------------------------------------------------- PNG completion

inline constexpr uint32_t PNG_COMPLETION_SPARE = 20;  // signature + IEND chunk

// 1 when the image (signature included) holds a complete IEND chunk after
// its signature, walking the chunks from offset 8.
int FindIendChunk(const uint8_t* image, uint32_t length);
// `block` holds `stored` bytes of PNG data without signature from offset 8
// on and has room for stored + 20 bytes. Puts the signature in front and,
// when there is no complete IEND chunk, appends one. Returns the image
// length (stored + 8 or stored + 20).
uint32_t CompletePngImage(uint8_t* block, uint32_t stored);
// The signature alone and the IEND step alone, for callers that change the
// stored bytes in between.
void PutPngSignature(uint8_t* block);
uint32_t AppendIendIfMissing(uint8_t* block, uint32_t stored);

}  // namespace tova
