/*
 * Sorts the process's command line into plain paths, paths to browse and test options with their
 * values. A test option takes the argument after it as its value. The first one that is unknown,
 * lacks a value or has an unusable number ends the reading: the result is false and `error` names
 * the option, while entries collected before it stay in the outputs. Plain paths and --browse do
 * not set `given`.
 */
#include "ui/win32/test_options.h"

#include "platform/win32/windows_api.h"
#include <shellapi.h>

#include <cwchar>
#include <cwctype>

#include "platform/platform.h"
#include "ui/win32/wide_text.h"

namespace tova::win32 {

bool ReadTestOptions(TestOptions* options, std::vector<std::string>* files, std::vector<std::string>* browsed,
                     std::wstring* error) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  // A command line that cannot be split is treated as one without arguments, not as an error.
  if (!arguments) return true;
  bool ok = true;
  for (int i = 1; i < count && ok; ++i) {
    const std::wstring name = arguments[i];
    // Anything that does not begin with two dashes is a path, even a single "-". One that cannot
    // be made absolute is left out without an error.
    if (name.compare(0, 2, L"--") != 0) {
      std::string path;
      if (platform::AbsolutePath(NativeFromWide(name).c_str(), &path)) files->push_back(path);
      continue;
    }
    if (name == L"--browse") {
      std::string path;
      // The count is tested before `i` moves on. The path is used up even when it cannot be made
      // absolute, so it is not read again as a plain file. A --browse at the very end is ignored.
      if (i + 1 < count && platform::AbsolutePath(NativeFromWide(arguments[++i]).c_str(), &path)) {
        browsed->push_back(path);
      }
      continue;
    }
    if (i + 1 >= count) {
      ok = false;
      *error = name;
      break;
    }
    // The next argument is taken whatever it looks like: "--test-log --browse" names a log file
    // "--browse". Paths among these values are stored as given, not made absolute.
    const std::wstring value = arguments[++i];
    // Just the first character is tested, so "12x" passes and is read as 12, while "-1" does not.
    const bool number = !value.empty() && std::iswdigit(value[0]);
    options->given = true;
    // Options that fill a list may be repeated and keep their order; for the others the last value
    // wins.
    if (name == L"--test-select") {
      options->selection.push_back(NativeFromWide(value));
    } else if (name == L"--test-drop") {
      options->drop.push_back(NativeFromWide(value));
    } else if (name == L"--test-ctrl-drop") {
      options->ctrlDrop.push_back(NativeFromWide(value));
    } else if (name == L"--test-output") {
      options->outputFolder = NativeFromWide(value);
    } else if (name == L"--test-press" && number) {
      options->presses.push_back(static_cast<int>(std::wcstol(value.c_str(), nullptr, 10)));
    } else if (name == L"--test-press-after-job" && number) {
      options->pressesAfterJob.push_back(static_cast<int>(std::wcstol(value.c_str(), nullptr, 10)));
    } else if (name == L"--test-accept-file-dialog" && number) {
      options->acceptFileDialogType = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
    } else if (name == L"--test-file-dialog-name") {
      options->fileDialogNames.push_back(NativeFromWide(value));
    } else if (name == L"--test-status") {
      options->statusFile = NativeFromWide(value);
    } else if (name == L"--test-layout") {
      options->layoutFile = NativeFromWide(value);
    } else if (name == L"--test-layout-running") {
      options->runningLayoutFile = NativeFromWide(value);
    } else if (name == L"--test-layout-ended") {
      options->endedLayoutFile = NativeFromWide(value);
    } else if (name == L"--test-log") {
      options->logFile = NativeFromWide(value);
    } else if (name == L"--test-close-on") {
      options->closeFile = NativeFromWide(value);
    } else if (name == L"--test-browser-filter") {
      options->browserFilter = NativeFromWide(value);
    } else if (name == L"--test-browser-key") {
      options->browserKeys.push_back(NativeFromWide(value));
    } else if (name == L"--test-browser-state") {
      options->browserStateFile = NativeFromWide(value);
    } else if (name == L"--test-browser-press" && number) {
      options->browserPresses.push_back(static_cast<int>(std::wcstol(value.c_str(), nullptr, 10)));
    } else {
      // A numeric option whose value does not start with a digit also ends up here, reported by
      // its own name rather than by the value.
      ok = false;
      *error = name;
    }
  }
  // The loop is left by `ok` or a break, not by a return, so the argument block is freed on each
  // path that obtained it. The outputs hold copies and do not point into it.
  LocalFree(arguments);
  return ok;
}

}  // namespace tova::win32
