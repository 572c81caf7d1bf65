// The link between a running job and the dialog: the ten job-context
// callbacks. They run on the worker thread and carry their work over to the
// dialog's thread, waiting for it there (the dialog's thread never waits for
// the worker). Called on the dialog's thread itself, they act directly.
#pragma once

#include <cstdint>

#include "job/job_context.h"
#include "platform/platform.h"

namespace tova {

class MainDialog;

// One per job: made by the dialog when a conversion starts (AllocRecord),
// freed by the jobFinished callback. The events belong to the dialog.
struct DialogJobLink {
  MainDialog* dialog;
  platform::Event* stopEvent;
  platform::Event* busyEvent;
  platform::Event* runEvent;
  // Filled by RegisterJobLink: the job's counters, read at its end, and the
  // lines it logged.
  const JobContext* context;
  uint32_t logged;
};

// Registers the ten callbacks in the context, all with the link as user data.
void RegisterJobLink(JobContext* context, DialogJobLink* link);

// The callbacks; each does nothing with no link (the queries then answer 0,
// IMAGE_FORMAT_BMP and 9).
int LinkStopQuery(void* link);
int LinkImageFormatQuery(void* link);
int LinkCompressionLevelQuery(void* link);
void LinkShowSource(void* link, const char* text);
void LinkShowDestination(void* link, const char* text);
void LinkShowFileProgress(void* link, uint32_t done, uint32_t total);
void LinkShowItemProgress(void* link, uint32_t outputs, uint32_t done, uint32_t total);
void LinkLogMessage(void* link, const char* message, const char* name);
void LinkWaitWhilePaused(void* link);
void LinkJobFinished(void* link);

}  // namespace tova
