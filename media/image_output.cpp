#include "media/image_output.h"

#include "job/unique_output_path.h"
#include "media/bitmap_writer.h"
#include "media/png_encoder.h"
#include "platform/platform.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"

namespace tova {
namespace {

const SjisText kStreamCreateError{u8"出力ファイルストリームの構築エラー(画像出力)"};
const SjisText kUnknownFormat{u8"不明なフォーマット指定(画像出力): "};
const SjisText kPathError{u8"出力パスの確定エラー(画像出力)"};
const SjisText kOpenError{u8"出力ファイルストリームのオープンエラー(画像出力): "};
const SjisText kWriteError{u8"ストリームへの出力エラー(画像出力): "};

}  // namespace

int WriteImageFile(const PathManager* pathManager, const char* name, ByteStream* input,
                   uint32_t limit, JobContext* jobContext, ErrorText* errorText) {
  if (!pathManager || !name || !input) return 0;
  ByteStream* output = CreateFileStream();
  if (!output) {
    SetError(errorText, kStreamCreateError);
    return 0;
  }
  int format = QueryImageFormat(jobContext);
  if (format == IMAGE_FORMAT_PNG_IF_ALPHA)
    format = StreamBitmapHasAlpha(input, limit) ? IMAGE_FORMAT_PNG : IMAGE_FORMAT_BMP;

  int result = 0;
  char* path = nullptr;
  if (format != IMAGE_FORMAT_BMP && format != IMAGE_FORMAT_PNG) {
    char value[16];
    platform::FormatText(value, "%08X", static_cast<unsigned>(format));
    SetErrorPair(errorText, kUnknownFormat, value);
  } else if (!(path = MakeUniqueOutputPath(pathManager, name,
                                           format == IMAGE_FORMAT_PNG ? ".png" : ".bmp"))) {
    SetError(errorText, kPathError);
  } else {
    ShowDestination(jobContext, path);
    if (!StreamOpen(output, path, STREAM_WRITE, STREAM_CREATE_ALWAYS)) {
      SetErrorPair(errorText, kOpenError, path);
    } else {
      result = format == IMAGE_FORMAT_BMP
                   ? WriteBitmapFromStream(output, input, limit)
                   : EncodePngFromStream(output, input, limit, QueryCompressionLevel(jobContext));
      if (result) {
        AddOutputs(jobContext, 1);
      } else {
        SetErrorPair(errorText, kWriteError, path);
      }
    }
  }
  StreamDestroy(output);
  MemFree(path);
  return result;
}

}  // namespace tova
