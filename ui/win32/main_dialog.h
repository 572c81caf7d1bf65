// The main dialog: one modeless window from the template in
// main_dialog.rc, one dialog procedure that hands each message to a small
// handler. The worker's reports arrive as posted messages (job_link.h); the
// dialog's thread never waits for the worker.
#pragma once

#include "platform/win32/windows_api.h"

#include <string>
#include <vector>

#include "ui/win32/test_options.h"

namespace tova::win32 {

// Creates the dialog, visible, with no owner; none when it cannot be
// created. The test options, when given, must outlive the window. The
// files and folders (exact, absolute), when there are any, are converted
// at once with the remembered settings, as if dropped on the window; a
// browser opens on each of the files `browsed` (exact, absolute).
HWND CreateMainDialog(HINSTANCE instance, const TestOptions* test, const std::vector<std::string>& files,
                      const std::vector<std::string>& browsed);

}  // namespace tova::win32
