// The browser: a second, resizable, non-modal window that shows what a game
// file holds before anything is converted. A tree of its folders (filled
// as they are expanded) beside a virtual list of the outputs below the
// chosen folder, a filter field with the command line's pattern rules, the
// entry count and total size, check boxes, a preview of the selected output
// and a button that converts only the checked entries through the main
// window's job. The entries and the preview are ui/common's, as in the Qt
// dialog; the listing comes from a worker in batches, posted as messages.
#pragma once

#include "platform/win32/windows_api.h"

#include <memory>
#include <string>

#include "job/entry_filter.h"
#include "ui/win32/test_options.h"

namespace tova::win32 {

// What a browser asks of the main window that owns it. The main window
// outlives its browsers: they are owned windows, destroyed before it.
struct BrowserHost {
  void* owner;
  bool (*isJobRunning)(void* owner);
  int (*imageFormat)(void* owner);
  std::string (*outputFolder)(void* owner);  // exact
  // Runs the main window's job over `path` (exact) for the entries that
  // `filter` chooses; its bars and log show it.
  void (*convertEntries)(void* owner, const std::string& path, std::unique_ptr<EntryFilter> filter);
};

// Opens a browser on `path` (exact), owned by `ownerWindow`, titled with
// the file's name; none when the window cannot be made. The test options,
// when given, must outlive the window.
HWND OpenEntryBrowser(HWND ownerWindow, const BrowserHost& host, const std::string& path,
                      const TestOptions* test);

// What the main window tells its browsers.
enum class BrowserNews {
  JobChanged,     // its job started or ended: 選択した項目を変換 follows
  FormatChanged,  // the image format changed: the output names are listed again
};
// Sends `news` to every browser that `ownerWindow` owns.
void TellBrowsers(HWND ownerWindow, BrowserNews news);

// The keyboard of a browser window (Tab between its controls, Ctrl+A in
// its filter field selecting the text): true when `message` was taken.
bool TakeBrowserKeyboardMessage(MSG* message);

}  // namespace tova::win32
