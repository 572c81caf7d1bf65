// make-samples OUTDIR: writes the sample game files into OUTDIR.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "samples/sample_writer.h"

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
      std::fprintf(stderr, "make-samples: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s (%zu bytes)\n", path.c_str(), file.bytes.size());
  }
  return 0;
}
