#include "ui/qt/main_dialog.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QPointer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "driver/conversion_job.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"
#include "ui/common/dialog_layout.h"
#include "ui/common/job_request.h"
#include "ui/common/log_file.h"
#include "ui/common/output_folder.h"
#include "ui/common/pack_launch.h"
#include "ui/common/progress_display.h"
#include "job/entry_filter.h"
#include "ui/qt/choosers.h"
#include "ui/qt/entry_browser.h"
#include "ui/qt/dialog_units.h"
#include "ui/qt/elided_label.h"
#include "ui/qt/job_link.h"
#include "ui/qt/log_list.h"

namespace tova {
namespace {

const SjisText kCaption{u8"「TOVA+RUNE～トヴァルーネ～」変換ツール"};
// The template's prompt; start-up and the next command after a job show kIdlePrompt.
const SjisText kInitialPrompt{u8"変換ボタンを押してファイルを選択してください"};
const SjisText kIdlePrompt{u8"変換ボタンを押してファイルを選択して下さい"};
const SjisText kConverting{u8"変換しています"};
const SjisText kPausedStatus{u8"一時停止中です"};
const SjisText kDestinationLabel{u8"変換先"};
const SjisText kSourceLabel{u8"変換元"};
const SjisText kConvert{u8"変換"};
const SjisText kStop{u8"中止"};
const SjisText kPause{u8"一時停止"};
const SjisText kResume{u8"再開"};
const SjisText kFormatGroup{u8"画像の出力フォーマット指定"};
const SjisText kAllBmp{u8"全てBMPで出力"};
const SjisText kAllPng{u8"全てPNGで出力"};
const SjisText kPngIfAlpha{u8"αチャンネル付きはPNGで出力(他はBMPで出力)"};
const SjisText kLevelGroup{u8"PNG圧縮の指定"};
const SjisText kLevelLabel{u8"圧縮レベルの設定"};
const SjisText kSkipIdentical{u8"同じ内容のファイルは出力しない"};
const SjisText kLogName{u8"ログ"};
const SjisText kSaveLog{u8"ログ保存"};
const SjisText kRepack{u8"再梱包..."};
const SjisText kRepacking{u8"再梱包中..."};
const SjisText kBrowseEntries{u8"中身を見る..."};
const SjisText kClearLog{u8"ログ消去"};
const SjisText kOutputLabel{u8"出力先"};
const SjisText kBrowseOutput{u8"参照..."};
const SjisText kOpenOutput{u8"出力先を開く"};

const SjisText kErrorCaption{u8"エラー"};
const SjisText kLevelItemFailed{u8"圧縮レベルの項目追加に失敗しました"};
const SjisText kDefaultLevelFailed{u8"デフォルトの圧縮レベルの設定に失敗しました"};
const SjisText kEventsFailed{u8"イベントの作成に失敗しました。"};
const SjisText kNoMemory{u8"必要なメモリが確保できませんでした"};
const SjisText kThreadFailed{u8"展開処理スレッドの作成に失敗しました"};
const SjisText kOpenOutputFailed{u8"出力先のフォルダを開けませんでした"};

// Keys of the remembered settings.
const char kFormatKey[] = "imageFormat";
const char kLevelKey[] = "compressionLevel";
const char kOutputFolderKey[] = "outputFolder";
const char kInputFolderKey[] = "inputFolder";
const char kSkipIdenticalKey[] = "skipIdentical";
const char kWindowSizeKey[] = "windowSize";

// The log list keeps at least this many lines when the window is made small.
constexpr int kMinimumLogLines = 3;

}  // namespace

QRect AlignFrameToDevicePixels(const QRect& rect, int frameWidth, double devicePixelRatio) {
  // The nearest logical position, at most 3 pixels on, that lands on a whole
  // device pixel; the position itself when there is none.
  auto snap = [devicePixelRatio](int value) {
    for (int step = 0; step <= 3; ++step) {
      for (int candidate : {value + step, value - step}) {
        const double device = candidate * devicePixelRatio;
        if (std::abs(device - std::round(device)) < 1e-6) return candidate;
      }
    }
    return value;
  };
  const int left = snap(rect.left());
  const int top = snap(rect.top());
  // Inner edges: where the scroll area's viewport ends and the frame begins.
  const int innerRight = snap(rect.left() + rect.width() - frameWidth);
  const int innerBottom = snap(rect.top() + rect.height() - frameWidth);
  return QRect(left, top, innerRight + frameWidth - left, innerBottom + frameWidth - top);
}

QString DisplayText(const char* systemText) {
  return QString::fromStdString(platform::Cp932ToUtf8(systemText ? systemText : ""));
}

std::string ToJobPath(const QString& path) {
  // The exact bytes of the name, as the file system has them (Qt's own
  // encoding of file names; see the README on names that are not UTF-8).
  return QFile::encodeName(path).toStdString();
}

QString FromJobPath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

MainDialog::MainDialog(QWidget* parent, QSettings* settings)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      settings_(settings ? settings : new QSettings(this)) {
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
  setAcceptDrops(true);

  // Every control is made at its template place (dialog units) and follows
  // the window's size as `follow` says; layoutControls() places them.
  auto place = [this](QWidget* widget, QRect units, unsigned follow = FOLLOW_NONE) {
    places_.push_back(ControlPlace{widget, units, follow});
    return widget;
  };
  auto label = [&](const char* text, Qt::Alignment alignment, QRect units, unsigned follow = FOLLOW_NONE) {
    auto* widget = new QLabel(DisplayText(text), this);
    widget->setTextFormat(Qt::PlainText);
    widget->setAlignment(alignment | Qt::AlignTop);
    place(widget, units, follow);
    return widget;
  };
  auto progress = [&](QRect units) {
    auto* bar = new QProgressBar(this);
    bar->setTextVisible(false);
    place(bar, units, FOLLOW_WIDEN);
    return bar;
  };
  auto button = [&](QPushButton* widget, QRect units, unsigned follow = FOLLOW_NONE) {
    place(widget, units, follow);
    return widget;
  };
  auto group = [&](const char* text, QRect units) {
    auto* box = new QGroupBox(DisplayText(text), this);
    box->setFocusPolicy(Qt::NoFocus);
    place(box, units);
    return box;
  };
  auto path = [&](QRect units) {
    auto* widget = new ElidedLabel(this);
    place(widget, units, FOLLOW_WIDEN);
    return widget;
  };

  // Group boxes first, so that they lie beneath the controls they frame.
  // The second row of buttons (y kSecondButtonRowY) takes the x and size of
  // ログ保存 and ログ消去 and follows the window down as they do.
  group(kFormatGroup, QRect(7, 122, 201, 63));
  levelGroup_ = group(kLevelGroup, QRect(7, 207, 201, 31));

  status_ = label(kInitialPrompt, Qt::AlignHCenter, QRect(24, 7, 165, 16), FOLLOW_WIDEN);
  status_->setWordWrap(true);

  label(kDestinationLabel, Qt::AlignHCenter, QRect(7, 28, 38, 13));
  destination_ = path(QRect(50, 28, 158, 14));
  outputCount_ = label("0", Qt::AlignHCenter, QRect(7, 44, 38, 13));
  itemProgress_ = progress(QRect(50, 47, 158, 8));
  label(kSourceLabel, Qt::AlignHCenter, QRect(7, 62, 38, 13));
  source_ = path(QRect(50, 62, 158, 14));
  fileCount_ = label("0/0", Qt::AlignHCenter, QRect(7, 78, 38, 13));
  fileProgress_ = progress(QRect(50, 81, 158, 8));

  convert_ = button(new QPushButton(DisplayText(kConvert), this), QRect(25, 95, 39, 19));
  convert_->setDefault(true);
  stop_ = button(new QPushButton(DisplayText(kStop), this), QRect(87, 95, 39, 19));
  pause_ = static_cast<PauseButton*>(button(new PauseButton(DisplayText(kPause), this), QRect(149, 95, 39, 19)));
  pause_->setCheckable(true);
  // A check box, not a push button: with the focus on it, Enter still goes
  // to the default button.
  pause_->setAutoDefault(false);

  formatBmp_ = new QRadioButton(DisplayText(kAllBmp), this);
  place(formatBmp_, QRect(13, 134, 181, 14));
  formatPng_ = new QRadioButton(DisplayText(kAllPng), this);
  place(formatPng_, QRect(13, 151, 180, 16));
  formatPngIfAlpha_ = new QRadioButton(DisplayText(kPngIfAlpha), this);
  place(formatPngIfAlpha_, QRect(13, 168, 180, 16));

  skipIdentical_ = new QCheckBox(DisplayText(kSkipIdentical), this);
  place(skipIdentical_, QRect(13, 189, 181, 14));

  // The label and the list sit in the group's content area (layoutControls).
  levelLabel_ = new QLabel(DisplayText(kLevelLabel), this);
  levelLabel_->setTextFormat(Qt::PlainText);
  levelLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  level_ = new QComboBox(this);
  level_->setEditable(false);

  label(kOutputLabel, Qt::AlignHCenter, QRect(7, 244, 38, 13));
  outputFolderText_ = path(QRect(50, 244, 120, 14));
  browseOutput_ = button(new QPushButton(DisplayText(kBrowseOutput), this), QRect(172, 242, 36, 16), FOLLOW_RIGHT);

  log_ = new LogList(this);
  place(log_, QRect(7, 262, 201, 52), FOLLOW_WIDEN | FOLLOW_HEIGHTEN);
  log_->setSelectionMode(QAbstractItemView::NoSelection);
  log_->setSortingEnabled(false);
  // Every line takes its own width, so the scroll bar reaches the end of the
  // longest (the end of a path is its useful part).
  log_->setUniformItemSizes(false);
  log_->setTextElideMode(Qt::ElideNone);
  log_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  log_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  saveLog_ = button(new QPushButton(DisplayText(kSaveLog), this), QRect(25, 318, 39, 19), FOLLOW_DOWN);
  clearLog_ = button(new QPushButton(DisplayText(kClearLog), this), QRect(87, 318, 39, 19), FOLLOW_DOWN);
  openOutput_ = button(new QPushButton(DisplayText(kOpenOutput), this), QRect(149, 318, 52, 19), FOLLOW_DOWN);
  repack_ = button(new QPushButton(DisplayText(kRepack), this), QRect(25, kSecondButtonRowY, 39, 19), FOLLOW_DOWN);
  browseEntries_ = button(new QPushButton(DisplayText(kBrowseEntries), this),
                          QRect(87, kSecondButtonRowY, 52, 19), FOLLOW_DOWN);

  layoutControls();

  // Screen readers name the controls that have no text of their own by
  // their labels.
  itemProgress_->setAccessibleName(DisplayText(kDestinationLabel));
  fileProgress_->setAccessibleName(DisplayText(kSourceLabel));
  log_->setAccessibleName(DisplayText(kLogName));
  level_->setAccessibleName(DisplayText(kLevelLabel));
  levelLabel_->setBuddy(level_);  // Linux screen readers take a list's name from its label

  // Top to bottom; labels, texts and bars take no focus. The format group
  // is one stop, at its checked button (showFocusOnFormat).
  QWidget* order[] = {convert_,          stop_,          pause_,  formatBmp_,   formatPng_,
                      formatPngIfAlpha_, skipIdentical_, level_,  browseOutput_, log_,
                      saveLog_,          clearLog_,      openOutput_, repack_,
                      browseEntries_};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

  connect(convert_, &QPushButton::clicked, this, &MainDialog::convertCommand);
  connect(stop_, &QPushButton::clicked, this, &MainDialog::stopCommand);
  connect(pause_, &QPushButton::clicked, this, &MainDialog::pauseCommand);
  connect(saveLog_, &QPushButton::clicked, this, &MainDialog::saveLogCommand);
  connect(clearLog_, &QPushButton::clicked, this, &MainDialog::clearLogCommand);
  connect(browseOutput_, &QPushButton::clicked, this, &MainDialog::browseOutputCommand);
  connect(openOutput_, &QPushButton::clicked, this, &MainDialog::openOutputCommand);
  connect(repack_, &QPushButton::clicked, this, &MainDialog::repackCommand);
  connect(browseEntries_, &QPushButton::clicked, this, &MainDialog::browseEntriesCommand);

  // The worker reads the settings at the moment it writes an image; they
  // follow the controls here.
  auto updateFormat = [this] {
    imageFormat_ = formatBmp_->isChecked()   ? IMAGE_FORMAT_BMP
                   : formatPng_->isChecked() ? IMAGE_FORMAT_PNG
                                             : IMAGE_FORMAT_PNG_IF_ALPHA;
  };
  for (QRadioButton* radio : {formatBmp_, formatPng_, formatPngIfAlpha_}) {
    connect(radio, &QRadioButton::toggled, this, updateFormat);
    connect(radio, &QRadioButton::toggled, this, [this](bool checked) {
      if (!checked) return;
      saveSetting(kFormatKey, imageFormat());
      emit imageFormatChanged(imageFormat());
    });
    connect(radio, &QRadioButton::toggled, this, &MainDialog::showFocusOnFormat);
  }
  updateFormat();
  showFocusOnFormat();
  connect(skipIdentical_, &QCheckBox::toggled, this,
          [this](bool checked) { saveSetting(kSkipIdenticalKey, checked); });
  connect(level_, &QComboBox::currentIndexChanged, this, [this](int index) {
    compressionLevel_ = index >= 0 && index <= 9 ? index : DEFAULT_COMPRESSION_LEVEL;
  });
  connect(level_, &QComboBox::currentIndexChanged, this, [this] { saveSetting(kLevelKey, compressionLevel()); });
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
  if (ok) loadSettings();

  // At the remembered size (within the screen), centred on the screen.
  const QSize minimum = minimumWindowSize();
  setMinimumSize(minimum);
  const QSize remembered = ok ? settings_->value(kWindowSizeKey).toSize() : QSize();
  const DialogUnits du(font());
  const QRect area = screen() ? screen()->availableGeometry() : QRect();
  const PixelSize opening = OpeningWindowSize({remembered.width(), remembered.height()},
                                              {minimum.width(), minimum.height()},
                                              {du.x(kTemplateWidth), du.y(kTemplateHeight)},
                                              {area.width(), area.height()});
  resize(opening.width, opening.height);
  layoutControls();
  if (!area.isEmpty()) move(area.center() - QPoint(width() / 2, height() / 2));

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
    case IDC_OUTPUT_FOLDER: return outputFolderText_;
    case IDC_BROWSE_OUTPUT: return browseOutput_;
    case IDC_OPEN_OUTPUT: return openOutput_;
    case IDC_REPACK: return repack_;
    case IDC_BROWSE_ENTRIES: return browseEntries_;
    case IDC_SKIP_IDENTICAL: return skipIdentical_;
    default: return nullptr;
  }
}

