// The command line's side of a job: console callbacks for the job context's
// slots. Log lines go to stderr in UTF-8 as they arrive (control characters
// of names as %XX), and to the log files when asked; on a terminal a
// progress line below them, cut to the terminal's width, is redrawn in
// place. Outputs are printed on stdout as the options ask (paths, the
// listing, JSON lines); at the end a summary line goes to stderr.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

#include "cli/report_lines.h"
#include "job/job_context.h"
#include "runtime/byte_stream.h"

namespace tova::cli {

struct ConsoleFrontEnd {
  // Settings answered to the job's queries.
  int imageFormat = IMAGE_FORMAT_BMP;
  int compressionLevel = DEFAULT_COMPRESSION_LEVEL;
  // Set from the interrupt handler; nonzero asks the job to stop.
  const volatile std::sig_atomic_t* interrupts = nullptr;
  // Whether the progress line is drawn (stderr is a terminal, not quiet).
  bool drawProgress = false;
  // How it is cleared: with the erase-line sequence, or (a console without
  // VT mode) by writing spaces over it.
  bool eraseWithSequence = true;
  // What stdout shows: the exact path of every output (verbose), one line
  // per output of a listing, or JSON lines.
  bool verbose = false;
  bool listing = false;
  bool json = false;
  bool nullRecords = false;  // records end in NUL and keep their exact bytes
  bool toStdout = false;     // each output's bytes go to stdout (a listing that keeps them)
  // Open log files (owned by the caller), or none.
  ByteStream* logCp932 = nullptr;
  ByteStream* logUtf8 = nullptr;
  bool logWriteFailed = false;

  // What the job has reported.
  uint32_t filesDone = 0;
  uint32_t fileTotal = 0;
  uint32_t outputs = 0;
  uint32_t itemsDone = 0;
  uint32_t itemTotal = 0;
  uint32_t filesSkipped = 0;  // read from the job context at its end
  uint64_t bytes = 0;         // bytes of the outputs reported
  uint64_t reported = 0;      // outputs reported
  uint64_t alreadyThere = 0;  // outputs found in place with their bytes
  uint64_t bytesThere = 0;    // and their bytes
  uint32_t itemsStopped = 0;  // read from the job context at its end
  bool stdoutFailed = false;  // a write to stdout failed: the job is asked to stop
  std::string stdoutProblem;  // the system's reason
  std::string source;  // UTF-8 path of the input being converted
  uint32_t logLines = 0;
  uint32_t finishedCalls = 0;
  bool lineShown = false;  // a progress line is on the screen
  // The progress line is redrawn at most ten times a second; a change in
  // between waits for the next callback after that.
  std::chrono::steady_clock::time_point lastDraw{};
  bool drawn = false;       // the line has been drawn once
  bool drawPending = false; // a change has not been drawn yet
  const JobContext* context = nullptr;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Fills every slot of the context with the console callbacks, all with the
// front end as their user data. The front end must outlive the job.
void AttachConsoleFrontEnd(ConsoleFrontEnd* frontEnd, JobContext* context);

// The progress line for the counters and source, within `columns` columns.
std::string ProgressLine(const ConsoleFrontEnd& frontEnd, size_t columns);

// What the finished job did, and its summary line (without its line end).
JobCounts CountsOf(const ConsoleFrontEnd& frontEnd, bool stopped);
std::string SummaryLine(const ConsoleFrontEnd& frontEnd, bool stopped);

// Writes a record or line to stdout (below any progress line); a failed
// write is noted in stdoutFailed.
void PrintStandardOutput(ConsoleFrontEnd* frontEnd, const std::string& text);

}  // namespace tova::cli
