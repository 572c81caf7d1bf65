// Saving the log: where it goes by default and how its lines are written.
#pragma once

#include <string>

#include "ui/common/log_ring.h"

namespace tova {

enum class LogEncoding {
  Cp932,  // the system's own bytes, each line ended by CR LF
  Utf8,   // UTF-8 without a byte-order mark, each line ended by LF
  // UTF-8 after a byte-order mark, each line ended by CR LF: what Notepad
  // before Windows 10 reads as UTF-8 (the Windows dialog's choice)
  Utf8WithBom,
};

// The log file's name for an executable path: the extension of its last
// component replaced by "_log.txt", or "_log.txt" appended (conv.exe gives
// conv_log.txt, tovaconv-gui gives tovaconv-gui_log.txt).
std::string LogFileNameFor(const char* executablePath);

// The log file the save dialog offers first: the executable's log file name
// (its last component) in `folder`. Empty when the executable's path is not
// known.
std::string DefaultLogFilePath(const std::string& folder);

// Writes the lines newest first into `path`, replacing a file that is there.
// 1 when every byte was written. On 0 `failure` points at the message to
// show: "ファイルが開けませんでした" when the file cannot be made,
// "ログの書き込みに失敗しました" when a write fell short (what was written
// stays), "必要なメモリが確保できませんでした" when memory runs out; and
// `message`, when given, the text to show: that message, the path's display
// form and the system's reason, each on a line of its own (code page 932).
int SaveLogFile(const LogRing& log, const char* path, LogEncoding encoding, const char** failure,
                std::string* message = nullptr);

}  // namespace tova
