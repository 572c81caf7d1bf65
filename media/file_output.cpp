#include "media/file_output.h"

#include <cstring>

#include "job/conversion_pool.h"
#include "job/error_text.h"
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

void ReportGroupOutputs(PathManager* pathManager, JobContext* jobContext) {
  for (uint32_t i = 0; i < GroupOutputCount(pathManager); ++i) {
    OutputNote note{};
    const OutputFile* output = GroupOutput(pathManager, i, &note);
    if (OutputFileRenamed(output)) ShowDestination(jobContext, OutputFilePath(output));
    AddOutputs(jobContext, OutputFileAlreadyThere(output) ? 0 : 1);
    const OutputReport report{note.kind, note.entry, OutputFileMember(output),
                              OutputFilePath(output), OutputFileRelativePath(output),
                              note.sizeKnown, note.size, OutputFileBytes(output),
                              OutputFileKeptBytes(output), OutputFileAlreadyThere(output) != 0,
                            OutputFileMemberIndex(output)};
    ShowOutput(jobContext, &report);
  }
}

void ReportOutput(JobContext* jobContext, ErrorText* errorText, const OutputFile* output,
                  const char* kind, bool sizeKnown, uint64_t size) {
  const OutputReport report{kind, TopErrorName(errorText), OutputFileMember(output),
                            OutputFilePath(output),
                            OutputFileRelativePath(output), sizeKnown, size,
                            OutputFileBytes(output), OutputFileKeptBytes(output),
                            OutputFileAlreadyThere(output) != 0,
                            OutputFileMemberIndex(output)};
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
  if (role != OutputRole::StoredEntry) {
    uint32_t bitCount = 0;
    BitmapRefusal refusal = BitmapRefusal::None;
    int result = -1;
    if (IsBitmapStream(input, count)) {
      result = WriteImageFile(pathManager, name, input, count, jobContext, errorText);
    } else if ((refusal = ExplainBitmapStream(input, count, &bitCount)) != BitmapRefusal::None) {
      result = WriteUnconvertedBitmap(pathManager, name, input, count, refusal, bitCount,
                                      jobContext, errorText);
    }
    if (result > 0) StreamSeek(input, static_cast<int64_t>(stretch.position), SEEK_FROM_START);
    if (result >= 0) return result;
  }

  const int result =
      CopyDataFile(pathManager, name, input, count, extension, kind, jobContext, errorText);
  if (result) StreamSeek(input, static_cast<int64_t>(stretch.position), SEEK_FROM_START);
  return result;
}

