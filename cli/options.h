// The command line's options: what a run of tovaconv is asked to do, read
// from its arguments (UTF-8, or the exact bytes of file names) in the same
// way on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "job/entry_filter.h"
#include "job/job_context.h"

namespace tova::cli {

extern const char kUsage[];
// The line that follows a usage error's problem.
extern const char kTryHelp[];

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
  bool nullRecords = false;    // -t and -v records end in NUL, in exact bytes; -T reads NUL
  bool skipIdentical = false;  // outputs already there with the same bytes are not written
  bool toStdout = false;       // the outputs' bytes to stdout, nothing on disk
  EntryFilter filter;
  std::string logFile;      // exact; the log in code page 932 with CR LF
  std::string logFileUtf8;  // exact; the log in UTF-8
  std::vector<std::string> files;  // exact, as given
  std::string filesFrom;           // exact; "-": standard input; empty: none
  // A sub-command's own options in the order given: the long name, and the
  // value for one that takes a value.
  std::vector<std::pair<std::string, std::string>> ownOptions;
};

enum class ParseResult { Run, Help, Version, Error };

// Reads the arguments (without the program's name). Short options may be
// grouped, and the last of a group may take a value from the rest of the
// argument or the next one (-qo DIR, -ql6); long options take theirs after
// '=' or as the next argument, and may be shortened to any prefix that names
// one option only (--lev 6); "--" ends the options. On an error `problem`
// says what is wrong in one line.
ParseResult ParseArguments(const std::vector<std::string>& arguments, Options* options,
                           std::string* problem);

// A long option of a sub-command's own, beside those of a conversion.
struct OwnOption {
  const char* name;  // "--add"
  bool takesValue;
};

// The options a sub-command takes (long names, ending in a null), the
// sub-command's name for the refusal of the others, and its own options
// (ending in a null name; none: it has none), which are read as every long
// option is (shortened, "=VALUE" or the next argument) and handed back in
// Options::ownOptions.
struct OptionSubset {
  const char* const* names;
  const char* command;
  const OwnOption* own = nullptr;
};

// As above, but any option outside `accepted` is a usage error that names
// it as given, rather than being taken and then ignored.
ParseResult ParseArguments(const std::vector<std::string>& arguments, Options* options,
                           std::string* problem, const OptionSubset& accepted);

}  // namespace tova::cli
