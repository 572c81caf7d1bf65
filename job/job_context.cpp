/*
 * Connects a running job to its front end through optional callbacks, each stored in a slot with
 * its user data. The setters fill the slots through StoreSlot; the job then asks questions,
 * reports progress and logs through the matching functions, which do nothing or return a default
 * while a slot is empty. Progress counts live in the context and are updated before the callback
 * sees them. Callbacks run inside the call that triggers them, so a slow one holds up the job.
 */
#include "job/job_context.h"

#include "runtime/display_path.h"
#include "runtime/memory.h"

namespace tova {

JobContext* CreateJobContext() { return AllocRecord<JobContext>(); }

void DestroyJobContext(JobContext* context) { FreeRecord(context); }

namespace {

template <class Function>
void StoreSlot(JobContext* context, JobSlot<Function> JobContext::*slot, Function function,
               void* userData) {
  // A null function empties the slot and drops its user data too. The pointer is stored as it is,
  // so the user data has to outlive its use by the slot.
  if (!context) return;
  (context->*slot).function = function;
  (context->*slot).userData = function ? userData : nullptr;
}

// ShowItems and ShowFiles do not check the context; their callers have done so.
void ShowItems(JobContext* context) {
  if (context->showItemProgress.function) {
    context->showItemProgress.function(context->showItemProgress.userData, context->outputCount,
                                       context->itemsDone, context->itemTotal);
  }
}

void ShowFiles(JobContext* context) {
  if (context->showFileProgress.function) {
    context->showFileProgress.function(context->showFileProgress.userData, context->filesDone,
                                       context->fileTotal);
  }
}

// Nothing is cached: the function is called on every query, so an answer may change while the job
// runs.
int Ask(const JobSlot<QueryFunction>& slot, int fallback) {
  return slot.function ? slot.function(slot.userData) : fallback;
}

}  // namespace

void SetStopQuery(JobContext* c, QueryFunction f, void* u) { StoreSlot(c, &JobContext::stopQuery, f, u); }
void SetImageFormatQuery(JobContext* c, QueryFunction f, void* u) {
  StoreSlot(c, &JobContext::imageFormatQuery, f, u);
}
void SetCompressionLevelQuery(JobContext* c, QueryFunction f, void* u) {
  StoreSlot(c, &JobContext::compressionLevelQuery, f, u);
}
void SetShowSource(JobContext* c, ShowTextFunction f, void* u) {
  StoreSlot(c, &JobContext::showSource, f, u);
}
void SetShowDestination(JobContext* c, ShowTextFunction f, void* u) {
  StoreSlot(c, &JobContext::showDestination, f, u);
}
void SetShowFileProgress(JobContext* c, ShowFileProgressFunction f, void* u) {
  StoreSlot(c, &JobContext::showFileProgress, f, u);
}
void SetShowItemProgress(JobContext* c, ShowItemProgressFunction f, void* u) {
  StoreSlot(c, &JobContext::showItemProgress, f, u);
}
void SetLogMessage(JobContext* c, LogMessageFunction f, void* u) {
  StoreSlot(c, &JobContext::logMessage, f, u);
}
void SetWaitWhilePaused(JobContext* c, NotifyFunction f, void* u) {
  StoreSlot(c, &JobContext::waitWhilePaused, f, u);
}
void SetJobFinished(JobContext* c, NotifyFunction f, void* u) {
  StoreSlot(c, &JobContext::jobFinished, f, u);
}

void SetShowOutput(JobContext* c, ShowOutputFunction f, void* u) {
  StoreSlot(c, &JobContext::showOutput, f, u);
}

void SetPgaKeyOverride(JobContext* context, const uint8_t key[8]) {
  if (!context) return;
  // The whole setting is cleared first, so a null key removes an earlier override instead of
  // leaving its bytes behind. The array size in the parameter is not enforced; the caller must
  // supply as many bytes as pgaKey.key holds.
  MemFill(&context->pgaKey, 0, sizeof(context->pgaKey));
  if (!key) return;
  MemCopy(context->pgaKey.key, key, sizeof(context->pgaKey.key));
  context->pgaKey.hasOverride = true;
}

// Returns a copy, so a later override does not change a setting already fetched.
PgaKeySetting JobPgaKeySetting(const JobContext* context) {
  return context ? context->pgaKey : PgaKeySetting{};
}

int IsStopRequested(JobContext* context) {
  return context ? Ask(context->stopQuery, 0) : 0;
}

int QueryImageFormat(JobContext* context) {
  return context ? Ask(context->imageFormatQuery, IMAGE_FORMAT_BMP) : IMAGE_FORMAT_BMP;
}

int QueryCompressionLevel(JobContext* context) {
  return context ? Ask(context->compressionLevelQuery, DEFAULT_COMPRESSION_LEVEL)
                 : DEFAULT_COMPRESSION_LEVEL;
}

void ShowSource(JobContext* context, const char* path) {
  if (context && context->showSource.function) {
    // The callback gets the display form, not the path itself, and the text lives only until it
    // returns. A null path is passed on as null, so the callback must accept it.
    const std::string shown = DisplayPath(path);
    context->showSource.function(context->showSource.userData, path ? shown.c_str() : nullptr);
  }
}

void ShowDestination(JobContext* context, const char* path) {
  if (context && context->showDestination.function) {
    const std::string shown = DisplayPath(path);
    context->showDestination.function(context->showDestination.userData,
                                      path ? shown.c_str() : nullptr);
  }
}

void SetFileTotal(JobContext* context, uint32_t total) {
  if (!context) return;
  // Replaces the total and leaves filesDone alone, whereas AddItemTotal adds up the counts of
  // several calls.
  context->fileTotal = total;
  ShowFiles(context);
}

void AddFilesDone(JobContext* context, uint32_t count) {
  if (!context) return;
  context->filesDone += count;
  ShowFiles(context);
}

void AddItemTotal(JobContext* context, uint32_t count) {
  if (!context) return;
  context->itemTotal += count;
  ShowItems(context);
}

void AddItemsDone(JobContext* context, uint32_t count) {
  if (!context) return;
  context->itemsDone += count;
  ShowItems(context);
}

void AddOutputs(JobContext* context, uint32_t count) {
  if (!context) return;
  // Outputs share the item callback, which receives outputCount, itemsDone and itemTotal in that
  // order.
  context->outputCount += count;
  ShowItems(context);
}

void AddFilesSkipped(JobContext* context, uint32_t count) {
  // Unlike the other counters, this one triggers no callback.
  if (context) context->filesSkipped += count;
}

void ShowOutput(JobContext* context, const OutputReport* report) {
  if (context && report && context->showOutput.function) {
    context->showOutput.function(context->showOutput.userData, report);
  }
}

// Message and name are passed on unchanged, without the conversion ShowSource makes, so a caller
// with an exact path has to convert it first.
void LogMessage(JobContext* context, const char* message, const char* name) {
  if (context && context->logMessage.function) {
    context->logMessage.function(context->logMessage.userData, message, name);
  }
}

void WaitWhilePaused(JobContext* context) {
  // Returns at once without a callback; otherwise the job is held for as long as the callback
  // takes to return.
  if (context && context->waitWhilePaused.function) {
    context->waitWhilePaused.function(context->waitWhilePaused.userData);
  }
}

void NotifyJobFinished(JobContext* context) {
  if (context && context->jobFinished.function) {
    context->jobFinished.function(context->jobFinished.userData);
  }
}

// "failed" and "a.arc" give "failed(a.arc)". A null name leaves out the parentheses, while an
// empty one gives "failed()"; a null message counts as empty.
std::string LogLineText(const char* message, const char* name) {
  std::string line = message ? message : "";
  if (name) {
    line += '(';
    line += name;
    line += ')';
  }
  return line;
}

}  // namespace tova
