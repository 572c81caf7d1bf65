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
#include "cli/options.h"
#include "cli/pack_command.h"
#include "driver/conversion_job.h"
#include "job/output_listing.h"
#include "job/unique_output_path.h"
#include "platform/platform.h"
#include "platform/program_entry.h"
#include "runtime/byte_stream.h"
#include "runtime/memory.h"
#include "runtime/stream_path.h"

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

// One line that says what is wrong, and where to read more (the help itself
// would push the problem out of sight).
int UsageError(const std::string& problem) {
  platform::WriteStandardText(true, "tovaconv: " + problem + "\n" + cli::kTryHelp + "\n");
  return kExitUsage;
}

int Refuse(const std::string& problem) {
  platform::WriteStandardText(true, "tovaconv: " + problem + "\n");
  return kExitUsage;
}

// The argument made absolute, in its exact spelling (the platform says how:
// on POSIX only '/' and '.' components are looked at, and the current
// directory only for a relative argument). False when it is relative and the
// current directory cannot be determined.
bool ToSystemPath(const std::string& argument, std::string* path) {
  return platform::AbsolutePath(argument.c_str(), path);
}

bool IsDirectory(const std::string& path) { return platform::IsDirectory(path.c_str()); }

// True when the argument ends in a separator ('/' on every system), "." or
// "..".
bool EndsLikeAFolder(const std::string& argument) {
  const auto isSeparator = [](char c) { return c == '/' || c == platform::kPathSeparator; };
  if (argument.empty()) return false;
  if (isSeparator(argument.back())) return true;
  size_t start = argument.size();
  while (start > 0 && !isSeparator(argument[start - 1])) --start;
  const std::string last = argument.substr(start);
  return last == "." || last == "..";
}

// The selection buffer: one full path, or for several files their common
// root ("/", "C:\\", "\\\\server\\share\\") followed by every path below it.
// Empty when the paths have no root in common (files on two drives).
std::string SelectionBuffer(const std::vector<std::string>& paths) {
  std::string buffer;
  if (paths.size() == 1) {
    buffer = paths[0];
    buffer += '\0';
  } else {
    const uint32_t root = platform::PathRootLength(paths[0].c_str());
    for (const std::string& path : paths) {
      if (root == 0 || platform::PathRootLength(path.c_str()) != root ||
          path.compare(0, root, paths[0], 0, root) != 0) {
        return std::string();
      }
    }
    buffer = paths[0].substr(0, root);
    buffer += '\0';
    for (const std::string& path : paths) {
      buffer += path.substr(root);
      buffer += '\0';
    }
  }
  buffer += '\0';
  return buffer;
}

// A log file of the run: a stream over a handle that the run closes itself,
// so that a failed close is seen.
struct LogFile {
  ByteStream* stream = nullptr;
  platform::FileHandle handle = platform::kInvalidFileHandle;
};

// Creates a log file that must not exist yet, in one step that fails when
// anything is under the name (a link is never followed), so the log never
// replaces or writes through anything. Missing folders above it are made.
// False with the problem.
bool OpenLogFile(const std::string& argument, LogFile* log, std::string* problem) {
  std::string path;
  if (!ToSystemPath(argument, &path)) {
    *problem = "the current directory cannot be determined";
    return false;
  }
  char* resolved = nullptr;
  const int made = ResolveStreamPath(path.c_str(), 1, &resolved);
  log->handle = made ? platform::OpenFile(resolved, false, true, platform::Disposition::CreateNew)
                     : platform::kInvalidFileHandle;
  const std::string reason = platform::LastFailureText();
  if (log->handle == platform::kInvalidFileHandle) {
    MemFree(resolved);
    if (platform::PathExists(path.c_str())) {
      *problem = "'" + argument + "' exists: the log never replaces a file";
    } else {
      *problem = "cannot write the log file '" + argument + "': " + reason;
    }
    return false;
  }
  log->stream = CreateFileStream();
  if (!log->stream || !AttachFileStream(log->stream, log->handle, resolved)) {
    MemFree(resolved);
    StreamDestroy(log->stream);
    log->stream = nullptr;
    platform::CloseFile(log->handle);
    log->handle = platform::kInvalidFileHandle;
    platform::DeleteFile(path.c_str());
    *problem = "out of memory";
    return false;
  }
  MemFree(resolved);
  return true;
}

// Flushes and closes a log file; false when anything of it was not written
// (a write, the flush or the close failed).
bool CloseLogFile(LogFile* log, bool failed) {
  if (!log->stream) return true;
  StreamDestroy(log->stream);  // detaches only
  const bool flushed = platform::FlushFile(log->handle);
  const bool closed = platform::CloseFile(log->handle);
  *log = LogFile();
  return flushed && closed && !failed;
}