QListWidget* MainDialog::logList() const { return log_; }

bool MainDialog::skipIdentical() const { return skipIdentical_->isChecked(); }

bool MainDialog::isBusy() const { return IsJobRunning(&events_); }

void MainDialog::layoutControls() {
  const DialogUnits du(font());
  const int extraWidth = width() - du.x(kTemplateWidth);
  const int extraHeight = height() - du.y(kTemplateHeight);
  const double ratio = devicePixelRatioF();
  for (const ControlPlace& place : places_) {
    const QRect r = du.rect(place.units.x(), place.units.y(), place.units.width(), place.units.height());
    const PixelRect moved = FollowResize({r.x(), r.y(), r.width(), r.height()}, place.follow, extraWidth, extraHeight);
    QRect geometry(moved.left, moved.top, moved.width, moved.height);
    if (place.widget == log_) geometry = AlignFrameToDevicePixels(geometry, log_->frameWidth(), ratio);
    place.widget->setGeometry(geometry);
  }
  // The level's label and list share one line in the group's content area:
  // styles draw the group's title above or inside its frame, so the area
  // below the title is the group's own measure.
  const QRect group = levelGroup_->geometry();
  const QRect inside = levelGroup_->contentsRect().translated(group.topLeft());
  const int listHeight = level_->sizeHint().height();
  const int top = inside.top() + std::max(0, (inside.height() - listHeight) / 2);
  const int listLeft = du.x(167);
  level_->setGeometry(listLeft, top, du.x(33), listHeight);
  levelLabel_->setGeometry(du.x(13), top, du.x(149), listHeight);
}

