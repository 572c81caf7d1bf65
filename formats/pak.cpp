#include "formats/pak.h"

#include "platform/platform.h"
#include "runtime/buffered_reader.h"
#include "runtime/memory.h"

namespace tova {

namespace {

const SjisText kV1SeekStart{u8"ストリーム位置初期化エラー(PAKV1インデックス読み込み)"};
const SjisText kV1Header{u8"ヘッダが読み込めない(PAKV1インデックス読み込み)"};
const SjisText kV1RawIndexRead{u8"実インデックス読み込みエラー(PAKV1インデックス読み込み)"};
const SjisText kV1TableUse{u8"インデックス領域(PAKV1インデックス読み込み)"};
const SjisText kV1PutBack{u8"ストリーム位置復元エラー(PAKV1インデックス読み込み)"};
const SjisText kV1BadIndex{u8"指定されたファイル番号は無効です(PAKV1データ展開)"};
const SjisText kV1Seek{u8"データ位置までシークできない(PAKV1データ展開)"};

const SjisText kV2SeekStart{u8"ストリーム位置初期化エラー(PAKV2インデックス読み込み)"};
const SjisText kV2Header{u8"ヘッダが読み込めない(PAKV2インデックス読み込み)"};
const SjisText kV2TableUse{u8"インデックス領域(PAKV2インデックス読み込み)"};
const SjisText kV2NameLength{u8"ファイル名長が読み込めない(PAKV2インデックス読み込み)"};
const SjisText kV2Name{u8"ファイル名が読み込めない(PAKV2インデックス読み込み)"};
const SjisText kV2Offset{u8"オフセットが読み込めない(PAKV2インデックス読み込み)"};
const SjisText kV2Size{u8"ファイルサイズが読み込めない(PAKV2インデックス読み込み)"};
const SjisText kV2PutBack{u8"ストリーム位置復元エラー(PAKV2インデックス読み込み)"};
const SjisText kV2BadIndex{u8"指定されたファイル番号は無効です(PAKV2データ展開)"};
const SjisText kV2Seek{u8"データ位置までシークできない(PAKV2データ展開)"};

constexpr uint32_t kV1HeaderBytes = PAK_V1_HEADER_BYTES;
constexpr uint32_t kV1RecordBytes = PAK_V1_RECORD_BYTES;
constexpr uint32_t kV1NameBytes = PAK_V1_NAME_BYTES;
constexpr uint32_t kV2HeaderBytes = PAK_V2_HEADER_BYTES;
constexpr uint32_t kV2MinRecordBytes = PAK_V2_MIN_RECORD_BYTES;
constexpr uint32_t kV2NameBytes = PAK_V2_NAME_BYTES;

PakEntry* Entries(Decoder* decoder) { return static_cast<PakEntry*>(decoder->table); }

// An entry must lie within the data and start at or after `dataStart`.
bool EntryFits(uint32_t offset, uint32_t size, uint64_t dataStart, uint64_t available) {
  return offset <= available && offset >= dataStart && uint64_t{offset} + size <= available;
}

// Keeps an entry that passed its checks: entries of size 0 are dropped, the
// name is stored up to its first zero byte. 1/0 (memory).
int KeepEntry(Decoder* decoder, IndexCapacity* capacity, uint32_t declared, uint32_t offset,
              uint32_t size, const char* name, uint32_t nameLength, uint32_t nameMost) {
  if (size == 0) return 1;
  uint32_t length = 0;
  while (length < nameLength && name[length]) ++length;
  PakEntry entry{offset, size, 0};
  return AppendIndexName(decoder, capacity, name, length, 1 + uint64_t{declared} * (nameMost + 1),
                         &entry.name) &&
         AppendIndexRecord(decoder, capacity, &entry, sizeof entry,
                           uint64_t{declared} * sizeof(PakEntry));
}

// The index's answer once every record was read: 1 when at least one entry
// of data was kept.
int FinishIndex(Decoder* decoder, const DecoderOps* ops) {
  decoder->count = decoder->tableBytes / static_cast<uint32_t>(sizeof(PakEntry));
  if (decoder->count == 0) return 0;
  decoder->ops = ops;
  return 1;
}

int OpenEntry(Decoder* decoder, uint32_t index, ByteStream** stream, void** block,
              uint32_t* length, ErrorText* errorText, const char* badIndex,
              const char* seekMessage) {
  *stream = nullptr;
  *block = nullptr;
  *length = 0;
  if (!decoder->table || index >= decoder->count) {
    SetError(errorText, badIndex);
    return 0;
  }
  const PakEntry& entry = Entries(decoder)[index];
  const uint64_t position = decoder->startPosition + entry.offset;
  if (!StreamSeek(decoder->stream, static_cast<int64_t>(position), SEEK_FROM_START)) {
    SetError(errorText, seekMessage);
    return 0;
  }
  *stream = decoder->stream;
  *length = entry.size;
  return 1;
}

int OpenEntryV1(Decoder* decoder, uint32_t index, ByteStream** stream, void** block,
                uint32_t* length, ErrorText* errorText) {
  if (!decoder || !stream || !block || !length) return 0;
  return OpenEntry(decoder, index, stream, block, length, errorText, kV1BadIndex, kV1Seek);
}

int OpenEntryV2(Decoder* decoder, uint32_t index, ByteStream** stream, void** block,
                uint32_t* length, ErrorText* errorText) {
  if (!decoder || !stream || !block || !length) return 0;
  return OpenEntry(decoder, index, stream, block, length, errorText, kV2BadIndex, kV2Seek);
}

char* PakEntryName(Decoder* decoder, uint32_t index) {
  if (!decoder || !decoder->table || index >= decoder->count) return nullptr;
  const char* stored = decoder->names + Entries(decoder)[index].name;
  if (stored[0] != '\0') return FinishEntryName("", stored);
  char name[platform::kFormatLimit];
  platform::FormatText(name, "noname%05d", index);
  return FinishEntryName("", name);
}

uint32_t PakEntryCount(Decoder* decoder) { return decoder ? decoder->count : 0; }

const char* PakStoredName(Decoder* decoder, uint32_t index) {
  if (!decoder || !decoder->table || index >= decoder->count) return nullptr;
  return decoder->names + Entries(decoder)[index].name;
}
// Nested data is offered to the probes first; what is left is an entry.
OutputRole PakEntryRole(Decoder*, uint32_t) { return OutputRole::Entry; }

const DecoderOps kPakV1Ops{
    .openEntry = OpenEntryV1,
    .entryName = PakEntryName,
    .entryCount = PakEntryCount,
    .storedName = PakStoredName,
    .entryRole = PakEntryRole,
};

const DecoderOps kPakV2Ops{
    .openEntry = OpenEntryV2,
    .entryName = PakEntryName,
    .entryCount = PakEntryCount,
    .storedName = PakStoredName,
    .entryRole = PakEntryRole,
};

// The middle of the version 1 test; the stream stands at the archive start.
int ReadV1(Decoder* decoder, ErrorText* errorText) {
  if (decoder->available < kV1HeaderBytes) return 0;
  uint8_t header[kV1HeaderBytes];
  if (!ReadExact(decoder->stream, header, sizeof header)) {
    SetError(errorText, kV1Header);
    return 0;
  }
  if (MemCompare(header, "FilePack", 8) != 0) return 0;
  const uint32_t n = LoadLe32(header + 8);
  if (n == 0 || n > PAK_MAX_ENTRIES) return 0;

  // The index is read from the stream whatever the data's limit, so a
  // truncated index is an error. Whether the stream holds that many bytes is
  // known before reading: a huge count in a small file gets the same answer
  // as the short read.
  const uint64_t inStream = decoder->streamSize - decoder->startPosition;
  const uint64_t rawBytes = uint64_t{n} * kV1RecordBytes;
  if (rawBytes > inStream - kV1HeaderBytes) {
    SetError(errorText, kV1RawIndexRead);
    return 0;
  }
  // A record that fails its checks settles the answer, but the rest of the
  // index is still read: a read failure anywhere in it is reported.
  BufferedReader reader;
  StartBufferedReader(&reader, decoder->stream, rawBytes);
  IndexCapacity capacity{};
  int fits = 1;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t record[kV1RecordBytes];
    if (!ReadBufferedExact(&reader, record, sizeof record)) {
      SetError(errorText, kV1RawIndexRead);
      return 0;
    }
    if (!fits) continue;
    const uint32_t size = LoadLe32(record + 32);
    const uint32_t offset = LoadLe32(record + 36);
    if (!EntryFits(offset, size, kV1HeaderBytes, decoder->available)) {
      fits = 0;
      continue;
    }
    char name[kV1NameBytes];
    for (uint32_t k = 0; k < kV1NameBytes; ++k) name[k] = static_cast<char>(~record[k]);
    if (!KeepEntry(decoder, &capacity, n, offset, size, name, kV1NameBytes, kV1NameBytes)) {
      SetMemoryError(errorText, kV1TableUse, capacity.requested);
      return 0;
    }
  }
  return fits && FinishIndex(decoder, &kPakV1Ops);
}

// The middle of the version 2 test; the stream stands at the archive start.
int ReadV2(Decoder* decoder, ErrorText* errorText) {
  const uint64_t available = decoder->available;
  if (available < kV2HeaderBytes) return 0;
  uint8_t header[kV2HeaderBytes];
  if (!ReadExact(decoder->stream, header, sizeof header)) {
    SetError(errorText, kV2Header);
    return 0;
  }
  if (MemCompare(header + 1, "PACK2", 5) != 0) return 0;
  const uint32_t n = LoadLe32(header + 6);
  if (n == 0 || n > PAK_MAX_ENTRIES) return 0;
  // Every record takes at least 9 bytes of the data; a count that cannot fit
  // would fail the bounds checks below anyway, so it is refused before
  // anything is read.
  if (uint64_t{n} * kV2MinRecordBytes > available - kV2HeaderBytes) return 0;

  // Entries must start behind the whole index, whose end is known only after
  // the last record. An entry that starts before the end of its own record,
  // or ends outside the data, already settles the answer: nothing more is
  // kept, but every record is still read as before (its bounds and read
  // failures keep their answers). For the others the smallest offset is
  // compared with the end at last.
  BufferedReader reader;
  StartBufferedReader(&reader, decoder->stream, available - kV2HeaderBytes);
  IndexCapacity capacity{};
  uint64_t pos = kV2HeaderBytes;
  uint64_t firstOffset = available;
  int fits = 1;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t length = 0;
    char name[kV2NameBytes];
    uint8_t value[4];
    if (pos + 1 > available) return 0;
    if (!ReadBufferedExact(&reader, &length, 1)) {
      SetError(errorText, kV2NameLength);
      return 0;
    }
    pos += 1;
    if (pos + length > available) return 0;
    if (!ReadBufferedExact(&reader, name, length)) {
      SetError(errorText, kV2Name);
      return 0;
    }
    pos += length;
    if (pos + 4 > available) return 0;
    if (!ReadBufferedExact(&reader, value, 4)) {
      SetError(errorText, kV2Offset);
      return 0;
    }
    const uint32_t offset = LoadLe32(value);
    pos += 4;
    if (pos + 4 > available) return 0;
    if (!ReadBufferedExact(&reader, value, 4)) {
      SetError(errorText, kV2Size);
      return 0;
    }
    const uint32_t size = LoadLe32(value);
    pos += 4;
    if (!fits) continue;
    if (!EntryFits(offset, size, pos, available)) {
      fits = 0;
      continue;
    }
    if (offset < firstOffset) firstOffset = offset;
    for (uint32_t k = 0; k < length; ++k) name[k] = static_cast<char>(~name[k]);
    if (!KeepEntry(decoder, &capacity, n, offset, size, name, length, kV2NameBytes)) {
      SetMemoryError(errorText, kV2TableUse, capacity.requested);
      return 0;
    }
  }
  // Entries start behind the whole index.
  if (!fits || firstOffset < pos) return 0;
  return FinishIndex(decoder, &kPakV2Ops);
}

