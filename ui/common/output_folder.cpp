#include "ui/common/output_folder.h"

#include "platform/platform.h"
#include "ui/common/program_path.h"

namespace tova {
namespace {

constexpr char kSeparator = platform::kPathSeparator;
const char kHomeFolderName[] = "tovaconv";

}  // namespace

std::string ChooseOutputFolder(const std::string& programDirectory, bool programDirectoryWritable,
                               const std::string& homeDirectory) {
  if (!programDirectory.empty() && programDirectoryWritable) return programDirectory;
  if (homeDirectory.empty()) return programDirectory;
  std::string folder = homeDirectory;
  if (folder.back() != kSeparator) folder.push_back(kSeparator);
  return folder + kHomeFolderName;
}

std::string DefaultOutputFolder() {
  std::string program, home;
  const bool haveProgram = ReadProgramDirectory(&program);
  const bool writable = haveProgram && platform::IsWritableDirectory(program.c_str());
  if (!writable) platform::HomeDirectory(&home);
  return ChooseOutputFolder(haveProgram ? program : std::string(), writable, home);
}

}  // namespace tova
