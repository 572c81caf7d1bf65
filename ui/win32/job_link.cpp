#include "ui/win32/job_link.h"

#include <algorithm>
#include <new>

#include "runtime/memory.h"
#include "ui/common/dialog_events.h"
#include "ui/common/log_ring.h"
#include "ui/common/progress_display.h"

namespace tova::win32 {

struct LogLineNode {
  LogLineNode* next;
  std::string line;
};

namespace {

enum ReportKind : uint32_t {
  REPORT_SOURCE = 1,
  REPORT_DESTINATION = 2,
  REPORT_FILE_PROGRESS = 4,
  REPORT_ITEM_PROGRESS = 8,
  REPORT_LOG = 16,
};

DialogJobLink* AsLink(void* userData) { return static_cast<DialogJobLink*>(userData); }

// Announces a report unless one of its kind is already announced. When the
// message cannot be posted the kind is left unannounced, so the next report
// tries again; the job's end takes everything anyway.
void Announce(DialogJobLink* link, ReportKind kind) {
  if (link->pending.fetch_or(kind) & kind) return;
  if (!PostMessageW(link->dialog, WM_JOB_REPORT, 0, reinterpret_cast<LPARAM>(link))) {
    link->pending.fetch_and(~static_cast<uint32_t>(kind));
  }
}

// Leaves a copy of the text in the slot, replacing one not yet taken.
void ReplaceText(DialogJobLink* link, std::atomic<char*>* slot, const char* text, ReportKind kind) {
  char* copy = StrDuplicate(text);
  if (!copy) return;
  MemFree(slot->exchange(copy));
  Announce(link, kind);
}

std::string TakeText(std::atomic<char*>* slot) {
  char* text = slot->exchange(nullptr);
  std::string taken(text ? text : "");
  MemFree(text);
  return taken;
}

uint64_t Pack(uint32_t high, uint32_t low) { return uint64_t{high} << 32 | low; }

// A progress slot that holds no report (no real pair packs to it: the file
// total never reaches 2^32 - 1 and a bar position is at most 100).
constexpr uint64_t kNoProgress = UINT64_MAX;

int LinkStopQuery(void* userData) {
  DialogJobLink* link = AsLink(userData);
  return link ? AnswerStopQuery(link->stopEvent) : 0;
}

int LinkImageFormatQuery(void* userData) {
  DialogJobLink* link = AsLink(userData);
  return link ? link->imageFormat->load() : IMAGE_FORMAT_BMP;
}

int LinkCompressionLevelQuery(void* userData) {
  DialogJobLink* link = AsLink(userData);
  return link ? link->compressionLevel->load() : DEFAULT_COMPRESSION_LEVEL;
}

void LinkShowSource(void* userData, const char* text) {
  DialogJobLink* link = AsLink(userData);
  if (link && text) ReplaceText(link, &link->sourceText, text, REPORT_SOURCE);
}

void LinkShowDestination(void* userData, const char* text) {
  DialogJobLink* link = AsLink(userData);
  if (link && text) ReplaceText(link, &link->destinationText, text, REPORT_DESTINATION);
}

void LinkShowFileProgress(void* userData, uint32_t done, uint32_t total) {
  DialogJobLink* link = AsLink(userData);
  if (!link) return;
  link->fileProgress.store(Pack(done, total));
  Announce(link, REPORT_FILE_PROGRESS);
}

void LinkShowItemProgress(void* userData, uint32_t outputs, uint32_t done, uint32_t total) {
  DialogJobLink* link = AsLink(userData);
  if (!link) return;
  link->itemProgress.store(Pack(outputs, static_cast<uint32_t>(ProgressPosition(done, total))));
  Announce(link, REPORT_ITEM_PROGRESS);
}

void LinkLogMessage(void* userData, const char* message, const char* name) {
  DialogJobLink* link = AsLink(userData);
  if (!link || (!message && !name)) return;
  LogLineNode* node = new (std::nothrow) LogLineNode{nullptr, {}};
  if (!node) return;  // a line that cannot be built is dropped
  node->line = LogLineText(message, name);
  // The dialog takes the lines on its own thread; a worker far ahead of it
  // waits, announcing them again in case an announcement could not be posted.
  while (link->logLineCount.load() >= kMaxWaitingLogLines && IsWindow(link->dialog)) {
    Announce(link, REPORT_LOG);
    platform::Sleep(1);
  }
  node->next = link->logLines.load();
  while (!link->logLines.compare_exchange_weak(node->next, node)) {
  }
  link->logLineCount.fetch_add(1);
  link->logged.fetch_add(1);
  Announce(link, REPORT_LOG);
}

void LinkWaitWhilePaused(void* userData) {
  DialogJobLink* link = AsLink(userData);
  if (link) WaitUntilResumed(link->runEvent);
}

// The job's last call. The dialog puts itself back to idle when it takes
// the message; the link is the dialog's from the moment it is posted. The
// dialog's window outlives the job (it closes only once the job has ended),
// so a full queue is only waited out.
void LinkJobFinished(void* userData) {
  DialogJobLink* link = AsLink(userData);
  if (!link) return;
  if (link->context) {
    link->outputsAtEnd = link->context->outputCount;
    link->skippedAtEnd = link->context->filesSkipped;
  }
  const HWND dialog = link->dialog;
  while (!PostMessageW(dialog, WM_JOB_FINISHED, 0, reinterpret_cast<LPARAM>(link))) {
    if (!IsWindow(dialog)) return;
    platform::Sleep(10);
  }
}

}  // namespace

DialogJobLink* CreateJobLink(HWND dialog, platform::Event* stopEvent, platform::Event* runEvent,
                             const std::atomic<int>* imageFormat,
                             const std::atomic<int>* compressionLevel) {
  DialogJobLink* link = new (std::nothrow) DialogJobLink{};
  if (!link) return nullptr;
  link->dialog = dialog;
  link->stopEvent = stopEvent;
  link->runEvent = runEvent;
  link->imageFormat = imageFormat;
  link->compressionLevel = compressionLevel;
  link->fileProgress.store(kNoProgress);
  link->itemProgress.store(kNoProgress);
  return link;
}

void DestroyJobLink(DialogJobLink* link) {
  if (!link) return;
  MemFree(link->sourceText.exchange(nullptr));
  MemFree(link->destinationText.exchange(nullptr));
  for (LogLineNode* node = link->logLines.exchange(nullptr); node;) {
    LogLineNode* next = node->next;
    delete node;
    node = next;
  }
  delete link;
}

void RegisterJobLink(JobContext* context, DialogJobLink* link) {
  if (link) link->context = context;
  SetStopQuery(context, LinkStopQuery, link);
  SetImageFormatQuery(context, LinkImageFormatQuery, link);
  SetCompressionLevelQuery(context, LinkCompressionLevelQuery, link);
  SetShowSource(context, LinkShowSource, link);
  SetShowDestination(context, LinkShowDestination, link);
  SetShowFileProgress(context, LinkShowFileProgress, link);
  SetShowItemProgress(context, LinkShowItemProgress, link);
  SetLogMessage(context, LinkLogMessage, link);
  SetWaitWhilePaused(context, LinkWaitWhilePaused, link);
  SetJobFinished(context, LinkJobFinished, link);
}

void TakeJobReport(DialogJobLink* link, JobReport* report) {
  *report = JobReport{};
  if (!link) return;
  // Unannounce first: a report made from here on is announced anew.
  link->pending.store(0);
  if (link->sourceText.load()) {
    report->hasSource = true;
    report->source = TakeText(&link->sourceText);
  }
  if (link->destinationText.load()) {
    report->hasDestination = true;
    report->destination = TakeText(&link->destinationText);
  }
  const uint64_t files = link->fileProgress.exchange(kNoProgress);
  if (files != kNoProgress) {
    report->hasFileProgress = true;
    report->filesDone = static_cast<uint32_t>(files >> 32);
    report->fileTotal = static_cast<uint32_t>(files);
  }
  const uint64_t items = link->itemProgress.exchange(kNoProgress);
  if (items != kNoProgress) {
    report->hasItemProgress = true;
    report->outputs = static_cast<uint32_t>(items >> 32);
    report->itemPosition = static_cast<int>(static_cast<uint32_t>(items));
  }
  // The worker pushes the newest line on top; the list wants them oldest first.
  // Only the newest lines of a long run can still be shown.
  LogLineNode* node = link->logLines.exchange(nullptr);
  uint32_t taken = 0;
  for (; node; ++taken) {
    LogLineNode* next = node->next;
    if (report->logLines.size() < kMaxLogLines) report->logLines.push_back(std::move(node->line));
    delete node;
    node = next;
  }
  link->logLineCount.fetch_sub(taken);
  std::reverse(report->logLines.begin(), report->logLines.end());
}

}  // namespace tova::win32
