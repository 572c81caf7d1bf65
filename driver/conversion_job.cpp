#include "driver/conversion_job.h"

#include <cstring>
#include <string>

#include "driver/job_inputs.h"
#include "formats/chr.h"
#include "formats/pak.h"
#include "formats/pga.h"
#include "job/entry_filter.h"
#include "job/conversion_pool.h"
#include "job/path_manager.h"
#include "job/unique_output_path.h"
#include "platform/platform.h"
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

// Whether a file's name ends in one of the game's extensions (any case): in
// a folder such a file is meant to be converted, so when no format takes it
// the user hears of it.
bool HasGameExtension(const char* name) {
  const uint32_t length = StrLength(name);
  if (length < 4 || name[length - 4] != '.') return false;
  char extension[4];
  for (int i = 0; i < 3; ++i) {
    const char c = name[length - 3 + i];
    extension[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  extension[3] = '\0';
  return std::strcmp(extension, "pak") == 0 || std::strcmp(extension, "pga") == 0 ||
         std::strcmp(extension, "chr") == 0;
}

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

// The path of a file found in a folder below that folder, from its base
// suffix ("F/R/", the folder's own name first) and its name.
std::string PathBelowFolder(const char* baseSuffix, const char* name) {
  const char* below = baseSuffix;
  while (*below && *below != kPathSeparator) ++below;
  if (*below) ++below;
  return std::string(below) + name;
}

// Converts one opened input file; 0 when a failure ends the job (already
// logged), 1 to go on with the next file. A file that no probe recognises is
// reported unless it was found in a folder (where most files are not the
// game's) under a name without a game file's extension. An archive found
// in a folder is always opened, its entries chosen by the job's filter; any
// other file found there is taken only when the filter takes its path below
// the folder.
int ConvertFile(const char* path, ByteStream* stream, const char* baseSuffix,
                PathManager* pathManager, JobContext* jobContext, ErrorText* errorText) {
  const bool foundInFolder = baseSuffix != nullptr;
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
    if (!handled && foundInFolder && jobContext && FiltersEntries(jobContext->entryFilter) &&
        !IsEntryChosen(jobContext->entryFilter, PathBelowFolder(baseSuffix, name).c_str())) {
      return 1;
    }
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
  } else if (!handled && (!foundInFolder || HasGameExtension(name))) {
    LogMessage(jobContext, kUnsupported, TopErrorName(errorText));
  }
  if (HasError(errorText) || !handled) AddFilesSkipped(jobContext, 1);
  return 1;
}

// Points the output base at the job's base, or below it for a file found
// in a folder. What the name search remembers is known by paths below the
// base, so a new base starts it afresh. 1/0.
int SetInputBase(PathManager* pathManager, const char* base, const char* suffix) {
  const uint32_t baseLength = StrLength(base), suffixLength = StrLength(suffix);
  char* wanted = static_cast<char*>(MemAlloc(size_t{baseLength} + suffixLength + 1));
  if (!wanted) return 0;
  MemCopy(wanted, base, baseLength);
  MemCopy(wanted + baseLength, suffix ? suffix : "", suffixLength + 1);
  const char* current = pathManager->baseDirectory;
  int set = 1;
  if (!current || std::strcmp(current, wanted) != 0) {
    ForgetOutputNames(&pathManager->names);
    set = SetBaseDirectory(pathManager, wanted);
  }
  MemFree(wanted);
  return set;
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
  JobInputList inputs;
  InitJobInputList(&inputs);
  ByteStream* stream = nullptr;
  char* base = nullptr;

  SetFileTotal(jobContext, fileCount);
  AddItemTotal(jobContext, 0);  // draws the initial item display

  if (!InitPathManager(&pathManager)) {
    LogMessage(jobContext, kPathManagerFailed, nullptr);
    goto end;
  }
  pathManager.poolWorkers = job->workerCount ? job->workerCount : platform::ProcessorCount();
  // A front end may choose the output base; without one the output tree
  // goes beside the program.
  if (!(job->outputBase ? SetBaseDirectory(&pathManager, job->outputBase)
                        : SetBaseToProgramDirectory(&pathManager))) {
    LogMessage(jobContext, kProgramDirectoryFailed, nullptr);
    goto end;
  }
  // Selected folders stand for the files beneath them; the count follows.
  base = StrDuplicate(pathManager.baseDirectory);
  if (!base || !CollectJobInputs(&job->selection, base, jobContext, &inputs)) {
    LogMessage(jobContext, kNoPathMemory, nullptr);
    goto end;
  }
  if (inputs.count != fileCount) SetFileTotal(jobContext, inputs.count);
  pathManager.listing = jobContext && jobContext->listOnly ? 1 : 0;
  pathManager.skipIdentical = jobContext && jobContext->skipIdentical ? 1 : 0;
  // A listing compares what it would write, so it keeps it.
  pathManager.keepsListedBytes =
      pathManager.listing && (jobContext->keepListedBytes || pathManager.skipIdentical) ? 1 : 0;
  pathManager.outputBaseLength = StrLength(pathManager.baseDirectory);

  for (uint32_t i = 0; i < inputs.count; ++i) {
    WaitWhilePaused(jobContext);
    ClearError(errorText);
    ClearRelativeDirectories(&pathManager);
    ClearErrorNames(errorText);
    if (IsStopRequested(jobContext) || ConversionsStopped(pathManager.pool)) {
      LogMessage(jobContext, kStopped, nullptr);
      goto end;
    }
    const JobInput& input = inputs.items[i];
    if (!SetInputBase(&pathManager, base, input.baseSuffix)) {
      LogMessage(jobContext, kNoPathMemory, nullptr);
      goto end;
    }
    ShowSource(jobContext, input.path);
    stream = CreateFileStream();
    if (!stream) {
      LogMessage(jobContext, kNoStream, nullptr);
      goto end;
    }
    // A file that cannot be opened (gone, unreadable) is reported with its
    // name; the rest of the selection is still converted.
    if (StreamOpen(stream, input.path, STREAM_READ, STREAM_OPEN_EXISTING)) {
      if (!ConvertFile(input.path, stream, input.baseSuffix, &pathManager, jobContext, errorText)) {
        goto end;
      }
    } else {
      LogMessage(jobContext, kOpenFailed, DisplayPath(input.path).c_str());
      AddFilesSkipped(jobContext, 1);
    }
    StreamDestroy(stream);
    stream = nullptr;
    AddFilesDone(jobContext, 1);
  }
  // A stop seen after the last file's last check point (at one of its
  // entries, or while its outputs were claimed) ended entries all the same:
  // it is logged as one seen between files would be.
  FinishConversions(pathManager.pool);
  if (jobContext && jobContext->itemsStopped > 0) LogMessage(jobContext, kStopped, nullptr);

end:
  StreamDestroy(stream);
  MemFree(base);
  ReleaseJobInputList(&inputs);
  DestroyErrorText(errorText);
  ReleasePathManager(&pathManager);
  ReleaseFileSelection(&job->selection);
  MemFree(job->outputBase);
  NotifyJobFinished(jobContext);
  DestroyJobContext(jobContext);
  FreeRecord(job);
}

}  // namespace tova
