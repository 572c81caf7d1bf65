#include "driver/conversion_job.h"

#include "formats/chr.h"
#include "formats/pak.h"
#include "formats/pga.h"
#include "job/path_manager.h"
#include "runtime/byte_stream.h"
#include "runtime/display_path.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"
#include "runtime/strings.h"

namespace tova {

namespace {

const SjisText kPathManagerFailed{u8"パス管理オブジェクトの初期化に失敗しました(抽出スレッド最上位)"};
const SjisText kProgramDirectoryFailed{
    u8"実行ファイルの置かれているディレクトリの取得に失敗しました(抽出スレッド最上位)"};
const SjisText kStopped{u8"ユーザによる中断が発生しました"};
const SjisText kNoPathMemory{
    u8"入力ファイルパス用のメモリが確保できませんでした(抽出スレッド最上位)"};
const SjisText kNoStream{u8"ファイルストリームが作成できませんでした(抽出スレッド最上位)"};
const SjisText kOpenFailed{u8"ファイルが開けませんでした(抽出スレッド最上位)"};
const SjisText kErrorNameFailed{u8"エラーファイル名の設定に失敗しました(抽出スレッド最上位)"};
const SjisText kArchiveDirectoryFailed{
    u8"アーカイブ用相対ディレクトリの設定に失敗しました(抽出スレッド最上位)"};
const SjisText kDirectoryFailed{u8"相対ディレクトリの設定に失敗しました(抽出スレッド最上位)"};
const SjisText kUnsupported{u8"対応していないファイルです"};

const char kConvertDirectory[] = "convert";

// Offers the stream to one probe and, when it answers with an extractor,
// runs it once. Returns the extractor's answer (nonzero: handled).
int TryProbe(ProbeFunction probe, const char* name, ByteStream* stream,
             PathManager* pathManager, JobContext* jobContext, ErrorText* errorText) {
  Extractor* extractor = probe(name, stream, NO_SIZE_LIMIT, errorText, jobContext);
  if (!extractor) return 0;
  const int handled = ExtractorExtract(extractor, pathManager, jobContext, errorText);
  ExtractorDestroy(extractor);
  return handled;
}

// Converts one opened input file; 0 when a failure ends the job (already
// logged), 1 to go on with the next file.
int ConvertFile(const char* path, ByteStream* stream, PathManager* pathManager,
                JobContext* jobContext, ErrorText* errorText) {
  if (!PushErrorName(errorText, path)) {
    LogMessage(jobContext, kErrorNameFailed, DisplayPath(path).c_str());
    return 0;
  }
  const char* name = path + (PathFindLastChar(path, kPathSeparator) + 1);
  if (!PushRelativeDirectory(pathManager, name)) {
    LogMessage(jobContext, kArchiveDirectoryFailed, DisplayPath(name).c_str());
    return 0;
  }

  int handled = TryProbe(CreatePakExtractor, name, stream, pathManager, jobContext, errorText);
  if (!HasError(errorText)) {
    PopRelativeDirectory(pathManager);
    if (!handled) {
      if (!PushRelativeDirectory(pathManager, kConvertDirectory)) {
        LogMessage(jobContext, kDirectoryFailed, kConvertDirectory);
        return 0;
      }
      handled = TryProbe(CreatePgaExtractor, name, stream, pathManager, jobContext, errorText);
      // "convert" stays pushed; the next file clears the stack.
      if (!HasError(errorText) && !handled) {
        handled = TryProbe(CreateChrExtractor, name, stream, pathManager, jobContext, errorText);
      }
    }
  }

  if (HasError(errorText)) {
    LogMessage(jobContext, ErrorMessage(errorText), TopErrorName(errorText));
  } else if (!handled) {
    LogMessage(jobContext, kUnsupported, TopErrorName(errorText));
  }
  return 1;
}

}  // namespace

ConversionJob* CreateConversionJob() {
  ConversionJob* job = AllocRecord<ConversionJob>();
  if (!job) return nullptr;
  InitFileSelection(&job->selection);
  job->errorText = CreateErrorText(0);
  job->jobContext = CreateJobContext();
  if (!job->errorText || !job->jobContext) {
    DestroyConversionJob(job);
    return nullptr;
  }
  return job;
}

void DestroyConversionJob(ConversionJob* job) {
  if (!job) return;
  DestroyErrorText(job->errorText);
  DestroyJobContext(job->jobContext);
  ReleaseFileSelection(&job->selection);
  MemFree(job->outputBase);
  FreeRecord(job);
}

int SetConversionJobOutputBase(ConversionJob* job, const char* directory) {
  if (!job || !directory) return 0;
  char* copy = StrDuplicate(directory);
  if (!copy) return 0;
  MemFree(job->outputBase);
  job->outputBase = copy;
  return 1;
}

void RunConversionJob(ConversionJob* job) {
  if (!job) return;
  JobContext* const jobContext = job->jobContext;
  ErrorText* const errorText = job->errorText;
  const uint32_t fileCount = FileSelectionCount(&job->selection);

  PathManager pathManager;
  MemFill(&pathManager, 0, sizeof(pathManager));
  ByteStream* stream = nullptr;
  char* path = nullptr;

  SetFileTotal(jobContext, fileCount);
  AddItemTotal(jobContext, 0);  // draws the initial item display

  if (!InitPathManager(&pathManager)) {
    LogMessage(jobContext, kPathManagerFailed, nullptr);
    goto end;
  }
  // A front end may choose the output base; without one the output tree
  // goes beside the program.
  if (!(job->outputBase ? SetBaseDirectory(&pathManager, job->outputBase)
                        : SetBaseToProgramDirectory(&pathManager))) {
    LogMessage(jobContext, kProgramDirectoryFailed, nullptr);
    goto end;
  }

  for (uint32_t i = 0; i < fileCount; ++i) {
    WaitWhilePaused(jobContext);
    ClearError(errorText);
    ClearRelativeDirectories(&pathManager);
    ClearErrorNames(errorText);
    if (IsStopRequested(jobContext)) {
      LogMessage(jobContext, kStopped, nullptr);
      goto end;
    }
    path = FileSelectionPath(&job->selection, i);
    if (!path) {
      LogMessage(jobContext, kNoPathMemory, nullptr);
      goto end;
    }
    ShowSource(jobContext, path);
    stream = CreateFileStream();
    if (!stream) {
      LogMessage(jobContext, kNoStream, nullptr);
      goto end;
    }
    if (!StreamOpen(stream, path, STREAM_READ, STREAM_OPEN_EXISTING)) {
      LogMessage(jobContext, kOpenFailed, nullptr);
      goto end;
    }
    if (!ConvertFile(path, stream, &pathManager, jobContext, errorText)) goto end;
    StreamDestroy(stream);
    stream = nullptr;
    MemFree(path);
    path = nullptr;
    AddFilesDone(jobContext, 1);
  }

end:
  StreamDestroy(stream);
  MemFree(path);
  DestroyErrorText(errorText);
  ReleasePathManager(&pathManager);
  ReleaseFileSelection(&job->selection);
  MemFree(job->outputBase);
  NotifyJobFinished(jobContext);
  DestroyJobContext(jobContext);
  FreeRecord(job);
}

}  // namespace tova
