// Texts between the dialog and Windows: the system's display texts (code
// page 932) and exact paths (WTF-8 of the UTF-16 path) as the wide strings
// that the window and shell calls take, and back. The conversions are the
// platform layer's; these only give them the dialog's shape.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::win32 {

// A display text of the system, shown as the platform shows code page 932
// (explicitly that code page, never the ANSI one; %XX for a stray byte).
inline std::wstring WideFromCp932(const char* text) {
  std::wstring wide;
  platform::win32::Wtf8ToWide(platform::Cp932ToUtf8(text ? text : ""), &wide);
  return wide;
}

// An exact path as Windows spells it, and back; nothing is lost either way.
inline std::wstring WideFromNative(const std::string& path) {
  std::wstring wide;
  platform::win32::Wtf8ToWide(path, &wide);
  return wide;
}
inline std::string NativeFromWide(const std::wstring& path) {
  return platform::win32::WideToWtf8(path);
}

}  // namespace tova::win32
