// The lines that the command line prints on stdout for scripts: one per
// output of a listing (kind, size, path, tab-separated) and, with --json,
// one JSON object per output or log line.
#pragma once

#include <string>

#include "job/job_context.h"

namespace tova::cli {

// A text with its control characters (possible in names) as %XX, so that
// it stays one line and cannot drive the terminal.
std::string Printable(const std::string& text);

// "kind<TAB>size<TAB>relative path" ("-" for a size not known before
// converting); the path in its exact bytes, control characters as %XX.
std::string ListLine(const OutputReport& report);

// {"kind":…,"entry":…,"size":…,"output":…} and, for a run that writes,
// "bytes" and "status":"written". Paths are the UTF-8 of their display
// forms; the output path is relative to the output base.
std::string JsonOutputLine(const OutputReport& report, bool written);

// {"entry":…,"status":"<the log line>"} (entry null without a name).
std::string JsonLogLine(const char* message, const char* name);

// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text);

}  // namespace tova::cli
