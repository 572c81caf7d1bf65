// The three manual-reset events a dialog keeps for the life of its window
// and shares with the running job, and the steps both dialogs take on them:
// starting the worker, answering the job's stop and pause waits, and closing
// the window while a job runs. No toolkit here: each dialog supplies its own
// way of posting a command to itself.
#pragma once

#include "driver/conversion_job.h"
#include "platform/platform.h"

namespace tova {

struct DialogEvents {
  platform::Event* stopEvent;  // set: the user asked the job to stop
  platform::Event* busyEvent;  // set: a job is running
  platform::Event* runEvent;   // clear: paused
};

// Creates the three (stop and busy clear, run set). 1/0; on 0 none is left.
int CreateDialogEvents(DialogEvents* events);
// Clears and closes each event that exists; the record is emptied.
void DestroyDialogEvents(DialogEvents* events);

// Tests without waiting.
bool IsJobRunning(const DialogEvents* events);
bool IsJobPaused(const DialogEvents* events);

// The pause toggle: pauses a running or next job when it is not paused,
// else resumes. Returns true when paused afterwards.
bool TogglePause(DialogEvents* events);

// Starts the worker on the job: sets the busy event, clears a stop request
// and starts the thread. 1: the job is the worker's now. 0: no thread; the
// busy event is clear again and the job is still the caller's.
int StartJobWorker(DialogEvents* events, ConversionJob* job);

// The job's side, on the worker thread. The stop answer waits at most 1 ms
// (1 when a stop was asked, 0 with no event); the pause wait returns once
// the run event is set, looking every 100 ms (at once with no event).
int AnswerStopQuery(platform::Event* stopEvent);
void WaitUntilResumed(platform::Event* runEvent);

// What the close procedure posts to its own dialog while a job runs.
struct CloseActions {
  void (*postPauseCommand)(void* dialog);  // the pause command (here: resume)
  void (*postStopCommand)(void* dialog);
  void (*postClose)(void* dialog);  // the close itself, to look again later
};

// One round of closing the window. Idle: destroys the events and returns 1,
// the window may go. A job running: never waits for it; posts the pause
// command when paused (so the job resumes), sleeps 10 ms, posts the stop
// command and the close again, and returns 0. The close keeps coming back
// until the job's end has cleared the busy event.
int CloseDialogRound(DialogEvents* events, const CloseActions* actions, void* dialog);

}  // namespace tova
