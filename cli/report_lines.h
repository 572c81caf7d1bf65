// The lines that the command line prints for people and scripts: log lines
// made printable, and with --json one JSON object per output, log line and
// the closing summary. The listing's records themselves are the core's
// (job/output_listing.h), shared with the dialogs.
#pragma once

#include <cstdint>
#include <string>

#include "job/job_context.h"

namespace tova::cli {

// A text with its control characters (possible in names) as %XX, so that
// it stays one line and cannot drive the terminal.
std::string Printable(const std::string& text);

// What a job did, as the summary line and the JSON summary tell it.
struct JobCounts {
  bool stopped;
  bool listing;
  uint32_t filesDone, fileTotal;
  uint32_t entriesDone, entryTotal;  // entries really done (a stop's rest not counted)
  uint64_t outputs;                  // written (listed)
  uint64_t alreadyThere;             // outputs found with their exact bytes in place
  uint64_t bytes;                    // of the outputs written (listed)
  uint32_t filesSkipped;
  uint32_t linesLogged;
  double seconds;
};

// {"type":"output","kind":…,"entry":…,"size":…,"output":…,"bytes":…,
// "status":…}; "output_bytes" (base64 of the exact path) is added when the
// display form of the path, in UTF-8, is not byte for byte the path.
// `status` is "written", "listed" or "already there".
std::string JsonOutputLine(const OutputReport& report, const char* status);

// {"type":"log","name":…,"message":…,"line":…}: the name (null without one)
// and the message as the log line shows them, and the line itself.
std::string JsonLogLine(const char* message, const char* name);

// {"type":"summary",…}: the counts of the summary line.
std::string JsonSummaryLine(const JobCounts& counts);

// The summary line (without its line end).
std::string SummaryText(const JobCounts& counts);

// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text);
// Standard base64 with padding.
std::string Base64(const std::string& bytes);

}  // namespace tova::cli