// The input names of --files-from: one per line (a CR before the LF is
// dropped), or NUL-separated; empty names are passed over. False with the
// problem when the file cannot be read.
bool ReadNameList(const std::string& from, bool nullSeparated, std::vector<std::string>* names,
                  std::string* problem) {
  std::string bytes;
  if (from == "-") {
    if (!platform::ReadStandardInput(&bytes)) {
      *problem = "cannot read the names from standard input";
      return false;
    }
  } else {
    std::string path;
    ByteStream* stream = ToSystemPath(from, &path) ? CreateFileStream() : nullptr;
    uint64_t size = 0;
    bool read = stream && StreamOpen(stream, path.c_str(), STREAM_READ, STREAM_OPEN_EXISTING) &&
                StreamSize(stream, &size) && size < (uint64_t{1} << 30);
    if (read) {
      bytes.resize(static_cast<size_t>(size));
      read = StreamRead(stream, bytes.data(), static_cast<uint32_t>(size)) == size;
    }
    if (!read) *problem = "cannot read the names in '" + from + "': " + platform::LastFailureText();
    StreamDestroy(stream);
    if (!read) return false;
  }
  const char separator = nullSeparated ? '\0' : '\n';
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find(separator, start);
    if (end == std::string::npos) end = bytes.size();
    std::string name = bytes.substr(start, end - start);
    if (!nullSeparated && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names->push_back(name);
    start = end + 1;
  }
  return true;
}

// A listing writes nothing, but it refuses what a run would: the nearest
// part of the output directory that exists must be a directory that can
// take new names. True, or false with the reason.
bool CheckListingBase(const std::string& output, std::string* reason) {
  std::string existing = output;
  while (!platform::PathExists(existing.c_str())) {
    const uint32_t root = platform::PathRootLength(existing.c_str());
    size_t cut = existing.size();
    while (cut > root && existing[cut - 1] == platform::kPathSeparator) --cut;
    while (cut > root && existing[cut - 1] != platform::kPathSeparator) --cut;
    if (cut <= root) {
      existing = existing.substr(0, root);
      break;
    }
    existing.resize(cut > root + 1 ? cut - 1 : cut);
  }
  if (!IsDirectory(existing)) {
    *reason = "'" + existing + "' is not a directory";
    return false;
  }
  // It exists, so the check makes no directory; its probe leaves no name.
  return CheckOutputBase(existing.c_str(), reason) != 0;
}

