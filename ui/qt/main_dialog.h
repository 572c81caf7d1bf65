// The main dialog: the window with its controls, start-up, the commands
// (convert, stop, pause, save and clear the log, choose and open the output
// folder) and closing, also while a job runs. Its settings are remembered
// between runs. The worker's reports reach the controls through the job link
// (ui/qt/job_link.h).
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "ui/common/dialog_events.h"
#include "ui/common/log_file.h"
#include "ui/common/log_ring.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QRadioButton;
class QSettings;

namespace tova { struct EntryFilter; }

namespace tova {

// Control IDs of the dialog template.
enum DialogControl : int {
  IDC_ITEM_PROGRESS = 1000,
  IDC_FILE_PROGRESS = 1001,
  IDC_CONVERT = 1002,
  IDC_STOP = 1003,
  IDC_SAVE_LOG = 1004,
  IDC_OUTPUT_COUNT = 1005,
  IDC_FILE_COUNT = 1006,
  IDC_CLEAR_LOG = 1007,
  IDC_DESTINATION = 1009,
  IDC_SOURCE = 1010,
  IDC_FORMAT_BMP = 1011,
  IDC_FORMAT_PNG = 1012,
  IDC_FORMAT_PNG_IF_ALPHA = 1013,
  IDC_LOG = 1014,
  IDC_PAUSE = 1020,
  IDC_STATUS = 1021,
  IDC_LEVEL = 1026,
  IDC_OUTPUT_FOLDER = 1027,  // the output folder's path
  IDC_BROWSE_OUTPUT = 1028,  // "参照..."
  IDC_OPEN_OUTPUT = 1029,    // "出力先を開く"
  IDC_SKIP_IDENTICAL = 1033, // 「同じ内容のファイルは出力しない」
  IDC_REPACK = 1034,         // "再梱包..."
  IDC_BROWSE_ENTRIES = 1035, // "中身を見る..."
};

// A system text (code page 932) as Qt shows it.
QString DisplayText(const char* systemText);
// A framed scroll area's place, moved by a pixel or two where needed so that
// its outer and inner edges land on whole device pixels: at a fractional
// scale (1.5x) the viewport would otherwise paint over the frame's right or
// bottom line.
QRect AlignFrameToDevicePixels(const QRect& rect, int frameWidth, double devicePixelRatio);
// A path the user chose as the job opens it (exact), and back.
std::string ToJobPath(const QString& path);
QString FromJobPath(const std::string& path);

// The pause button: a check box drawn as a push button that only the
// program toggles (a click does not change its state by itself).
class PauseButton : public QPushButton {
  Q_OBJECT
 public:
  using QPushButton::QPushButton;

 protected:
  void nextCheckState() override {}
};

class ElidedLabel;
class LogList;

class MainDialog : public QDialog {
  Q_OBJECT

 public:
  // The settings come from and go to `settings` (the program's own when
  // none is given).
  explicit MainDialog(QWidget* parent = nullptr, QSettings* settings = nullptr);
  // The window must be closed (which waits for a running job) before it is
  // destroyed; a job still running then is stopped first.
  ~MainDialog() override;

  // The control with the given template ID, or none.
  QWidget* control(int id) const;
  QListWidget* logList() const;
  // The log's lines as the system holds them (code page 932); the list
  // shows the same lines.
  const LogRing& logRing() const { return logRing_; }
  // Puts a line (the system's bytes) at the top of the log; dialog's thread.
  void addLogLine(std::string line);
  // The events shared with the running job.
  DialogEvents* events() { return &events_; }

  // A job counts as running while the busy event is set.
  bool isBusy() const;
  bool isPaused() const;

  // The settings as the worker reads them; safe on any thread. They follow
  // the controls at once, also during a job.
  int imageFormat() const { return imageFormat_.load(); }
  int compressionLevel() const { return compressionLevel_.load(); }
  // Read when a job starts: files whose content is already in the output
  // folder under their name are not written again.
  bool skipIdentical() const;

  // Replaces the open-file dialog: the chooser fills the chosen full paths
  // and answers false for a cancel. It is offered the last input folder.
  using FileChooser = std::function<bool(const QString& folder, QStringList* files)>;
  void setFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
  // Replaces the folder chooser of "参照...": offered the current folder.
  using FolderChooser = std::function<bool(const QString& current, QString* folder)>;
  void setFolderChooser(FolderChooser chooser) { folderChooser_ = std::move(chooser); }
  // Replaces the save dialog of "ログ保存": offered the proposed file.
  using LogChooser = std::function<bool(const QString& proposed, QString* path, LogEncoding* encoding)>;
  void setLogChooser(LogChooser chooser) { logChooser_ = std::move(chooser); }
  // Replaces the file manager that "出力先を開く" starts: the opener calls
  // `done` once it knows whether that worked (it may do so later, from the
  // dialog's thread).
  using FolderOpener = std::function<void(const QString& folder, std::function<void(bool opened)> done)>;
  void setFolderOpener(FolderOpener opener) { folderOpener_ = std::move(opener); }
  // Replaces the three choosers of "再梱包...": the template, the folder of
  // its converted files (offered the output folder) and the new file.
  using RepackChooser =
      std::function<bool(const QString& outputFolder, QString* templateFile, QString* folder, QString* newFile)>;
  void setRepackChooser(RepackChooser chooser) { repackChooser_ = std::move(chooser); }
  // Where message boxes go; by default a box captioned "エラー" is shown.
  using MessageSink = std::function<void(const QString& text)>;
  void setMessageSink(MessageSink sink) { messageSink_ = std::move(sink); }
  // The folder the output tree of the next jobs goes into; shown in its row.
  void setOutputFolder(const QString& folder);
  const QString& outputFolder() const { return outputFolder_; }

