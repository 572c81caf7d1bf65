#include "media/image_output.h"

#include "job/unique_output_path.h"
#include <string>

#include "media/bitmap_reader.h"
#include "media/bitmap_writer.h"
#include "media/file_output.h"
#include "media/png_encoder.h"
#include "media/sniffing.h"
#include "platform/platform.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"

namespace tova {
namespace {

const SjisText kUnknownFormat{u8"不明なフォーマット指定(画像出力): "};
const SjisText kPathError{u8"出力パスの確定エラー(画像出力)"};
const SjisText kOpenError{u8"出力ファイルストリームのオープンエラー(画像出力): "};
const SjisText kWriteError{u8"ストリームへの出力エラー(画像出力): "};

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

int WriteImageFile(PathManager* pathManager, const char* name, ByteStream* input,
                   uint32_t limit, JobContext* jobContext, ErrorText* errorText) {
  if (!pathManager || !name || !input) return 0;
  StreamStretch stretch;
  const int measured = MeasureStretch(input, limit, &stretch) && !stretch.behindEnd;
  const std::string kind = BitmapKind(input, limit);
  int format = QueryImageFormat(jobContext);
  if (format == IMAGE_FORMAT_PNG_IF_ALPHA)
    format = StreamBitmapHasAlpha(input, limit) ? IMAGE_FORMAT_PNG : IMAGE_FORMAT_BMP;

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
      else SetErrorPair(errorText, kOpenError, OutputFilePath(output));
    } else {
      WatchedOutput stream{{&kWatchedOutputOps}, OutputFileStream(output), 0};
      result = format == IMAGE_FORMAT_BMP
                   ? WriteBitmapFromStream(&stream.base, input, limit)
                   : EncodePngFromStream(&stream.base, input, limit,
                                         QueryCompressionLevel(jobContext));
      // Failed with every byte written: the bitmap could not be decoded or
      // encoded (or memory ran out on the way).
      unconvertible = !result && !stream.writeFailed;
      // A flush, close or claim that fails is a failed write as well.
      if (result && !FinishOutputFile(output, &failure)) result = 0;
      if (result) {
        if (OutputFileRenamed(output)) ShowDestination(jobContext, OutputFilePath(output));
        AddOutputs(jobContext, 1);
        ReportOutput(jobContext, errorText, output, kind.c_str(), false, limit);
      } else if (failure == OutputFailure::NoName) {
        SetError(errorText, kPathError);
      } else {
        SetErrorPair(errorText, kWriteError, OutputFilePath(output));
      }
    }
  }
  DestroyOutputFile(output);
  // Nothing of the game's data is lost: a bitmap that cannot be converted is
  // logged as above and its bytes are written out as they are, under its own
  // name.
  if (unconvertible && measured &&
      StreamSeek(input, static_cast<int64_t>(stretch.position), SEEK_FROM_START))
    result = CopyDataFile(pathManager, name, input, stretch.length, nullptr, "data", jobContext,
                          errorText) &&
             StreamSeek(input, static_cast<int64_t>(stretch.position), SEEK_FROM_START);
  return result;
}

}  // namespace tova
