/*
 * Converts byte strings to UTF-16 and back in two passes, the first asking Windows for the length
 * and the second filling a string of that size; empty input or a failed first pass gives an empty
 * string.
 */
#include "ui/win32/wide_text.h"

#include <windows.h>

namespace tova::win32 {
namespace {

std::wstring ToWide(UINT codePage, const char* text, int length) {
  if (!text || length <= 0) return std::wstring();
  // With an explicit length, no terminator is needed, converted or counted.
  const int count = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
  if (count <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(codePage, 0, text, length, wide.data(), count);
  return wide;
}

}  // namespace

std::wstring WideFromCp932(const char* text) {
  return text ? ToWide(932, text, static_cast<int>(strlen(text))) : std::wstring();
}

std::wstring WideFromNative(const std::string& path) {
  return ToWide(CP_UTF8, path.data(), static_cast<int>(path.size()));
}

std::string NativeFromWide(const std::wstring& path) {
  if (path.empty()) return std::string();
  const int size = static_cast<int>(path.size());
  // Counts bytes, not characters: L"é" has size 1 but needs 2.
  const int count = WideCharToMultiByte(CP_UTF8, 0, path.data(), size, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return std::string();
  std::string native(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), size, native.data(), count, nullptr, nullptr);
  return native;
}

}  // namespace tova::win32