QSize MainDialog::minimumWindowSize() const {
  const DialogUnits du(font());
  const QRect area = screen() ? screen()->availableGeometry() : QRect();
  // The frame the window manager draws around the window is part of the
  // work area too.
  const QSize frame = frameGeometry().size() - size();
  const QFontMetrics lines(log_->font());
  const int minimumLog = kMinimumLogLines * lines.lineSpacing() + 2 * log_->frameWidth() +
                         log_->horizontalScrollBar()->sizeHint().height();
  const PixelSize minimum = MinimumWindowSize({du.x(kTemplateWidth), du.y(kTemplateHeight)},
                                              {area.width() - frame.width(), area.height() - frame.height()},
                                              du.y(52), minimumLog);
  return QSize(minimum.width, minimum.height);
}

void MainDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  layoutControls();
}

void MainDialog::rememberWindowSize() { saveSetting(kWindowSizeKey, size()); }

void MainDialog::showFocusOnFormat() {
  // Tab reaches the format group at its checked button only, so that Space
  // there keeps the format; the arrow keys move between the three.
  for (QRadioButton* radio : {formatBmp_, formatPng_, formatPngIfAlpha_}) {
    radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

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

void MainDialog::loadSettings() {
  // Values out of range, as from an edited file, leave the default.
  bool valid = false;
  const int format = settings_->value(kFormatKey).toInt(&valid);
  if (valid && format >= IMAGE_FORMAT_BMP && format <= IMAGE_FORMAT_PNG_IF_ALPHA) {
    (format == IMAGE_FORMAT_PNG ? formatPng_ : format == IMAGE_FORMAT_PNG_IF_ALPHA ? formatPngIfAlpha_ : formatBmp_)
        ->setChecked(true);
  }
  const int level = settings_->value(kLevelKey).toInt(&valid);
  if (valid && level >= 0 && level <= 9) level_->setCurrentIndex(level);
  inputFolder_ = settings_->value(kInputFolderKey).toString();
  skipIdentical_->setChecked(settings_->value(kSkipIdenticalKey).toBool());
  QString folder = settings_->value(kOutputFolderKey).toString();
  if (folder.isEmpty()) folder = FromJobPath(DefaultOutputFolder());
  outputFolder_ = folder;
  outputFolderText_->setFullText(QDir::toNativeSeparators(folder));
  settingsLoaded_ = true;
}

void MainDialog::saveSetting(const char* key, const QVariant& value) {
  // The start-up defaults are not the user's choice: nothing is stored
  // before the remembered values are in place.
  if (settingsLoaded_) settings_->setValue(QLatin1String(key), value);
}

void MainDialog::setOutputFolder(const QString& folder) {
  outputFolder_ = folder;
  outputFolderText_->setFullText(QDir::toNativeSeparators(folder));
  saveSetting(kOutputFolderKey, folder);
}

bool MainDialog::chooseFiles(QStringList* files) {
  if (fileChooser_) return fileChooser_(inputFolder_, files);
  return ChooseInputFiles(this, inputFolder_, files);
}

void MainDialog::commandStarted() {
  if (isBusy() || !endShown_) return;
  // The end text stays until the next command.
  endShown_ = false;
  status_->setText(DisplayText(kIdlePrompt));
}

void MainDialog::convertCommand() {
  if (isBusy()) return;
  commandStarted();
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
  inputFolder_ = QFileInfo(files.front()).absolutePath();
  saveSetting(kInputFolderKey, inputFolder_);
  startConversion(files);
}

bool MainDialog::startConversion(const QStringList& files) {
  return startConversion(files, nullptr);
}

bool MainDialog::startConversion(const QStringList& files, std::unique_ptr<EntryFilter> filter) {
  if (isBusy() || !events_.busyEvent || files.isEmpty()) return false;
  commandStarted();

  std::vector<std::string> paths;
  for (const QString& file : files) {
    std::string path = ToJobPath(QFileInfo(file).absoluteFilePath());
    if (!path.empty()) paths.push_back(std::move(path));
  }
  const std::string outputBase = ToJobPath(outputFolder_);
  if (paths.empty()) {
    status_->setText(DisplayText(kIdlePrompt));
    return false;
  }

  std::string unwritable;
  if (!CheckOutputFolder(outputBase.c_str(), &unwritable)) {
    showMessage(unwritable.c_str());
    status_->setText(DisplayText(kIdlePrompt));
    return false;
  }

  const char* failure = nullptr;
  ConversionJob* job = CreateJobForInputs(paths, outputBase.c_str(), &failure);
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
  link->stopEvent = events_.stopEvent;
  link->busyEvent = events_.busyEvent;
  link->runEvent = events_.runEvent;
  RegisterJobLink(job->jobContext, link);
  job->jobContext->skipIdentical = skipIdentical();
  // No job runs, so the last one's filter is free to go.
  jobFilter_ = std::move(filter);
  job->jobContext->entryFilter = jobFilter_.get();

  setIdle(false);
  destination_->setFullText(QString());
  status_->setText(DisplayText(isPaused() ? kPausedStatus : kConverting));
  if (!StartJobWorker(&events_, job)) {
    setIdle(true);
    return abandon(kThreadFailed);
  }
  // The job and the link are the worker's from here on.
  emit busyChanged(true);
  return true;
}

QWidget* MainDialog::openBrowser(const QString& file) {
  auto* browser = new EntryBrowser(this, file);
  browser->show();
  return browser;
}

void MainDialog::browseEntriesCommand() {
  commandStarted();
  QStringList files;
  if (!chooseFiles(&files) || files.isEmpty()) return;
  inputFolder_ = QFileInfo(files.front()).absolutePath();
  saveSetting(kInputFolderKey, inputFolder_);
  for (const QString& file : files) openBrowser(file);
}

void MainDialog::showSource(const QString& path) {
  if (!displayGone_) source_->setFullText(path);
}

void MainDialog::showDestination(const QString& path) {
  if (!displayGone_) destination_->setFullText(path);
}

void MainDialog::showJobProgress(int position) {
  if (displayGone_ || !isBusy()) return;
  setWindowTitle(DisplayText(CaptionWithProgress(kCaption, position).c_str()));
}

void MainDialog::showJobEnded(const QString& ended) {
  if (displayGone_) return;
  for (QWidget* button : {static_cast<QWidget*>(clearLog_), static_cast<QWidget*>(saveLog_),
                          static_cast<QWidget*>(convert_), static_cast<QWidget*>(browseOutput_),
                          static_cast<QWidget*>(repack_)}) {
    button->setEnabled(true);
  }
  setWindowTitle(DisplayText(kCaption));
  endShown_ = true;
  emit busyChanged(false);
  status_->setText(ended);
  // What the user does next with a finished job is look at its output.
  openOutput_->setFocus(Qt::OtherFocusReason);
}

void MainDialog::setIdle(bool idle) {
  convert_->setEnabled(idle);
  saveLog_->setEnabled(idle);
  clearLog_->setEnabled(idle);
  // The row shows the folder the running job writes into.
  browseOutput_->setEnabled(idle);
  repack_->setEnabled(idle);
  stop_->setEnabled(!idle);
  if (!idle) setWindowTitle(DisplayText(CaptionWithProgress(kCaption, 0).c_str()));
}

void MainDialog::stopCommand() {
  if (isBusy()) platform::SetEvent(events_.stopEvent);
}

void MainDialog::pauseCommand() {
  commandStarted();
  const bool paused = TogglePause(&events_);
  pause_->setChecked(paused);
  pause_->setText(DisplayText(paused ? kResume : kPause));
  if (isBusy()) status_->setText(DisplayText(paused ? kPausedStatus : kConverting));
}

void MainDialog::clearLogCommand() {
  if (isBusy()) return;
  commandStarted();
  log_->clear();
  logRing_.clear();
}

void MainDialog::addLogLine(std::string line) {
  if (displayGone_) return;
  const QString shown = DisplayText(line.c_str());
  if (logRing_.add(std::move(line))) delete log_->takeItem(log_->count() - 1);
  log_->insertLine(shown);
}

void MainDialog::saveLogCommand() {
  if (isBusy()) return;
  commandStarted();
  const QString proposed = FromJobPath(DefaultLogFilePath(ToJobPath(outputFolder_)));
  QString chosen;
  LogEncoding encoding = LogEncoding::Cp932;
  const bool accepted = logChooser_ ? logChooser_(proposed, &chosen, &encoding)
                                    : ChooseLogFile(this, proposed, &chosen, &encoding);
  if (!accepted) return;
  const char* failure = nullptr;
  std::string message;
  if (!SaveLogFile(logRing_, ToJobPath(chosen).c_str(), encoding, &failure, &message)) {
    showMessage(message.c_str());
  }
}

void MainDialog::repackCommand() {
  if (isBusy() || !events_.busyEvent) return;
  commandStarted();
  QString templateFile, folder, newFile;
  const bool chosen = repackChooser_ ? repackChooser_(outputFolder_, &templateFile, &folder, &newFile)
                                     : ChooseRepack(this, outputFolder_, &templateFile, &folder, &newFile);
  if (!chosen) return;
  // The same job as the command line's, with this dialog's image format as
  // the conversion's that made the folder.
  DialogPackJob* job =
      CreateDialogPackJob(ToJobPath(QFileInfo(templateFile).absoluteFilePath()),
                          ToJobPath(QFileInfo(folder).absoluteFilePath()),
                          ToJobPath(QFileInfo(newFile).absoluteFilePath()), imageFormat());
  DialogJobLink* link = job ? AllocRecord<DialogJobLink>() : nullptr;
  if (!job || !link) {
    DestroyDialogPackJob(job);
    FreeRecord(link);
    showMessage(kNoMemory);
    return;
  }
  link->dialog = this;
  link->stopEvent = events_.stopEvent;
  link->busyEvent = events_.busyEvent;
  link->runEvent = events_.runEvent;
  RegisterJobLink(job->context, link);
  setIdle(false);
  destination_->setFullText(QString());
  status_->setText(DisplayText(isPaused() ? kPausedStatus : kRepacking));
  if (!StartPackWorker(&events_, job)) {
    setIdle(true);
    DestroyDialogPackJob(job);
    FreeRecord(link);
    showMessage(kThreadFailed);
    status_->setText(DisplayText(kIdlePrompt));
  }
}

void MainDialog::browseOutputCommand() {
  if (isBusy()) return;  // the running job writes into the folder shown
  commandStarted();
  QString folder;
  const bool chosen = folderChooser_ ? folderChooser_(outputFolder_, &folder)
                                     : ChooseOutputFolder(this, outputFolder_, &folder);
  if (chosen && !folder.isEmpty()) setOutputFolder(QFileInfo(folder).absoluteFilePath());
}

namespace {

// Starts the desktop's opener for folders and reports its exit status once
// it has ended (it may stay until the file manager it started has); the
// window keeps working meanwhile.
void OpenFolderOnDesktop(QObject* owner, const QString& folder, std::function<void(bool)> done) {
  auto* opener = new QProcess(owner);
  opener->setProgram(QStringLiteral("xdg-open"));
  opener->setArguments({folder});
  opener->setStandardInputFile(QProcess::nullDevice());
  opener->setStandardOutputFile(QProcess::nullDevice());
  QObject::connect(opener, &QProcess::finished, owner, [opener, done](int code, QProcess::ExitStatus status) {
    done(status == QProcess::NormalExit && code == 0);
    opener->deleteLater();
  });
  QObject::connect(opener, &QProcess::errorOccurred, owner, [opener, done](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // an end is reported by finished
    done(false);
    opener->deleteLater();
  });
  opener->start();
}

}  // namespace

void MainDialog::openOutputCommand() {
  commandStarted();
  const QString folder = outputFolder_;
  QPointer<MainDialog> self(this);
  auto done = [self, folder](bool opened) {
    if (self && !opened) self->showMessage(DisplayText(kOpenOutputFailed) + QStringLiteral("\n") + folder);
  };
  // The folder appears with the first job; open it before that, too.
  if (!QDir().mkpath(folder)) {
    done(false);
    return;
  }
  if (folderOpener_) folderOpener_(folder, done);
  else OpenFolderOnDesktop(this, folder, done);
}

void MainDialog::closeEvent(QCloseEvent* event) {
  static const CloseActions actions = {
      .postPauseCommand =
          [](void* dialog) {
            QMetaObject::invokeMethod(static_cast<MainDialog*>(dialog), &MainDialog::pauseCommand,
                                      Qt::QueuedConnection);
          },
      // The stop goes in at once rather than behind the posted resume: both
      // would run back to back, and a worker resumed by the first could pass
      // its check point before the second, converting one more file after
      // the window was closed. Set now, the stop is there when it resumes.
      .postStopCommand = [](void* dialog) { static_cast<MainDialog*>(dialog)->stopCommand(); },
      .postClose =
          [](void* dialog) { QTimer::singleShot(0, static_cast<MainDialog*>(dialog), &QWidget::close); },
  };
  if (!CloseDialogRound(&events_, &actions, this)) {
    event->ignore();
    return;
  }
  rememberWindowSize();
  event->accept();
  emit quitRequested(0);
}

void MainDialog::reject() {}

void MainDialog::stopJobAndServe(bool withDisplay) {
  if (!isBusy()) return;
  displayGone_ = !withDisplay;
  // The stop before the resume: a worker woken first could pass its check
  // point and claim more.
  platform::SetEvent(events_.stopEvent);
  platform::SetEvent(events_.runEvent);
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
  // A display connection that breaks must end the program through the
  // toolkit's exit, where the job stops at a check point first. Writing to
  // the dead connection would raise SIGPIPE and kill the program mid-file;
  // ignored, the write fails and the toolkit sees the broken connection.
  std::signal(SIGPIPE, SIG_IGN);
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
  // Browsing is possible while a job runs; converting is not.
  const bool browsing = event->modifiers() & Qt::ControlModifier;
  if ((browsing || (!isBusy() && events_.busyEvent)) && !DroppedFiles(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  }
}

void MainDialog::dropEvent(QDropEvent* event) {
  const QStringList files = DroppedFiles(event->mimeData());
  // With Ctrl held a drop opens the browser instead of converting.
  if (!files.isEmpty() && (event->modifiers() & Qt::ControlModifier)) {
    event->acceptProposedAction();
    for (const QString& file : files) openBrowser(file);
    return;
  }
  if (isBusy() || files.isEmpty()) return;
  event->acceptProposedAction();
  startConversion(files);
}

}  // namespace tova
