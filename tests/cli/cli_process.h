// Runs the built tovaconv as a user does: in a shell, its stdout, stderr
// and exit status read back from files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tova::test {

struct Result {
  int status;
  std::string out;
  std::string err;
};

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string ReadText(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class CliTest : public ::testing::Test {
 protected:
  // Runs tovaconv with the arguments in the work directory (or the
  // directory `cwd` below it); the captured streams live in a directory of
  // their own. -q leaves the summary line out of stderr (RunLoud keeps it).
  Result Run(const std::vector<std::string>& arguments, const std::string& cwd = "") {
    std::vector<std::string> quiet = {"-q"};
    quiet.insert(quiet.end(), arguments.begin(), arguments.end());
    return RunLoud(quiet, cwd);
  }

  Result RunLoud(const std::vector<std::string>& arguments, const std::string& cwd = "") {
    std::string command = "cd " + Quote(work_.prefix() + cwd) + " && " + Quote(TOVACONV_BINARY);
    for (const std::string& argument : arguments) command += " " + Quote(argument);
    const std::filesystem::path out = capture_.path() / "out";
    const std::filesystem::path err = capture_.path() / "err";
    const std::filesystem::path status = capture_.path() / "status";
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null; echo $? >" +
               Quote(status.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
    return {std::atoi(ReadText(status).c_str()), ReadText(out), ReadText(err)};
  }

  std::string Path(const std::string& name) { return work_.prefix() + name; }

  TempDir work_;
  TempDir capture_;
};

}  // namespace tova::test
