// What a test drives the window with (test_options.h): a drop as Explorer
// makes it, the layout written out, a file dialog accepted, a record of
// texts shown. None of it runs for a user, but the drop, which also brings
// in the files given on the command line.
#pragma once

#include "platform/win32/windows_api.h"

#include <string>
#include <vector>

namespace tova::win32 {

// Posts WM_DROPFILES with the paths (exact) to the window, as Explorer
// drops them.
void PostDroppedFiles(HWND window, const std::vector<std::string>& paths);

// Writes the window's layout to `path` (exact): first "client width height
// dpi", then one line per control in the window's order (the tab order):
// "id kind left top right bottom width height tab" with kind "group" for a
// group box, "label" for a static text without an ID, else "control", the
// frame in client coordinates, the room the
// control's text needs (0 across for the elided path texts), 1 for a tab
// stop and 1 for an enabled control.
void WriteTestLayout(HWND window, const std::string& path);

// When a file dialog owned by `owner` is up and is not `*accepted`: chooses
// its file type `type` (1, 2, ...), types `name` (exact; empty: none) into
// its name box and accepts it; it becomes `*accepted`.
void AcceptTestFileDialog(HWND owner, int type, const std::string& name, HWND* accepted);

// Holds Ctrl down, or lets it go, in the thread's key state (what
// GetKeyState reads), as if the key were pressed.
void SetControlKeyHeld(bool held);

// Appends a line to a file (exact path), made when missing.
void AppendTestLine(const std::string& path, const std::string& line);

}  // namespace tova::win32
