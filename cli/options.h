// The command line's options: what a run of tovaconv is asked to do, read
// from its arguments (UTF-8, or the exact bytes of file names) in the same
// way on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/entry_filter.h"
#include "job/job_context.h"

namespace tova::cli {

extern const char kUsage[];

struct Options {
  int imageFormat = IMAGE_FORMAT_BMP;
  int compressionLevel = DEFAULT_COMPRESSION_LEVEL;
  uint32_t workers = 0;  // threads converting images; 0: one per processor
  std::string output;  // exact, as given
  bool hasPgaKey = false;
  uint8_t pgaKey[8] = {};
  bool quiet = false;    // no progress line, no summary
  bool verbose = false;  // every output path on stdout as it is claimed
  bool list = false;     // name every output, write nothing
  bool json = false;     // stdout in JSON lines
  bool raw = false;      // archive entries as stored
  EntryFilter filter;
  std::string logFile;      // exact; the log in code page 932 with CR LF
  std::string logFileUtf8;  // exact; the log in UTF-8
  std::vector<std::string> files;  // exact, as given
};

enum class ParseResult { Run, Help, Version, Error };

// Reads the arguments (without the program's name). Short options may be
// grouped, and the last of a group may take a value from the rest of the
// argument or the next one (-qo DIR, -ql6); long options take theirs after
// '=' or as the next argument; "--" ends the options.
ParseResult ParseArguments(const std::vector<std::string>& arguments, Options* options,
                           std::string* problem);

}  // namespace tova::cli