namespace {

// Copies of up to one piece are read by the driver into memory of their own
// and written by a worker, which also makes their temporary: the driver
// then only chooses the directory, reads and claims, which is most of the
// time of a small file. Larger ones are written by the driver in pieces as
// before: for them a second copy in memory costs more than the write saves.
constexpr uint32_t kWorkerCopyLimit = FILE_COPY_PIECE;

// A copy made durable with the others of its run: the pool seals their
// outputs together (their flushes issued at once), and retiring it claims
// it, flushes its directory once for them all, and ends its entry with the
// calls of the in-line copy.
struct CopyCompletion {
  PoolTask task;
  JobContext* jobContext;
  OutputFile* output;
  int result;       // claimed
  OutputFailure failure;
  uint32_t count;
  uint8_t* bytes;   // what the worker writes (none: written by the driver, or count 0)
  bool onWorker;    // the temporary is made and written by a worker
  bool openFailed;  // the worker could not make the temporary
  char* intended;   // the intended path, shown first as in line
  char* kind;
  char* errorName;  // the entry's error file name, for its log line
};

void FreeCompletion(CopyCompletion* c) {
  DestroyOutputFile(c->output);
  MemFree(c->bytes);
  MemFree(c->intended);
  MemFree(c->kind);
  MemFree(c->errorName);
  FreeRecord(c);
}

void DropCopy(PoolTask* task) { FreeCompletion(reinterpret_cast<CopyCompletion*>(task)); }

// On a worker: the temporary and its bytes. A failure leaves nothing to
// seal; the retire words it as the in-line copy would have.
void WriteCopy(PoolTask* task) {
  CopyCompletion* c = reinterpret_cast<CopyCompletion*>(task);
  bool written = false;
  if (!OpenOutputTemporary(c->output)) c->openFailed = true;
  else written = c->count == 0 || StreamWrite(OutputFileStream(c->output), c->bytes, c->count) == c->count;
  if (!written) c->task.seal = nullptr;
  MemFree(c->bytes);
  c->bytes = nullptr;
  task->memory = 0;
}

int ClaimCopy(PoolTask* task) {
  CopyCompletion* c = reinterpret_cast<CopyCompletion*>(task);
  c->failure = OutputFailure::Failed;
  c->result = c->task.sealed && ClaimOutputName(c->output, &c->failure);
  return 1;
}

void RetireCopy(PoolTask* task) {
  CopyCompletion* c = reinterpret_cast<CopyCompletion*>(task);
  JobContext* const jobContext = c->jobContext;
  ErrorText* errorText = CreateErrorText(0);
  if (errorText && !PushErrorName(errorText, c->errorName)) {
    DestroyErrorText(errorText);
    errorText = nullptr;
  }
  ShowDestination(jobContext, c->intended);
  const int result = c->result && FlushOutputDirectory(c->output);
  if (result) {
    if (OutputFileRenamed(c->output)) ShowDestination(jobContext, OutputFilePath(c->output));
    AddOutputs(jobContext, OutputFileAlreadyThere(c->output) ? 0 : 1);
    ReportOutput(jobContext, errorText, c->output, c->kind, true, c->count);
  } else if (c->openFailed) {
    SetErrorWithPath(errorText, kOpenError, c->intended);
  } else {
    SetError(errorText, c->result || c->failure != OutputFailure::NoName ? kWriteError : kPathError);
  }
  AddItemsDone(jobContext, 1);
  if (!errorText) {
    if (!result) LogMessage(jobContext, c->openFailed ? kOpenError : kWriteError, c->errorName);
  } else if (HasError(errorText)) {
    LogMessage(jobContext, ErrorMessage(errorText), TopErrorName(errorText));
  }
  DestroyErrorText(errorText);
  FreeCompletion(c);
}

// The copy's bytes: read into its own memory for a worker to write, or
// written here once the workers' earlier writes are done, so that they
// reach the disk in entry order as in line. 1/0 with the message set.
int TakeCopyBytes(ConversionPool* pool, CopyCompletion* c, ByteStream* input, uint8_t* buffer,
                  ErrorText* errorText) {
  if (!c->onWorker) {
    FinishConversionWork(pool);
    return CopyStretch(input, OutputFileStream(c->output), c->count, buffer, errorText);
  }
  if (StreamRead(input, c->bytes, c->count) == c->count) return 1;
  SetError(errorText, kReadError);
  return 0;
}

// The pool's form of the copy: 1 when the written file was handed over (its
// entry ends when it is retired), 0 with the message in errorText when it
// failed here, -1 when it is to be copied in line after all.
int SubmitCopy(ConversionPool* pool, PathManager* pathManager, const char* name,
               ByteStream* input, uint32_t count, const char* extension, const char* kind,
               JobContext* jobContext, ErrorText* errorText) {
  CopyCompletion* c = AllocRecord<CopyCompletion>();
  if (!c) return -1;
  c->jobContext = jobContext;
  c->count = count;
  c->task.work = nullptr;
  c->task.claim = ClaimCopy;
  c->task.retire = RetireCopy;
  c->task.drop = DropCopy;
  c->kind = StrDuplicate(kind ? kind : "");
  c->errorName = StrDuplicate(TopErrorName(errorText));
  c->onWorker = count <= kWorkerCopyLimit;
  uint8_t* buffer = c->onWorker ? nullptr : static_cast<uint8_t*>(MemAlloc(FILE_COPY_PIECE));
  if (!c->kind || !c->errorName || (!c->onWorker && !buffer)) {
    MemFree(buffer);
    FreeCompletion(c);
    return -1;
  }
  // A copy that a worker writes holds its bytes until then; one that is
  // written here holds no memory while it waits on the pool.
  const uint32_t held = c->onWorker ? count : 0;
  ReserveConversionSlot(pool, held, held);
  if (held && !(c->bytes = static_cast<uint8_t*>(MemAlloc(held)))) {
    CancelConversionSlot(pool);
    FreeCompletion(c);
    return -1;
  }
  OutputFailure failure = OutputFailure::None;
  int handed = 0;
  if (DropEntryAfterStop(pool)) {
    CancelConversionSlot(pool);
    MemFree(buffer);
    FreeCompletion(c);
    return 1;  // dropped, as the pool's tasks are
  }
  if (!(c->output = CreateOutputFile(pathManager, name, extension))) {
    CancelConversionSlot(pool);
    SetError(errorText, kPathError);
    MemFree(buffer);
    FreeCompletion(c);
    return 0;
  }
  if (!OutputDirectoryExists(c->output)) FinishConversionsMeeting(pool, c->output);
  if (!(c->intended = StrDuplicate(OutputFilePath(c->output)))) {
    handed = -1;
  } else if (!(c->onWorker ? PrepareOutputFile(c->output, &failure)
                           : OpenOutputFile(c->output, &failure))) {
    if (failure == OutputFailure::NoName) SetError(errorText, kPathError);
    else SetErrorWithPath(errorText, kOpenError, OutputFilePath(c->output));
  } else if (TakeCopyBytes(pool, c, input, buffer, errorText)) {
    c->task.work = c->onWorker ? WriteCopy : nullptr;
    c->task.seal = c->output;
    c->task.output = c->output;
    SubmitConversion(pool, &c->task);
    MemFree(buffer);
    return 1;
  }
  CancelConversionSlot(pool);
  MemFree(buffer);
  if (handed == 0) {
    // This entry's failure: shown after the earlier entries.
    FinishConversions(pool);
    ShowDestination(jobContext, OutputFilePath(c->output));
  }
  FreeCompletion(c);
  return handed;
}

}  // namespace

