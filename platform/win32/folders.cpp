// The user's folders on Windows: the profile folder, the test whether a
// directory takes new files, and listing a directory.
#include <shlobj.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::platform {

namespace {

bool KnownFolder(REFKNOWNFOLDERID id, std::string* directory) {
  if (!directory) return false;
  wchar_t* folder = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &folder)) || !folder) {
    CoTaskMemFree(folder);
    return false;
  }
  *directory = win32::WideToWtf8(folder, wcslen(folder));
  CoTaskMemFree(folder);
  return !directory->empty();
}

}  // namespace

bool HomeDirectory(std::string* directory) { return KnownFolder(FOLDERID_Profile, directory); }

bool DocumentsDirectory(std::string* directory) { return KnownFolder(FOLDERID_Documents, directory); }

bool TemporaryDirectory(std::string* directory) {
  if (!directory) return false;
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return false;
  std::wstring wide(buffer, length);
  // "C:\" keeps its separator; every longer path loses the trailing one.
  while (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
  *directory = win32::WideToWtf8(wide.data(), wide.size());
  return !directory->empty();
}

bool IsWritableDirectory(const char* path) {
  std::wstring wide;
  if (!path || !path[0] || !win32::WidePath(path, &wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // Windows decides by the folder's access list, which only the attempt
  // reads right: a hidden file made and deleted again at once. The
  // read-only attribute of a folder does not stop new files.
  if (wide.back() != L'\\') wide += L'\\';
  wide += L".tovaconv-write-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetCurrentThreadId()) + L".tmp";
  HANDLE probe = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  CloseHandle(probe);
  return true;
}

bool ListDirectory(const char* path, DirectoryVisitor visit, void* user) {
  std::wstring pattern;
  if (!path || !path[0] || !visit || !win32::WidePath(path, &pattern)) return false;
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool complete = true;
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    // A reparse point (a link or junction) is not followed.
    EntryKind kind = EntryKind::File;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) kind = EntryKind::Other;
    else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) kind = EntryKind::Directory;
    const std::string text = win32::WideToWtf8(name, wcslen(name));
    if (!visit(user, text.c_str(), kind)) {
      complete = false;
      break;
    }
  } while (FindNextFileW(search, &found));
  if (complete && GetLastError() != ERROR_NO_MORE_FILES) complete = false;
  FindClose(search);
  return complete;
}

bool IsDirectory(const char* path) {
  std::wstring wide;
  if (!path || !path[0] || !win32::WidePath(path, &wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace tova::platform
