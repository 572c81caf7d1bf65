// The command line's side of Windows: the console, and arguments made
// absolute by the system's own rules.
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::platform {

bool IsErrorOutputTerminal() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  if (!GetConsoleMode(error, &mode)) return false;
  // The progress line is redrawn with VT100 sequences, which a console
  // takes once asked to (Windows 10 and later); an older one gets none.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void WriteStandardText(bool error, const std::string& text) {
  HANDLE stream = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (stream == INVALID_HANDLE_VALUE || !stream || text.empty()) return;
  DWORD mode;
  if (GetConsoleMode(stream, &mode)) {
    std::wstring wide;
    if (!win32::Wtf8ToWide(text, &wide)) wide.assign(text.begin(), text.end());
    for (size_t at = 0; at < wide.size();) {
      DWORD written = 0;
      const DWORD count = static_cast<DWORD>(wide.size() - at < 8192 ? wide.size() - at : 8192);
      if (!WriteConsoleW(stream, wide.data() + at, count, &written, nullptr) || written == 0) return;
      at += written;
    }
    return;
  }
  // Redirected to a file or a pipe: UTF-8.
  for (size_t at = 0; at < text.size();) {
    DWORD written = 0;
    if (!::WriteFile(stream, text.data() + at, static_cast<DWORD>(text.size() - at), &written, nullptr) ||
        written == 0) {
      return;
    }
    at += written;
  }
}

bool AbsolutePath(const char* path, std::string* absolute) {
  std::wstring wide;
  if (!path || !path[0] || !absolute || !win32::Wtf8ToWide(path, std::strlen(path), &wide)) return false;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return false;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length + 1);
  }
  *absolute = win32::WideToWtf8(full);
  return true;
}

}  // namespace tova::platform
