/*
 * The Qt main dialog: it takes files from a chooser or a drop, starts their conversion on a worker
 * thread, and saves or clears the log list. Construction builds the controls, then initialize
 * fills them and creates three events. Both ways of choosing files end in startConversion, which
 * hands a job and a link to the worker. The events are shared with that worker: busy marks a job
 * in progress, stop asks it to end, and run is reset while paused. While busy is set, closing is
 * put off and retried, because the events must outlive the job.
 */
#include "ui/main_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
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

#include <vector>

#include "job/conversion_job.h"
#include "runtime/byte_stream.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"
#include "runtime/strings.h"
#include "ui/job_link.h"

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
const SjisText kSelectionFailed{u8"ファイル名設定用メモリの確保に失敗しました"};
const SjisText kThreadFailed{u8"展開処理スレッドの作成に失敗しました"};
const SjisText kOpenFailed{u8"ファイルが開けませんでした"};
const SjisText kLogWriteFailed{u8"ログの書き込みに失敗しました"};
const SjisText kUnrepresentablePath{u8"Shift-JISで表せない文字を含むファイル名は扱えません"};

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
  // Tried in the order listed, so the template's own font wins wherever it is installed.
  for (const QString& family : families) {
    if (QFontDatabase::hasFamily(family)) return QFont(family, kFontPoints);
  }
  QFont font = QApplication::font();
  font.setPointSize(kFontPoints);
  return font;
}

int MulDiv(int value, int numerator, int denominator) {
  // Adding half the denominator rounds to the nearest pixel for the non-negative values used here:
  // 13 units at a base of 7 give (91 + 2) / 4 = 23, where the exact value is 22.75.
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
    // The string has 52 letters, so dividing by 26 gives twice the average width, and the rest
    // halves it with rounding: 338 pixels give 13, then (13 + 1) / 2 = 7.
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

void RunJobThread(void* job) { RunConversionJob(static_cast<ConversionJob*>(job)); }

// The open-file dialog's result form: one full path, or a directory followed
// by names; zero-terminated strings ended by an empty one.
std::string SelectionBuffer(const std::vector<std::string>& paths) {
  std::string buffer;
  // One zero ends the path and the second is the empty string that ends the list. `paths` must not
  // be empty, since its first element is read below; startConversion turns empty lists away.
  if (paths.size() == 1) {
    buffer = paths[0];
    buffer.push_back('\0');
    buffer.push_back('\0');
    return buffer;
  }
  // The directory all (absolute) paths share: the last separator before
  // which they agree. '/' is never the trail byte of a two-byte character,
  // so a byte search finds only separators.
  size_t common = paths[0].rfind('/');
  // Shortens the shared prefix until every path has it. For /a/b/x.pak and /a/c/y.pak, `common`
  // starts at 4, the second path differs there, and it falls back to 2; the result is "/a",
  // "b/x.pak", "c/y.pak".
  for (const std::string& path : paths) {
    // Index 0 is the root, which all absolute paths share; stopping there also keeps `common - 1`
    // from wrapping round.
    while (common != 0 &&
           (path.size() <= common || path.compare(0, common + 1, paths[0], 0, common + 1) != 0)) {
      common = paths[0].rfind('/', common - 1);
    }
  }
  // The root needs its own case: an empty directory string would read as the end of the list.
  buffer = common == 0 ? std::string("/") : paths[0].substr(0, common);
  buffer.push_back('\0');
  for (const std::string& path : paths) {
    buffer.append(path, common + 1, std::string::npos);
    buffer.push_back('\0');
  }
  buffer.push_back('\0');
  return buffer;
}

}  // namespace

QString DisplayText(const char* systemText) {
  return QString::fromStdString(platform::Cp932ToUtf8(systemText ? systemText : ""));
}

MainDialog::MainDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  // The controls must exist first, because initialize sets their texts, ranges and states.
  createControls();
  initialize();
}

MainDialog::~MainDialog() {
  // Normally the close procedure has already waited for the job. Should the
  // window go while a job runs, stop the job and keep serving its display
  // calls until it has let go of the dialog.
  if (busyEvent_ && isBusy()) {
    // Lifts a pause first, so that a paused job can go on and notice the stop.
    platform::SetEvent(runEvent_);
    platform::SetEvent(stopEvent_);
    while (isBusy()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      platform::Sleep(1);
    }
  }
  destroyEvents();
}

