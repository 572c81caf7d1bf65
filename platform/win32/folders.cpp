// The user's folders on Windows: the profile folder and the test whether a
// directory takes new files.
#include <shlobj.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::platform {

bool HomeDirectory(std::string* directory) {
  if (!directory) return false;
  wchar_t* profile = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile)) || !profile) {
    CoTaskMemFree(profile);
    return false;
  }
  *directory = win32::WideToWtf8(profile, wcslen(profile));
  CoTaskMemFree(profile);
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

}  // namespace tova::platform
