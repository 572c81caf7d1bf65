// Files, directories and the program's own path over the wide Windows file
// calls. Native paths (WTF-8) become UTF-16 at every call.
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::platform {

using win32::WidePath;
using win32::WideToWtf8;

namespace {

// Opens, reads, writes and closes disk files, and answers questions about paths, directories and
// the console's width. A FileHandle is the Windows HANDLE in another type, so work on an open file
// just casts it back. Paths handed to the system are converted first, and one that cannot be
// converted fails like a refused call. Failures show in the return value alone; no reason is noted
// for LastFailureText. Texts of unknown length are fetched by asking for the size first or by
// growing a buffer until it fits.
HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

namespace {

// The tests stop at the first mismatch, so a shorter string is not read past its null.
bool IsDriveRoot(const char* path) {
  const char letter = path[0];
  return ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && path[1] == ':' && path[2] == '\\';
}

// From `server`, the start of a UNC path's server name: the index behind the
// share name's separator, or the share name's start when none follows, or
// the server's start when the server name does not end.
uint32_t UncRootLength(const char* path, uint32_t server) {
  // For \\srv\share\x and server 2, the separators are at 5 and 11, which gives 12. Without the
  // last separator, \\srv\share gives 6.
  const char* serverEnd = std::strchr(path + server, '\\');
  if (!serverEnd) return server;
  const uint32_t share = static_cast<uint32_t>(serverEnd - path) + 1;
  const char* shareEnd = std::strchr(path + share, '\\');
  return shareEnd ? static_cast<uint32_t>(shareEnd - path) + 1 : share;
}

}  // namespace

uint32_t PathRootLength(const char* path) {
  if (!path) return 0;
  if (std::strncmp(path, "\\\\?\\", 4) == 0) {
    if (IsDriveRoot(path + 4)) return 7;
    if (std::strncmp(path + 4, "UNC\\", 4) == 0) return UncRootLength(path, 8);
    return 4;
  }
  if (IsDriveRoot(path)) return 3;
  if (path[0] == '\\' && path[1] == '\\') return UncRootLength(path, 2);
  return 0;
}

FileHandle OpenFile(const char* path, bool read, bool write, Disposition disposition) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return kInvalidFileHandle;
  DWORD access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0);
  DWORD creation = OPEN_EXISTING;
  switch (disposition) {
    case Disposition::OpenExisting: creation = OPEN_EXISTING; break;
    case Disposition::CreateAlways: creation = CREATE_ALWAYS; break;
    case Disposition::OpenAlways: creation = OPEN_ALWAYS; break;
    case Disposition::CreateNew: creation = CREATE_NEW; break;
  }
  // Others may read the file while it is open here, but an open for writing is refused until the
  // handle is closed.
  HANDLE file = CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr, creation,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kInvalidFileHandle;
  // Only files on a disk count: a device name (CON, NUL, COM1, a pipe)
  // opens as well, and would block or swallow the data.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return kInvalidFileHandle;
  }
  return reinterpret_cast<FileHandle>(file);
}

int64_t ReadFile(FileHandle file, void* buffer, uint32_t count) {
  DWORD done = 0;
  // At the end of the file the call succeeds with 0 bytes, so 0 means the end and -1 a failure.
  if (!::ReadFile(ToHandle(file), buffer, count, &done, nullptr)) return -1;
  return done;
}

int64_t WriteFile(FileHandle file, const void* buffer, uint32_t count) {
  DWORD done = 0;
  if (!::WriteFile(ToHandle(file), buffer, count, &done, nullptr)) return -1;
  return done;
}

// The origins 0, 1 and 2 are start, current position and end. The offset is signed, so a negative
// one moves back from the latter two.
bool SeekFile(FileHandle file, int64_t offset, int origin, uint64_t* newPosition) {
  DWORD method;
  switch (origin) {
    case 0: method = FILE_BEGIN; break;
    case 1: method = FILE_CURRENT; break;
    case 2: method = FILE_END; break;
    default: return false;
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER result;
  if (!SetFilePointerEx(ToHandle(file), distance, &result, method)) return false;
  if (newPosition) *newPosition = static_cast<uint64_t>(result.QuadPart);
  return true;
}

// A move by 0 from the current position changes nothing and reports where the file stands.
bool TellFile(FileHandle file, uint64_t* position) { return SeekFile(file, 0, 1, position); }

bool FileSize(FileHandle file, uint64_t* size) {
  LARGE_INTEGER result;
  if (!GetFileSizeEx(ToHandle(file), &result)) return false;
  if (size) *size = static_cast<uint64_t>(result.QuadPart);
  return true;
}

bool FlushFile(FileHandle file) { return FlushFileBuffers(ToHandle(file)) != 0; }

bool CloseFile(FileHandle file) {
  return file != kInvalidFileHandle && CloseHandle(ToHandle(file)) != 0;
}

bool DeleteFile(const char* path) {
  std::wstring wide;
  return WidePath(path, &wide) && DeleteFileW(wide.c_str());
}

bool PathExists(const char* path) {
  // The attributes of a reparse point (a symbolic link or junction) are its
  // own, so a dangling link counts as present too.
  std::wstring wide;
  return WidePath(path, &wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes the last component only; a missing parent or an existing directory gives false.
bool CreateDirectory(const char* path) {
  std::wstring wide;
  return WidePath(path, &wide) && CreateDirectoryW(wide.c_str(), nullptr);
}

// Returns the full length in bytes without the null, even when the buffer was too small or null. A
// result of `size` or more therefore means the text was cut.
uint32_t ExecutablePath(char* buffer, uint32_t size) {
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0) return 0;
    // A buffer that is too small gets a cut path and a length equal to its size, so only a smaller
    // length is complete.
    if (length < wide.size()) {
      wide.resize(length);
      break;
    }
    // From 260 the size doubles seven times to 33280, the last size tried.
    if (wide.size() >= 32768) return 0;
    wide.resize(wide.size() * 2);
  }
  const std::string path = WideToWtf8(wide);
  if (buffer && size > 0) {
    size_t copied = path.size() < size ? path.size() : size - 1;
    path.copy(buffer, copied);
    buffer[copied] = '\0';
  }
  return static_cast<uint32_t>(path.size());
}


uint32_t ErrorOutputColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    // Both edges are inside the window: Left 0 and Right 119 make 120 columns.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return static_cast<uint32_t>(width);
  }
  wchar_t columns[16];
  const DWORD length = GetEnvironmentVariableW(L"COLUMNS", columns, 16);
  // 16 or more is the size needed for a value that did not fit, and the array is then not to be
  // read.
  if (length > 0 && length < 16) {
    wchar_t* end = nullptr;
    const long value = wcstol(columns, &end, 10);
    // The whole value must be a number: "120" is taken, "120x" falls through to 80.
    if (*end == L'\0' && value > 0 && value <= 10000) return static_cast<uint32_t>(value);
  }
  return 80;
}

bool GetCurrentDirectory(std::string* directory) {
  if (!directory) return false;
  DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return false;
  std::wstring wide(length, L'\0');
  length = GetCurrentDirectoryW(length, wide.data());
  // The first call counted the null, this one does not. A length that reaches the size means
  // another thread changed to a longer directory in between.
  if (length == 0 || length >= wide.size()) return false;
  wide.resize(length);
  *directory = WideToWtf8(wide);
  return true;
}

// The current directory belongs to the whole process, so relative paths in other threads change
// their meaning too.
bool SetCurrentDirectory(const char* directory) {
  std::wstring wide;
  return WidePath(directory, &wide) && SetCurrentDirectoryW(wide.c_str());
}

}  // namespace tova::platform