void MainDialog::createControls() {
  const QFont font = DialogFont();
  setFont(font);
  const DialogUnits du(font);
  // The size comes from the font's dialog units, so the whole layout grows and shrinks with the
  // chosen font.
  setFixedSize(du.x(kDialogWidth), du.y(kDialogHeight));
  setSizeGripEnabled(false);
  setAcceptDrops(true);

  auto label = [&](const char* text, Qt::Alignment alignment, QRect geometry) {
    auto* widget = new QLabel(DisplayText(text), this);
    // File names go into these labels; as plain text, a name with angle brackets is not taken for
    // markup.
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
  // `button` returns a QPushButton pointer; the cast back is valid because the object is made as a
  // PauseButton in this same expression.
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
  // The height comes from the widget's own hint, not from dialog units, so the current style can
  // draw the closed box in full.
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
    // Changing the choice toggles two buttons and so runs this twice. It reads the buttons' states
    // and not the signal's argument, so the last run leaves the final choice. With neither of the
    // first two checked, the third format applies.
    imageFormat_ = formatBmp_->isChecked()   ? IMAGE_FORMAT_BMP
                   : formatPng_->isChecked() ? IMAGE_FORMAT_PNG
                                             : IMAGE_FORMAT_PNG_IF_ALPHA;
  };
  for (QRadioButton* radio : {formatBmp_, formatPng_, formatPngIfAlpha_}) {
    connect(radio, &QRadioButton::toggled, this, updateFormat);
  }
  // Gives the setting a value before any signal arrives. No button is checked yet, so it is the
  // third format until initialize checks the BMP button.
  updateFormat();
  connect(level_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The index serves as the level, which holds because initialize adds the items 0 to 9 in
    // order. An index of -1, meaning no selection, falls back to the default.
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
    // The count is compared because addItem returns nothing that would tell of a failure.
    if (level_->count() != before + 1) {
      showMessage(kLevelItemFailed);
      ok = false;
    }
  }
  if (ok) {
    // Also stores 9 in compressionLevel_, through the index handler connected in createControls.
    level_->setCurrentIndex(9);
    if (level_->currentIndex() != 9) {
      showMessage(kDefaultLevelFailed);
      ok = false;
    }
  }
  if (ok) {
    stopEvent_ = platform::CreateManualResetEvent(false);
    busyEvent_ = platform::CreateManualResetEvent(false);
    // Starts set, unlike the other two: the dialog begins idle, with no stop asked for and not
    // paused.
    runEvent_ = platform::CreateManualResetEvent(true);
    if (!stopEvent_ || !busyEvent_ || !runEvent_) {
      showMessage(kEventsFailed);
      ok = false;
    }
  }

  // Centred on the screen.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }

  // Queued, because a close inside the constructor would emit quitRequested before the dialog's
  // creator could connect to it.
  if (!ok) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// Maps the dialog's control ids to its widgets; an unknown id gives null, so the result has to be
// tested.
QWidget* MainDialog::control(int id) const {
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

// A timeout of 0 polls without waiting. Before the events are created and after they are
// destroyed, the dialog counts as not busy.
bool MainDialog::isBusy() const { return busyEvent_ && platform::WaitForEvent(busyEvent_, 0); }

// Inverted on purpose: a set run event means the job may go on.
bool MainDialog::isPaused() const { return runEvent_ && !platform::WaitForEvent(runEvent_, 0); }

void MainDialog::showMessage(const char* systemText) { showMessage(DisplayText(systemText)); }

void MainDialog::showMessage(const QString& text) {
  // An installed sink takes the text in place of the message box, so nothing blocks here.
  if (messageSink_) {
    messageSink_(text);
    return;
  }
  // Messages from initialize come before the dialog is shown, and the box then has no parent. exec
  // returns once the user has dismissed it.
  QMessageBox box(QMessageBox::NoIcon, DisplayText(kErrorCaption), text, QMessageBox::Ok,
                  isVisible() ? this : nullptr);
  box.exec();
}

bool MainDialog::chooseFiles(QStringList* files) {
  // An installed chooser replaces the file dialog, and its result is used in the same way: false
  // means nothing was chosen.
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
  // Done before the result is looked at, so a cancelled choice restores the directory too.
  if (haveDirectory) platform::SetCurrentDirectory(savedDirectory.c_str());
  if (!chosen) {
    status_->setText(DisplayText(kIdlePrompt));
    return;
  }
  startConversion(files);
}

bool MainDialog::startConversion(const QStringList& files) {
  // Tested here as well as in the callers, since a drop also arrives here. The busy event is null
  // when start-up failed or the dialog has closed.
  if (isBusy() || !busyEvent_ || files.isEmpty()) return false;

  std::vector<std::string> paths;
  for (const QString& file : files) {
    // SelectionBuffer relies on absolute paths: it searches for '/' and expects to find one.
    const QString absolute = QFileInfo(file).absoluteFilePath();
    std::string path;
    // All names are converted before anything is allocated, so one name outside code page 932
    // refuses the whole batch with nothing to release.
    if (!platform::Utf8ToCp932(absolute.toUtf8().constData(), &path) || path.empty()) {
      showMessage(DisplayText(kUnrepresentablePath) + QStringLiteral("\n") + file);
      status_->setText(DisplayText(kIdlePrompt));
      return false;
    }
    paths.push_back(std::move(path));
  }

  ConversionJob* job = CreateConversionJob();
  DialogJobLink* link = AllocRecord<DialogJobLink>();
  // The common way out while the dialog still owns the job and the link. It must not run once the
  // thread has started, since both then belong to the worker.
  auto abandon = [&](const char* message) {
    if (message) showMessage(message);
    DestroyConversionJob(job);
    FreeRecord(link);
    status_->setText(DisplayText(kIdlePrompt));
    return false;
  };
  if (!job || !link) return abandon(kNoMemory);
  // With no output base set, the job keeps the one it was created with.
  if (!outputBase_.empty() && !SetConversionJobOutputBase(job, outputBase_.c_str())) {
    return abandon(kNoMemory);
  }

  link->dialog = this;
  link->idlePrompt = kIdlePrompt;
  link->stopEvent = stopEvent_;
  link->busyEvent = busyEvent_;
  link->runEvent = runEvent_;
  // The link is filled in completely before it is registered, and registered before the thread
  // exists, so the worker cannot meet a half-filled one.
  RegisterJobLink(job->jobContext, link);

  const std::string buffer = SelectionBuffer(paths);
  if (!ParseFileSelection(&job->selection, buffer.data())) return abandon(kSelectionFailed);

  setIdle(false);
  // Set before the thread starts, so there is no gap in which a close or a second start would find
  // the dialog idle.
  platform::SetEvent(busyEvent_);
  // A stop left over from an earlier job would otherwise still be set when this one begins.
  platform::ResetEvent(stopEvent_);
  status_->setText(DisplayText(kConverting));
  if (!platform::StartThread(RunJobThread, job)) {
    // No worker exists to clear the busy event, so it is cleared here; left set, it would block
    // further conversions and keep the window from closing.
    platform::ResetEvent(busyEvent_);
    setIdle(true);
    return abandon(kThreadFailed);
  }
  // The job and the link are the worker's from here on.
  return true;
}

void MainDialog::setIdle(bool idle) {
  // Saving and clearing the log are shut off together with converting while a job runs. The pause
  // button is left alone, here and in startConversion, so a pause chosen beforehand stays in
  // force.
  convert_->setEnabled(idle);
  saveLog_->setEnabled(idle);
  clearLog_->setEnabled(idle);
  stop_->setEnabled(!idle);
}

void MainDialog::stopCommand() {
  // Only asks: the call returns at once, and the dialog stays busy until the job has ended.
  if (isBusy()) platform::SetEvent(stopEvent_);
}

void MainDialog::pauseCommand() {
  // Sets the check mark itself and keeps it in step with the run event, checked meaning reset.
  // That lets closeEvent queue this call without a click.
  if (pause_->isChecked()) {
    pause_->setChecked(false);
    platform::SetEvent(runEvent_);
  } else {
    pause_->setChecked(true);
    platform::ResetEvent(runEvent_);
  }
}

void MainDialog::clearLogCommand() {
  if (isBusy()) return;
  log_->clear();
}

std::string MainDialog::LogFileNameFor(const char* executablePath) {
  std::string name(executablePath ? executablePath : "");
  name.resize(name.size() + 9, '\0');  // room for "_log.txt"
  ReplaceExtension(name.data(), "_log.txt");
  name.resize(StrLength(name.c_str()));
  return name;
}

void MainDialog::saveLogCommand() {
  if (isBusy()) return;

  // A name set in logFileName_ takes precedence; otherwise the name is derived from the
  // executable's path, and the log lands beside the program.
  std::string fileName = logFileName_;
  if (fileName.empty()) {
    // The executable's path, read into a buffer that grows until the path
    // and the longer ending fit.
    uint32_t size = 261;
    for (;;) {
      char* buffer = static_cast<char*>(MemAlloc(size));
      if (!buffer) {
        showMessage(kNoMemory);
        return;
      }
      const uint32_t length = platform::ExecutablePath(buffer, size);
      if (length == 0) {
        MemFree(buffer);
        showMessage(kOpenFailed);
        return;
      }
      // The 8 is the length of "_log.txt", and the strict comparison leaves room for the
      // terminator. With 261 bytes, a length of 252 is taken, while 253 leads to another try with
      // 517.
      if (length + 8 < size) {
        fileName = LogFileNameFor(buffer);
        MemFree(buffer);
        break;
      }
      MemFree(buffer);
      size += 256;
    }
  }

  ByteStream* stream = CreateFileStream();
  if (!stream) {
    showMessage(kNoMemory);
    return;
  }
  if (!StreamOpen(stream, fileName.c_str(), STREAM_WRITE, STREAM_CREATE_ALWAYS)) {
    StreamDestroy(stream);
    showMessage(kOpenFailed);
    return;
  }
  // Newest line first, as held (code page 932), each ended by CR LF. A short
  // write means the log on disk is incomplete: say so.
  bool written = true;
  for (int i = 0; i < log_->count(); ++i) {
    // Takes the original bytes stored with the item, not its displayed text, so nothing is
    // converted back on the way to the file.
    const QByteArray line = log_->item(i)->data(kLogBytesRole).toByteArray();
    const uint32_t length = static_cast<uint32_t>(line.size());
    // An empty line skips this write and still gets its line end. A failure does not leave the
    // loop, so the remaining lines are still tried.
    if (length && StreamWrite(stream, line.constData(), length) != length) written = false;
    if (StreamWrite(stream, "\r\n", 2) != 2) written = false;
  }
  // The file is closed before any message appears, so it is not held open while the box waits for
  // the user.
  StreamDestroy(stream);
  if (!written) showMessage(kLogWriteFailed);
}

void MainDialog::closeEvent(QCloseEvent* event) {
  if (isBusy()) {
    // Never wait for the worker here: resume it if paused, ask it to stop and
    // look again until its end has cleared the busy event.
    if (isPaused()) QMetaObject::invokeMethod(this, &MainDialog::pauseCommand, Qt::QueuedConnection);
    // The close below repeats for as long as the job runs; this short sleep keeps the repeats from
    // using up the processor.
    platform::Sleep(10);
    // Queued behind the resume, and posted calls run in order, so the pause is lifted before the
    // stop is asked for.
    QMetaObject::invokeMethod(this, &MainDialog::stopCommand, Qt::QueuedConnection);
    QTimer::singleShot(0, this, &QWidget::close);
    event->ignore();
    return;
  }
  // Reached only when no job is running, so no worker is left that could still use the events.
  destroyEvents();
  event->accept();
  emit quitRequested(0);
}

void MainDialog::destroyEvents() {
  // Each pointer is cleared once its event is destroyed, so the destructor's call after a normal
  // close finds nothing to do, and isBusy then reports false.
  for (platform::Event** event : {&stopEvent_, &busyEvent_, &runEvent_}) {
    if (!*event) continue;
    platform::ResetEvent(*event);
    platform::DestroyEvent(*event);
    *event = nullptr;
  }
}

// QDialog turns the Escape key into reject(); left empty, it does not dismiss the dialog, and
// closing goes through closeEvent with its wait for the job.
void MainDialog::reject() {}

namespace {

QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    // One address that is not a local file voids the whole drop, so a mixed selection is refused
    // instead of being converted in part.
    if (!url.isLocalFile()) return {};
    files.append(url.toLocalFile());
  }
  return files;
}

}  // namespace

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
  // Accepts the drag only when a drop could start a job, so the pointer shows a refusal while the
  // dialog is busy.
  if (!isBusy() && busyEvent_ && !DroppedFiles(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  }
}

void MainDialog::dropEvent(QDropEvent* event) {
  const QStringList files = DroppedFiles(event->mimeData());
  // Tested again, because the state may have changed since the drag entered the window.
  if (isBusy() || files.isEmpty()) return;
  event->acceptProposedAction();
  startConversion(files);
}

}  // namespace tova
