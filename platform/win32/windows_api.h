// The Windows headers for the platform layer's Windows side, and the
// conversions between native paths (WTF-8) and the UTF-16 that the wide
// ("W") calls take.
#pragma once

#include <windows.h>

#include <string>

// <windows.h> maps these names to their "W" or "A" forms by macro, which
// would rename the platform functions of the same names.
#undef CreateDirectory
#undef DeleteFile
#undef GetCurrentDirectory
#undef SetCurrentDirectory

namespace tova::platform::win32 {

// FlushFileBuffers of every handle, issued together (flush_group.cpp);
// errors[i] is 0 or handles[i]'s GetLastError.
void FlushHandles(const HANDLE* handles, size_t count, DWORD* errors);

// WTF-8 (UTF-8 that may carry unpaired surrogates, as UTF-16 file names
// can) to UTF-16. False for bytes that are not WTF-8; nothing is replaced,
// so every native path names exactly one UTF-16 path.
bool Wtf8ToWide(const char* text, size_t length, std::wstring* wide);
bool Wtf8ToWide(const std::string& text, std::wstring* wide);
// UTF-16 to WTF-8: lossless, an unpaired surrogate keeps its own code.
std::string WideToWtf8(const wchar_t* text, size_t length);
std::string WideToWtf8(const std::wstring& text);

// The UTF-16 path that a native path names, ready for the wide file calls.
// A path too long for the plain form (MAX_PATH and a little below it, where
// CreateDirectoryW stops) is made absolute and given the \\?\ prefix, which
// lifts the limit to 32,767 characters.
bool WidePath(const char* path, std::wstring* wide);
// A wide path as the calls take it: unchanged when short, else in the long
// form described above. For paths built from pieces before each call.
std::wstring LongPathForm(const std::wstring& path);

}  // namespace tova::platform::win32
