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
  // The progress line is best cleared with the VT100 erase-line sequence,
  // which a console takes once asked to (Windows 10 and later); an older
  // one refuses the mode and gets spaces instead.
  if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

bool ErrorOutputTakesVtSequences() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

namespace {

// Writes the bytes to a handle as they are. False when not all were written.
bool WriteAll(HANDLE stream, const char* data, size_t length) {
  for (size_t at = 0; at < length;) {
    DWORD written = 0;
    const size_t piece = length - at < (1u << 30) ? length - at : (1u << 30);
    if (!::WriteFile(stream, data + at, static_cast<DWORD>(piece), &written, nullptr) || written == 0) {
      NoteLastFailure();
      return false;
    }
    at += written;
  }
  return true;
}

}  // namespace

bool WriteStandardBytes(const void* data, size_t length) {
  HANDLE stream = GetStdHandle(STD_OUTPUT_HANDLE);
  if (stream == INVALID_HANDLE_VALUE || !stream) return false;
  // WriteFile on the handle is binary whatever the handle is.
  return WriteAll(stream, static_cast<const char*>(data), length);
}

bool ReadStandardInput(std::string* bytes) {
  if (!bytes) return false;
  bytes->clear();
  HANDLE stream = GetStdHandle(STD_INPUT_HANDLE);
  if (stream == INVALID_HANDLE_VALUE || !stream) return true;  // no input: nothing
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(stream, buffer, sizeof buffer, &got, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE;  // the writer is gone: the end
    }
    if (got == 0) return true;
    bytes->append(buffer, got);
  }
}

bool WriteStandardText(bool error, const std::string& text) {
  HANDLE stream = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (stream == INVALID_HANDLE_VALUE || !stream) return false;
  if (text.empty()) return true;
  DWORD mode;
  if (GetConsoleMode(stream, &mode)) {
    std::wstring wide;
    if (!win32::Wtf8ToWide(text, &wide)) wide.assign(text.begin(), text.end());
    for (size_t at = 0; at < wide.size();) {
      DWORD written = 0;
      const DWORD count = static_cast<DWORD>(wide.size() - at < 8192 ? wide.size() - at : 8192);
      if (!WriteConsoleW(stream, wide.data() + at, count, &written, nullptr) || written == 0) {
        NoteLastFailure();
        return false;
      }
      at += written;
    }
    return true;
  }
  // Redirected to a file or a pipe: UTF-8.
  return WriteAll(stream, text.data(), text.size());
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
