#include "formats/chr.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "job/unique_output_path.h"
#include "media/sniffing.h"
#include "runtime/buffered_reader.h"
#include "runtime/display_path.h"
#include "runtime/memory.h"
#include "runtime/strings.h"

namespace tova {

namespace {

const SjisText kSeekStart{u8"ストリーム位置初期化エラー(CHR対応判定)"};
const SjisText kHeader{u8"ヘッダが読み込めない(CHR対応判定)"};
const SjisText kScratchUse{u8"PNG検査用一時領域(CHR対応判定)"};
const SjisText kImageRead{u8"暫定基本PNGデータの読み込み(CHR対応判定)"};
const SjisText kFrameCount{u8"副フレーム数が読み込めない(CHR対応判定)"};
const SjisText kTableUse{u8"インデックス領域(CHR対応判定)"};
const SjisText kNameLength{u8"フレーム名長が読み込めない(CHR対応判定)"};
const SjisText kFrameName{u8"フレーム名が読み込めない(CHR対応判定)"};
const SjisText kDataLength{u8"フレームデータ長が読み込めない(CHR対応判定)"};
const SjisText kPlacement{u8"フレーム位置情報が読み込めない(CHR対応判定)"};
const SjisText kPutBack{u8"ストリーム位置復元エラー(CHR対応判定)"};
const SjisText kBadIndex{u8"指定されたファイル番号は無効です(CHRデータ展開)"};
const SjisText kTextUse{u8"テキストバッファ(CHRデータ展開)"};
const SjisText kNoFrameName{u8"ファイル名が取得できない(CHRデータ展開)"};
const SjisText kTooLong{u8"文字列が長過ぎる(CHRデータ展開)"};
const SjisText kSeek{u8"データ位置までシークできない(CHRデータ展開)"};
const SjisText kOutputUse{u8"出力データ領域(CHRデータ展開)"};
const SjisText kImageData{u8"PNGデータが読み込めない(CHRデータ展開)"};
const SjisText kOutputStream{u8"出力ストリームの作成エラー(CHRデータ展開)"};
const SjisText kNoname{u8"noname"};

constexpr uint64_t k4GiB = uint64_t{1} << 32;
constexpr uint32_t kTextStep = 4096;
// Name length, data length, placement and at least one image byte.
constexpr uint64_t kMinFrameRecordBytes = 1 + 4 + 8 + 1;

ChrFrame* Frames(Decoder* decoder) { return static_cast<ChrFrame*>(decoder->table); }

uint32_t ChrEntryCount(Decoder* decoder) {
  if (!decoder) return 0;
  return decoder->count > 1 ? decoder->count + 1 : decoder->count;
}

bool IsTextList(Decoder* decoder, uint32_t index) {
  const uint32_t n = ChrEntryCount(decoder);
  return n > 1 && index == n - 1;
}

char* ChrEntryName(Decoder* decoder, uint32_t index) {
  if (!decoder || !decoder->table || index >= ChrEntryCount(decoder)) return nullptr;
  // The sheet's name is exact (the file's or the archive entry's own); only
  // the frame names come from the sheet's data.
  const char* base = decoder->name[0] ? decoder->name : kNoname.c_str();
  const uint32_t baseLength = StrLength(base);
  // Room for the base and ".txt".
  char* name = static_cast<char*>(MemAlloc(uint64_t{baseLength} + 16));
  if (!name) return nullptr;
  MemCopy(name, base, baseLength + 1);
  if (index == 0) return name;
  if (IsTextList(decoder, index)) {
    ReplaceExtension(name, ".txt");
    return name;
  }
  // Dots of the last path component become underscores, so the frame names
  // keep the sheet's name without taking its extension.
  for (char* part = name + (PathFindLastChar(name, kPathSeparator) + 1); *part; ++part) {
    if (*part == '.') *part = '_';
  }
  const char* frameName = decoder->names + Frames(decoder)[index].name;
  char number[16];
  if (!frameName[0]) platform::FormatText(number, "%03d", index);
  char* finished = FinishEntryName(name, frameName[0] ? frameName : number);
  MemFree(name);
  return finished;
}

// Frame j's output name with the underscores that the sheet's group got in
// front of every leaf when the intended names were taken, and one more for
// each earlier frame of the same name (`repeat`), as the group gives them.
char* UnderscoredName(Decoder* decoder, uint32_t j, uint32_t repeat) {
  char* name = ChrEntryName(decoder, j);
  const uint32_t underscores = decoder->groupUnderscores + repeat;
  if (!name || underscores == 0) return name;
  const uint32_t length = StrLength(name);
  char* listed = static_cast<char*>(MemAlloc(size_t{length} + underscores + 1));
  if (listed) {
    const uint32_t leaf = static_cast<uint32_t>(PathFindLastChar(name, kPathSeparator) + 1);
    MemCopy(listed, name, leaf);
    MemFill(listed + leaf, '_', underscores);
    MemCopy(listed + leaf + underscores, name + leaf, size_t{length} - leaf + 1);
  }
  MemFree(name);
  return listed;
}

// A frame's file name too long for one component of the file system is
// shortened there (platform::FitComponent); the listed name follows it.
char* FitListedLeaf(char* name) {
  if (!name) return nullptr;
  const uint32_t leaf = static_cast<uint32_t>(PathFindLastChar(name, kPathSeparator) + 1);
  const std::string file = std::string(name + leaf) + ".png";
  const std::string fitted = platform::FitComponent(file, 0);
  if (fitted == file || fitted.size() < 4 || fitted.compare(fitted.size() - 4, 4, ".png") != 0)
    return name;
  const size_t stem = fitted.size() - 4;
  char* fittedName = static_cast<char*>(MemAlloc(size_t{leaf} + stem + 1));
  if (fittedName) {
    MemCopy(fittedName, name, leaf);
    MemCopy(fittedName + leaf, fitted.data(), stem);
    fittedName[leaf + stem] = '\0';
  }
  MemFree(name);
  return fittedName;
}

// Frame j's name as written: its output name with the underscores that its
// file got in front of the leaf when the intended name was taken, shortened
// as the file's name was.
char* ListedName(Decoder* decoder, uint32_t j, uint32_t repeat) {
  return FitListedLeaf(UnderscoredName(decoder, j, repeat));
}

// A named frame's own name; the sheet's name for everything else.
const char* ChrStoredName(Decoder* decoder, uint32_t index) {
  if (!decoder || !decoder->table || index >= ChrEntryCount(decoder)) return nullptr;
  if (index > 0 && !IsTextList(decoder, index)) {
    const char* frameName = decoder->names + Frames(decoder)[index].name;
    if (frameName[0]) return frameName;
  }
  return decoder->name;
}

// The text list: one line per sub-frame.
int OpenTextList(Decoder* decoder, ByteStream** stream, void** block, uint32_t* length,
                 ErrorText* errorText) {
  uint32_t capacity = kTextStep;
  char* text = static_cast<char*>(MemAlloc(capacity));
  if (!text) {
    SetMemoryError(errorText, kTextUse, capacity);
    return 0;
  }
  uint32_t used = 0;
  char line[platform::kFormatLimit];
  // How often each frame name came before: a repeated name's file has one
  // more underscore each time.
  std::unordered_map<std::string, uint32_t> seen;
  for (uint32_t j = 1; j < decoder->count; ++j) {
    char* plain = ChrEntryName(decoder, j);
    const uint32_t repeat = plain ? seen[plain]++ : 0;
    MemFree(plain);
    char* name = ListedName(decoder, j, repeat);
    if (!name) {
      SetError(errorText, kNoFrameName);
      MemFree(text);
      return 0;
    }
    // The list is code page 932: the name goes in as its display form.
    const std::string shown = DisplayPath(name);
    MemFree(name);
    const ChrFrame& frame = Frames(decoder)[j];
    platform::FormatText(line, ", x:%d, y:%d, width:%d, height:%d\r\n", unsigned{frame.x},
                         unsigned{frame.y}, unsigned{frame.width}, unsigned{frame.height});
    const uint64_t nameLength = shown.size();
    const uint64_t lineLength = StrLength(line);
    const uint64_t needed = nameLength + lineLength;
    if (needed >= k4GiB || used + needed + kTextStep >= k4GiB) {
      SetError(errorText, kTooLong);
      MemFree(text);
      return 0;
    }
    if (capacity - used < needed) {
      const uint32_t grown = static_cast<uint32_t>(used + needed + kTextStep);
      char* larger = static_cast<char*>(MemRealloc(text, grown));
      if (!larger) {
        SetMemoryError(errorText, kTextUse, grown);
        MemFree(text);
        return 0;
      }
      text = larger;
      capacity = grown;
    }
    MemCopy(text + used, shown.data(), nameLength);
    used += static_cast<uint32_t>(nameLength);
    MemCopy(text + used, line, lineLength);
    used += static_cast<uint32_t>(lineLength);
  }
  ByteStream* memory = CreateMemoryStream(text, used, STREAM_READ);
  if (!memory) {
    SetError(errorText, kOutputStream);
    MemFree(text);
    return 0;
  }
  *stream = memory;
  *block = text;
  *length = used;
  return 1;
}

int OpenImage(Decoder* decoder, uint32_t index, ByteStream** stream, void** block,
              uint32_t* length, ErrorText* errorText) {
  const ChrFrame& frame = Frames(decoder)[index];
  const uint64_t position = decoder->startPosition + frame.offset;
  if (!StreamSeek(decoder->stream, static_cast<int64_t>(position), SEEK_FROM_START)) {
    SetError(errorText, kSeek);
    return 0;
  }
  // The test made sure that length + 20 fits in 32 bits.
  const uint32_t blockBytes = frame.length + PNG_COMPLETION_SPARE;
  uint8_t* image = static_cast<uint8_t*>(MemAlloc(blockBytes));
  if (!image) {
    SetMemoryError(errorText, kOutputUse, blockBytes);
    return 0;
  }
  if (!ReadExact(decoder->stream, image + 8, frame.length)) {
    SetError(errorText, kImageData);
    MemFree(image);
    return 0;
  }
  const uint32_t imageLength = CompletePngImage(image, frame.length);
  ByteStream* memory = CreateMemoryStream(image, imageLength, STREAM_READ);
  if (!memory) {
    SetError(errorText, kOutputStream);
    MemFree(image);
    return 0;
  }
  *stream = memory;
  *block = image;
  *length = imageLength;
  return 1;
}

int OpenChrEntry(Decoder* decoder, uint32_t index, ByteStream** stream, void** block,
                 uint32_t* length, ErrorText* errorText) {
  if (!decoder || !stream || !block || !length) return 0;
  *stream = nullptr;
  *block = nullptr;
  *length = 0;
  if (!decoder->table || index >= ChrEntryCount(decoder)) {
    SetError(errorText, kBadIndex);
    return 0;
  }
  if (IsTextList(decoder, index)) return OpenTextList(decoder, stream, block, length, errorText);
  return OpenImage(decoder, index, stream, block, length, errorText);
}

OutputRole ChrEntryRole(Decoder* decoder, uint32_t index) {
  if (index == 0) return OutputRole::ChrSheet;
  return IsTextList(decoder, index) ? OutputRole::ChrList : OutputRole::ChrFrame;
}

const DecoderOps kChrOps{
    .openEntry = OpenChrEntry,
    .entryName = ChrEntryName,
    .entryCount = ChrEntryCount,
    .storedName = ChrStoredName,
    .entryRole = ChrEntryRole,
};

// One scratch block for every image of the test, grown only for a larger
// image.
struct Scratch {
  uint8_t* block;
  uint32_t bytes;
};

// Reads `stored` image bytes into the scratch block and checks the completed
// image. 1 when it is a PNG image; 0 with errorText set on a read or memory
// failure, 0 with it clear when it is not.
int CheckImage(BufferedReader* reader, Scratch* scratch, uint32_t stored, ErrorText* errorText) {
  const uint32_t needed = stored + PNG_COMPLETION_SPARE;
  if (scratch->bytes < needed) {
    uint8_t* grown = static_cast<uint8_t*>(MemRealloc(scratch->block, needed));
    if (!grown) {
      SetMemoryError(errorText, kScratchUse, needed);
      return 0;
    }
    scratch->block = grown;
    scratch->bytes = needed;
  }
  if (!ReadBufferedExact(reader, scratch->block + 8, stored)) {
    SetError(errorText, kImageRead);
    return 0;
  }
  return IsPngBlock(scratch->block, CompletePngImage(scratch->block, stored));
}

// Keeps a frame that passed its checks. 1/0 (memory: errorText set).
int KeepFrame(Decoder* decoder, IndexCapacity* capacity, uint32_t frameCount, ChrFrame frame,
              const char* name, uint32_t nameLength, ErrorText* errorText) {
  const uint64_t frames = uint64_t{frameCount} + 1;
  if (!AppendIndexName(decoder, capacity, name, nameLength, 1 + frames * 256, &frame.name) ||
      !AppendIndexRecord(decoder, capacity, &frame, sizeof frame, frames * sizeof(ChrFrame))) {
    SetMemoryError(errorText, kTableUse, capacity->requested);
    return 0;
  }
  return 1;
}

// The sub-frames from `pos` on; the reader stands there.
int ReadFrames(Decoder* decoder, ErrorText* errorText, BufferedReader* reader, uint64_t pos,
               uint32_t frameCount, Scratch* scratch, IndexCapacity* capacity) {
  const uint64_t available = decoder->available;
  for (uint32_t i = 1; i <= frameCount; ++i) {
    ChrFrame frame{};
    uint8_t nameLength = 0;
    char name[255];
    uint8_t value[8];
    if (pos + 1 > available) return 0;
    if (!ReadBufferedExact(reader, &nameLength, 1)) {
      SetError(errorText, kNameLength);
      return 0;
    }
    pos += 1;
    if (pos + nameLength > available) return 0;
    if (!ReadBufferedExact(reader, name, nameLength)) {
      SetError(errorText, kFrameName);
      return 0;
    }
    pos += nameLength;
    if (pos + 4 > available) return 0;
    if (!ReadBufferedExact(reader, value, 4)) {
      SetError(errorText, kDataLength);
      return 0;
    }
    pos += 4;
    const uint32_t d = LoadLe32(value);
    if (d <= 8 || uint64_t{d} + 12 >= k4GiB || pos >= k4GiB || pos + 8 >= k4GiB) return 0;
    frame.offset = static_cast<uint32_t>(pos + 8);
    frame.length = d - 8;
    pos += d;
    if (pos > available) return 0;
    if (!ReadBufferedExact(reader, value, 8)) {
      SetError(errorText, kPlacement);
      return 0;
    }
    frame.x = LoadLe16(value);
    frame.y = LoadLe16(value + 2);
    frame.width = LoadLe16(value + 4);
    frame.height = LoadLe16(value + 6);
    if (!CheckImage(reader, scratch, frame.length, errorText)) return 0;
    // The name counts up to its first zero byte, as a zero-terminated copy would.
    uint32_t length = 0;
    while (length < nameLength && name[length]) ++length;
    if (!KeepFrame(decoder, capacity, frameCount, frame, name, length, errorText)) return 0;
  }
  return 1;
}

// The middle of the test; the stream stands at the start of the data.
int ReadChr(Decoder* decoder, ErrorText* errorText) {
  const uint64_t available = decoder->available;
  if (available < 8) return 0;
  BufferedReader reader;
  StartBufferedReader(&reader, decoder->stream, available);
  uint8_t header[8];
  if (!ReadBufferedExact(&reader, header, sizeof header)) {
    SetError(errorText, kHeader);
    return 0;
  }
  if (MemCompare(header, "char", 4) != 0) return 0;
  const uint32_t l = LoadLe32(header + 4);
  if (l <= 8 || uint64_t{l - 8} + PNG_COMPLETION_SPARE >= k4GiB || l > available) return 0;

  Scratch scratch{nullptr, 0};
  int passed = CheckImage(&reader, &scratch, l - 8, errorText);
  uint64_t pos = l;
  uint32_t frameCount = 0;
  if (passed && pos + 4 > available) passed = 0;
  if (passed) {
    uint8_t value[4];
    if (!ReadBufferedExact(&reader, value, 4)) {
      SetError(errorText, kFrameCount);
      passed = 0;
    } else {
      frameCount = LoadLe32(value);
      pos += 4;
    }
  }
  if (passed && frameCount > CHR_MAX_FRAMES) passed = 0;
  // Every sub-frame record takes at least 14 bytes of the data; a count that
  // cannot fit would fail the bounds checks anyway, so it is refused before
  // the frames are read.
  if (passed && uint64_t{frameCount} * kMinFrameRecordBytes > available - pos) passed = 0;
  IndexCapacity capacity{};
  if (passed) {
    const ChrFrame base{8, l - 8, 0, 0, 0, 0, 0};
    passed = KeepFrame(decoder, &capacity, frameCount, base, nullptr, 0, errorText) &&
             ReadFrames(decoder, errorText, &reader, pos, frameCount, &scratch, &capacity);
  }
  MemFree(scratch.block);
  if (!passed) return 0;
  decoder->count = frameCount + 1;
  decoder->ops = &kChrOps;
  return 1;
}

// The list names its frames by the group's count. When its own name was
// taken, the group moved on without it (see MarkOutputNamesGroup): it is
// made again for the count the group has now.
void RemakeList(Decoder* decoder, PathManager* pathManager, JobContext* jobContext,
                ErrorText* errorText) {
  const uint32_t list = ChrEntryCount(decoder) - 1;
  for (uint32_t attempt = 0; attempt < 10 && decoder->count > 1 && TakeGroupRemakes(pathManager);
       ++attempt) {
    decoder->groupUnderscores = GroupUnderscores(pathManager);
    char* name = ChrEntryName(decoder, list);
    ClearError(errorText);
    if (name && PushChildErrorName(errorText, name)) {
      ByteStream* stream = nullptr;
      void* block = nullptr;
      uint32_t length = 0;
      if (DecoderOpenEntry(decoder, list, &stream, &block, &length, errorText) &&
          !WriteEntryFile(pathManager, name, OutputRole::ChrList, stream, length, jobContext,
                          errorText)) {
        SetError(errorText, kChrMessages.output);
      }
      if (HasError(errorText)) LogMessage(jobContext, ErrorMessage(errorText), TopErrorName(errorText));
      if (block) StreamDestroy(stream);
      MemFree(block);
      PopErrorName(errorText);
    }
    MemFree(name);
    ClearError(errorText);
  }
}

// Skipping identical outputs: the group is already there when every output
// of it is under the names it was meant to have, the list compared as it
// reads under those names, which is how a run into a base without them
// wrote it.
void SettleGroup(Decoder* decoder, PathManager* pathManager, ErrorText* errorText) {
  uint32_t candidate = 0, intendedUnderscores = 0;
  if (!IntendedGroupCandidate(pathManager, &candidate, &intendedUnderscores)) return;
  OutputNote note{};
  const bool list = decoder->count > 1 &&
                    GroupOutput(pathManager, GroupOutputCount(pathManager) - 1, &note) &&
                    std::strcmp(note.kind, "chr-list") == 0;
  if (!list) {
    SettleIdenticalGroup(pathManager, candidate, nullptr, 0);
    return;
  }
  const uint32_t underscores = decoder->groupUnderscores;
  decoder->groupUnderscores = intendedUnderscores;
  ByteStream* stream = nullptr;
  void* block = nullptr;
  uint32_t length = 0;
  const uint32_t index = ChrEntryCount(decoder) - 1;
  if (DecoderOpenEntry(decoder, index, &stream, &block, &length, errorText) && block) {
    SettleIdenticalGroup(pathManager, candidate, static_cast<const uint8_t*>(block), length);
  }
  if (block) StreamDestroy(stream);
  MemFree(block);
  decoder->groupUnderscores = underscores;
  ClearError(errorText);
}

// The base image, the frames and the list are claimed as one group (one
// directory variant, one underscore count), so that the list's lines name
// exactly the files beside it; they are reported once their names are final.
int ExtractChr(Extractor* extractor, PathManager* pathManager, JobContext* jobContext,
               ErrorText* errorText) {
  BeginOutputGroup(pathManager);
  const int result =
      RunExtractLoop(extractor, pathManager, jobContext, errorText, kChrMessages, false);
  RemakeList(extractor->decoder, pathManager, jobContext, errorText);
  SettleGroup(extractor->decoder, pathManager, errorText);
  ReportGroupOutputs(pathManager, jobContext);
  EndOutputGroup(pathManager);
  return result;
}

const ExtractorOps kChrExtractorOps{
    .extract = ExtractChr,
    .destroy = DestroyExtractor,
};

}  // namespace

int TestChr(Decoder* decoder, ErrorText* errorText) {
  if (!decoder) return 0;
  // Checked before the seek; the frame still seeks back.
  int passed = decoder->available < k4GiB;
  if (passed) passed = BeginFormatTest(decoder, errorText, kSeekStart);
  else ResetDecoderIndex(decoder);
  if (passed) passed = ReadChr(decoder, errorText);
  return EndFormatTest(decoder, errorText, passed, kPutBack);
}

Decoder* CreateChrDecoder(const char* name, ByteStream* stream, uint32_t sizeLimit,
                          ErrorText* errorText, const JobContext* jobContext) {
  return CreateDecoder(name, stream, sizeLimit, errorText, kChrMessages,
                       TestChr, jobContext);
}

Extractor* CreateChrExtractor(const char* name, ByteStream* stream, uint32_t sizeLimit,
                              ErrorText* errorText, const JobContext* jobContext) {
  return CreateExtractor(name, stream, sizeLimit, errorText, kChrMessages, TestChr,
                         &kChrExtractorOps, jobContext);
}

}  // namespace tova
