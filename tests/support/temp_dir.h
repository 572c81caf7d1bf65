// Test helpers: a fresh directory on disk per test, and small file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tova::test {

// A new empty directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The directory's path in the platform's native form (the bytes on POSIX,
  // the UTF-8 of the UTF-16 path on Windows), and with a trailing separator.
  std::string native() const;
  std::string prefix() const;

 private:
  std::filesystem::path path_;
};

// A path written with '/' as this platform writes it ('\\' on Windows).
std::string Native(std::string path);
// A path written with '/' as the separator and '\\' as an ordinary
// character, in this platform's form: on Windows the two trade places.
std::string OnPlatform(std::string path);
// Whether this is the Windows build, whose paths are UTF-16 (WTF-8 native)
// with '\\' as the separator.
inline constexpr bool kWindowsPaths = platform::kPathSeparator == '\\';
// The name of a directory entry (relative to `base` when given) in the
// native form, as the platform functions take it.
std::string NativeName(const std::filesystem::path& path);
// The path that a native path names, for std::filesystem.
std::filesystem::path FromNative(const std::string& native);
// The directory of the running program, native, without a final separator.
std::string ProgramDirectory();
// True when the file system under `directory` holds a name of 120 Japanese
// characters whole. Windows does (255 UTF-16 units); wine on a Linux file
// system does not (255 bytes of UTF-8), and cuts such a name short where it
// renames a file. (On POSIX the platform layer shortens long names itself.)
bool KeepsLongNames(const std::filesystem::path& directory);
// Makes a symbolic link; false where the system or its user cannot (wine,
// Windows without the privilege).
bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

// UTF-8 to code page 932 for test texts; fails the test when it cannot.
std::string Sjis(const char8_t* utf8);
// Code page 932 to UTF-8 (invalid bytes as %XX), to compare with names on disk.
std::string Utf8(const std::string& sjis);

}  // namespace tova::test
