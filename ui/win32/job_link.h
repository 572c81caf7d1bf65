// The link between a running job and the Windows dialog: the ten job-context
// callbacks. They run on the worker thread and never touch a window: each
// report is left in the link and announced by a message posted to the
// dialog, which takes it on its own thread. A report of a kind that is still
// waiting to be taken replaces it (only the newest path and counters are
// worth showing) without a second message, so a fast job cannot flood the
// dialog's queue; log lines are all kept, in order (up to a bound, beyond
// which the worker waits for the dialog to take them).
#pragma once

#include "platform/win32/windows_api.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "job/job_context.h"
#include "platform/platform.h"

namespace tova::win32 {

// Posted to the dialog: lParam is the link. WM_JOB_REPORT says that reports
// wait to be taken; WM_JOB_FINISHED is the job's last message.
inline constexpr UINT WM_JOB_REPORT = WM_APP + 1;
inline constexpr UINT WM_JOB_FINISHED = WM_APP + 2;

struct LogLineNode;

// One per job: made by the dialog when a conversion starts, freed by the
// dialog when it takes WM_JOB_FINISHED. The events and settings belong to
// the dialog, which outlives every job.
struct DialogJobLink {
  HWND dialog;
  platform::Event* stopEvent;
  platform::Event* runEvent;
  const std::atomic<int>* imageFormat;       // the dialog's current setting
  const std::atomic<int>* compressionLevel;  // the dialog's current setting

  std::atomic<uint32_t> pending;       // report kinds announced and not taken
  std::atomic<char*> sourceText;       // newest input path shown, heap copy
  std::atomic<char*> destinationText;  // newest output path shown, heap copy
  std::atomic<uint64_t> fileProgress;  // done << 32 | total
  std::atomic<uint64_t> itemProgress;  // outputs << 32 | bar position
  std::atomic<LogLineNode*> logLines;  // newest first
  std::atomic<uint32_t> logLineCount;  // lines in logLines

  // For the status line at the job's end: the lines the job logged, and the
  // job's counters as they were when it finished.
  const JobContext* context;  // set by RegisterJobLink; read by the worker only
  std::atomic<uint32_t> logged;
  uint32_t outputsAtEnd;  // written before WM_JOB_FINISHED is posted
  uint32_t skippedAtEnd;
};

// A worker whose lines wait in this number waits until the dialog has taken
// them, so that a job logging faster than the list fills keeps its memory
// bounded.
inline constexpr uint32_t kMaxWaitingLogLines = 4096;

// A new link, or none when memory runs out.
DialogJobLink* CreateJobLink(HWND dialog, platform::Event* stopEvent, platform::Event* runEvent,
                             const std::atomic<int>* imageFormat,
                             const std::atomic<int>* compressionLevel);
// Frees the link and whatever reports it still holds.
void DestroyJobLink(DialogJobLink* link);

// Registers the ten callbacks in the context, all with the link as user data.
void RegisterJobLink(JobContext* context, DialogJobLink* link);

// What the worker reported since the last take; on the dialog's thread.
struct JobReport {
  bool hasSource = false;
  std::string source;  // code page 932
  bool hasDestination = false;
  std::string destination;
  bool hasFileProgress = false;
  uint32_t filesDone = 0;
  uint32_t fileTotal = 0;
  bool hasItemProgress = false;
  uint32_t outputs = 0;
  int itemPosition = 0;
  std::vector<std::string> logLines;  // oldest first, code page 932
};
void TakeJobReport(DialogJobLink* link, JobReport* report);

}  // namespace tova::win32
