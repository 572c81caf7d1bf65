/*
 * Turns a command line into a filled Options or a one-line problem. Both public ParseArguments
 * overloads end in Parse, which walks the arguments once from left to right: names are looked up
 * in a table, checked against the sub-command's subset if there is one, and handed to ApplyValue
 * or ApplyFlag under their long form. The checks for missing input and for contradictory options
 * come after the walk, so the order of the options does not matter to them. Options is written to
 * as the walk goes on, so after an error or a help request it holds whatever was read up to that
 * point.
 */
#include "cli/options.h"

#include <iterator>

#include "job/conversion_pool.h"

namespace tova::cli {

// The limits and names here are plain text, tied to nothing: a change to kOptions, to ApplyValue
// or to a range check has to be repeated by hand. The extern declaration in options.h is what
// makes this constant visible to other sources, since a const at namespace scope is otherwise
// local to its own.
const char kUsage[] =
    "usage: tovaconv [options] FILE|FOLDER...\n"
    "       tovaconv pack ...   (rebuild a game file: tovaconv pack --help)\n"
    "Unpacks and converts the game's PAK, PGA and CHR files.\n"
    "\n"
    "  -f, --format FORMAT   image output: bmp (default), png, or png-alpha\n"
    "                        (PNG only for images with an alpha channel)\n"
    "  -l, --level N         PNG compression level 0-9 (default 9)\n"
    "  -j, --jobs N          convert images on N threads, 1-64\n"
    "                        (default: one per processor)\n"
    "  -o, --output DIR      directory below which the output tree is made\n"
    "                        (default: the current directory)\n"
    "      --pga-key HEX     use this 8-byte key (16 hex digits) for PGA images\n"
    "  -t, --list            read and convert as a run would, write nothing, and\n"
    "                        print kind, size, entry and output of every output\n"
    "                        (with -v a closing totals record)\n"
    "  -k, --skip-identical  leave an output whose name already holds exactly\n"
    "                        its bytes as it is, counted as already there\n"
    "  -O, --stdout          write the outputs' bytes to standard output,\n"
    "                        nothing to disk (pick one with --include)\n"
    "      --json            print one JSON object per line (outputs, log\n"
    "                        lines, a closing summary)\n"
    "      --raw             write archive entries exactly as stored\n"
    "      --include GLOB    take only archive entries that match (repeatable)\n"
    "      --exclude GLOB    leave out archive entries that match (repeatable)\n"
    "  -T, --files-from FILE read more input names from FILE, one per line\n"
    "                        ('-': standard input)\n"
    "  -0, --null            end -t and -v records with NUL, in exact bytes;\n"
    "                        -T names are NUL-separated\n"
    "      --log FILE        also write the log to FILE (code page 932, CR LF)\n"
    "      --log-utf8 FILE   also write the log to FILE in UTF-8\n"
    "  -v, --verbose         print the path of every output as it is written\n"
    "  -q, --quiet           draw no progress line and print no summary\n"
    "  -h, --help            show this help\n"
    "      --version         show the version\n"
    "\n"
    "Failures are logged on stderr. Exit status: 0 when nothing was logged,\n"
    "1 when something was (or an include pattern matched nothing), 2 for a\n"
    "usage error, an output directory that cannot be written or a failed write\n"
    "to standard output, 128 + the signal's number after Ctrl-C (130), a\n"
    "termination request (143) or a hang-up (129).\n";

const char kTryHelp[] = "Try 'tovaconv --help' for more information.";

namespace {

// Exact, case-sensitive match: "PNG" is refused. On failure *format keeps the value it had.
bool ParseFormat(const std::string& text, int* format) {
  if (text == "bmp") *format = IMAGE_FORMAT_BMP;
  else if (text == "png") *format = IMAGE_FORMAT_PNG;
  else if (text == "png-alpha") *format = IMAGE_FORMAT_PNG_IF_ALPHA;
  else return false;
  return true;
}

// Exactly one digit is taken, so "", "10" and "+5" are refused before any arithmetic, and '7' -
// '0' gives 7.
bool ParseLevel(const std::string& text, int* level) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
  *level = text[0] - '0';
  return true;
}

// Zero is refused because Options::workers uses 0 for one thread per processor; that default is
// had only by leaving the option out. *workers is set only on success.
bool ParseWorkers(const std::string& text, uint32_t* workers) {
  // Two digits at most keep the value at 99 or below, so the sum cannot overflow. A leading zero
  // is harmless: "08" gives 8. An upper bound of more than 99 would need this length check widened
  // too.
  if (text.empty() || text.size() > 2) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // The bound is a constant from elsewhere, while the message in ApplyValue and both usage texts
  // spell out 64; they have to change together.
  if (value < 1 || value > MOST_POOL_WORKERS) return false;
  *workers = value;
  return true;
}

// Takes both cases; -1 marks anything else, because 0 is itself a valid digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the digits in pairs, the first pair into key[0]. A bad digit stops the loop with the
// earlier bytes already overwritten, so the key counts only when this returns true; ApplyValue
// sets hasPgaKey after that.
bool ParseKey(const std::string& text, uint8_t key[8]) {
  if (text.size() != 16) return false;
  for (size_t i = 0; i < 8; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The shift binds tighter than the or: for "1b", high is 1 and low is 11, giving 16 + 11 = 27,
    // or 0x1B.
    key[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// One row of the option table. `own` defaults to false so that the rows of kOptions can omit it;
// KnownOptions sets it for a sub-command's rows, which then bypass the subset check and land in
// Options::ownOptions.
struct OptionSpec {
  const char* name;  // the long form
  char letter;       // the short form, or 0
  bool takesValue;
  bool own = false;  // a sub-command's own option
};

// The letter of --null is the character '0', whereas a bare 0 means there is no short form. A new
// row also needs a branch in ApplyValue or ApplyFlag: neither reports a name it does not handle,
// so the option would be accepted without effect. The order of the rows shows only in the list of
// possibilities for an ambiguous prefix.
const OptionSpec kOptions[] = {
    {"--format", 'f', true},       {"--level", 'l', true},      {"--jobs", 'j', true},
    {"--output", 'o', true},       {"--pga-key", 0, true},      {"--list", 't', false},
{"--skip-identical", 'k', false}, {"--stdout", 'O', false}, {"--json", 0, false},
    {"--raw", 0, false},           {"--include", 0, true},      {"--exclude", 0, true},
    {"--files-from", 'T', true},   {"--null", '0', false},      {"--log", 0, true},
    {"--log-utf8", 0, true},       {"--verbose", 'v', false},   {"--quiet", 'q', false},
    {"--help", 'h', false},        {"--version", 0, false},
};

// Searches kOptions alone, so a sub-command's own options have no short form.
const OptionSpec* ShortOption(char letter) {
  for (const OptionSpec& known : kOptions) {
    if (known.letter == letter) return &known;
  }
  return nullptr;
}

// The long options a run knows: a conversion's and the sub-command's own.
std::vector<OptionSpec> KnownOptions(const OptionSubset* accepted) {
  // Works on a copy, so that one run's own options never enter the shared table. The names stay
  // borrowed pointers and must outlive the parse.
  std::vector<OptionSpec> known(std::begin(kOptions), std::end(kOptions));
  if (accepted && accepted->own) {
    for (const OwnOption* own = accepted->own; own->name; ++own) {
      known.push_back({own->name, 0, own->takesValue, true});
    }
  }
  return known;
}

// The option a long name or a unique prefix of one stands for; none with
// the problem when it names none or several.
const OptionSpec* LongOption(const std::vector<OptionSpec>& options, const std::string& name,
                             std::string* problem) {
  // The result points into `options`, so the caller must keep that vector alive and unchanged
  // while it uses the pointer.
  const OptionSpec* found = nullptr;
  size_t count = 0;
  std::string candidates;
  for (const OptionSpec& known : options) {
    // An exact name wins at once, even when it begins a longer one: "--log" would otherwise be
    // ambiguous with "--log-utf8".
    if (name == known.name) return &known;
    // The length test keeps a bare "--", as left by "--=x", from matching every row. "--lev" finds
    // only --level, while "--l" collects '--level', '--list', '--log' and '--log-utf8' and is
    // refused.
    if (name.size() > 2 && std::string(known.name).compare(0, name.size(), name) == 0) {
      candidates += std::string(count ? ", " : "") + "'" + known.name + "'";
      found = &known;
      ++count;
    }
  }
  if (count > 1) {
    *problem = "option '" + name + "' is ambiguous; possibilities: " + candidates;
    return nullptr;
  }
  if (!found) *problem = "unknown option '" + name + "'";
  return found;
}

// Applies one option that takes a value (long form). Returns an empty text,
// or the problem.
std::string ApplyValue(Options* options, const std::string& option, const std::string& value) {
  // A repeated --format, --level, --jobs, --output or --pga-key replaces the earlier value,
  // patterns add up, and the options that name a file to read or log to are refused the second
  // time.
  if (option == "--format") {
    if (!ParseFormat(value, &options->imageFormat)) return "unknown format '" + value + "'";
  } else if (option == "--level") {
    if (!ParseLevel(value, &options->compressionLevel)) {
      return "the level must be 0 to 9, not '" + value + "'";
    }
  } else if (option == "--jobs") {
    if (!ParseWorkers(value, &options->workers)) {
      return "the number of threads must be 1 to 64, not '" + value + "'";
    }
  } else if (option == "--output") {
    if (value.empty()) return "the output directory is empty";
    options->output = value;
  } else if (option == "--pga-key") {
    if (!ParseKey(value, options->pgaKey)) return "the PGA key must be 16 hex digits";
    options->hasPgaKey = true;
  } else if (option == "--include" || option == "--exclude") {
    if (value.empty()) return "the pattern of '" + option + "' is empty";
    if (!AddEntryPattern(&options->filter, value, option == "--exclude")) {
      return "the pattern '" + value + "' is not UTF-8";
    }
  } else if (option == "--files-from") {
    if (value.empty()) return "the file name of '--files-from' is empty";
    if (!options->filesFrom.empty()) return "'--files-from' is given twice";
    options->filesFrom = value;
  } else if (option == "--log" || option == "--log-utf8") {
    // The reference selects the field, so --log and --log-utf8 may both be given, once each. An
    // empty field means "not given yet", which is why an empty name has to be refused first.
    std::string& file = option == "--log" ? options->logFile : options->logFileUtf8;
    if (value.empty()) return "the log file name of '" + option + "' is empty";
    if (!file.empty()) return "'" + option + "' is given twice";
    file = value;
  }
  return std::string();
}

// Applies one flag (long form) other than --help and --version.
void ApplyFlag(Options* options, const std::string& flag) {
  if (flag == "--quiet") options->quiet = true;
  if (flag == "--verbose") options->verbose = true;
  if (flag == "--list") options->list = true;
  if (flag == "--json") options->json = true;
  if (flag == "--raw") options->raw = true;
  if (flag == "--null") options->nullRecords = true;
  if (flag == "--skip-identical") options->skipIdentical = true;
  if (flag == "--stdout") options->toStdout = true;
}

// The combinations that make no sense, as a problem; empty when none.
std::string Conflicts(const Options& options) {
  // Runs on the finished Options, so "-t --log F" and "--log F -t" are refused alike.
  if (options.list && !(options.logFile.empty() && options.logFileUtf8.empty())) {
    return "'--list' writes nothing, not even a log: it takes no '--log'";
  }
  if (options.toStdout) {
    if (options.list) return "'--stdout' and '--list' cannot be combined";
    if (options.skipIdentical) return "'--stdout' writes nothing to disk: it takes no '--skip-identical'";
    if (options.json) return "'--stdout' and '--json' cannot be combined: both use standard output";
    if (options.verbose) return "'--stdout' and '--verbose' cannot be combined: both use standard output";
  }
  return std::string();
}

// Whether the subset takes the option; every option without a subset.
bool Accepts(const OptionSubset* accepted, const OptionSpec& known) {
  // Without a subset this is true for every option, so a false result implies `accepted` is not
  // null; Parse relies on that when it dereferences it for NotAccepted.
  if (!accepted || known.own) return true;
  for (const char* const* name = accepted->names; *name; ++name) {
    if (std::string(*name) == known.name) return true;
  }
  return false;
}

std::string NotAccepted(const OptionSubset& accepted, const std::string& spelling) {
  return "option '" + spelling + "' does not apply to " + accepted.command;
}

ParseResult Parse(const std::vector<std::string>& arguments, Options* options,
                  std::string* problem, const OptionSubset* accepted) {
  // Must live as long as the loop, since `known` points into it for long options.
  const std::vector<OptionSpec> table = KnownOptions(accepted);
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // An empty argument and a lone "-" are too short to be options and get here as names; after
    // "--" everything does, even "-" or "--list".
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      if (!optionsEnded && argument == "-") {
        *problem = "'-': name the files, or read their names with '-T -'";
        return ParseResult::Error;
      }
      options->files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }

    // The option of this argument (the last of a group), with its value
    // when one is attached.
    const OptionSpec* known = nullptr;
    std::string value;
    bool hasValue = false;
    if (argument.compare(0, 2, "--") == 0) {
      const size_t equals = argument.find('=');
      // Without '=' the position is npos and substr returns the whole argument. With it,
      // "--format=" still counts as having a value, an empty one, so the next argument is not
      // consumed.
      const std::string name = argument.substr(0, equals);
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
        hasValue = true;
      }
      if (!(known = LongOption(table, name, problem))) return ParseResult::Error;
      // The subset is checked after the prefix is resolved, so a prefix can be ambiguous because
      // of an option the sub-command refuses: with pack's options, "--n" fits both --null and
      // --new.
      if (!Accepts(accepted, *known)) {
        *problem = NotAccepted(*accepted, known->name);
        return ParseResult::Error;
      }
    } else {
      // Grouped short flags; the first that takes a value ends the group and
      // takes the rest of the argument, if any, as its value.
      for (size_t k = 1; k < argument.size(); ++k) {
        known = ShortOption(argument[k]);
        if (!known) {
          *problem = "unknown option '-" + std::string(1, argument[k]) + "'" +
                     (argument.size() > 2 ? " in '" + argument + "'" : "");
          return ParseResult::Error;
        }
        if (!Accepts(accepted, *known)) {
          *problem = NotAccepted(*accepted, "-" + std::string(1, argument[k]));
          return ParseResult::Error;
        }
        if (known->takesValue) {
          // For "-ql6", q is applied as a flag, then l takes "6". No '=' is stripped here: "-l=6"
          // passes "=6" on, which ParseLevel refuses. When nothing follows the letter, the value
          // comes from the next argument below.
          if (k + 1 < argument.size()) {
            value = argument.substr(k + 1);
            hasValue = true;
          }
          break;
        }
        if (std::string(known->name) == "--help") return ParseResult::Help;
        ApplyFlag(options, known->name);
        if (k + 1 == argument.size()) known = nullptr;  // the group held flags only
      }
      if (!known) continue;
    }

    const std::string option = known->name;
    if (!known->takesValue) {
      if (hasValue) {
        *problem = "option '" + option + "' takes no value";
        return ParseResult::Error;
      }
      if (option == "--help") return ParseResult::Help;
      if (option == "--version") return ParseResult::Version;
      if (known->own) options->ownOptions.emplace_back(option, std::string());
      else ApplyFlag(options, option);
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= arguments.size()) {
        *problem = "option '" + option + "' needs a value";
        return ParseResult::Error;
      }
      // Taken whatever it looks like, even with a leading '-'; that is how "-T -" reaches standard
      // input, and why "-o --list" names a directory.
      value = arguments[++i];
    }
    if (known->own) {
      options->ownOptions.emplace_back(option, value);
      continue;
    }
    *problem = ApplyValue(options, option, value);
    if (!problem->empty()) return ParseResult::Error;
  }
  // A name list from -T is enough by itself; whether it holds any names is not known at this
  // point.
  if (options->files.empty() && options->filesFrom.empty()) {
    *problem = "no input files";
    return ParseResult::Error;
  }
  *problem = Conflicts(*options);
  return problem->empty() ? ParseResult::Run : ParseResult::Error;
}

}  // namespace

ParseResult ParseArguments(const std::vector<std::string>& arguments, Options* options,
                           std::string* problem) {
  return Parse(arguments, options, problem, nullptr);
}

ParseResult ParseArguments(const std::vector<std::string>& arguments, Options* options,
                           std::string* problem, const OptionSubset& accepted) {
  return Parse(arguments, options, problem, &accepted);
}

}  // namespace tova::cli
