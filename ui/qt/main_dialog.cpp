#include "ui/qt/main_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "driver/conversion_job.h"
#include "runtime/byte_stream.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"
#include "runtime/strings.h"
#include "ui/common/job_request.h"
#include "ui/common/log_file.h"
#include "ui/common/program_path.h"
#include "ui/qt/job_link.h"

namespace tova {
namespace {

const SjisText kCaption{u8"「TOVA+RUNE～トヴァルーネ～」変換ツール"};
// The template's prompt; start-up and the end of every job show kIdlePrompt.
const SjisText kInitialPrompt{u8"変換ボタンを押してファイルを選択してください"};
const SjisText kIdlePrompt{u8"変換ボタンを押してファイルを選択して下さい"};
const SjisText kConverting{u8"変換しています"};
const SjisText kDestinationLabel{u8"変換先"};
const SjisText kSourceLabel{u8"変換元"};
const SjisText kConvert{u8"変換"};
const SjisText kStop{u8"中止"};
const SjisText kPause{u8"一時停止"};
const SjisText kFormatGroup{u8"画像の出力フォーマット指定"};
const SjisText kAllBmp{u8"全てBMPで出力"};
const SjisText kAllPng{u8"全てPNGで出力"};
const SjisText kPngIfAlpha{u8"αチャンネル付きはPNGで出力(他はBMPで出力)"};
const SjisText kLevelGroup{u8"PNG圧縮の指定"};
const SjisText kLevelLabel{u8"圧縮レベルの設定"};
const SjisText kSaveLog{u8"ログ保存"};
const SjisText kClearLog{u8"ログ消去"};

const SjisText kErrorCaption{u8"エラー"};
const SjisText kLevelItemFailed{u8"圧縮レベルの項目追加に失敗しました"};
const SjisText kDefaultLevelFailed{u8"デフォルトの圧縮レベルの設定に失敗しました"};
const SjisText kEventsFailed{u8"イベントの作成に失敗しました。"};
const SjisText kNoMemory{u8"必要なメモリが確保できませんでした"};
const SjisText kThreadFailed{u8"展開処理スレッドの作成に失敗しました"};
const SjisText kOpenFailed{u8"ファイルが開けませんでした"};

const SjisText kChooserTitle{u8"ファイルを選択してください"};
const SjisText kGameFilter{u8"TOVA+RUNE～トヴァルーネ～ (*.pak *.pga *.chr)"};
const SjisText kAllFilesFilter{u8"All Files(*) (*)"};

constexpr int kDialogWidth = 215;  // dialog units
constexpr int kDialogHeight = 307;
constexpr int kFontPoints = 9;

// The template's font where it is installed, else a Japanese Gothic chosen
// explicitly: a missing family would fall back silently to a font without
// Japanese glyphs.
QFont DialogFont() {
  const QStringList families{QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                             QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")};
  for (const QString& family : families) {
    if (QFontDatabase::hasFamily(family)) return QFont(family, kFontPoints);
  }
  QFont font = QApplication::font();
  font.setPointSize(kFontPoints);
  return font;
}

int MulDiv(int value, int numerator, int denominator) {
  return (value * numerator + denominator / 2) / denominator;
}

// Dialog units of a font: a quarter of the average letter width across,
// an eighth of the font height down.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = (letters / 26 + 1) / 2;
    baseY_ = metrics.height();
  }
  int x(int units) const { return MulDiv(units, baseX_, 4); }
  int y(int units) const { return MulDiv(units, baseY_, 8); }
  QRect rect(int left, int top, int width, int height) const {
    return QRect(x(left), y(top), x(width), y(height));
  }

 private:
  int baseX_ = 1;
  int baseY_ = 1;
};

}  // namespace

QString DisplayText(const char* systemText) {
  return QString::fromStdString(platform::Cp932ToUtf8(systemText ? systemText : ""));
}

MainDialog::MainDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  createControls();
  initialize();
}

