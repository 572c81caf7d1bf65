// The running program's own path, as the dialogs need it for the default
// output folder and the log file's name.
#pragma once

#include <string>

namespace tova {

// The full path of the running executable. False when it is not known.
bool ReadProgramPath(std::string* path);
// Its directory, without a trailing separator (the root keeps its own).
bool ReadProgramDirectory(std::string* directory);

}  // namespace tova
