// The command line's side of a job: console callbacks for the ten job
// context slots. Log lines go to stderr in UTF-8 as they arrive (control
// characters of names as %XX); on a terminal a progress line below them is
// redrawn in place.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "job/job_context.h"

namespace tova::cli {

struct ConsoleFrontEnd {
  // Settings answered to the job's queries.
  int imageFormat = IMAGE_FORMAT_BMP;
  int compressionLevel = DEFAULT_COMPRESSION_LEVEL;
  // Set from the interrupt handler; nonzero asks the job to stop.
  const volatile std::sig_atomic_t* interrupts = nullptr;
  // Whether the progress line is drawn (stderr is a terminal, not quiet).
  bool drawProgress = false;

  // What the job has reported.
  uint32_t filesDone = 0;
  uint32_t fileTotal = 0;
  uint32_t outputs = 0;
  uint32_t itemsDone = 0;
  uint32_t itemTotal = 0;
  std::string source;  // UTF-8 path of the input being converted
  uint32_t logLines = 0;
  uint32_t finishedCalls = 0;
  bool lineShown = false;  // a progress line is on the screen
};

// Fills every slot of the context with the console callbacks, all with the
// front end as their user data. The front end must outlive the job.
void AttachConsoleFrontEnd(ConsoleFrontEnd* frontEnd, JobContext* context);

}  // namespace tova::cli
