#include "formats/extractor.h"

#include <string>

#include "formats/chr.h"
#include "formats/pga.h"
#include "job/conversion_pool.h"
#include "job/entry_filter.h"
#include "job/unique_output_path.h"
#include "media/file_output.h"
#include "media/sniffing.h"
#include "runtime/memory.h"
#include "runtime/strings.h"

namespace tova {

namespace {

const SjisText kNoname{u8"noname"};

const SjisText kPakExtractorUse{u8"展開オブジェクト領域(PAK展開オブジェクト作成)"};
const SjisText kPakSizeOrPosition{u8"ストリームからのサイズ、 位置取得エラー(PAKデコーダオブジェクト作成)"};
const SjisText kPakBadPosition{u8"ストリーム位置が不正(PAKデコーダオブジェクト作成)"};
const SjisText kPakDecoderUse{u8"PAKデコーダオブジェクト領域(PAKデコーダオブジェクト作成)"};
const SjisText kPakNameUse{u8"ファイル名領域(PAKデコーダオブジェクト作成)"};
const SjisText kPakPutBack{u8"ストリーム位置復元エラー(PAKデコーダオブジェクト作成)"};
const SjisText kPakNoName{u8"ファイル名が取得できません(PAK展開)"};
const SjisText kPakPush{u8"エラーファイル名設定エラー(PAK展開)"};
const SjisText kPakOutput{u8"データの出力エラー(PAK展開)"};
const SjisText kPakPop{u8"エラーファイル名の復元に失敗しました(PAK展開)"};

const SjisText kPgaExtractorUse{u8"展開オブジェクト領域(PGA展開オブジェクト作成)"};
const SjisText kPgaSizeOrPosition{u8"ストリームからのサイズ、 位置取得エラー(PGAデコーダオブジェクト作成)"};
const SjisText kPgaBadPosition{u8"ストリーム位置が不正(PGAデコーダオブジェクト作成)"};
const SjisText kPgaDecoderUse{u8"PGAデコーダオブジェクト領域(PGAデコーダオブジェクト作成)"};
const SjisText kPgaNameUse{u8"ファイル名領域(PGAデコーダオブジェクト作成)"};
const SjisText kPgaPutBack{u8"ストリーム位置復元エラー(PGAデコーダオブジェクト作成)"};
const SjisText kPgaNoName{u8"ファイル名が取得できません(PGA展開)"};
const SjisText kPgaPush{u8"エラーファイル名設定エラー(PGA展開)"};
const SjisText kPgaOutput{u8"データの出力エラー(PGA展開)"};
const SjisText kPgaPop{u8"エラーファイル名の復元に失敗しました(PGA展開)"};

const SjisText kChrExtractorUse{u8"展開オブジェクト領域(CHR展開オブジェクト作成)"};
const SjisText kChrSizeOrPosition{u8"ストリームからのサイズ、 位置取得エラー(CHRデコーダオブジェクト作成)"};
const SjisText kChrBadPosition{u8"ストリーム位置が不正(CHRデコーダオブジェクト作成)"};
const SjisText kChrDecoderUse{u8"CHRデコーダオブジェクト領域(CHRデコーダオブジェクト作成)"};
const SjisText kChrNameUse{u8"ファイル名領域(CHRデコーダオブジェクト作成)"};
const SjisText kChrPutBack{u8"ストリーム位置復元エラー(CHRデコーダオブジェクト作成)"};
const SjisText kChrNoName{u8"ファイル名が取得できません(CHR展開)"};
const SjisText kChrPush{u8"エラーファイル名設定エラー(CHR展開)"};
const SjisText kChrOutput{u8"データの出力エラー(CHR展開)"};
const SjisText kChrPop{u8"エラーファイル名の復元に失敗しました(CHR展開)"};

const uint8_t kIendChunk[12] = {0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E,
                                0x44, 0xAE, 0x42, 0x60, 0x82};

uint32_t LoadBe32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

}  // namespace

const FormatMessages kPakMessages{kPakExtractorUse, kPakSizeOrPosition, kPakBadPosition,
                                  kPakDecoderUse,   kPakNameUse,        kPakPutBack,
                                  kPakNoName,       kPakPush,           kPakOutput,
                                  kPakPop};
const FormatMessages kPgaMessages{kPgaExtractorUse, kPgaSizeOrPosition, kPgaBadPosition,
                                  kPgaDecoderUse,   kPgaNameUse,        kPgaPutBack,
                                  kPgaNoName,       kPgaPush,           kPgaOutput,
                                  kPgaPop};
const FormatMessages kChrMessages{kChrExtractorUse, kChrSizeOrPosition, kChrBadPosition,
                                  kChrDecoderUse,   kChrNameUse,        kChrPutBack,
                                  kChrNoName,       kChrPush,           kChrOutput,
                                  kChrPop};

int DecoderOpenEntry(Decoder* decoder, uint32_t index, ByteStream** stream, void** block,
                     uint32_t* length, ErrorText* errorText) {
  if (stream) *stream = nullptr;
  if (block) *block = nullptr;
  if (length) *length = 0;
  if (!decoder || !decoder->ops) return 0;
  return decoder->ops->openEntry(decoder, index, stream, block, length, errorText);
}

char* DecoderEntryName(Decoder* decoder, uint32_t index) {
  return decoder && decoder->ops ? decoder->ops->entryName(decoder, index) : nullptr;
}

uint32_t DecoderEntryCount(Decoder* decoder) {
  return decoder && decoder->ops ? decoder->ops->entryCount(decoder) : 0;
}

const char* DecoderStoredName(Decoder* decoder, uint32_t index) {
  return decoder && decoder->ops && decoder->ops->storedName
             ? decoder->ops->storedName(decoder, index)
             : nullptr;
}

// ------------------------------------------------------------ decoders

void ResetDecoderIndex(Decoder* decoder) {
  MemFree(decoder->table);
  decoder->table = nullptr;
  decoder->tableBytes = 0;
  MemFree(decoder->names);
  decoder->names = nullptr;
  decoder->namesBytes = 0;
  decoder->count = 0;
  decoder->ops = nullptr;
}

Decoder* CreateDecoder(const char* name, ByteStream* stream, uint32_t sizeLimit,
                       ErrorText* errorText, const FormatMessages& messages, FormatTest test,
                       const JobContext* jobContext) {
  if (!name || !stream) return nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
  if (!StreamSize(stream, &size) || !StreamTell(stream, &position)) {
    SetError(errorText, messages.sizeOrPosition);
    return nullptr;
  }
  if (position > size) {
    SetError(errorText, messages.badPosition);
    return nullptr;
  }
  uint64_t available = size - position;
  if (sizeLimit != NO_SIZE_LIMIT && available >= sizeLimit) available = sizeLimit;

  int passed = 0;
  Decoder* decoder = AllocRecord<Decoder>();
  if (!decoder) {
    SetMemoryError(errorText, messages.decoderRecordUse, sizeof(Decoder));
  } else {
    decoder->stream = stream;
    decoder->job = jobContext;
    decoder->startPosition = position;
    decoder->streamSize = size;
    decoder->available = available;
    const char* stored = name[0] ? name : kNoname.c_str();
    decoder->name = StrDuplicate(stored);
    if (!decoder->name) {
      SetMemoryError(errorText, messages.nameCopyUse, StrLength(stored) + 1);
    } else {
      passed = test(decoder, errorText);
    }
  }
  if (!StreamSeek(stream, static_cast<int64_t>(position), SEEK_FROM_START)) {
    SetError(errorText, messages.putBack);
    passed = 0;
  }
  if (!passed) {
    DestroyDecoder(decoder);
    return nullptr;
  }
  return decoder;
}

void DestroyDecoder(Decoder* decoder) {
  if (!decoder) return;
  MemFree(decoder->name);
  MemFree(decoder->table);
  MemFree(decoder->names);
  StreamSeek(decoder->stream, static_cast<int64_t>(decoder->startPosition), SEEK_FROM_START);
  FreeRecord(decoder);
}

int BeginFormatTest(Decoder* decoder, ErrorText* errorText, const char* seekMessage) {
  ResetDecoderIndex(decoder);
  if (!StreamSeek(decoder->stream, static_cast<int64_t>(decoder->startPosition),
                  SEEK_FROM_START)) {
    SetError(errorText, seekMessage);
    return 0;
  }
  return 1;
}

int EndFormatTest(Decoder* decoder, ErrorText* errorText, int passed, const char* putBackMessage) {
  if (!StreamSeek(decoder->stream, static_cast<int64_t>(decoder->startPosition),
                  SEEK_FROM_START)) {
    SetError(errorText, putBackMessage);
    passed = 0;
  }
  if (!passed) ResetDecoderIndex(decoder);
  return passed;
}

namespace {

// Room for `needed` bytes in a block of `*capacity` bytes (see IndexCapacity).
int ReserveIndexBytes(void** block, uint32_t* capacity, uint64_t needed, uint64_t most,
                      uint32_t* requested) {
  if (needed <= *capacity) return 1;
  uint64_t grown = uint64_t{*capacity} + *capacity / 2;
  if (grown < 4096) grown = 4096;
  if (grown > most) grown = most;
  if (grown > 0xFFFFFFFFu) grown = 0xFFFFFFFFu;
  if (grown < needed) grown = needed;
  if (grown > 0xFFFFFFFFu) {
    *requested = 0xFFFFFFFFu;
    return 0;
  }
  *requested = static_cast<uint32_t>(grown);
  void* larger = MemRealloc(*block, static_cast<size_t>(grown));
  if (!larger) return 0;
  *block = larger;
  *capacity = static_cast<uint32_t>(grown);
  return 1;
}

}  // namespace

int AppendIndexRecord(Decoder* decoder, IndexCapacity* capacity, const void* record,
                      uint32_t bytes, uint64_t most) {
  const uint64_t needed = uint64_t{decoder->tableBytes} + bytes;
  if (!ReserveIndexBytes(&decoder->table, &capacity->table, needed, most, &capacity->requested))
    return 0;
  MemCopy(static_cast<uint8_t*>(decoder->table) + decoder->tableBytes, record, bytes);
  decoder->tableBytes = static_cast<uint32_t>(needed);
  return 1;
}

int AppendIndexName(Decoder* decoder, IndexCapacity* capacity, const char* name, uint32_t length,
                    uint64_t most, uint32_t* start) {
  const uint64_t lead = decoder->namesBytes == 0 ? 1 : 0;  // the shared empty name
  const uint64_t added = lead + (length ? uint64_t{length} + 1 : 0);
  const uint64_t needed = decoder->namesBytes + added;
  void* block = decoder->names;
  if (!ReserveIndexBytes(&block, &capacity->names, needed, most, &capacity->requested)) return 0;
  decoder->names = static_cast<char*>(block);
  char* end = decoder->names + decoder->namesBytes;
  if (lead) *end++ = '\0';
  *start = 0;
  if (length) {
    *start = static_cast<uint32_t>(end - decoder->names);
    MemCopy(end, name, length);
    end[length] = '\0';
  }
  decoder->namesBytes = static_cast<uint32_t>(needed);
  return 1;
}

int ReadExact(ByteStream* stream, void* buffer, uint32_t count) {
  return StreamRead(stream, buffer, count) == count;
}

uint32_t LoadLe32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

uint16_t LoadLe16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// ------------------------------------------------------------ extractors

Extractor* CreateExtractor(const char* name, ByteStream* stream, uint32_t sizeLimit,
                           ErrorText* errorText, const FormatMessages& messages, FormatTest test,
                           const ExtractorOps* ops, const JobContext* jobContext) {
  if (!name || !stream) return nullptr;
  Extractor* extractor = AllocRecord<Extractor>();
  if (!extractor) {
    SetMemoryError(errorText, messages.extractorRecordUse, sizeof(Extractor));
    return nullptr;
  }
  extractor->ops = ops;
  extractor->decoder =
      CreateDecoder(name, stream, sizeLimit, errorText, messages, test, jobContext);
  if (!extractor->decoder) {
    extractor->ops->destroy(extractor);
    return nullptr;
  }
  return extractor;
}

void DestroyExtractor(Extractor* extractor) {
  if (!extractor) return;
  DestroyDecoder(extractor->decoder);
  FreeRecord(extractor);
}

namespace {

// Offers the entry to one nested probe. 1 when the entry is finished: an
// extractor walked it, or the probe reported an error (nothing is written).
int TryNested(ProbeFunction probe, const char* name, ByteStream* stream, uint32_t length,
              PathManager* pathManager, JobContext* jobContext, ErrorText* errorText) {
  Extractor* nested = probe(name, stream, length, errorText, jobContext);
  int done = 0;
  if (nested) {
    // What the nested extractor shows comes after every earlier entry.
    FinishConversions(pathManager->pool);
    done = ExtractorExtract(nested, pathManager, jobContext, errorText) == 1;
  }
  ExtractorDestroy(nested);
  return done || HasError(errorText);
}

// Pushes "#index:stored name" as the error file name of an entry whose name
// was refused, so that its log line says which entry it was. 1/0.
int PushRefusedEntryName(ErrorText* errorText, Decoder* decoder, uint32_t index) {
  const char* stored = DecoderStoredName(decoder, index);
  if (!stored) stored = "";
  char prefix[16];
  platform::FormatText(prefix, "#%u:", index);
  const uint64_t prefixLength = StrLength(prefix);
  char* shown = static_cast<char*>(MemAlloc(prefixLength + uint64_t{StrLength(stored)} * 3 + 1));
  if (!shown) return 0;
  MemCopy(shown, prefix, prefixLength);
  EscapeForMessage(stored, shown + prefixLength);
  const int pushed = PushChildErrorName(errorText, shown);
  MemFree(shown);
  return pushed;
}

// An entry up to this size that the decoder hands over as a stretch of its
// own stream is read into memory at once: the format tests and the copy then
// walk memory instead of making system calls for every header they look at
// (an Ogg stream costs two reads and a seek per page otherwise).
inline constexpr uint32_t SMALL_ENTRY_LIMIT = 1024 * 1024;

// The block that a loop reads its small entries into, kept from one entry
// to the next and freed with the loop: a block above the heap's mapping
// threshold would otherwise be mapped and unmapped for every entry, and
// each unmapping interrupts every processor that runs one of the job's
// threads.
class EntryBlock {
 public:
  EntryBlock() = default;
  EntryBlock(const EntryBlock&) = delete;
  EntryBlock& operator=(const EntryBlock&) = delete;
  ~EntryBlock() { MemFree(bytes_); }
  // At least `length` bytes, or none when memory runs out.
  void* Hold(uint32_t length) {
    if (size_ < length) {
      MemFree(bytes_);
      bytes_ = MemAlloc(length);
      size_ = bytes_ ? length : 0;
    }
    return bytes_;
  }
  bool Owns(const void* block) const { return block && block == bytes_; }

