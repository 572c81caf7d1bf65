// make-samples OUTDIR: writes the sample game files into OUTDIR.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "samples/sample_writer.h"

namespace {

// The path as UTF-8 for the messages: a Windows path is UTF-16, whose
// c_str() printf cannot take.
std::string Shown(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-samples OUTDIR\n");
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  for (const auto& file : tova::samples::BuildSampleSet()) {
    const auto path = dir / std::filesystem::path(std::u8string(
                                file.fileName.begin(), file.fileName.end()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "make-samples: cannot write %s\n", Shown(path).c_str());
      return 1;
    }
    std::printf("%s (%zu bytes)\n", Shown(path).c_str(), file.bytes.size());
  }
  return 0;
}
