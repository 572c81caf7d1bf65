#include "media/image_output.h"

#include "job/unique_output_path.h"
#include "media/bitmap_writer.h"
#include "media/png_encoder.h"
#include "platform/platform.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"

namespace tova {
namespace {

const SjisText kUnknownFormat{u8"不明なフォーマット指定(画像出力): "};
const SjisText kPathError{u8"出力パスの確定エラー(画像出力)"};
const SjisText kOpenError{u8"出力ファイルストリームのオープンエラー(画像出力): "};
const SjisText kWriteError{u8"ストリームへの出力エラー(画像出力): "};

}  // namespace

int WriteImageFile(PathManager* pathManager, const char* name, ByteStream* input,
                   uint32_t limit, JobContext* jobContext, ErrorText* errorText) {
  if (!pathManager || !name || !input) return 0;
  int format = QueryImageFormat(jobContext);
  if (format == IMAGE_FORMAT_PNG_IF_ALPHA)
    format = StreamBitmapHasAlpha(input, limit) ? IMAGE_FORMAT_PNG : IMAGE_FORMAT_BMP;

  int result = 0;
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
      ByteStream* stream = OutputFileStream(output);
      result = format == IMAGE_FORMAT_BMP
                   ? WriteBitmapFromStream(stream, input, limit)
                   : EncodePngFromStream(stream, input, limit, QueryCompressionLevel(jobContext));
      // A flush, close or claim that fails is a failed write as well.
      if (result && !FinishOutputFile(output, &failure)) result = 0;
      if (result) {
        if (OutputFileRenamed(output)) ShowDestination(jobContext, OutputFilePath(output));
        AddOutputs(jobContext, 1);
      } else if (failure == OutputFailure::NoName) {
        SetError(errorText, kPathError);
      } else {
        SetErrorPair(errorText, kWriteError, OutputFilePath(output));
      }
    }
  }
  DestroyOutputFile(output);
  return result;
}

}  // namespace tova
