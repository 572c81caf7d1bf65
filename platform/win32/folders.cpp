// The user's folders on Windows: the profile folder, the test whether a
// directory takes new files, listing a directory, and the wildcards of
// command-line arguments.
#include <shlobj.h>

#include <algorithm>
#include <cstring>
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
  // The path may come in 8.3 short names (C:\Users\LONGNA~1\...), which
  // would not compare with the program's long path.
  const DWORD longLength = GetLongPathNameW(wide.c_str(), nullptr, 0);
  if (longLength > 0) {
    std::wstring full(longLength, L'\0');
    const DWORD written = GetLongPathNameW(wide.c_str(), full.data(), longLength);
    if (written > 0 && written < longLength) wide.assign(full.data(), written);
  }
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

namespace {

bool SameCharacter(wchar_t a, wchar_t b) {
  return a == b || CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

// `*` matches any run of characters, `?` exactly one.
bool MatchesPattern(const wchar_t* name, const wchar_t* pattern) {
  const wchar_t* star = nullptr;
  const wchar_t* resume = nullptr;
  while (*name) {
    if (*pattern == L'*') {
      star = pattern++;
      resume = name;
    } else if (*pattern && (*pattern == L'?' || SameCharacter(*pattern, *name))) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == L'*') ++pattern;
  return *pattern == L'\0';
}

}  // namespace

bool ExpandWildcards(const char* argument, std::vector<std::string>* matches) {
  std::wstring wide;
  if (!argument || !matches || !win32::Wtf8ToWide(argument, std::strlen(argument), &wide)) return false;
  // The directory part ends at the last separator, or after "C:".
  size_t start = wide.find_last_of(L"\\/");
  start = start == std::wstring::npos ? (wide.size() >= 2 && wide[1] == L':' ? 2 : 0) : start + 1;
  const std::wstring directory = wide.substr(0, start);
  const std::wstring pattern = wide.substr(start);
  if (pattern.find_first_of(L"*?") == std::wstring::npos) return false;
  // Every entry is listed and matched here: the system's own matching
  // would also try each entry's short name (*~1* would match long names).
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(win32::LongPathForm(directory + L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  std::vector<std::wstring> names;
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    if (MatchesPattern(name, pattern.c_str())) names.emplace_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (names.empty()) return false;
  std::sort(names.begin(), names.end());  // wchar_t is unsigned here: ordinal order
  matches->clear();
  for (const std::wstring& name : names) matches->push_back(win32::WideToWtf8(directory + name));
  return true;
}

namespace {

// A handle that only asks about the file or directory (links followed).
HANDLE OpenForQuery(const char* path) {
  std::wstring wide;
  if (!path || !path[0] || !win32::WidePath(path, &wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool PhysicalPath(const char* path, std::string* physical) {
  if (!physical) return false;
  HANDLE handle = OpenForQuery(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::wstring final(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length < final.size()) break;
    final.resize(length + 1);
  }
  CloseHandle(handle);
  if (length == 0) return false;
  final.resize(length);
  // \\?\C:\x is C:\x, \\?\UNC\server\share is \\server\share.
  if (final.compare(0, 8, L"\\\\?\\UNC\\") == 0) final.replace(0, 8, L"\\\\");
  else if (final.compare(0, 4, L"\\\\?\\") == 0) final.erase(0, 4);
  *physical = win32::WideToWtf8(final);
  return true;
}

bool IdentifyFile(const char* path, FileIdentity* identity) {
  if (!identity) return false;
  HANDLE handle = OpenForQuery(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace tova::platform