int ReadPakIndex(Decoder* decoder, ErrorText* errorText) {
  if (ReadPakIndexV1(decoder, errorText)) return 1;
  if (HasError(errorText)) return 0;
  return ReadPakIndexV2(decoder, errorText);
}

int ExtractPak(Extractor* extractor, PathManager* pathManager, JobContext* jobContext,
               ErrorText* errorText) {
  return RunExtractLoop(extractor, pathManager, jobContext, errorText, kPakMessages, true);
}

const ExtractorOps kPakExtractorOps{
    .extract = ExtractPak,
    .destroy = DestroyExtractor,
};

}  // namespace

int ReadPakIndexV1(Decoder* decoder, ErrorText* errorText) {
  if (!decoder) return 0;
  int passed = BeginFormatTest(decoder, errorText, kV1SeekStart);
  if (passed) passed = ReadV1(decoder, errorText);
  return EndFormatTest(decoder, errorText, passed, kV1PutBack);
}

int ReadPakIndexV2(Decoder* decoder, ErrorText* errorText) {
  if (!decoder) return 0;
  int passed = BeginFormatTest(decoder, errorText, kV2SeekStart);
  if (passed) passed = ReadV2(decoder, errorText);
  return EndFormatTest(decoder, errorText, passed, kV2PutBack);
}

Decoder* CreatePakDecoder(const char* name, ByteStream* stream, uint32_t sizeLimit,
                          ErrorText* errorText, const JobContext* jobContext) {
  return CreateDecoder(name, stream, sizeLimit, errorText, kPakMessages,
                       ReadPakIndex, jobContext);
}

Extractor* CreatePakExtractor(const char* name, ByteStream* stream, uint32_t sizeLimit,
                              ErrorText* errorText, const JobContext* jobContext) {
  return CreateExtractor(name, stream, sizeLimit, errorText, kPakMessages, ReadPakIndex,
                         &kPakExtractorOps, jobContext);
}

}  // namespace tova
