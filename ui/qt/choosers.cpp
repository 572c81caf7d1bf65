/*
 * Builds the program's file dialogs and hands back what the user picked. Each Choose function sets
 * up a chooser, runs it modally and writes its results through pointers, with the bool saying
 * whether they may be used. The name filters come from one list of patterns, and the chosen log
 * filter is turned back into an encoding. Choosers that go through ShowDetailsInProgramLanguage
 * get a proxy model that rewrites the size and date cells.
 */
#include "ui/qt/choosers.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

#include "runtime/sjis_text.h"
#include "ui/qt/main_dialog.h"

namespace tova {
namespace {

const SjisText kInputTitle{u8"ファイルを選択してください"};
const SjisText kGameFilterName{u8"TOVA+RUNE～トヴァルーネ～"};
const SjisText kAllFilesFilterName{u8"すべてのファイル"};
const SjisText kFolderTitle{u8"出力先のフォルダを選択してください"};
const SjisText kRepackTemplateTitle{u8"再梱包する元のファイルを選択してください"};
const SjisText kRepackFolderTitle{u8"変換結果のフォルダを選択してください"};
const SjisText kRepackNewTitle{u8"新しいファイルの名前を指定してください"};
const SjisText kLogTitle{u8"ログの保存先を選択してください"};
const SjisText kSjisLogFilter{u8"Shift-JISテキスト (*.txt)"};
const SjisText kUtf8LogFilter{u8"UTF-8テキスト (*.txt)"};

// Both halves of the game filter, the shown patterns and the real ones, are built from this list.
// Entries must stay free of square brackets, because CaseInsensitivePattern adds its own around
// each letter.
const char* const kGamePatterns[] = {"*.pak", "*.pga", "*.chr"};

// The file list's size and date columns in the default locale (the
// program's language) instead of the system's.
class ProgramLanguageDetails : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    // The cast gives null when no source is set or it is another kind of model; the cells then
    // pass through unchanged, as do other roles and columns.
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (!files || role != Qt::DisplayRole || (index.column() != kSizeColumn && index.column() != kDateColumn)) {
      return QIdentityProxyModel::data(index, role);
    }
    // The index belongs to the proxy, and the file system model can only look up its own indexes,
    // hence the mapping first.
    const QFileInfo info = files->fileInfo(mapToSource(index));
    if (index.column() == kSizeColumn) {
      return info.isDir() ? QVariant(QString()) : QVariant(QLocale().formattedDataSize(info.size()));
    }
    return QLocale().toString(info.lastModified(), QLocale::ShortFormat);
  }

 private:
  static constexpr int kSizeColumn = 1;  // QFileSystemModel's columns: name, size, type, date
  static constexpr int kDateColumn = 3;
};

}  // namespace

// The chooser is the proxy's parent, so the proxy is deleted with it and callers have nothing to
// release.
void ShowDetailsInProgramLanguage(QFileDialog* chooser) {
  // Only Qt's own chooser has a list to adjust; a desktop's own chooser is
  // in the desktop's language throughout.
  chooser->setProxyModel(new ProgramLanguageDetails(chooser));
}

// A character counts as a letter when its lower and upper forms differ, so "a1" gives "[aA]1", and
// stars, dots and digits pass through. A pattern that already holds a bracket group would be
// nested and change its meaning.
QString CaseInsensitivePattern(const QString& pattern) {
  QString out;
  for (const QChar c : pattern) {
    if (c.toLower() != c.toUpper()) {
      out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
    } else {
      out += c;
    }
  }
  return out;
}

QStringList InputFileFilters() {
  // "label (shown patterns) (real patterns)": the chooser hides the last
  // group, so the label reads as the user expects while the real patterns
  // ignore case.
  QStringList shown, real;
  for (const char* pattern : kGamePatterns) {
    shown << QString::fromLatin1(pattern);
    real << CaseInsensitivePattern(QString::fromLatin1(pattern));
  }
  // The two-argument arg() fills both places in one pass. The result ends in "(*.pak *.pga *.chr)
  // (*.[pP][aA][kK] ...)", and the second group does the matching.
  return {DisplayText(kGameFilterName) + QStringLiteral(" (%1) (%2)").arg(shown.join(' '), real.join(' ')),
          DisplayText(kAllFilesFilterName) + QStringLiteral(" (*) (*)")};
}