  // Starts a job on the given files (full paths, as the file chooser gives
  // them). Ignored while a job runs. True when the worker was started.
  bool startConversion(const QStringList& files);
  // The same for the entries that `filter` takes (the browser's checked
  // ones); the dialog keeps the filter while the job runs.
  bool startConversion(const QStringList& files, std::unique_ptr<EntryFilter> filter);
  // Opens a browser window on the file: what it holds, before converting.
  // The window is the dialog's child and closes with it.
  QWidget* openBrowser(const QString& file);

  // Lets requests from outside end the program as the close box does: a
  // termination request, a hang-up or an interrupt, the session's end, and
  // the display connection breaking (the job stops at its next check point).
  void closeOnOutsideRequests();
  // Resumes and stops a running job and waits until it has ended, serving
  // its calls to the dialog meanwhile (with the display's events, or without
  // them when there is no display any more).
  void stopJobAndServe(bool withDisplay);

 public slots:
  void convertCommand();
  void stopCommand();
  void pauseCommand();
  void saveLogCommand();
  void clearLogCommand();
  void browseOutputCommand();
  void openOutputCommand();
  void repackCommand();
  void browseEntriesCommand();

 signals:
  // A job starts (true) or has ended (false).
  void busyChanged(bool busy);
  // The format buttons changed the image format.
  void imageFormatChanged(int format);
  // Emitted on the dialog's thread while the worker waits for the display.
  void fileProgressShown(uint32_t done, uint32_t total);
  // The window has closed for good; the program ends with this code.
  void quitRequested(int code);

 public:
  // Used by the job link on the dialog's thread.
  void emitFileProgressShown(uint32_t done, uint32_t total) { emit fileProgressShown(done, total); }
  void showSource(const QString& path);
  void showDestination(const QString& path);
  // The share of the selected files done, in the caption while a job runs.
  void showJobProgress(int position);
  // The job's end: the controls back to idle; the status line says what
  // happened (`ended`: finished or stopped, with the counts).
  void showJobEnded(const QString& ended);
  // The place a control takes in a window of the current size.
  void layoutControls();
  // The smallest the window may be: the template's size, or the screen's
  // work area when that is smaller, with at least three lines of the log.
  QSize minimumWindowSize() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Escape does nothing: the window closes only by close
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void createControls();
  void initialize();
  void loadSettings();
  void saveSetting(const char* key, const QVariant& value);
  bool chooseFiles(QStringList* files);
  // A command other than the start: a "stopped" status gives way to the
  // idle prompt.
  void commandStarted();
  void showMessage(const char* systemText);
  void showMessage(const QString& text);
  void setIdle(bool idle);
  void showFocusOnFormat();
  void rememberWindowSize();

  // A control's template place (dialog units) and how it follows the window.
  struct ControlPlace {
    QWidget* widget;
    QRect units;
    unsigned follow;
  };
  std::vector<ControlPlace> places_;

  QLabel* status_ = nullptr;
  ElidedLabel* destination_ = nullptr;
  QLabel* outputCount_ = nullptr;
  QProgressBar* itemProgress_ = nullptr;
  ElidedLabel* source_ = nullptr;
  QLabel* fileCount_ = nullptr;
  QProgressBar* fileProgress_ = nullptr;
  QPushButton* convert_ = nullptr;
  QPushButton* stop_ = nullptr;
  PauseButton* pause_ = nullptr;
  QRadioButton* formatBmp_ = nullptr;
  QRadioButton* formatPng_ = nullptr;
  QRadioButton* formatPngIfAlpha_ = nullptr;
  QCheckBox* skipIdentical_ = nullptr;
  QGroupBox* levelGroup_ = nullptr;
  QLabel* levelLabel_ = nullptr;
  QComboBox* level_ = nullptr;
  LogList* log_ = nullptr;
  QPushButton* saveLog_ = nullptr;
  QPushButton* clearLog_ = nullptr;
  ElidedLabel* outputFolderText_ = nullptr;
  QPushButton* browseOutput_ = nullptr;
  QPushButton* openOutput_ = nullptr;
  QPushButton* repack_ = nullptr;
  QPushButton* browseEntries_ = nullptr;
  std::unique_ptr<EntryFilter> jobFilter_;  // the running job's, when it has one

  DialogEvents events_{};
  LogRing logRing_;

  std::atomic<int> imageFormat_{0};
  std::atomic<int> compressionLevel_{9};

  FileChooser fileChooser_;
  FolderChooser folderChooser_;
  RepackChooser repackChooser_;
  LogChooser logChooser_;
  FolderOpener folderOpener_;
  MessageSink messageSink_;
  QSettings* settings_ = nullptr;
  QString outputFolder_;
  QString inputFolder_;          // where the last chosen files were
  bool endShown_ = false;    // the status line tells how the last job ended
  bool settingsLoaded_ = false;  // from here on a change is the user's, and stored
  bool displayGone_ = false;     // the window system is gone: the job's reports go nowhere
};

}  // namespace tova