namespace {

volatile std::sig_atomic_t g_outsideStop = 0;
MainDialog* g_dialogAtExit = nullptr;

extern "C" void OnOutsideStop(int) { g_outsideStop = 1; }

// The program is ending without its window (the display connection broke,
// and the toolkit calls exit): let a running job reach its next check point
// first, so that it leaves whole files only.
extern "C" void StopJobAtExit() {
  if (g_dialogAtExit) g_dialogAtExit->stopJobAndServe(false);
}

}  // namespace

MainDialog::~MainDialog() {
  if (g_dialogAtExit == this) g_dialogAtExit = nullptr;
  // Normally the close procedure has already waited for the job. Should the
  // window go while a job runs, stop the job and keep serving its display
  // calls until it has let go of the dialog.
  stopJobAndServe(true);
  DestroyDialogEvents(&events_);
}

void MainDialog::createControls() {
  const QFont font = DialogFont();
  setFont(font);
  const DialogUnits du(font);
  setFixedSize(du.x(kDialogWidth), du.y(kDialogHeight));
  setSizeGripEnabled(false);
  setAcceptDrops(true);

  auto label = [&](const char* text, Qt::Alignment alignment, QRect geometry) {
    auto* widget = new QLabel(DisplayText(text), this);
    widget->setTextFormat(Qt::PlainText);
    widget->setAlignment(alignment | Qt::AlignTop);
    widget->setGeometry(geometry);
    return widget;
  };
  auto progress = [&](QRect geometry) {
    auto* bar = new QProgressBar(this);
    bar->setTextVisible(false);
    bar->setGeometry(geometry);
    return bar;
  };
  auto button = [&](QPushButton* widget, QRect geometry) {
    widget->setGeometry(geometry);
    return widget;
  };
  auto group = [&](const char* text, QRect geometry) {
    auto* box = new QGroupBox(DisplayText(text), this);
    box->setGeometry(geometry);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
  };

  // Group boxes first, so that they lie beneath the controls they frame.
  group(kFormatGroup, du.rect(7, 122, 201, 63));
  group(kLevelGroup, du.rect(7, 189, 201, 31));

  status_ = label(kInitialPrompt, Qt::AlignHCenter, du.rect(24, 7, 165, 16));
  status_->setWordWrap(true);
  label(kDestinationLabel, Qt::AlignHCenter, du.rect(7, 28, 38, 13));
  destination_ = label("", Qt::AlignLeft, du.rect(50, 28, 158, 14));
  outputCount_ = label("0", Qt::AlignHCenter, du.rect(7, 44, 38, 13));
  itemProgress_ = progress(du.rect(50, 47, 158, 8));
  label(kSourceLabel, Qt::AlignHCenter, du.rect(7, 62, 38, 13));
  source_ = label("", Qt::AlignLeft, du.rect(50, 62, 158, 14));
  fileCount_ = label("0/0", Qt::AlignHCenter, du.rect(7, 78, 38, 13));
  fileProgress_ = progress(du.rect(50, 81, 158, 8));

  convert_ = button(new QPushButton(DisplayText(kConvert), this), du.rect(25, 95, 39, 19));
  convert_->setDefault(true);
  stop_ = button(new QPushButton(DisplayText(kStop), this), du.rect(87, 95, 39, 19));
  pause_ = static_cast<PauseButton*>(
      button(new PauseButton(DisplayText(kPause), this), du.rect(149, 95, 39, 19)));
  pause_->setCheckable(true);
  // A check box, not a push button: with the focus on it, Enter still goes
  // to the default button.
  pause_->setAutoDefault(false);

  formatBmp_ = new QRadioButton(DisplayText(kAllBmp), this);
  formatBmp_->setGeometry(du.rect(13, 134, 181, 14));
  formatPng_ = new QRadioButton(DisplayText(kAllPng), this);
  formatPng_->setGeometry(du.rect(13, 151, 180, 16));
  formatPngIfAlpha_ = new QRadioButton(DisplayText(kPngIfAlpha), this);
  formatPngIfAlpha_->setGeometry(du.rect(13, 168, 180, 16));

  label(kLevelLabel, Qt::AlignLeft, du.rect(13, 199, 149, 17));
  level_ = new QComboBox(this);
  level_->setEditable(false);
  level_->setGeometry(du.x(167), du.y(201), du.x(33), level_->sizeHint().height());

  log_ = new QListWidget(this);
  log_->setGeometry(du.rect(7, 224, 201, 52));
  log_->setSelectionMode(QAbstractItemView::NoSelection);
  log_->setSortingEnabled(false);
  log_->setUniformItemSizes(true);
  log_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  saveLog_ = button(new QPushButton(DisplayText(kSaveLog), this), du.rect(44, 280, 39, 19));
  clearLog_ = button(new QPushButton(DisplayText(kClearLog), this), du.rect(122, 280, 39, 19));

  // The template's order; labels, texts and bars take no focus.
  QWidget* order[] = {convert_, stop_, formatBmp_, formatPng_, formatPngIfAlpha_,
                      log_,     saveLog_, clearLog_, pause_, level_};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

  connect(convert_, &QPushButton::clicked, this, &MainDialog::convertCommand);
  connect(stop_, &QPushButton::clicked, this, &MainDialog::stopCommand);
  connect(pause_, &QPushButton::clicked, this, &MainDialog::pauseCommand);
  connect(saveLog_, &QPushButton::clicked, this, &MainDialog::saveLogCommand);
  connect(clearLog_, &QPushButton::clicked, this, &MainDialog::clearLogCommand);

  // The worker reads the settings at the moment it writes an image; they
  // follow the controls here.
  auto updateFormat = [this] {
    imageFormat_ = formatBmp_->isChecked()   ? IMAGE_FORMAT_BMP
                   : formatPng_->isChecked() ? IMAGE_FORMAT_PNG
                                             : IMAGE_FORMAT_PNG_IF_ALPHA;
  };
  for (QRadioButton* radio : {formatBmp_, formatPng_, formatPngIfAlpha_}) {
    connect(radio, &QRadioButton::toggled, this, updateFormat);
  }
  updateFormat();
  connect(level_, &QComboBox::currentIndexChanged, this, [this](int index) {
    compressionLevel_ = index >= 0 && index <= 9 ? index : DEFAULT_COMPRESSION_LEVEL;
  });
}

