/*
 * Loads and saves the dialog's settings as separate values of one per-user registry key. Loading
 * lays the stored values over the caller's record, so the caller must fill in defaults first; a
 * value that fails its checks leaves the field as it was. The read and write helpers report no
 * failure, and one bad value does not stop the others.
 */
#include "ui/win32/settings.h"

#include "platform/win32/windows_api.h"

#include "ui/win32/wide_text.h"

namespace tova::win32 {
namespace {

const wchar_t kSettingsKey[] = L"Software\\tovaconv";
const wchar_t kImageFormatValue[] = L"ImageFormat";
const wchar_t kCompressionLevelValue[] = L"CompressionLevel";
const wchar_t kOutputFolderValue[] = L"OutputFolder";
const wchar_t kLastInputFolderValue[] = L"LastInputFolder";
const wchar_t kSkipIdenticalValue[] = L"SkipIdentical";
const wchar_t kWindowWidthValue[] = L"WindowWidth";
const wchar_t kWindowHeightValue[] = L"WindowHeight";
constexpr int kLargestWindow = 1 << 16;

// Writes to `value` just when the stored data is a DWORD within low..high, both included. The
// comparison is signed, so a stored 0xFFFFFFFF counts as -1 and is refused by the ranges used
// here.
void ReadNumber(HKEY key, const wchar_t* name, int low, int high, int* value) {
  DWORD number = 0;
  DWORD size = sizeof(number);
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof(number) && static_cast<int>(number) >= low &&
      static_cast<int>(number) <= high) {
    *value = static_cast<int>(number);
  }
}

void ReadPath(HKEY key, const wchar_t* name, std::string* value) {
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer and just fetches the type and the size, which is in bytes,
  // not characters.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ || size < sizeof(wchar_t)) {
    return;
  }
  // A registry string need not end in a zero, so there is room for one more. "abc" stored without
  // one has size 6, giving 4 characters, the last of which stays zero.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return;
  }
  // Cuts at the first zero, dropping the stored terminator and the spare one, which would
  // otherwise become part of the path.
  text.resize(wcsnlen(text.c_str(), text.size()));
  // An empty stored string counts as no value and leaves the caller's path alone.
  if (!text.empty()) *value = NativeFromWide(text);
}

void WriteNumber(HKEY key, const wchar_t* name, int value) {
  const DWORD number = static_cast<DWORD>(value);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
}

void WritePath(HKEY key, const wchar_t* name, const std::string& value) {
  const std::wstring text = WideFromNative(value);
  // The size is in bytes and includes the ending zero: a path of 4 characters is written as 10
  // bytes.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

void LoadDialogSettings(DialogSettings* settings) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  ReadNumber(key, kImageFormatValue, 0, 2, &settings->imageFormat);
  ReadNumber(key, kCompressionLevelValue, 0, 9, &settings->compressionLevel);
  ReadPath(key, kOutputFolderValue, &settings->outputFolder);
  ReadPath(key, kLastInputFolderValue, &settings->lastInputFolder);
  // The flag passes through an int that starts with its present value, so a missing or invalid
  // entry leaves it unchanged.
  int skip = settings->skipIdentical ? 1 : 0;
  ReadNumber(key, kSkipIdenticalValue, 0, 1, &skip);
  settings->skipIdentical = skip != 0;
  ReadNumber(key, kWindowWidthValue, 1, kLargestWindow, &settings->windowWidth);
  ReadNumber(key, kWindowHeightValue, 1, kLargestWindow, &settings->windowHeight);
  RegCloseKey(key);
}

void SaveDialogSettings(const DialogSettings& settings) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  WriteNumber(key, kImageFormatValue, settings.imageFormat);
  WriteNumber(key, kCompressionLevelValue, settings.compressionLevel);
  WritePath(key, kOutputFolderValue, settings.outputFolder);
  WritePath(key, kLastInputFolderValue, settings.lastInputFolder);
  WriteNumber(key, kSkipIdenticalValue, settings.skipIdentical ? 1 : 0);
  // Without a size in both directions neither number is written, so a size remembered earlier
  // stays in the registry.
  if (settings.windowWidth > 0 && settings.windowHeight > 0) {
    WriteNumber(key, kWindowWidthValue, settings.windowWidth);
    WriteNumber(key, kWindowHeightValue, settings.windowHeight);
  }
  RegCloseKey(key);
}

}  // namespace tova::win32
