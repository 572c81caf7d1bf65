/*
 * Runs `tovaconv pack`: it reads the command line with the conversion's own parser, narrowed to
 * the options that apply, checks what the parser cannot know, and hands a PackRequest to
 * RunPackJob. Problems found before the job starts go through Usage, which prints them and yields
 * the exit status. The strings behind the request and the console front end are locals of
 * RunPackCommand, so they stay alive for the whole job.
 */
#include "cli/pack_command.h"

#include "cli/console_front_end.h"
#include "cli/options.h"
#include "driver/pack_job.h"
#include "platform/platform.h"

namespace tova::cli {

const char kPackUsage[] =
    "usage: tovaconv pack [options] TEMPLATE FOLDER -o NEW\n"
    "       tovaconv pack --new [--pak-version 1|2] FOLDER -o NEW.pak\n"
    "Rebuilds the game file TEMPLATE (.pak, .pga or .chr) from FOLDER, the output\n"
    "directory of one conversion of it (data_pak/, or convert/ for a .pga or .chr),\n"
    "encoding edited files back into their entries. Unedited files give back the\n"
    "template byte for byte.\n"
    "\n"
    "  -o, --output NEW     the new file (never replaces an existing one)\n"
    "  -f, --format FORMAT  the conversion's image output: bmp, png or png-alpha\n"
    "      --raw            the conversion wrote archive entries as stored\n"
    "      --pga-key HEX    the conversion's PGA key\n"
    "      --include GLOB   the conversion's entry patterns (repeatable)\n"
    "      --exclude GLOB\n"
    "      --add            add files that belong to no entry as new entries\n"
    "      --new            build an archive of every file of FOLDER, as stored\n"
    "      --pak-version N  with --new: index version 1 (default) or 2\n"
    "  -j, --jobs N         compare and encode entries on N threads, 1-64\n"
    "                       (default: one per processor)\n"
    "  -q, --quiet          draw no progress line\n"
    "  -h, --help           show this help\n"
    "\n"
    "Other options of a conversion are refused.\n"
    "Exit status: 0, 1 when notices were logged, 2 for a refusal or a usage error.\n";

namespace {

// Shared by usage errors and by a job that ends in anything but Done.
constexpr int kExitUsage = 2;

// The conversion's options that pack reads; the others (level, listing,
// output to stdout, logs, ...) would do nothing here, so they are refused
// rather than ignored.
const char* const kPackOptions[] = {"--format", "--raw",  "--pga-key", "--include", "--exclude",
                                    "--output", "--jobs", "--quiet",   "--help",    nullptr};
// The options of pack alone.
const OwnOption kOwnOptions[] = {{"--add", false}, {"--new", false}, {"--pak-version", true},
                                 {nullptr, false}};

// One line, as the conversion's usage errors are.
int Usage(const std::string& problem) {
  // Returning the status lets callers write `return Usage(...)` for any refusal.
  platform::WriteStandardText(true, "tovaconv pack: " + problem +
                                        "\nTry 'tovaconv pack --help' for more information.\n");
  return kExitUsage;
}

}  // namespace

// Looks at the first argument only, so a file called "pack" is taken for an input when it comes
// later or is written "./pack".
bool IsPackCommand(const std::vector<std::string>& arguments) {
  return !arguments.empty() && arguments[0] == "pack";
}

// Expects the arguments after the word "pack"; if it were still there, it would be counted among
// the files.
int RunPackCommand(const std::vector<std::string>& arguments) {
  Options options;
  std::string problem;
  switch (ParseArguments(arguments, &options, &problem, OptionSubset{kPackOptions, "pack", kOwnOptions})) {
    case ParseResult::Help:
      platform::WriteStandardText(false, kPackUsage);
      return 0;
    case ParseResult::Version:  // not among pack's options: never returned
    case ParseResult::Error:
      return Usage(problem.empty() ? "unknown option" : problem);
    case ParseResult::Run:
      break;
  }
  bool add = false, fromFolder = false;
  int version = 1;
  // Own options arrive in the order given, so the last --pak-version wins, but a bad value is
  // refused even if a good one follows.
  for (const auto& [name, value] : options.ownOptions) {
    if (name == "--add") add = true;
    if (name == "--new") fromFolder = true;
    if (name == "--pak-version") {
      if (value != "1" && value != "2") return Usage("--pak-version takes 1 or 2");
      version = value[0] - '0';
    }
  }
  // With --new there is no template, so files[0] and files.back() are the same entry; otherwise
  // the folder is the second. Using back() below covers both cases.
  const size_t wanted = fromFolder ? 1 : 2;
  if (options.files.size() != wanted) {
    return Usage(fromFolder ? "--new takes one FOLDER" : "give TEMPLATE and FOLDER");
  }
  // The parser already refuses an empty -o value, so empty here means the option was not given.
  if (options.output.empty()) return Usage("-o NEW is required");
  if (fromFolder && (add || options.raw || !options.filter.includes.empty() ||
                     !options.filter.excludes.empty())) {
    return Usage("--new takes no conversion options and no --add");
  }
  std::string templatePath, folder, output;
  // The template path is resolved only when there is a template; with --new it stays empty and the
  // request gets a null pointer instead.
  if ((!fromFolder && !platform::AbsolutePath(options.files[0].c_str(), &templatePath)) ||
      !platform::AbsolutePath(options.files.back().c_str(), &folder) ||
      !platform::AbsolutePath(options.output.c_str(), &output)) {
    return Usage("the current directory cannot be determined");
  }
  if (!platform::IsDirectory(folder.c_str())) {
    return Usage("'" + options.files.back() + "' is not a folder");
  }

  PackRequest request{};
  // The request borrows these pointers: templatePath, folder and output must not be modified
  // before RunPackJob returns.
  request.templatePath = fromFolder ? nullptr : templatePath.c_str();
  request.folder = folder.c_str();
  request.output = output.c_str();
  request.imageFormat = options.imageFormat;
  request.rawEntries = options.raw;
  request.pgaKey.hasOverride = options.hasPgaKey;
  // Copied whether or not a key was given; hasOverride tells the two cases apart.
  for (int k = 0; k < 8; ++k) request.pgaKey.key[k] = options.pgaKey[k];
  request.entryFilter = &options.filter;
  request.addFiles = add;
  request.pakVersion = version;
  request.workers = options.workers;

  JobContext* context = CreateJobContext();
  if (!context) return Usage("out of memory");
  ConsoleFrontEnd frontEnd;
  // Progress needs a terminal on the error output, so redirecting it to a file turns the line off
  // even without --quiet.
  frontEnd.drawProgress = !options.quiet && platform::IsErrorOutputTerminal();
  frontEnd.eraseWithSequence = platform::ErrorOutputTakesVtSequences();
  AttachConsoleFrontEnd(&frontEnd, context);
  const PackResult result = RunPackJob(&request, context);
  DestroyJobContext(context);
  // The result is tested before the log count, so a job that fails after logging lines still exits
  // with 2, not 1.
  if (result != PackResult::Done) return kExitUsage;
  return frontEnd.logLines ? 1 : 0;
}

}  // namespace tova::cli
