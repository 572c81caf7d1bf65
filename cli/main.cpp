// tovaconv: the command-line front end. Checks the arguments, builds one
// conversion job from them and runs it on the main thread; the console
// callbacks (console_front_end.h) report what the job does.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/console_front_end.h"
#include "driver/conversion_job.h"
#include "job/unique_output_path.h"
#include "platform/platform.h"
#include "runtime/byte_stream.h"
#include "runtime/memory.h"

#ifndef TOVACONV_VERSION
#define TOVACONV_VERSION "unknown"
#endif

namespace {

using namespace tova;

constexpr int kExitClean = 0;
constexpr int kExitLogged = 1;
constexpr int kExitUsage = 2;

volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_stopSignal = 0;

// The first stop request (Ctrl-C, a termination request, the terminal going
// away) asks the job to stop at its next check point; a second one ends the
// program at once. Either way no partial file is left under a final name.
extern "C" void OnStopSignal(int number) {
  if (g_interrupts) std::_Exit(128 + g_stopSignal);
  g_stopSignal = number;
  g_interrupts = 1;
}

const char kUsage[] =
    "usage: tovaconv [options] FILE...\n"
    "Unpacks and converts the game's PAK, PGA and CHR files.\n"
    "\n"
    "  -f, --format FORMAT  image output: bmp (default), png, or png-alpha\n"
    "                       (PNG only for images with an alpha channel)\n"
    "  -l, --level N        PNG compression level 0-9 (default 9)\n"
    "  -o, --output DIR     directory below which the output tree is made\n"
    "                       (default: the current directory)\n"
    "      --pga-key HEX    use this 8-byte key (16 hex digits) for PGA images\n"
    "  -q, --quiet          draw no progress line\n"
    "  -h, --help           show this help\n"
    "      --version        show the version\n"
    "\n"
    "Failures are logged on stderr. Exit status: 0 when nothing was logged,\n"
    "1 when something was, 2 for a usage error or an output directory that\n"
    "cannot be written, 128 + the signal's number after Ctrl-C (130), a\n"
    "termination request (143) or a hang-up (129).\n";

struct Options {
  int imageFormat = IMAGE_FORMAT_BMP;
  int compressionLevel = DEFAULT_COMPRESSION_LEVEL;
  std::string output;  // exact, as given
  bool hasPgaKey = false;
  uint8_t pgaKey[8] = {};
  bool quiet = false;
  std::vector<std::string> files;  // exact, as given
};

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "tovaconv: %s\n%s", problem.c_str(), kUsage);
  return kExitUsage;
}

int Refuse(const std::string& problem) {
  std::fprintf(stderr, "tovaconv: %s\n", problem.c_str());
  return kExitUsage;
}

bool ParseFormat(const std::string& text, int* format) {
  if (text == "bmp") *format = IMAGE_FORMAT_BMP;
  else if (text == "png") *format = IMAGE_FORMAT_PNG;
  else if (text == "png-alpha") *format = IMAGE_FORMAT_PNG_IF_ALPHA;
  else return false;
  return true;
}

bool ParseLevel(const std::string& text, int* level) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
  *level = text[0] - '0';
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseKey(const std::string& text, uint8_t key[8]) {
  if (text.size() != 16) return false;
  for (size_t i = 0; i < 8; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    key[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// Applies one option that takes a value. Returns an empty text, or the
// problem.
std::string ApplyValue(Options* options, const std::string& option, const std::string& value) {
  if (option == "-f" || option == "--format") {
    if (!ParseFormat(value, &options->imageFormat)) return "unknown format '" + value + "'";
  } else if (option == "-l" || option == "--level") {
    if (!ParseLevel(value, &options->compressionLevel)) {
      return "the level must be 0 to 9, not '" + value + "'";
    }
  } else if (option == "-o" || option == "--output") {
    if (value.empty()) return "the output directory is empty";
    options->output = value;
  } else if (option == "--pga-key") {
    if (!ParseKey(value, options->pgaKey)) return "the PGA key must be 16 hex digits";
    options->hasPgaKey = true;
  }
  return std::string();
}

bool TakesValue(const std::string& option) {
  return option == "-f" || option == "--format" || option == "-l" || option == "--level" ||
         option == "-o" || option == "--output" || option == "--pga-key";
}

enum class ParseResult { Run, Help, Version, Error };

ParseResult ParseArguments(int argc, char** argv, Options* options, std::string* problem) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      options->files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string option = argument;
    std::string value;
    bool hasValue = false;
    if (argument.compare(0, 2, "--") == 0) {
      const size_t equals = argument.find('=');
      if (equals != std::string::npos) {
        option = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        hasValue = true;
      }
    } else if (argument.size() > 2) {
      // A short option with its value attached (-fpng), or short flags
      // grouped (-qh).
      option = argument.substr(0, 2);
      if (TakesValue(option)) {
        value = argument.substr(2);
        hasValue = true;
      } else {
        for (size_t k = 2; k < argument.size(); ++k) {
          const std::string flag = std::string("-") + argument[k];
          if (flag != "-q" && flag != "-h") {
            *problem = "unknown option '" + flag + "' in '" + argument + "'";
            return ParseResult::Error;
          }
          if (flag == "-h") return ParseResult::Help;
          options->quiet = true;
        }
      }
    }

    const bool isFlag = option == "-h" || option == "--help" || option == "--version" ||
                        option == "-q" || option == "--quiet";
    if (isFlag && hasValue) {
      *problem = "option '" + option + "' takes no value";
      return ParseResult::Error;
    }
    if (option == "-h" || option == "--help") return ParseResult::Help;
    if (option == "--version") return ParseResult::Version;
    if (option == "-q" || option == "--quiet") {
      options->quiet = true;
      continue;
    }
    if (!TakesValue(option)) {
      *problem = "unknown option '" + argument + "'";
      return ParseResult::Error;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        *problem = "option '" + option + "' needs a value";
        return ParseResult::Error;
      }
      value = argv[++i];
    }
    *problem = ApplyValue(options, option, value);
    if (!problem->empty()) return ParseResult::Error;
  }
  if (options->files.empty()) {
    *problem = "no input files";
    return ParseResult::Error;
  }
  return ParseResult::Run;
}

