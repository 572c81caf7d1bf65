/*
 * Gives tests a scratch directory that lives as long as its object, conversions between path
 * forms, and byte-exact file reading and writing. Native names pass through UTF-8 on the way to
 * and from std::filesystem. Text is written through the byte writer, so it too gets its missing
 * parent folders and no newline translation.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "platform/platform.h"

namespace tova::test {

TempDir::TempDir() {
  std::random_device random;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() /
            ("tovaconv-test-" + std::to_string(random()) + std::to_string(random()));
    // create_directory returns false when the directory already exists, so a taken name leads to a
    // new draw and two objects never share one. Other failures throw, which ends the loop.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::native() const { return NativeName(path_); }

std::string TempDir::prefix() const { return native() + platform::kPathSeparator; }

std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = platform::kPathSeparator;
  }
  return path;
}

std::string OnPlatform(std::string path) {
  if (!kWindowsPaths) return path;
  // Both swaps happen in one pass; two passes would turn the first swap back. "a/b\c" becomes
  // "a\b/c".
  for (char& c : path) {
    if (c == '/') c = '\\';
    else if (c == '\\') c = '/';
  }
  return path;
}

std::string NativeName(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path FromNative(const std::string& native) {
  return std::filesystem::path(std::u8string(native.begin(), native.end()));
}

std::string ProgramDirectory() {
  std::vector<char> buffer(4096);
  const uint32_t length = platform::ExecutablePath(buffer.data(), static_cast<uint32_t>(buffer.size()));
  EXPECT_GT(length, 0u);
  // The buffer starts zeroed, so a length below its size leaves a terminator for the string built
  // from it.
  EXPECT_LT(length, buffer.size());
  const std::string path(buffer.data());
  return path.substr(0, path.rfind(platform::kPathSeparator));
}

bool KeepsLongNames(const std::filesystem::path& directory) {
  std::string name = "long-name-probe-";
  for (int i = 0; i < 120; ++i) name += reinterpret_cast<const char*>(u8"絵");
  std::ofstream(directory / FromNative(name), std::ios::binary) << "";
  bool kept = false;
  std::error_code ignored;
  // The name takes 16 + 120 x 3 = 376 bytes of UTF-8 but only 136 UTF-16 units. Searching by
  // prefix also finds and removes a shortened copy.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (NativeName(entry.path().filename()).rfind("long-name-probe-", 0) != 0) continue;
    kept = kept || NativeName(entry.path().filename()) == name;
    std::filesystem::remove(entry.path(), ignored);
  }
  return kept;
}

bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string Sjis(const char8_t* utf8) {
  std::string out;
  EXPECT_TRUE(platform::Utf8ToCp932(reinterpret_cast<const char*>(utf8), &out));
  return out;
}

std::string Utf8(const std::string& sjis) { return platform::Cp932ToUtf8(sjis.c_str()); }

}  // namespace tova::test