void MainDialog::initialize() {
  bool ok = true;
  setWindowTitle(DisplayText(kCaption));
  status_->setText(DisplayText(kIdlePrompt));
  formatBmp_->setChecked(true);
  itemProgress_->setRange(0, 100);
  fileProgress_->setRange(0, 100);
  itemProgress_->setValue(0);
  fileProgress_->setValue(0);
  stop_->setEnabled(false);

  for (int level = 0; level <= 9; ++level) {
    const int before = level_->count();
    level_->addItem(QString::number(level));
    if (level_->count() != before + 1) {
      showMessage(kLevelItemFailed);
      ok = false;
    }
  }
  if (ok) {
    level_->setCurrentIndex(9);
    if (level_->currentIndex() != 9) {
      showMessage(kDefaultLevelFailed);
      ok = false;
    }
  }
  if (ok) {
    if (!CreateDialogEvents(&events_)) {
      showMessage(kEventsFailed);
      ok = false;
    }
  }

  // Centred on the screen.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }

  if (!ok) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

QWidget* MainDialog::control(int id) const {
  if (displayGone_) return nullptr;  // nothing may be drawn any more
  switch (id) {
    case IDC_ITEM_PROGRESS: return itemProgress_;
    case IDC_FILE_PROGRESS: return fileProgress_;
    case IDC_CONVERT: return convert_;
    case IDC_STOP: return stop_;
    case IDC_SAVE_LOG: return saveLog_;
    case IDC_OUTPUT_COUNT: return outputCount_;
    case IDC_FILE_COUNT: return fileCount_;
    case IDC_CLEAR_LOG: return clearLog_;
    case IDC_DESTINATION: return destination_;
    case IDC_SOURCE: return source_;
    case IDC_FORMAT_BMP: return formatBmp_;
    case IDC_FORMAT_PNG: return formatPng_;
    case IDC_FORMAT_PNG_IF_ALPHA: return formatPngIfAlpha_;
    case IDC_LOG: return log_;
    case IDC_PAUSE: return pause_;
    case IDC_STATUS: return status_;
    case IDC_LEVEL: return level_;
    default: return nullptr;
  }
}

bool MainDialog::isBusy() const { return IsJobRunning(&events_); }

bool MainDialog::isPaused() const { return IsJobPaused(&events_); }

void MainDialog::showMessage(const char* systemText) { showMessage(DisplayText(systemText)); }

void MainDialog::showMessage(const QString& text) {
  if (messageSink_) {
    messageSink_(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, DisplayText(kErrorCaption), text, QMessageBox::Ok,
                  isVisible() ? this : nullptr);
  box.exec();
}

bool MainDialog::chooseFiles(QStringList* files) {
  if (fileChooser_) return fileChooser_(files);
  QFileDialog chooser(this, DisplayText(kChooserTitle));
  chooser.setFileMode(QFileDialog::ExistingFiles);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  chooser.setNameFilters({DisplayText(kGameFilter), DisplayText(kAllFilesFilter)});
  chooser.selectNameFilter(DisplayText(kGameFilter));
  if (chooser.exec() != QDialog::Accepted) return false;
  *files = chooser.selectedFiles();
  return !files->isEmpty();
}

void MainDialog::convertCommand() {
  if (isBusy()) return;
  // The chooser may move the process's current directory; keep it as it was.
  std::string savedDirectory;
  const bool haveDirectory = platform::GetCurrentDirectory(&savedDirectory);
  QStringList files;
  const bool chosen = chooseFiles(&files);
  if (haveDirectory) platform::SetCurrentDirectory(savedDirectory.c_str());
  if (!chosen) {
    status_->setText(DisplayText(kIdlePrompt));
    return;
  }
  startConversion(files);
}

bool MainDialog::startConversion(const QStringList& files) {
  if (isBusy() || !events_.busyEvent || files.isEmpty()) return false;

  std::vector<std::string> paths;
  for (const QString& file : files) {
    // The exact bytes of the name, as the file system has them (Qt's own
    // encoding of file names; see the README on names that are not UTF-8).
    const QByteArray path = QFile::encodeName(QFileInfo(file).absoluteFilePath());
    if (path.isEmpty()) continue;
    paths.emplace_back(path.constData(), static_cast<size_t>(path.size()));
  }
  if (paths.empty()) {
    status_->setText(DisplayText(kIdlePrompt));
    return false;
  }

  std::string unwritable;
  if (!CheckOutputFolder(outputBase_.c_str(), &unwritable)) {
    showMessage(unwritable.c_str());
    status_->setText(DisplayText(kIdlePrompt));
    return false;
  }

  const char* failure = nullptr;
  ConversionJob* job = CreateJobForInputs(paths, outputBase_.c_str(), &failure);
  DialogJobLink* link = job ? AllocRecord<DialogJobLink>() : nullptr;
  auto abandon = [&](const char* message) {
    if (message) showMessage(message);
    DestroyConversionJob(job);
    FreeRecord(link);
    status_->setText(DisplayText(kIdlePrompt));
    return false;
  };
  if (!job) return abandon(failure);
  if (!link) return abandon(kNoMemory);

  link->dialog = this;
  link->idlePrompt = kIdlePrompt;
  link->stopEvent = events_.stopEvent;
  link->busyEvent = events_.busyEvent;
  link->runEvent = events_.runEvent;
  RegisterJobLink(job->jobContext, link);

  setIdle(false);
  status_->setText(DisplayText(kConverting));
  if (!StartJobWorker(&events_, job)) {
    setIdle(true);
    return abandon(kThreadFailed);
  }
  // The job and the link are the worker's from here on.
  return true;
}

void MainDialog::setIdle(bool idle) {
  convert_->setEnabled(idle);
  saveLog_->setEnabled(idle);
  clearLog_->setEnabled(idle);
  stop_->setEnabled(!idle);
}

void MainDialog::stopCommand() {
  if (isBusy()) platform::SetEvent(events_.stopEvent);
}

void MainDialog::pauseCommand() {
  pause_->setChecked(TogglePause(&events_));
}

void MainDialog::clearLogCommand() {
  if (isBusy()) return;
  log_->clear();
  logRing_.clear();
}

void MainDialog::addLogLine(std::string line) {
  if (displayGone_) return;
  const QString shown = DisplayText(line.c_str());
  if (logRing_.add(std::move(line))) delete log_->takeItem(log_->count() - 1);
  log_->insertItem(0, shown);
}

void MainDialog::saveLogCommand() {
  if (isBusy()) return;
  std::string fileName = logFileName_;
  std::string programDirectory;
  if (fileName.empty() && ReadProgramDirectory(&programDirectory)) {
    fileName = DefaultLogFilePath(programDirectory);
  }
  if (fileName.empty()) {
    showMessage(kOpenFailed);
    return;
  }
  const char* failure = nullptr;
  if (!SaveLogFile(logRing_, fileName.c_str(), LogEncoding::Cp932, &failure)) showMessage(failure);
}

void MainDialog::closeEvent(QCloseEvent* event) {
  static const CloseActions actions = {
      .postPauseCommand =
          [](void* dialog) {
            QMetaObject::invokeMethod(static_cast<MainDialog*>(dialog), &MainDialog::pauseCommand,
                                      Qt::QueuedConnection);
          },
      .postStopCommand =
          [](void* dialog) {
            QMetaObject::invokeMethod(static_cast<MainDialog*>(dialog), &MainDialog::stopCommand,
                                      Qt::QueuedConnection);
          },
      .postClose =
          [](void* dialog) { QTimer::singleShot(0, static_cast<MainDialog*>(dialog), &QWidget::close); },
  };
  if (!CloseDialogRound(&events_, &actions, this)) {
    event->ignore();
    return;
  }
  event->accept();
  emit quitRequested(0);
}

void MainDialog::reject() {}

void MainDialog::stopJobAndServe(bool withDisplay) {
  if (!isBusy()) return;
  displayGone_ = !withDisplay;
  platform::SetEvent(events_.runEvent);
  platform::SetEvent(events_.stopEvent);
  while (isBusy()) {
    // Without a display only the job's calls are served: the window
    // system's events would end the program again.
    if (withDisplay) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    else QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    platform::Sleep(1);
  }
}

void MainDialog::closeOnOutsideRequests() {
  // A termination request, the terminal hanging up or an interrupt, and the
  // end of the session, act as the window's close box: the job stops at its
  // next check point, then the program ends.
  platform::WatchStopSignals(OnOutsideStop);
  auto* watch = new QTimer(this);
  connect(watch, &QTimer::timeout, this, [this] {
    if (!g_outsideStop) return;
    g_outsideStop = 0;
    close();
  });
  watch->start(50);
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { close(); },
          Qt::DirectConnection);
  if (!g_dialogAtExit) {
    g_dialogAtExit = this;
    static const bool registered = std::atexit(StopJobAtExit) == 0;
    (void)registered;
  }
}

namespace {

QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    files.append(url.toLocalFile());
  }
  return files;
}

}  // namespace

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
  if (!isBusy() && events_.busyEvent && !DroppedFiles(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  }
}

void MainDialog::dropEvent(QDropEvent* event) {
  const QStringList files = DroppedFiles(event->mimeData());
  if (isBusy() || files.isEmpty()) return;
  event->acceptProposedAction();
  startConversion(files);
}

}  // namespace tova
