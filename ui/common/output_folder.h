// The dialog's default output folder.
#pragma once

#include <string>

namespace tova {

// The folder the output tree goes into when the user has chosen none: the
// program's directory when the user may write there (the tree beside the
// program), else the folder "tovaconv" in the user's home (an installed
// program sits in a directory its users cannot write). The folder itself is
// made by the job. Empty when neither is known; the job then falls back to
// the program's directory.
std::string DefaultOutputFolder();

// The rule itself, for a given program directory and home directory.
std::string ChooseOutputFolder(const std::string& programDirectory, bool programDirectoryWritable,
                               const std::string& homeDirectory);

}  // namespace tova
