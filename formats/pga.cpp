#include "formats/pga.h"

#include "formats/pga_key.h"
#include "runtime/memory.h"

namespace tova {

namespace {

const SjisText kSeekStart{u8"ストリーム位置初期化エラー(PGA対応判定)"};
const SjisText kHeader{u8"ヘッダが読み込めない(PGA対応判定)"};
const SjisText kCacheUse{u8"キャッシュ領域(PGA対応判定)"};
const SjisText kImageRead{u8"暫定画像データの読み込み(PGA対応判定)"};
const SjisText kPutBack{u8"ストリーム位置復元エラー(PGA対応判定)"};
const SjisText kBadIndex{u8"指定されたファイル番号は無効です(PGAデータ展開)"};
const SjisText kOutputUse{u8"出力データ領域(PGAデータ展開)"};
const SjisText kOutputStream{u8"出力ストリームの作成エラー(PGAデータ展開)"};
const SjisText kNoname{u8"noname"};

constexpr uint64_t k4GiB = uint64_t{1} << 32;

int OpenPgaEntry(Decoder* decoder, uint32_t index, ByteStream** stream, void** block,
                 uint32_t* length, ErrorText* errorText) {
  if (!decoder || !stream || !block || !length) return 0;
  *stream = nullptr;
  *block = nullptr;
  *length = 0;
  if (!decoder->table || index >= decoder->count) {
    SetError(errorText, kBadIndex);
    return 0;
  }
  void* copy = MemAlloc(decoder->tableBytes);
  if (!copy) {
    SetMemoryError(errorText, kOutputUse, decoder->tableBytes);
    return 0;
  }
  MemCopy(copy, decoder->table, decoder->tableBytes);
  ByteStream* memory = CreateMemoryStream(copy, decoder->tableBytes, STREAM_READ);
  if (!memory) {
    SetError(errorText, kOutputStream);
    MemFree(copy);
    return 0;
  }
  *stream = memory;
  *block = copy;
  *length = decoder->tableBytes;
  return 1;
}

char* PgaEntryName(Decoder* decoder, uint32_t index) {
  if (!decoder || !decoder->table || index >= decoder->count) return nullptr;
  // The name is the file's or the archive entry's own, already exact.
  return StrDuplicate(decoder->name[0] ? decoder->name : kNoname.c_str());
}

uint32_t PgaEntryCount(Decoder* decoder) { return decoder ? decoder->count : 0; }

const char* PgaStoredName(Decoder* decoder, uint32_t) { return decoder ? decoder->name : nullptr; }
OutputRole PgaEntryRole(Decoder*, uint32_t) { return OutputRole::PgaImage; }

const DecoderOps kPgaOps{
    .openEntry = OpenPgaEntry,
    .entryName = PgaEntryName,
    .entryCount = PgaEntryCount,
    .storedName = PgaStoredName,
    .entryRole = PgaEntryRole,
};

// The middle of the test; the stream stands at the start of the data.
int ReadPga(Decoder* decoder, ErrorText* errorText) {
  if (decoder->available < 3) return 0;
  uint8_t magic[3];
  if (!ReadExact(decoder->stream, magic, sizeof magic)) {
    SetError(errorText, kHeader);
    return 0;
  }
  if (MemCompare(magic, "PGA", 3) != 0) return 0;
  // available < 2^32 here, so n + 20 is computed without wrapping in 64 bits.
  const uint64_t n = decoder->available - 3;
  if (n + PNG_COMPLETION_SPARE >= k4GiB) return 0;
  const uint32_t stored = static_cast<uint32_t>(n);
  const uint32_t blockBytes = stored + PNG_COMPLETION_SPARE;
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(blockBytes));
  if (!block) {
    SetMemoryError(errorText, kCacheUse, blockBytes);
    return 0;
  }
  if (!ReadExact(decoder->stream, block + 8, stored)) {
    SetError(errorText, kImageRead);
    MemFree(block);
    return 0;
  }
  const uint32_t length = RestorePgaImage(block, stored, JobPgaKeySetting(decoder->job));
  if (!length) {
    MemFree(block);
    return 0;
  }
  decoder->table = block;
  decoder->tableBytes = length;
  decoder->count = 1;
  decoder->ops = &kPgaOps;
  return 1;
}

int ExtractPga(Extractor* extractor, PathManager* pathManager, JobContext* jobContext,
               ErrorText* errorText) {
  return RunExtractLoop(extractor, pathManager, jobContext, errorText, kPgaMessages, false);
}

const ExtractorOps kPgaExtractorOps{
    .extract = ExtractPga,
    .destroy = DestroyExtractor,
};

}  // namespace

int TestPga(Decoder* decoder, ErrorText* errorText) {
  if (!decoder) return 0;
  // Checked before the seek; the frame still seeks back.
  int passed = decoder->available < k4GiB;
  if (passed) passed = BeginFormatTest(decoder, errorText, kSeekStart);
  else ResetDecoderIndex(decoder);
  if (passed) passed = ReadPga(decoder, errorText);
  return EndFormatTest(decoder, errorText, passed, kPutBack);
}

Decoder* CreatePgaDecoder(const char* name, ByteStream* stream, uint32_t sizeLimit,
                          ErrorText* errorText, const JobContext* jobContext) {
  return CreateDecoder(name, stream, sizeLimit, errorText, kPgaMessages,
                       TestPga, jobContext);
}

Extractor* CreatePgaExtractor(const char* name, ByteStream* stream, uint32_t sizeLimit,
                              ErrorText* errorText, const JobContext* jobContext) {
  return CreateExtractor(name, stream, sizeLimit, errorText, kPgaMessages, TestPga,
                         &kPgaExtractorOps, jobContext);
}

}  // namespace tova
