#include "media/file_output.h"

#include "job/unique_output_path.h"
#include "media/bitmap_reader.h"
#include "media/image_output.h"
#include "media/sniffing.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"

namespace tova {
namespace {

const SjisText kMeasureError{u8"入力ストリームからサイズ、 位置の取得エラー(ファイル出力)"};
const SjisText kBehindEnd{u8"入力ストリームのオフセットがサイズを超えている(ファイル出力)"};
const SjisText kStreamCreateError{u8"出力ストリームの構築エラー(ファイル出力)"};
const SjisText kBufferError{u8"ストリームコピー用作業領域の確保エラー(ファイル出力)"};
const SjisText kPathError{u8"出力ファイル名の生成エラー(ファイル出力)"};
const SjisText kOpenError{u8"出力ファイル作成エラー(ファイル出力)/"};
const SjisText kReadError{u8"入力ストリームからの読み込みエラー(ファイル出力)"};
const SjisText kWriteError{u8"出力ストリームへの書き込みエラー(ファイル出力)"};

const char* SniffExtension(ByteStream* input, uint32_t count) {
  if (IsPngStream(input, count)) return ".png";
  if (IsOggStream(input, count)) return ".ogg";
  if (IsWaveStream(input, count)) return ".wav";
  return nullptr;
}

// Copies count bytes from the input to the opened output in pieces.
int CopyStretch(ByteStream* input, ByteStream* output, uint32_t count, uint8_t* buffer,
                ErrorText* errorText) {
  while (count != 0) {
    const uint32_t n = count < FILE_COPY_PIECE ? count : FILE_COPY_PIECE;
    if (StreamRead(input, buffer, n) != n) {
      SetError(errorText, kReadError);
      return 0;
    }
    if (StreamWrite(output, buffer, n) != n) {
      SetError(errorText, kWriteError);
      return 0;
    }
    count -= n;
  }
  return 1;
}

}  // namespace

int WriteDataFile(const PathManager* pathManager, const char* name, ByteStream* input,
                  uint32_t sizeLimit, JobContext* jobContext, ErrorText* errorText) {
  if (!pathManager || !name || !input) return 0;
  StreamStretch stretch;
  if (!MeasureStretch(input, sizeLimit, &stretch)) {
    SetError(errorText, kMeasureError);
    return 0;
  }
  if (stretch.behindEnd) {
    SetError(errorText, kBehindEnd);
    return 0;
  }
  const uint32_t count = stretch.length;
  ByteStream* output = CreateFileStream();
  if (!output) {
    SetError(errorText, kStreamCreateError);
    return 0;
  }
  const char* extension = SniffExtension(input, count);

  int result = 0;
  uint8_t* buffer = nullptr;
  char* path = nullptr;
  if (IsBitmapStream(input, count)) {
    result = WriteImageFile(pathManager, name, input, count, jobContext, errorText);
  } else if (!(buffer = static_cast<uint8_t*>(MemAlloc(FILE_COPY_PIECE)))) {
    SetError(errorText, kBufferError);
  } else if (!(path = MakeUniqueOutputPath(pathManager, name, extension))) {
    SetError(errorText, kPathError);
  } else {
    ShowDestination(jobContext, path);
    if (!StreamOpen(output, path, STREAM_WRITE, STREAM_CREATE_ALWAYS)) {
      SetErrorPair(errorText, kOpenError, path);
    } else if (CopyStretch(input, output, count, buffer, errorText)) {
      AddOutputs(jobContext, 1);
      result = 1;
    }
  }
  if (result) StreamSeek(input, static_cast<int64_t>(stretch.position), SEEK_FROM_START);
  MemFree(buffer);
  StreamDestroy(output);
  MemFree(path);
  return result;
}

}  // namespace tova
