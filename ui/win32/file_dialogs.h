// The system's file dialogs as the dialog uses them: the open-file dialog
// with multiple selection, the folder chooser and the save dialog of the log.
// Paths come and go as exact paths; the process's current directory is kept
// as it was across each dialog.
#pragma once

#include "platform/win32/windows_api.h"

#include <string>
#include <vector>

#include "ui/common/log_file.h"

namespace tova::win32 {

// Files to convert, starting in `initialFolder` (empty: the system's
// choice). True with the chosen paths in order; false for a cancel, or for
// an error with `failure` pointing at its message.
bool ChooseInputFiles(HWND owner, const std::string& initialFolder,
                      std::vector<std::string>* paths, const wchar_t** failure);

// A folder, starting in `initialFolder`. False for a cancel.
bool ChooseFolder(HWND owner, const std::string& initialFolder, std::string* chosen);

// What 再梱包... asks for, one dialog after another: the game file to
// rebuild (the template), the folder of its converted files (starting in
// `outputFolder`) and the name of the new file (an existing one is refused
// by the job, so the dialog does not ask about replacing it). False at the
// first cancel, or for an error with `failure` pointing at its message.
bool ChooseRepackFiles(HWND owner, const std::string& outputFolder, std::string* templateFile,
                       std::string* folder, std::string* newFile, const wchar_t** failure);

// Where to save the log: `suggested` (a path) is offered, Shift-JIS first,
// UTF-8 as the second type. True with the chosen path and encoding; false
// for a cancel, or for an error with `failure` pointing at its message.
bool ChooseLogFile(HWND owner, const std::string& suggested, std::string* chosen,
                   LogEncoding* encoding, const wchar_t** failure);

}  // namespace tova::win32
