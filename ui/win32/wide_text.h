// Texts between the dialog and Windows: the system's display texts (code
// page 932) and exact paths (UTF-8 of the UTF-16 path) as the wide strings
// the window and shell calls take, and back.
#pragma once

#include <string>

namespace tova::win32 {

// A display text of the system (code page 932, explicitly: never the
// system's ANSI code page).
std::wstring WideFromCp932(const char* text);
// An exact path as Windows spells it, and back; nothing is lost either way.
std::wstring WideFromNative(const std::string& path);
std::string NativeFromWide(const std::wstring& path);

}  // namespace tova::win32
