// The dialog's default output folder.
#pragma once

#include <string>

namespace tova {

// What the default depends on, as the system tells it.
struct OutputFolderFacts {
  bool programDirectoryTakesOutput;  // the system keeps programs in folders of their own
  std::string programDirectory;      // exact; empty when not known
  bool programDirectoryWritable;
  std::string temporaryDirectory;  // exact; empty when not known
  std::string documentsDirectory;  // exact; empty when not known
  bool ignoreCase;                 // paths that differ in ASCII case are the same
};

// The folder the output tree goes into when the user has chosen none. Where
// programs live in folders of their own (Windows), the program's directory
// when the user may write there and it is not below the temporary folder
// (a zip opened in Explorer runs from there, and the folder goes with it);
// everywhere else, and on Linux always (its programs sit in bin directories
// on PATH), the folder "tovaconv" in the documents folder (Documents\tovaconv
// on Windows, ~/tovaconv on Linux). The program's directory when the
// documents folder is not known, empty when neither is; the job then falls
// back to the program's directory. The folder itself is made by the job.
std::string ChooseOutputFolder(const OutputFolderFacts& facts);

// True where programs live in folders of their own and the program's
// directory lies below the temporary folder: Explorer runs a program
// double-clicked inside a zip from there, and the folder goes when the
// program ends. The dialog then asks for the zip to be unpacked first.
bool IsProgramInTemporaryFolder(const OutputFolderFacts& facts);

// True when `path` is `directory` itself or lies below it (by the spelling;
// a trailing separator on either does not count).
bool IsPathBelow(const std::string& path, const std::string& directory, bool ignoreCase);

// The facts of this system and this program.
OutputFolderFacts CurrentOutputFolderFacts();
// ChooseOutputFolder(CurrentOutputFolderFacts()).
std::string DefaultOutputFolder();

}  // namespace tova