// Drops "." components and repeated separators; ".." is left to the file
// system, which knows where symbolic links lead.
std::string TidyPath(const std::string& path) {
  std::string tidy;
  size_t i = 0;
  while (i < path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    const std::string component = path.substr(i, next - i);
    if (!component.empty() && component != ".") {
      tidy += '/';
      tidy += component;
    }
    i = next + 1;
  }
  return tidy.empty() ? "/" : tidy;
}

// The current directory, looked up once and only when a relative argument
// needs it: a run with absolute paths never depends on it.
class CurrentDirectory {
 public:
  const std::string* Get() {
    if (!looked) found = platform::GetCurrentDirectory(&directory), looked = true;
    return found ? &directory : nullptr;
  }

 private:
  bool looked = false;
  bool found = false;
  std::string directory;
};

// The argument made absolute, in its exact spelling (the bytes as given;
// only '/' and '.' components are looked at). False when it is relative and
// the current directory cannot be determined.
bool ToSystemPath(const std::string& argument, CurrentDirectory* currentDirectory,
                  std::string* path) {
  if (argument[0] == '/') {
    *path = TidyPath(argument);
    return true;
  }
  const std::string* directory = currentDirectory->Get();
  if (!directory) return false;
  *path = TidyPath(*directory + "/" + argument);
  return true;
}

bool IsDirectory(const std::string& path) {
  return platform::PathExists((path + "/.").c_str());
}

bool CanRead(const std::string& path) {
  ByteStream* stream = CreateFileStream();
  const int opened = StreamOpen(stream, path.c_str(), STREAM_READ, STREAM_OPEN_EXISTING);
  StreamDestroy(stream);
  return opened != 0;
}

// The selection buffer: one full path, or for several files the root
// directory followed by every path below it.
std::string SelectionBuffer(const std::vector<std::string>& paths) {
  std::string buffer;
  if (paths.size() == 1) {
    buffer = paths[0];
    buffer += '\0';
  } else {
    buffer = "/";
    buffer += '\0';
    for (const std::string& path : paths) {
      buffer += path.substr(1);
      buffer += '\0';
    }
  }
  buffer += '\0';
  return buffer;
}

int Run(const Options& options) {
  // Watched from the start: the output base is made before the job runs, and
  // a stop asked for meanwhile must still end in order, not by the signal.
  platform::WatchStopSignals(OnStopSignal);
  CurrentDirectory currentDirectory;
  const std::string noDirectory = "the current directory cannot be determined";

  std::vector<std::string> paths;
  for (const std::string& file : options.files) {
    std::string path;
    if (!ToSystemPath(file, &currentDirectory, &path)) return Refuse(noDirectory);
    if (!platform::PathExists(path.c_str())) return Refuse("'" + file + "': no such file");
    if (IsDirectory(path)) return Refuse("'" + file + "': is a directory");
    if (!CanRead(path)) return Refuse("'" + file + "': cannot be read");
    paths.push_back(path);
  }

  std::string output;
  const std::string outputArgument = options.output.empty() ? "." : options.output;
  if (!ToSystemPath(outputArgument, &currentDirectory, &output)) return Refuse(noDirectory);
  // A missing output directory is made here; a file in its place is not.
  if (platform::PathExists(output.c_str()) && !IsDirectory(output)) {
    return Refuse("'" + outputArgument + "': is not a directory");
  }
  std::string reason;
  if (!CheckOutputBase(output.c_str(), &reason)) {
    return Refuse("cannot write into the output directory '" + outputArgument + "': " + reason);
  }

  ConversionJob* job = CreateConversionJob();
  if (!job) return Refuse("out of memory");
  if (options.hasPgaKey) SetPgaKeyOverride(job->jobContext, options.pgaKey);
  const std::string buffer = SelectionBuffer(paths);
  if (!ParseFileSelection(&job->selection, buffer.c_str()) ||
      !SetConversionJobOutputBase(job, output.c_str())) {
    DestroyConversionJob(job);
    return Refuse("out of memory");
  }

  cli::ConsoleFrontEnd frontEnd;
  frontEnd.imageFormat = options.imageFormat;
  frontEnd.compressionLevel = options.compressionLevel;
  frontEnd.interrupts = &g_interrupts;
  frontEnd.drawProgress = !options.quiet && platform::IsErrorOutputTerminal();
  cli::AttachConsoleFrontEnd(&frontEnd, job->jobContext);

  RunConversionJob(job);  // consumes the job

  if (g_interrupts) return 128 + g_stopSignal;
  return frontEnd.logLines ? kExitLogged : kExitClean;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string problem;
  switch (ParseArguments(argc, argv, &options, &problem)) {
    case ParseResult::Help:
      std::fputs(kUsage, stdout);
      return kExitClean;
    case ParseResult::Version:
      std::printf("tovaconv %s\n", TOVACONV_VERSION);
      return kExitClean;
    case ParseResult::Error:
      return UsageError(problem);
    case ParseResult::Run:
      break;
  }
  return Run(options);
}
