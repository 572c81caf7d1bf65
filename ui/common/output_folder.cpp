/*
 * Decides where output goes when the user has chosen no folder. CurrentOutputFolderFacts asks the
 * platform once and ChooseOutputFolder decides from those facts alone, so the choice itself makes
 * no system calls. A fact the system cannot supply is an empty string, which the tests here treat
 * as not known.
 */
#include "ui/common/output_folder.h"

#include "platform/platform.h"
#include "ui/common/program_path.h"

namespace tova {
namespace {

constexpr char kSeparator = platform::kPathSeparator;
const char kOutputFolderName[] = "tovaconv";

// Stops at one character, so the root "/" stays as it is; emptied, it would be refused by
// IsPathBelow.
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == kSeparator) path.pop_back();
  return path;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsPathBelow(const std::string& path, const std::string& directory, bool ignoreCase) {
  const std::string inner = WithoutTrailingSeparators(path);
  const std::string outer = WithoutTrailingSeparators(directory);
  // The length test also keeps `inner[i]` within bounds in the loop below.
  if (outer.empty() || inner.size() < outer.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    const bool same = ignoreCase ? FoldCase(inner[i]) == FoldCase(outer[i]) : inner[i] == outer[i];
    if (!same) return false;
  }
  // "C:\Temp2" is not below "C:\Temp"; a root such as "/" ends in its separator.
  return inner.size() == outer.size() || outer.back() == kSeparator || inner[outer.size()] == kSeparator;
}

bool IsProgramInTemporaryFolder(const OutputFolderFacts& facts) {
  return facts.programDirectoryTakesOutput && !facts.programDirectory.empty() &&
         !facts.temporaryDirectory.empty() &&
         IsPathBelow(facts.programDirectory, facts.temporaryDirectory, facts.ignoreCase);
}

std::string ChooseOutputFolder(const OutputFolderFacts& facts) {
  const std::string& program = facts.programDirectory;
  if (facts.programDirectoryTakesOutput && !program.empty() && facts.programDirectoryWritable &&
      !IsProgramInTemporaryFolder(facts)) {
    return program;
  }
  // With neither directory known this returns an empty string, as `program` is then empty too.
  if (facts.documentsDirectory.empty()) return program;
  std::string folder = facts.documentsDirectory;
  // Adds a separator only where one is lacking: "/home/u" and "/home/u/" both give
  // "/home/u/tovaconv".
  if (folder.back() != kSeparator) folder.push_back(kSeparator);
  return folder + kOutputFolderName;
}

OutputFolderFacts CurrentOutputFolderFacts() {
  OutputFolderFacts facts{};
  facts.programDirectoryTakesOutput = platform::kProgramDirectoryTakesOutput;
  facts.ignoreCase = platform::kPathsIgnoreCase;
  if (!ReadProgramDirectory(&facts.programDirectory)) facts.programDirectory.clear();
  // The writability test is skipped for an unknown directory, so the platform is not asked about
  // an empty path.
  facts.programDirectoryWritable =
      !facts.programDirectory.empty() && platform::IsWritableDirectory(facts.programDirectory.c_str());
  if (!platform::TemporaryDirectory(&facts.temporaryDirectory)) facts.temporaryDirectory.clear();
  if (!platform::DocumentsDirectory(&facts.documentsDirectory)) facts.documentsDirectory.clear();
  return facts;
}

std::string DefaultOutputFolder() { return ChooseOutputFolder(CurrentOutputFolderFacts()); }

}  // namespace tova
