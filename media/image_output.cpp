#include "media/image_output.h"

#include <string>

#include "job/conversion_pool.h"
#include "job/unique_output_path.h"

#include "media/bitmap_reader.h"
#include "media/bitmap_pixels.h"
#include "media/bitmap_writer.h"
#include "media/file_output.h"
#include "media/png_encoder.h"
#include "media/sniffing.h"
#include "platform/platform.h"
#include "runtime/display_path.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"
#include "runtime/strings.h"

namespace tova {
namespace {

// In a listing that asks for names only, images are never converted: only
// whether they would convert is worked out.
bool DecodeOnly(const PathManager* pathManager, const JobContext* jobContext) {
  return pathManager->listing && jobContext && jobContext->listNamesOnly;
}

const SjisText kUnknownFormat{u8"不明なフォーマット指定(画像出力): "};
const SjisText kPathError{u8"出力パスの確定エラー(画像出力)"};
const SjisText kOpenError{u8"出力ファイルストリームのオープンエラー(画像出力): "};
const SjisText kWriteError{u8"ストリームへの出力エラー(画像出力): "};
const SjisText kKeptAsStored{u8"ビットマップとして変換できないため、そのまま出力しました(画像出力): "};

// The short reasons of the kept-as-stored line.
const SjisText kBitsSuffix{u8"ビット"};
const SjisText kTruncated{u8"画素データ不足"};
const SjisText kEmbeddedJpeg{u8"JPEG埋め込み"};
const SjisText kEmbeddedPng{u8"PNG埋め込み"};
const SjisText kTopDownRunLength{u8"トップダウンのRLE"};
const SjisText kOs2Huffman{u8"OS/2 Huffman圧縮"};
const SjisText kOs2Rle24{u8"OS/2 RLE24"};
const SjisText kNoRunLengthSize{u8"RLEデータ長なし"};
const SjisText kNoPixels{u8"画素なし"};
const SjisText kOverSize{u8"サイズ超過"};
const SjisText kUnsupported{u8"未対応の形式"};

std::string RefusalReason(BitmapRefusal refusal, uint32_t bitCount) {
  switch (refusal) {
    case BitmapRefusal::BitCount: return std::to_string(bitCount) + kBitsSuffix.c_str();
    case BitmapRefusal::Truncated: return kTruncated.c_str();
    case BitmapRefusal::EmbeddedJpeg: return kEmbeddedJpeg.c_str();
    case BitmapRefusal::EmbeddedPng: return kEmbeddedPng.c_str();
    case BitmapRefusal::TopDownRunLength: return kTopDownRunLength.c_str();
    case BitmapRefusal::Os2Huffman: return kOs2Huffman.c_str();
    case BitmapRefusal::Os2Rle24: return kOs2Rle24.c_str();
    case BitmapRefusal::NoRunLengthSize: return kNoRunLengthSize.c_str();
    case BitmapRefusal::NoPixels: return kNoPixels.c_str();
    case BitmapRefusal::OverSize: return kOverSize.c_str();
    case BitmapRefusal::None:
    case BitmapRefusal::Unsupported: break;
  }
  return kUnsupported.c_str();
}

// The output file's stream as the writers see it: every call passes through,
// and a write or flush that falls short is remembered, so that a bitmap that
// cannot be converted is told apart from a file that cannot be written.
struct WatchedOutput {
  ByteStream base;
  ByteStream* inner;
  int writeFailed;
};

WatchedOutput* Watched(ByteStream* stream) { return reinterpret_cast<WatchedOutput*>(stream); }

const ByteStreamOps kWatchedOutputOps{
    .open = [](ByteStream*, const char*, uint32_t, uint32_t) { return 0; },
    .close = [](ByteStream*) {},
    .read = [](ByteStream*, void*, uint32_t) { return uint32_t{0}; },
    .write =
        [](ByteStream* s, const void* buffer, uint32_t count) {
          const uint32_t written = StreamWrite(Watched(s)->inner, buffer, count);
          if (written != count) Watched(s)->writeFailed = 1;
          return written;
        },
    .tell = [](ByteStream* s, uint64_t* position) { return StreamTell(Watched(s)->inner, position); },
    .seek = [](ByteStream* s, int64_t offset, uint32_t origin) {
      return StreamSeek(Watched(s)->inner, offset, origin);
    },
    .size = [](ByteStream* s, uint64_t* size) { return StreamSize(Watched(s)->inner, size); },
    .flush =
        [](ByteStream* s) {
          const int flushed = StreamFlush(Watched(s)->inner);
          if (!flushed) Watched(s)->writeFailed = 1;
          return flushed;
        },
    .name = [](ByteStream* s) { return StreamName(Watched(s)->inner); },
    .destroy = [](ByteStream*) {},
};
// "bitmap WxH BPP" from the bitmap's headers (the stream is put back).
std::string BitmapKind(ByteStream* input, uint32_t limit) {
  uint64_t position = 0;
  uint8_t headers[BITMAP_HEADERS_SIZE];
  std::string kind = "bitmap";
  if (StreamTell(input, &position) && limit >= BITMAP_HEADERS_SIZE &&
      StreamRead(input, headers, BITMAP_HEADERS_SIZE) == BITMAP_HEADERS_SIZE) {
    const BitmapInfo info = ReadBitmapInfo(headers + BITMAP_FILE_HEADER_SIZE);
    kind += " " + std::to_string(info.width) + "x" + std::to_string(info.rows) + " " +
            std::to_string(info.bitCount);
  }
  StreamSeek(input, static_cast<int64_t>(position), SEEK_FROM_START);
  return kind;
}

}  // namespace

uint64_t ImageConversionMemory(ByteStream* input, uint32_t limit, int format) {
  uint64_t position = 0;
  uint8_t headers[BITMAP_HEADERS_SIZE];
  // The input as loaded, and once more when its header is rebuilt in the
  // plain form; a bitmap whose headers cannot be read needs no more.
  uint64_t memory = uint64_t{limit} * 2;
  if (StreamTell(input, &position) && limit >= BITMAP_HEADERS_SIZE &&
      StreamRead(input, headers, BITMAP_HEADERS_SIZE) == BITMAP_HEADERS_SIZE) {
    const BitmapInfo info = ReadBitmapInfo(headers + BITMAP_FILE_HEADER_SIZE);
    // The rows made from the data: 32-bit words from 16 bits on, expanded
    // run-length or palette rows below; then the encoder's row pointers, a
    // few rows of its own and the compressor's state.
    const uint64_t rows = info.bitCount >= 16 ? uint64_t{info.width} * 4 * info.rows
                                              : BitmapStride(info.bitCount, info.width) * info.rows;
    memory += BITMAP_HEADERS_SIZE + 1024 + rows + uint64_t{info.rows} * sizeof(void*) +
              6 * (uint64_t{info.width} * 4 + 1) + (uint64_t{1} << 20);
    // A large PNG is made in row bands: their filtered rows and their
    // deflated data, each at most about the rows' size.
    if (format == IMAGE_FORMAT_PNG) memory += 2 * (rows + info.rows) + (uint64_t{1} << 20);
    // 16-bit rows with an alpha mask (the field after the red, green and
    // blue masks) are loaded widened to 32-bit words.
    uint8_t alphaMask[4];
    if (info.bitCount == 16 && info.compression == BI_BITFIELDS &&
        info.size >= BITMAP_V3_HEADER_SIZE && limit >= BITMAP_FILE_HEADER_SIZE + BITMAP_V3_HEADER_SIZE &&
        StreamSeek(input, static_cast<int64_t>(position + BITMAP_FILE_HEADER_SIZE + 52), SEEK_FROM_START) &&
        StreamRead(input, alphaMask, 4) == 4 && LoadLe32(alphaMask) != 0)
      memory += rows;
  }
  StreamSeek(input, static_cast<int64_t>(position), SEEK_FROM_START);
  return memory;
}

namespace {

// Words a failed write as the entry's message.
void SetWriteFailure(ErrorText* errorText, OutputFailure failure, const OutputFile* output) {
  if (failure == OutputFailure::NoName) SetError(errorText, kPathError);
  else SetErrorWithPath(errorText, kWriteError, OutputFilePath(output));
}

// Words an image that could not be converted, after its bytes were copied
// (`copied`: 1 written, 0 failed, -1 not tried): the message names the copy
// (a failed copy's own message comes first), or, when no copy was tried,
// the image's intended path. A copy that a stop dropped says nothing.
void ReportUnconvertible(ErrorText* errorText, int copied, const std::string& copiedTo,
                         const OutputFile* output) {
  if (copied == 1 && copiedTo.empty()) return;
  SetErrorWithPath(errorText, kWriteError, copiedTo.empty() ? OutputFilePath(output) : copiedTo.c_str());
}

// One image converted on the pool. The driver reads the entry's bytes and
// chooses the output's directory; a worker makes its temporary and converts
// it exactly as the in-line write would, and the pool seals it with the others of its run; retiring it does the rest of the in-line write and the
// extract loop's end of the entry, with the same calls in the same order.
struct ImageConversion {
  PoolTask task;
  PathManager* pathManager;
  JobContext* jobContext;
  OutputFile* output;  // prepared by the driver, its temporary made by the worker
  uint8_t* bytes;      // the entry's bytes; kept only for a copy of an unconvertible one
  uint32_t length;
  uint32_t limit;      // as the caller gave it, for the report
  int format;
  bool decodeOnly;     // a listing of names: only whether it would convert
  int level;
  int result;          // the worker's: converted; then: sealed and claimed
  int unconvertible;   // the worker's: failed with every byte written
  bool openFailed;     // the worker's: the temporary could not be made
  OutputFailure failure;
  char* intended;      // the intended path, shown first as in line
  char* name;          // the entry's output name
  char* kind;          // its kind for the output report
  char* errorName;     // its error file name, for the log line
};

void ConvertImage(PoolTask* task) {
  ImageConversion* c = reinterpret_cast<ImageConversion*>(task);
  if (!OpenOutputTemporary(c->output)) {
    // Worded at its retire as the driver's open would have been.
    c->openFailed = true;
    c->task.seal = nullptr;
    MemFree(c->bytes);
    c->bytes = nullptr;
    task->memory = 0;
    return;
  }
  ByteStream* input = CreateMemoryStream(c->bytes, c->length, STREAM_READ);
  WatchedOutput stream{{&kWatchedOutputOps}, OutputFileStream(c->output), 0};
  if (input) {
    c->result = c->decodeOnly ? BitmapWouldConvert(input, c->length)
                : c->format == IMAGE_FORMAT_BMP
                    ? WriteBitmapFromStream(&stream.base, input, c->length)
                    : EncodePngFromStream(&stream.base, input, c->length, c->level,
                                          c->pathManager->pool);
  }
  StreamDestroy(input);
  c->unconvertible = !c->result && !stream.writeFailed;
  // Sealed by the pool, with the other outputs finished by then.
  c->task.seal = c->result ? c->output : nullptr;
  // Only the bytes of an unconvertible bitmap stay, for their copy.
  if (!c->unconvertible) {
    MemFree(c->bytes);
    c->bytes = nullptr;
    task->memory = 0;
  } else if (task->memory > c->length) {
    task->memory = c->length;
  }
}

void FreeConversion(ImageConversion* c) {
  DestroyOutputFile(c->output);
  MemFree(c->bytes);
  MemFree(c->name);
  MemFree(c->intended);
  MemFree(c->kind);
  MemFree(c->errorName);
  FreeRecord(c);
}

void DropImage(PoolTask* task) { FreeConversion(reinterpret_cast<ImageConversion*>(task)); }

int ClaimImage(PoolTask* task) {
  ImageConversion* c = reinterpret_cast<ImageConversion*>(task);
  c->failure = OutputFailure::Failed;
  c->result = c->result && c->task.sealed && ClaimOutputName(c->output, &c->failure);
  return !c->unconvertible;  // its copy is claimed in line, before later ones
}

void RetireImage(PoolTask* task) {
  ImageConversion* c = reinterpret_cast<ImageConversion*>(task);
  JobContext* const jobContext = c->jobContext;
  // The entry's own error text, under its error file name.
  ErrorText* errorText = CreateErrorText(0);
  if (errorText && !PushErrorName(errorText, c->errorName)) {
    DestroyErrorText(errorText);
    errorText = nullptr;
  }
  ShowDestination(jobContext, c->intended);
  OutputFailure failure = c->failure;
  int result = c->result;
  if (result && !FlushOutputDirectory(c->output)) result = 0;
  if (result) {
    if (OutputFileRenamed(c->output)) ShowDestination(jobContext, OutputFilePath(c->output));
    AddOutputs(jobContext, OutputFileAlreadyThere(c->output) ? 0 : 1);
    ReportOutput(jobContext, errorText, c->output, c->kind, false, c->limit);
  } else if (c->openFailed) {
    SetErrorWithPath(errorText, kOpenError, c->intended);
  } else if (!c->unconvertible) {
    SetWriteFailure(errorText, failure, c->output);
  }
  if (c->unconvertible) {
    ByteStream* input = CreateMemoryStream(c->bytes, c->length, STREAM_READ);
    std::string copiedTo;
    int copied = -1;
    if (input) {
      copied = CopyDataFile(c->pathManager, c->name, input, c->length, nullptr, "data", jobContext,
                            errorText, &copiedTo);
    }
    StreamDestroy(input);
    ReportUnconvertible(errorText, copied, copiedTo, c->output);
  }
  DestroyOutputFile(c->output);
  c->output = nullptr;
  AddItemsDone(jobContext, 1);
  if (!errorText) {
    if (!result) LogMessage(jobContext, kWriteError, c->errorName);
  } else if (HasError(errorText)) {
    LogMessage(jobContext, ErrorMessage(errorText), TopErrorName(errorText));
  }
  DestroyErrorText(errorText);
  FreeConversion(c);
}

// The pool's form of the write: 1 when the image was handed over (its entry
// then ends when it is retired), 0 with the message in errorText when it
// failed here, -1 when it is to be written in line after all.
int SubmitImage(ConversionPool* pool, PathManager* pathManager, const char* name,
                ByteStream* input, uint32_t limit, const StreamStretch& stretch,
                const std::string& kind, int format, JobContext* jobContext,
                ErrorText* errorText) {
  ImageConversion* c = AllocRecord<ImageConversion>();
  if (!c) return -1;
  c->pathManager = pathManager;
  c->jobContext = jobContext;
  c->format = format;
  c->decodeOnly = DecodeOnly(pathManager, jobContext);
  c->length = stretch.length;
  c->limit = limit;
  c->task.work = ConvertImage;
  c->task.claim = ClaimImage;
  c->task.retire = RetireImage;
  c->task.drop = DropImage;
  c->name = StrDuplicate(name);
  c->kind = StrDuplicate(kind.c_str());
  c->errorName = StrDuplicate(TopErrorName(errorText));
  if (!c->name || !c->kind || !c->errorName) {
    FreeConversion(c);
    return -1;
  }

  // The slot first: the entry is read only when a worker is free for it
  // and the run's budget has room for its conversion.
  ReserveConversionSlot(pool, ImageConversionMemory(input, stretch.length, format), stretch.length);
  if (DropEntryAfterStop(pool)) {
    CancelConversionSlot(pool);
    FreeConversion(c);
    return 1;  // dropped, as the pool's tasks are
  }
  OutputFailure failure = OutputFailure::None;
  if (!(c->output = CreateOutputFile(pathManager, name,
                                     format == IMAGE_FORMAT_PNG ? ".png" : ".bmp"))) {
    CancelConversionSlot(pool);
    SetError(errorText, kPathError);
    FreeConversion(c);
    return 0;
  }
  if (!OutputDirectoryExists(c->output)) FinishConversionsMeeting(pool, c->output);
  if (!PrepareOutputFile(c->output, &failure)) {
    if (failure == OutputFailure::NoName) SetError(errorText, kPathError);
    else SetErrorWithPath(errorText, kOpenError, OutputFilePath(c->output));
    CancelConversionSlot(pool);
    // This entry's failure: shown after the earlier entries.
    FinishConversions(pool);
    ShowDestination(jobContext, OutputFilePath(c->output));
    FreeConversion(c);
    return 0;
  }
  c->bytes = static_cast<uint8_t*>(MemAlloc(c->length ? c->length : 1));
  const int read = c->bytes &&
                   StreamSeek(input, static_cast<int64_t>(stretch.position), SEEK_FROM_START) &&
                   StreamRead(input, c->bytes, c->length) == c->length &&
                   StreamSeek(input, static_cast<int64_t>(stretch.position), SEEK_FROM_START);
  if (!read) {
    CancelConversionSlot(pool);
    FreeConversion(c);  // nothing is claimed: the write in line starts afresh
    return -1;
  }
  c->intended = StrDuplicate(OutputFilePath(c->output));
  if (!c->intended) {
    CancelConversionSlot(pool);
    FreeConversion(c);
    return -1;
  }
  if (format == IMAGE_FORMAT_PNG) c->level = QueryCompressionLevel(jobContext);
  c->task.output = c->output;
  SubmitConversion(pool, &c->task);
  return 1;
}

}  // namespace

int WriteImageFile(PathManager* pathManager, const char* name, ByteStream* input,
                   uint32_t limit, JobContext* jobContext, ErrorText* errorText) {
  if (!pathManager || !name || !input) return 0;
  StreamStretch stretch;
  const int measured = MeasureStretch(input, limit, &stretch) && !stretch.behindEnd;
  const std::string kind = BitmapKind(input, limit);
  int format = QueryImageFormat(jobContext);
  if (format == IMAGE_FORMAT_PNG_IF_ALPHA)
    format = StreamBitmapHasAlpha(input, limit) ? IMAGE_FORMAT_PNG : IMAGE_FORMAT_BMP;

  // The frames of a group are claimed as they come (their variant is the
  // first one's), so only ungrouped images go to the pool.
  ConversionPool* pool = nullptr;
  if (measured && !pathManager->names.grouped && !RetiringConversion(pathManager->pool) &&
      (format == IMAGE_FORMAT_BMP || format == IMAGE_FORMAT_PNG) &&
      (pool = UsePathManagerPool(pathManager, jobContext))) {
    const int handed =
        SubmitImage(pool, pathManager, name, input, limit, stretch, kind, format, jobContext,
                    errorText);
    if (handed >= 0) return handed;
  }
  FinishConversions(pathManager->pool);
  if (DropEntryAfterStop(pathManager->pool)) return 1;  // dropped, as the pool's tasks are

  int result = 0;
  int unconvertible = 0;
  OutputFile* output = nullptr;
  OutputFailure failure = OutputFailure::None;
  if (format != IMAGE_FORMAT_BMP && format != IMAGE_FORMAT_PNG) {
    char value[16];
    platform::FormatText(value, "%08X", static_cast<unsigned>(format));
    SetErrorPair(errorText, kUnknownFormat, value);
  } else if (!(output = CreateOutputFile(pathManager, name,
                                         format == IMAGE_FORMAT_PNG ? ".png" : ".bmp"))) {
    SetError(errorText, kPathError);
  } else {
    ShowDestination(jobContext, OutputFilePath(output));
    if (!OpenOutputFile(output, &failure)) {
      if (failure == OutputFailure::NoName) SetError(errorText, kPathError);
      else SetErrorWithPath(errorText, kOpenError, OutputFilePath(output));
    } else {
      WatchedOutput stream{{&kWatchedOutputOps}, OutputFileStream(output), 0};
      // A listing of names needs to know only whether the bitmap converts,
      // which only run-length data can fail to do.
      result = DecodeOnly(pathManager, jobContext) ? BitmapWouldConvert(input, limit)
               : format == IMAGE_FORMAT_BMP
                   ? WriteBitmapFromStream(&stream.base, input, limit)
                   : EncodePngFromStream(&stream.base, input, limit,
                                         QueryCompressionLevel(jobContext), pathManager->pool);
      // Failed with every byte written: the bitmap could not be decoded or
      // encoded (or memory ran out on the way).
      unconvertible = !result && !stream.writeFailed;
      // A flush, close or claim that fails is a failed write as well.
      if (result && !FinishOutputFile(output, &failure)) result = 0;
      if (result) {
        if (OutputFileRenamed(output)) ShowDestination(jobContext, OutputFilePath(output));
        AddOutputs(jobContext, OutputFileAlreadyThere(output) ? 0 : 1);
        ReportOutput(jobContext, errorText, output, kind.c_str(), false, limit);
      } else if (failure == OutputFailure::NoName) {
        SetError(errorText, kPathError);
      } else if (!unconvertible) {
        SetErrorWithPath(errorText, kWriteError, OutputFilePath(output));
      }
    }
  }
  // Nothing of the game's data is lost: a bitmap that cannot be converted
  // has its bytes written out as they are, under its own name, and is
  // logged with the name of that copy.
  if (unconvertible) {
    std::string copiedTo;
    int copied = -1;
    if (measured && StreamSeek(input, static_cast<int64_t>(stretch.position), SEEK_FROM_START)) {
      copied = CopyDataFile(pathManager, name, input, stretch.length, nullptr, "data", jobContext,
                            errorText, &copiedTo);
      result = copied && StreamSeek(input, static_cast<int64_t>(stretch.position), SEEK_FROM_START);
    }
    ReportUnconvertible(errorText, copied, copiedTo, output);
  }
  DestroyOutputFile(output);
  return result;
}

int WriteUnconvertedBitmap(PathManager* pathManager, const char* name, ByteStream* input,
                           uint32_t limit, BitmapRefusal refusal, uint32_t bitCount,
                           JobContext* jobContext, ErrorText* errorText) {
  if (!pathManager || !name || !input) return 0;
  StreamStretch stretch;
  if (!MeasureStretch(input, limit, &stretch) || stretch.behindEnd) return 0;
  std::string path;
  const int result = CopyDataFile(pathManager, name, input, stretch.length, nullptr, "data",
                                  jobContext, errorText, &path);
  // No path: the copy was dropped by a stop, and nothing is said.
  if (result && !path.empty()) {
    SetErrorPair(errorText, kKeptAsStored,
                 (RefusalReason(refusal, bitCount) + ": " + DisplayPath(path.c_str())).c_str());
  }
  return result;
}

}  // namespace tova
