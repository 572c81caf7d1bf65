// The dialog's settings, remembered between runs under
// HKEY_CURRENT_USER\Software\tovaconv.
#pragma once

#include <string>

namespace tova::win32 {

struct DialogSettings {
  int imageFormat;            // IMAGE_FORMAT_BMP, _PNG or _PNG_IF_ALPHA
  int compressionLevel;       // 0..9
  std::string outputFolder;     // exact path; empty: none chosen yet
  std::string lastInputFolder;  // exact path; empty: the chooser's default
  bool skipIdentical;           // 「同じ内容のファイルは出力しない」
  int windowWidth;              // the window's size in pixels when it last closed; 0: none
  int windowHeight;
};

// Fills in what the registry holds; a value that is missing or out of range
// leaves the record's own.
void LoadDialogSettings(DialogSettings* settings);
// Writes every value; a failure is not reported (the settings are a
// convenience, the conversion does not depend on them).
void SaveDialogSettings(const DialogSettings& settings);

}  // namespace tova::win32
