// The pack sub-command: `tovaconv pack TEMPLATE FOLDER -o NEW` rebuilds a
// game file from a folder of its converted files, `tovaconv pack --new
// FOLDER -o NEW.pak` builds an archive from any folder (driver/pack_job.h).
#pragma once

#include <string>
#include <vector>

namespace tova::cli {

extern const char kPackUsage[];

// True when the arguments (without the program's name) ask for pack: the
// first one is the word "pack" (a file of that name is given as ./pack).
bool IsPackCommand(const std::vector<std::string>& arguments);

// Runs pack with the arguments that follow the word. Exit status: 0, 1 when
// notices were logged, 2 for a refusal or a usage error.
int RunPackCommand(const std::vector<std::string>& arguments);

}  // namespace tova::cli