 private:
  void* bytes_ = nullptr;
  uint32_t size_ = 0;
};

// Replaces such a stretch by a memory stream over the loop's block holding
// its bytes. On any failure the entry stays as the decoder gave it: only a
// little slower.
void BufferSmallEntry(ByteStream** stream, void** block, uint32_t length, EntryBlock* spare) {
  if (*block || !*stream || length == 0 || length > SMALL_ENTRY_LIMIT) return;
  uint64_t position = 0;
  if (!StreamTell(*stream, &position)) return;
  void* bytes = spare->Hold(length);
  ByteStream* memory = nullptr;
  if (bytes && StreamRead(*stream, bytes, length) == length)
    memory = CreateMemoryStream(bytes, length, STREAM_READ);
  if (!memory) {
    StreamSeek(*stream, static_cast<int64_t>(position), SEEK_FROM_START);
    return;
  }
  *stream = memory;
  *block = bytes;
}

// The text with every `from` turned into `to`.
void ToSeparator(const char* text, char from, char to, std::string* out) {
  out->assign(text);
  if (from == to) return;
  for (char& c : *out) {
    if (c == from) c = to;
  }
}

// Whether the loop takes entry `index`: every entry of a file itself, an
// archive's entries as the job's filter says. A name that is refused is
// matched in the form it would have had, so that an entry outside the
// chosen set is never reported; an entry with no name at all is taken, so
// that the loop reports it.
bool TakesEntry(Decoder* decoder, uint32_t index, EntryFilter* filter) {
  if (!FiltersEntries(filter)) return true;
  if (!IsEntryIndexChosen(filter, index)) return false;
  char* name = DecoderEntryName(decoder, index);
  bool taken = true;
  if (name) {
    taken = IsEntryChosen(filter, name);
  } else if (const char* stored = DecoderStoredName(decoder, index)) {
    std::string native = platform::GameNameToNative(stored);
    ToPlatformSeparators(native.data());
    taken = IsEntryChosen(filter, native.c_str());
  }
  MemFree(name);
  return taken;
}

}  // namespace

int RunExtractLoop(Extractor* extractor, PathManager* pathManager, JobContext* jobContext,
                   ErrorText* errorText, const FormatMessages& messages, bool archive) {
  if (!extractor || !pathManager || !jobContext) return 0;
  Decoder* decoder = extractor->decoder;
  const uint32_t n = DecoderEntryCount(decoder);
  EntryFilter* filter = archive ? jobContext->entryFilter : nullptr;
  const bool raw = archive && jobContext->rawEntries;
  uint32_t taken = n;
  if (FiltersEntries(filter)) {
    taken = 0;
    for (uint32_t i = 0; i < n; ++i) taken += TakesEntry(decoder, i, filter) ? 1 : 0;
  }
  AddItemTotal(jobContext, taken);

  uint32_t left = taken;  // taken entries not yet done
  std::string member;
  EntryBlock spare;
  // The pool is made for the job's first image: read it afresh each time.
  for (uint32_t i = 0; i < n; ++i) {
    if (taken != n && !TakesEntry(decoder, i, filter)) continue;
    WaitWhilePaused(jobContext);
    ClearError(errorText);
    if (IsStopRequested(jobContext) || ConversionsStopped(pathManager->pool)) {
      // Nothing more is claimed: what the pool holds is dropped, and every
      // entry not yet done counts as done.
      StopConversions(pathManager->pool);
      AddItemsDone(jobContext, left);
      jobContext->itemsStopped += left;
      return 1;
    }
    left -= 1;
    const uint32_t submitted = ConversionsSubmitted(pathManager->pool);

    bool pushed = false;
    bool inPool = false;  // the entry itself went to the pool
    ByteStream* stream = nullptr;
    void* block = nullptr;
    uint32_t length = 0;
    char* name = DecoderEntryName(decoder, i);
    if (!name) {
      SetError(errorText, messages.noName);
      pushed = PushRefusedEntryName(errorText, decoder, i);
    } else if (!PushChildErrorName(errorText, name)) {
      SetError(errorText, messages.pushName);
    } else {
      pushed = true;
      if (archive) {
        // The member as entry patterns see it, for the reports of what it gives.
        ToSeparator(name, platform::kPathSeparator, '/', &member);
        pathManager->member = member.c_str();
        pathManager->memberIndex = i;
      }
      if (pathManager->names.grouped) decoder->groupUnderscores = GroupUnderscores(pathManager);
      if (DecoderOpenEntry(decoder, i, &stream, &block, &length, errorText)) {
        BufferSmallEntry(&stream, &block, length, &spare);
        bool done = false;
        if (archive && !raw) {
          done = TryNested(CreatePgaExtractor, name, stream, length, pathManager, jobContext,
                           errorText) ||
                 TryNested(CreateChrExtractor, name, stream, length, pathManager, jobContext,
                           errorText);
        }
        if (!done) {
          OutputRole role = decoder->ops->entryRole ? decoder->ops->entryRole(decoder, i)
                                                    : OutputRole::Entry;
          if (raw) role = OutputRole::StoredEntry;
          if (!WriteEntryFile(pathManager, name, role, stream, length, jobContext, errorText)) {
            SetError(errorText, messages.output);
          }
          inPool = ConversionsSubmitted(pathManager->pool) != submitted;
        }
      }
    }

    // An entry whose own output went to the pool ends when the pool retires
    // it; any other ends here, after every earlier one. A member that a
    // nested extractor handled ends here too: what that extractor handed to
    // the pool are its own entries, counted as they retire.
    if (!inPool) {
      FinishConversions(pathManager->pool);
      AddItemsDone(jobContext, 1);
      if (HasError(errorText)) {
        LogMessage(jobContext, ErrorMessage(errorText), TopErrorName(errorText));
      }
    }
    if (archive) pathManager->member = nullptr;
    // Only a memory stream over a block belongs to the loop; otherwise the
    // stream is the decoder's own.
    if (block) StreamDestroy(stream);
    if (!spare.Owns(block)) MemFree(block);
    MemFree(name);
    if (pushed && !PopErrorName(errorText)) {
      FinishConversions(pathManager->pool);
      SetError(errorText, messages.popName);
      return 0;
    }
  }
  FinishConversions(pathManager->pool);
  ClearError(errorText);
  return 1;
}

// ------------------------------------------------------- PNG completion

int FindIendChunk(const uint8_t* image, uint32_t length) {
  if (!image || length < 8) return 0;
  uint32_t offset = 8;
  while (length - offset >= 4) {
    const uint32_t chunkLength = LoadBe32(image + offset);
    offset += 4;
    if (length - offset < 4) return 0;
    const uint8_t* type = image + offset;
    offset += 4;
    if (chunkLength > length - offset || length - offset - chunkLength < 4) return 0;
    offset += chunkLength + 4;
    if (MemCompare(type, "IEND", 4) == 0) return 1;
  }
  return 0;
}

void PutPngSignature(uint8_t* block) { MemCopy(block, PNG_SIGNATURE, sizeof PNG_SIGNATURE); }

uint32_t AppendIendIfMissing(uint8_t* block, uint32_t stored) {
  const uint32_t length = stored + 8;
  if (FindIendChunk(block, length)) return length;
  MemCopy(block + length, kIendChunk, sizeof kIendChunk);
  return length + sizeof kIendChunk;
}

uint32_t CompletePngImage(uint8_t* block, uint32_t stored) {
  PutPngSignature(block);
  return AppendIendIfMissing(block, stored);
}

char* FinishEntryName(const char* prefix, const char* gameName) {
  if (!prefix || !gameName) return nullptr;
  const std::string native = platform::GameNameToNative(gameName);
  const uint32_t prefixLength = StrLength(prefix);
  char* name = static_cast<char*>(MemAlloc(size_t{prefixLength} + native.size() + 1));
  if (!name) return nullptr;
  MemCopy(name, prefix, prefixLength);
  MemCopy(name + prefixLength, native.c_str(), native.size() + 1);
  ToPlatformSeparators(name + prefixLength);
  if (HasParentComponent(name)) {
    MemFree(name);
    return nullptr;
  }
  return name;
}

}  // namespace tova
