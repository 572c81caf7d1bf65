/*
 * Keeps a dialog and its conversion thread in step through three shared events. The dialog side
 * creates them, starts the job, toggles pause and closes in rounds, while the worker side waits on
 * the stop and run events. Because they are manual-reset, a wait leaves an event set, so testing
 * one does not change it.
 */
#include "ui/common/dialog_events.h"

namespace tova {
namespace {

void RunJobThread(void* job) { RunConversionJob(static_cast<ConversionJob*>(job)); }

}  // namespace

int CreateDialogEvents(DialogEvents* events) {
  if (!events) return 0;
  events->stopEvent = platform::CreateManualResetEvent(false);
  events->busyEvent = platform::CreateManualResetEvent(false);
  events->runEvent = platform::CreateManualResetEvent(true);
  if (events->stopEvent && events->busyEvent && events->runEvent) return 1;
  DestroyDialogEvents(events);
  return 0;
}

void DestroyDialogEvents(DialogEvents* events) {
  if (!events) return;
  for (platform::Event** event : {&events->stopEvent, &events->busyEvent, &events->runEvent}) {
    // A creation that failed partway leaves some entries null.
    if (!*event) continue;
    platform::ResetEvent(*event);
    platform::DestroyEvent(*event);
    *event = nullptr;
  }
}

bool IsJobRunning(const DialogEvents* events) {
  return events && events->busyEvent && platform::WaitForEvent(events->busyEvent, 0);
}

bool IsJobPaused(const DialogEvents* events) {
  return events && events->runEvent && !platform::WaitForEvent(events->runEvent, 0);
}

bool TogglePause(DialogEvents* events) {
  if (!events || !events->runEvent) return false;
  if (IsJobPaused(events)) {
    platform::SetEvent(events->runEvent);
    return false;
  }
  platform::ResetEvent(events->runEvent);
  return true;
}

int StartJobWorker(DialogEvents* events, ConversionJob* job) {
  if (!events || !events->busyEvent || !events->stopEvent || !job) return 0;
  // Busy is set before the thread exists: set afterwards, it could overwrite the clear from a job
  // that ended quickly, and the dialog would look busy for good.
  platform::SetEvent(events->busyEvent);
  platform::ResetEvent(events->stopEvent);
  if (platform::StartThread(RunJobThread, job)) return 1;
  platform::ResetEvent(events->busyEvent);
  return 0;
}

int AnswerStopQuery(platform::Event* stopEvent) {
  if (!stopEvent) return 0;
  return platform::WaitForEvent(stopEvent, 1) ? 1 : 0;
}

void WaitUntilResumed(platform::Event* runEvent) {
  if (!runEvent) return;
  if (platform::WaitForEvent(runEvent, 1)) return;
  while (!platform::WaitForEvent(runEvent, 100)) {
  }
}

int CloseDialogRound(DialogEvents* events, const CloseActions* actions, void* dialog) {
  if (!IsJobRunning(events)) {
    DestroyDialogEvents(events);
    return 1;
  }
  // Posted only when paused, since the same command would pause a running job. A worker held in
  // WaitUntilResumed does not look at the stop event, so it has to resume first.
  if (IsJobPaused(events) && actions && actions->postPauseCommand) actions->postPauseCommand(dialog);
  platform::Sleep(10);
  if (actions && actions->postStopCommand) actions->postStopCommand(dialog);
  if (actions && actions->postClose) actions->postClose(dialog);
  return 0;
}

}  // namespace tova
