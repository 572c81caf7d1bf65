// The main dialog: the window with its controls, start-up, the commands
// (convert, stop, pause, save and clear the log) and closing, also while a
// job runs. The worker's reports reach the controls through the job link
// (ui/qt/job_link.h).
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "ui/common/dialog_events.h"
#include "ui/common/log_ring.h"

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QRadioButton;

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
};

// A system text (code page 932) as Qt shows it.
QString DisplayText(const char* systemText);

// The pause button: a check box drawn as a push button that only the
// program toggles (a click does not change its state by itself).
class PauseButton : public QPushButton {
  Q_OBJECT
 public:
  using QPushButton::QPushButton;

 protected:
  void nextCheckState() override {}
};

class MainDialog : public QDialog {
  Q_OBJECT

 public:
  explicit MainDialog(QWidget* parent = nullptr);
  // The window must be closed (which waits for a running job) before it is
  // destroyed; a job still running then is stopped first.
  ~MainDialog() override;

  // The control with the given template ID, or none.
  QWidget* control(int id) const;
  QListWidget* logList() const { return log_; }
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

  // Replaces the open-file dialog: the chooser fills the chosen full paths
  // and answers false for a cancel.
  using FileChooser = std::function<bool(QStringList* files)>;
  void setFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
  // Where message boxes go; by default a box captioned "エラー" is shown.
  using MessageSink = std::function<void(const QString& text)>;
  void setMessageSink(MessageSink sink) { messageSink_ = std::move(sink); }
  // Where the output tree of the next jobs is made (an exact path); empty:
  // beside the program.
  void setOutputBase(const std::string& directory) { outputBase_ = directory; }
  // The log file's name (an exact path); empty: derived from the executable.
  void setLogFileName(const std::string& name) { logFileName_ = name; }

  // Starts a job on the given files (full paths, as the file chooser gives
  // them). Ignored while a job runs. True when the worker was started.
  bool startConversion(const QStringList& files);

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

 signals:
  // Emitted on the dialog's thread while the worker waits for the display.
  void fileProgressShown(uint32_t done, uint32_t total);
  // The window has closed for good; the program ends with this code.
  void quitRequested(int code);

 public:
  // Used by the job link on the dialog's thread.
  void emitFileProgressShown(uint32_t done, uint32_t total) { emit fileProgressShown(done, total); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Escape does nothing: the window closes only by close
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void createControls();
  void initialize();
  bool chooseFiles(QStringList* files);
  void showMessage(const char* systemText);
  void showMessage(const QString& text);
  void setIdle(bool idle);

  QLabel* status_ = nullptr;
  QLabel* destination_ = nullptr;
  QLabel* outputCount_ = nullptr;
  QProgressBar* itemProgress_ = nullptr;
  QLabel* source_ = nullptr;
  QLabel* fileCount_ = nullptr;
  QProgressBar* fileProgress_ = nullptr;
  QPushButton* convert_ = nullptr;
  QPushButton* stop_ = nullptr;
  PauseButton* pause_ = nullptr;
  QRadioButton* formatBmp_ = nullptr;
  QRadioButton* formatPng_ = nullptr;
  QRadioButton* formatPngIfAlpha_ = nullptr;
  QComboBox* level_ = nullptr;
  QListWidget* log_ = nullptr;
  QPushButton* saveLog_ = nullptr;
  QPushButton* clearLog_ = nullptr;

  DialogEvents events_{};
  LogRing logRing_;

  std::atomic<int> imageFormat_{0};
  std::atomic<int> compressionLevel_{9};

  FileChooser fileChooser_;
  MessageSink messageSink_;
  std::string outputBase_;
  std::string logFileName_;
  bool displayGone_ = false;  // the window system is gone: the job's reports go nowhere
};

}  // namespace tova