int Run(cli::Options& options) {
  // Watched from the start: the output base is made before the job runs, and
  // a stop asked for meanwhile must still end in order, not by the signal.
  platform::WatchStopSignals(OnStopSignal);
  const std::string noDirectory = "the current directory cannot be determined";

  // Every argument goes to the job as it is: a folder stands for the files
  // beneath it, and one that is missing, unreadable or no regular file is
  // logged there with its path while the others are still converted.
  std::string problem;
  if (!options.filesFrom.empty() &&
      !ReadNameList(options.filesFrom, options.nullRecords, &options.files, &problem)) {
    return Refuse(problem);
  }
  if (options.files.empty()) return Refuse("no input files in '" + options.filesFrom + "'");
  // Wildcards that the shell left (cmd and PowerShell do) are expanded here;
  // an argument that matches nothing stays as it is.
  std::vector<std::string> paths;
  for (const std::string& file : options.files) {
    std::vector<std::string> matches;
    if (!platform::ExpandWildcards(file.c_str(), &matches)) matches.assign(1, file);
    for (const std::string& match : matches) {
      std::string path;
      if (!ToSystemPath(match, &path)) return Refuse(noDirectory);
      // A folder spelled by where it leads ("dir/", "x/.", ".") keeps that
      // mark, a final separator, which making it absolute may have dropped:
      // its outputs go below its physical name.
      if (EndsLikeAFolder(match) && path.back() != platform::kPathSeparator && IsDirectory(path)) {
        path += platform::kPathSeparator;
      }
      paths.push_back(path);
    }
  }

  std::string output;
  const std::string outputArgument = options.output.empty() ? "." : options.output;
  if (!ToSystemPath(outputArgument, &output)) return Refuse(noDirectory);
  // A missing output directory is made here; a file in its place is not. A
  // listing makes nothing and writes nothing.
  if (platform::PathExists(output.c_str()) && !IsDirectory(output)) {
    return Refuse("'" + outputArgument + "': is not a directory");
  }
  std::string reason;
  if (!options.list && !options.toStdout && !CheckOutputBase(output.c_str(), &reason)) {
    return Refuse("cannot write into the output directory '" + outputArgument + "': " + reason);
  }
  if (options.list && !CheckListingBase(output, &reason)) {
    return Refuse("cannot write into the output directory '" + outputArgument + "': " + reason);
  }

  cli::ConsoleFrontEnd frontEnd;
  LogFile logCp932, logUtf8;
  if (!options.logFile.empty() && !OpenLogFile(options.logFile, &logCp932, &problem)) {
    return Refuse(problem);
  }
  if (!options.logFileUtf8.empty() && !OpenLogFile(options.logFileUtf8, &logUtf8, &problem)) {
    CloseLogFile(&logCp932, false);
    return Refuse(problem);
  }
  frontEnd.logCp932 = logCp932.stream;
  frontEnd.logUtf8 = logUtf8.stream;

  const std::string buffer = SelectionBuffer(paths);
  if (buffer.empty()) {
    CloseLogFile(&logCp932, false);
    CloseLogFile(&logUtf8, false);
    return Refuse("the input files lie on different drives: convert them in separate runs");
  }
  ConversionJob* job = CreateConversionJob();
  if (!job || !ParseFileSelection(&job->selection, buffer.c_str()) ||
      !SetConversionJobOutputBase(job, output.c_str())) {
    DestroyConversionJob(job);
    CloseLogFile(&logCp932, false);
    CloseLogFile(&logUtf8, false);
    return Refuse("out of memory");
  }
  JobContext* context = job->jobContext;
  if (options.hasPgaKey) SetPgaKeyOverride(context, options.pgaKey);
  job->workerCount = options.workers;
  context->listOnly = options.list || options.toStdout;
  context->rawEntries = options.raw;
  context->skipIdentical = options.skipIdentical;
  context->entryFilter = &options.filter;
  if (options.toStdout) context->keepListedBytes = true;
  if (options.toStdout || (options.list && options.skipIdentical)) {
    // Each output is held whole until it is reported (or compared); in
    // line, that is one at a time.
    job->workerCount = 1;
  }

  frontEnd.imageFormat = options.imageFormat;
  frontEnd.compressionLevel = options.compressionLevel;
  frontEnd.interrupts = &g_interrupts;
  frontEnd.drawProgress = !options.quiet && platform::IsErrorOutputTerminal();
  frontEnd.eraseWithSequence = platform::ErrorOutputTakesVtSequences();
  frontEnd.verbose = options.verbose;
  frontEnd.listing = options.list;
  frontEnd.json = options.json;
  frontEnd.nullRecords = options.nullRecords;
  frontEnd.toStdout = options.toStdout;
  cli::AttachConsoleFrontEnd(&frontEnd, context);

  RunConversionJob(job);  // consumes the job

  const bool stopped = g_interrupts != 0;
  if (options.list && options.verbose && !options.json) {
    const cli::JobCounts counts = cli::CountsOf(frontEnd, stopped);
    cli::PrintStandardOutput(&frontEnd, ListingTotalsRecord(counts.outputs + counts.alreadyThere,
                                                            counts.bytes + frontEnd.bytesThere) +
                                            (options.nullRecords ? '\0' : '\n'));
  }
  if (options.json) cli::PrintStandardOutput(&frontEnd, cli::JsonSummaryLine(cli::CountsOf(frontEnd, stopped)) + "\n");

  // As tar says "Not found in archive": a pattern that chose nothing is
  // most likely a mistake. Said on stderr only, never as a log line; after
  // a stop the rest was never looked at.
  std::vector<std::string> unused;
  if (!g_interrupts) unused = IncludesThatChoseNothing(&options.filter);
  for (const std::string& pattern : unused) {
    platform::WriteStandardText(true, "tovaconv: --include '" + pattern + "' matched no entry\n");
  }

  if (!options.quiet) {
    platform::WriteStandardText(true, cli::SummaryLine(frontEnd, stopped) + "\n");
  }
  bool logsWritten = CloseLogFile(&logCp932, frontEnd.logWriteFailed);
  logsWritten = CloseLogFile(&logUtf8, frontEnd.logWriteFailed) && logsWritten;
  if (!logsWritten) platform::WriteStandardText(true, "tovaconv: the log file could not be written whole\n");

  if (frontEnd.stdoutFailed) {
    platform::WriteStandardText(true, "tovaconv: cannot write to standard output: " + frontEnd.stdoutProblem + "\n");
    return kExitUsage;
  }
  if (g_interrupts) return 128 + g_stopSignal;
  return frontEnd.logLines || !logsWritten || !unused.empty() ? kExitLogged : kExitClean;
}

}  // namespace

// Called by the platform's entry point (main, or wmain on Windows) with the
// arguments in their native form.
int ProgramMain(int argc, char** argv) {
  cli::Options options;
  std::string problem;
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (cli::IsPackCommand(arguments)) {
    return cli::RunPackCommand(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  }
  switch (cli::ParseArguments(arguments, &options, &problem)) {
    case cli::ParseResult::Help:
      platform::WriteStandardText(false, cli::kUsage);
      return kExitClean;
    case cli::ParseResult::Version: {
      // "syncfs, else threads": a group's file systems flushed whole where
      // that is trusted, its other files one by one.
      const platform::FlushMethod method = platform::CurrentFlushMethod();
      std::string flushes = platform::FlushMethodName(method);
      if (method == platform::FlushMethod::FileSystem)
        flushes += std::string(", else ") + platform::FlushMethodName(platform::FileByFileFlushMethod());
      platform::WriteStandardText(false, std::string("tovaconv ") + TOVACONV_VERSION + "\nflushes: " +
                                             flushes + "\n");
      return kExitClean;
    }
    case cli::ParseResult::Error:
      return UsageError(problem);
    case cli::ParseResult::Run:
      break;
  }
  return Run(options);
}
