#include "media/file_output.h"

#include "job/conversion_pool.h"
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
const SjisText kBufferError{u8"ストリームコピー用作業領域の確保エラー(ファイル出力)"};
const SjisText kPathError{u8"出力ファイル名の生成エラー(ファイル出力)"};
const SjisText kOpenError{u8"出力ファイル作成エラー(ファイル出力)/"};
const SjisText kReadError{u8"入力ストリームからの読み込みエラー(ファイル出力)"};
const SjisText kWriteError{u8"出力ストリームへの書き込みエラー(ファイル出力)"};

const char* SniffExtension(ByteStream* input, uint32_t count, const char** kind) {
  if (IsPngStream(input, count)) return *kind = "png", ".png";
  if (IsOggStream(input, count)) return *kind = "ogg", ".ogg";
  if (IsWaveStream(input, count)) return *kind = "wave", ".wav";
  return *kind = "data", nullptr;
}

// The kind a role gives its outputs; none: the sniffed kind.
const char* RoleKind(OutputRole role) {
  switch (role) {
    case OutputRole::Entry: return nullptr;
    case OutputRole::StoredEntry: return "pak-entry";
    case OutputRole::PgaImage: return "pga";
    case OutputRole::ChrSheet: return "chr-sheet";
    case OutputRole::ChrFrame: return "chr-frame";
    case OutputRole::ChrList: return "chr-list";
  }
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

void ReportOutput(JobContext* jobContext, ErrorText* errorText, const OutputFile* output,
                  const char* kind, bool sizeKnown, uint64_t size) {
  const OutputReport report{kind, TopErrorName(errorText), OutputFilePath(output),
                            OutputFileRelativePath(output), sizeKnown, size,
                            OutputFileBytes(output)};
  ShowOutput(jobContext, &report);
}

int WriteDataFile(PathManager* pathManager, const char* name, ByteStream* input,
                  uint32_t sizeLimit, JobContext* jobContext, ErrorText* errorText) {
  return WriteEntryFile(pathManager, name, OutputRole::Entry, input, sizeLimit, jobContext,
                        errorText);
}

int WriteEntryFile(PathManager* pathManager, const char* name, OutputRole role, ByteStream* input,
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
  const char* kind = nullptr;
  const char* extension = SniffExtension(input, count, &kind);
  if (RoleKind(role)) kind = RoleKind(role);
  // Data as stored is never converted.
  if (role != OutputRole::StoredEntry && IsBitmapStream(input, count)) {
    const int result = WriteImageFile(pathManager, name, input, count, jobContext, errorText);
    if (result) StreamSeek(input, static_cast<int64_t>(stretch.position), SEEK_FROM_START);
    return result;
  }

  const int result =
      CopyDataFile(pathManager, name, input, count, extension, kind, jobContext, errorText);
  if (result) StreamSeek(input, static_cast<int64_t>(stretch.position), SEEK_FROM_START);
  return result;
}

int CopyDataFile(PathManager* pathManager, const char* name, ByteStream* input, uint32_t count,
                 const char* extension, const char* kind, JobContext* jobContext,
                 ErrorText* errorText) {
  if (!pathManager || !name || !input) return 0;
  // A copy is claimed and shown at once, so it waits for the images before it.
  FinishConversions(pathManager->pool);
  int result = 0;
  uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(FILE_COPY_PIECE));
  OutputFile* output = nullptr;
  OutputFailure failure = OutputFailure::None;
  if (!buffer) {
    SetError(errorText, kBufferError);
  } else if (!(output = CreateOutputFile(pathManager, name, extension))) {
    SetError(errorText, kPathError);
  } else {
    ShowDestination(jobContext, OutputFilePath(output));
    if (!OpenOutputFile(output, &failure)) {
      if (failure == OutputFailure::NoName) SetError(errorText, kPathError);
      else SetErrorPair(errorText, kOpenError, OutputFilePath(output));
    } else if (CopyStretch(input, OutputFileStream(output), count, buffer, errorText)) {
      // A flush, close or claim that fails is a failed write as well.
      if (FinishOutputFile(output, &failure)) {
        if (OutputFileRenamed(output)) ShowDestination(jobContext, OutputFilePath(output));
        AddOutputs(jobContext, 1);
        ReportOutput(jobContext, errorText, output, kind, true, count);
        result = 1;
      } else if (failure == OutputFailure::NoName) {
        SetError(errorText, kPathError);
      } else {
        SetError(errorText, kWriteError);
      }
    }
  }
  MemFree(buffer);
  DestroyOutputFile(output);
  return result;
}

}  // namespace tova
