// The dialog's choosers: the input files, the output folder and the file the
// log is saved to. Each returns false when the user cancels.
#pragma once

#include <QString>
#include <QStringList>

#include "ui/common/log_file.h"

class QFileDialog;
class QWidget;

namespace tova {

// A wildcard pattern that matches upper and lower case alike, in the glob
// syntax that every file chooser reads: "*.pak" becomes "*.[pP][aA][kK]".
QString CaseInsensitivePattern(const QString& pattern);

// The input chooser's name filters: the game's files (selected first), then
// every file. The patterns behind each label match any case (DATA.PAK,
// Rune.Chr), the labels show them plainly.
QStringList InputFileFilters();
// Makes a chooser's sizes and dates follow the program's language, as its
// words do (the list's own model writes them in the system's).
void ShowDetailsInProgramLanguage(QFileDialog* chooser);
// Sets up an input chooser: several existing files, the filters above,
// starting in `folder` when it is given.
void ConfigureInputChooser(QFileDialog* chooser, const QString& folder);
bool ChooseInputFiles(QWidget* parent, const QString& folder, QStringList* files);

bool ChooseOutputFolder(QWidget* parent, const QString& current, QString* folder);

// What 再梱包... asks for, one chooser after another: the game file to
// rebuild (a template), the folder of its converted files (offered the
// output folder) and the name of the new file. False at the first cancel.
bool ChooseRepack(QWidget* parent, const QString& outputFolder, QString* templateFile,
                  QString* folder, QString* newFile);

// The save chooser's filters, code page 932 first (the default), then UTF-8.
QStringList LogFileFilters();
LogEncoding LogEncodingOfFilter(const QString& filter);
// Asks where to save the log, proposing `proposed`.
bool ChooseLogFile(QWidget* parent, const QString& proposed, QString* path, LogEncoding* encoding);

}  // namespace tova