int CopyDataFile(PathManager* pathManager, const char* name, ByteStream* input, uint32_t count,
                 const char* extension, const char* kind, JobContext* jobContext,
                 ErrorText* errorText, std::string* writtenPath) {
  if (!pathManager || !name || !input) return 0;
  // An entry that failed already, a copy whose path is wanted (an
  // unconvertible bitmap), a group, a listing and a copy made while retiring
  // are written in line.
  ConversionPool* pool = nullptr;
  if (!writtenPath && !HasError(errorText) && !pathManager->names.grouped && !pathManager->listing &&
      !RetiringConversion(pathManager->pool) && (pool = UsePathManagerPool(pathManager, jobContext))) {
    const int handed = SubmitCopy(pool, pathManager, name, input, count, extension, kind,
                                  jobContext, errorText);
    if (handed >= 0) return handed;
  }
  // A copy is claimed and shown at once, so it waits for the images before it.
  FinishConversions(pathManager->pool);
  if (DropEntryAfterStop(pathManager->pool)) return 1;  // dropped, as the pool's tasks are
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
    // The list names its group's files by the group's count.
    if (pathManager->names.grouped && kind && std::strcmp(kind, RoleKind(OutputRole::ChrList)) == 0)
      MarkOutputNamesGroup(output);
    if (!OpenOutputFile(output, &failure)) {
      if (failure == OutputFailure::NoName) SetError(errorText, kPathError);
      else SetErrorWithPath(errorText, kOpenError, OutputFilePath(output));
    } else if (CopyStretch(input, OutputFileStream(output), count, buffer, errorText)) {
      // A flush, close or claim that fails is a failed write as well.
      const int finished = FinishOutputFile(output, &failure);
      if (!finished && failure == OutputFailure::Moved) {
        result = 1;  // the group moved on without it: its maker makes it again
      } else if (finished) {
        // A group's names may still move: its outputs are reported when
        // it ends.
        if (pathManager->names.grouped &&
            KeepGroupOutput(pathManager, output, kind, TopErrorName(errorText), true, count)) {
          output = nullptr;
          MemFree(buffer);
          return 1;
        }
        if (OutputFileRenamed(output)) ShowDestination(jobContext, OutputFilePath(output));
        AddOutputs(jobContext, OutputFileAlreadyThere(output) ? 0 : 1);
        ReportOutput(jobContext, errorText, output, kind, true, count);
        if (writtenPath) *writtenPath = OutputFilePath(output);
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
