// Switches for driving the dialog from a test, where no one can click:
//   --test-select PATH     the open-file dialog is not shown; "変換" takes
//                          the given paths (repeat for several)
//   --test-drop PATH       PATH is dropped on the window once it is up, as
//                          from Explorer (repeat for several in one drop)
//   --test-ctrl-drop PATH  the same with Ctrl held, which opens a browser
//   --test-output DIR      the output folder for this run (not remembered)
//   --test-press ID        clicks the button with control ID once the window
//                          is up, by a posted message (repeat; in order)
//   --test-press-after-job ID
//                          clicks the button once the first job has ended
//                          (repeat; in order)
//   --test-accept-file-dialog TYPE
//                          a file dialog that comes up is accepted as it
//                          stands, with its file type TYPE (1, 2, ...) chosen
//   --test-file-dialog-name PATH
//                          typed into an accepted file dialog's name box first;
//                          repeated, for dialogs that follow one another (as
//                          再梱包...'s three): the n-th dialog accepted takes
//                          the n-th, later ones the last
//   --test-layout PATH     once the window is up, its client size and every
//                          control's frame and the room its text needs are
//                          written there (one line each, for a layout check)
//   --test-layout-running PATH, --test-layout-ended PATH
//                          the same once the first job has started, and
//                          once it has ended
//   --test-status PATH     every text the status line shows is appended
//                          there (UTF-8, one line each)
//   --test-log PATH        the log is saved there (Shift-JIS) at every job end
//   --test-close-on PATH   the window closes, as by its close box, once PATH
//                          exists (looked for every 100 ms)
//   --test-browser-filter TEXT
//                          once a browser's listing has ended, TEXT is put
//                          in its filter field, as if typed
//   --test-browser-key KEY then KEY is pressed in its list ("down", "up",
//                          "home", "end", "space", "ctrl+a"), or with
//                          "tree:" before it in its tree (repeat; in order)
//   --test-browser-state PATH
//                          then the browser's state is written there: its
//                          counts, checks, preview (also after each key),
//                          and each row of the list with its box and its
//                          record as the command line's listing prints it
//                          (UTF-8)
//   --test-browser-press ID
//                          then the browser's control ID is clicked (repeat)
// Without them the program behaves as it does for a user. Any other argument
// that does not begin with "--" is a file or folder to convert at once, as
// Explorer passes them for a drop on the program's icon, "Open with" and
// "Send to"; --browse FILE opens a browser on FILE instead (repeat for
// several; alone at the end, as a shell action without a file gives it, it
// does nothing).
#pragma once

#include <string>
#include <vector>

namespace tova::win32 {

struct TestOptions {
  std::vector<std::string> selection;  // exact paths
  std::vector<std::string> drop;       // exact paths
  std::vector<std::string> ctrlDrop;   // exact paths
  std::string outputFolder;
  std::vector<int> presses;
  std::vector<int> pressesAfterJob;
  int acceptFileDialogType = 0;  // 0: file dialogs wait for the user
  std::vector<std::string> fileDialogNames;  // exact paths; none: the name the dialog offers
  std::string logFile;
  std::string layoutFile;
  std::string runningLayoutFile;
  std::string endedLayoutFile;
  std::string statusFile;
  std::string closeFile;
  std::string browserFilter;  // UTF-8
  std::vector<std::string> browserKeys;
  std::string browserStateFile;
  std::vector<int> browserPresses;
  bool given = false;  // any switch at all
};

// Reads the switches from the program's command line, and into `files` the
// files and folders given beside them and into `browsed` those given after
// --browse, made absolute against the current directory. False (with
// `error` set to the offending argument) for an unknown switch or a missing
// value.
bool ReadTestOptions(TestOptions* options, std::vector<std::string>* files, std::vector<std::string>* browsed,
                     std::wstring* error);

}  // namespace tova::win32
