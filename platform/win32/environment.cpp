// The process's environment on Windows: its variables (wide, returned as
// UTF-8) and the processors it may use.
#include <string>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::platform {

// Looks up environment variables through the wide Windows calls and counts the processors this
// process may run on.
bool EnvironmentValue(const char* name, std::string* value) {
  std::wstring wide;
  if (!name || !value || !win32::Wtf8ToWide(std::string(name), &wide)) return false;
  DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return false;
  std::wstring text(size, L'\0');
  // The size counted the closing null, this length does not: "abc" gives 4, then 3. A length of
  // size or more means the value grew in between.
  const DWORD length = GetEnvironmentVariableW(wide.c_str(), text.data(), size);
  if (length == 0 || length >= size) return false;
  *value = win32::WideToWtf8(text.data(), length);
  return true;
}

uint32_t ProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
    uint32_t count = 0;
    // Each round clears the lowest set bit: mask 1011 takes three.
    for (; process; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

}  // namespace tova::platform