void ConfigureInputChooser(QFileDialog* chooser, const QString& folder) {
  chooser->setWindowTitle(DisplayText(kInputTitle));
  chooser->setFileMode(QFileDialog::ExistingFiles);
  chooser->setAcceptMode(QFileDialog::AcceptOpen);
  // This option is what hides the last group of each filter, so the label keeps just the plain
  // patterns.
  chooser->setOption(QFileDialog::HideNameFilterDetails, true);
  ShowDetailsInProgramLanguage(chooser);
  const QStringList filters = InputFileFilters();
  chooser->setNameFilters(filters);
  chooser->selectNameFilter(filters.front());
  // With an empty folder the chooser keeps its own starting place.
  if (!folder.isEmpty()) chooser->setDirectory(folder);
}

// The list is written after acceptance only, so a cancel leaves the caller's files as they were.
bool ChooseInputFiles(QWidget* parent, const QString& folder, QStringList* files) {
  QFileDialog chooser(parent);
  ConfigureInputChooser(&chooser, folder);
  if (chooser.exec() != QDialog::Accepted) return false;
  *files = chooser.selectedFiles();
  return !files->isEmpty();
}

// As with the input files, a cancel leaves the caller's folder untouched.
bool ChooseOutputFolder(QWidget* parent, const QString& current, QString* folder) {
  QFileDialog chooser(parent, DisplayText(kFolderTitle), current);
  chooser.setFileMode(QFileDialog::Directory);
  chooser.setOption(QFileDialog::ShowDirsOnly, true);
  ShowDetailsInProgramLanguage(&chooser);
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return false;
  *folder = chooser.selectedFiles().front();
  return !folder->isEmpty();
}

// The outputs are filled step by step, so a cancel at the second or third chooser returns false
// with the template already overwritten. Callers should read the three values only after a true
// result.
bool ChooseRepack(QWidget* parent, const QString& outputFolder, QString* templateFile,
                  QString* folder, QString* newFile) {
  QFileDialog templateChooser(parent, DisplayText(kRepackTemplateTitle));
  templateChooser.setFileMode(QFileDialog::ExistingFile);
  templateChooser.setNameFilters(InputFileFilters());
  if (templateChooser.exec() != QDialog::Accepted || templateChooser.selectedFiles().isEmpty()) {
    return false;
  }
  *templateFile = templateChooser.selectedFiles().front();
  *folder = QFileDialog::getExistingDirectory(parent, DisplayText(kRepackFolderTitle), outputFolder);
  // The static choosers report a cancel as an empty string, which is the test here and at the end.
  if (folder->isEmpty()) return false;
  // An existing file is refused by the job itself, with the log saying so.
  *newFile = QFileDialog::getSaveFileName(parent, DisplayText(kRepackNewTitle),
                                          QFileInfo(*templateFile).absolutePath(), QString(),
                                          nullptr, QFileDialog::DontConfirmOverwrite);
  return !newFile->isEmpty();
}

QStringList LogFileFilters() { return {DisplayText(kSjisLogFilter), DisplayText(kUtf8LogFilter)}; }

// The comparison is with the full display text, so the argument has to be one of the strings from
// LogFileFilters. Whatever doesn't equal the UTF-8 filter counts as code page 932.
LogEncoding LogEncodingOfFilter(const QString& filter) {
  return filter == DisplayText(kUtf8LogFilter) ? LogEncoding::Utf8 : LogEncoding::Cp932;
}

bool ChooseLogFile(QWidget* parent, const QString& proposed, QString* path, LogEncoding* encoding) {
  QFileDialog chooser(parent, DisplayText(kLogTitle));
  chooser.setAcceptMode(QFileDialog::AcceptSave);
  chooser.setFileMode(QFileDialog::AnyFile);
  chooser.setNameFilters(LogFileFilters());
  chooser.selectNameFilter(LogFileFilters().front());
  // Added when the typed name has no extension: "log" is saved as "log.txt".
  chooser.setDefaultSuffix(QStringLiteral("txt"));
  ShowDetailsInProgramLanguage(&chooser);
  // The proposal is split into folder and name, since the chooser takes them separately. A
  // relative proposal is resolved against the current directory.
  const QFileInfo proposedFile(proposed);
  chooser.setDirectory(proposedFile.absolutePath());
  chooser.selectFile(proposedFile.fileName());
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return false;
  *path = chooser.selectedFiles().front();
  *encoding = LogEncodingOfFilter(chooser.selectedNameFilter());
  return true;
}

}  // namespace tova
