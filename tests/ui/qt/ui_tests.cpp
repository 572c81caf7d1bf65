// The dialog: start-up state, conversions through an injected file choice,
// pause, stop, closing while a job runs, the log and its file, the settings
// read during a job, and screenshots of the window.
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QListView>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QTreeView>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <fnmatch.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "samples/sample_writer.h"
#include "ui/common/output_folder.h"
#include "ui/qt/choosers.h"
#include "ui/qt/elided_label.h"
#include "ui/qt/job_link.h"
#include "ui/qt/main_dialog.h"
#include "ui/qt/translations.h"

using namespace tova;

namespace {

// Upper limit for waits on a worker thread. The QTRY macros go on as soon as their condition
// holds, so a generous value costs time only when a test fails.
constexpr int kJobTimeout = 20000;  // ms

// In C++20 a u8 literal is made of char8_t, which does not convert to const char*, hence the cast.
QString U(const char8_t* text) { return QString::fromUtf8(reinterpret_cast<const char*>(text)); }

// The link functions take their texts as code page 932 bytes, so literals pass through here first.
// A literal without such a form is a mistake in the test itself, and qFatal ends the whole run
// instead of failing one row.
std::string Sjis(const char8_t* text) {
  std::string out;
  if (!platform::Utf8ToCp932(reinterpret_cast<const char*>(text), &out)) qFatal("no cp932 form");
  return out;
}

// The same conversion for a text known only at run time. Paths below the temporary directory go
// through it too, so that directory's own path needs a code page 932 form.
std::string SystemPath(const QString& path) {
  std::string out;
  if (!platform::Utf8ToCp932(path.toUtf8().constData(), &out)) qFatal("no cp932 form");
  return out;
}

// A file that cannot be opened gives a marker text rather than an empty array. The row for an
// empty log expects an empty file, and could not tell that from no file at all otherwise.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return file.readAll();
}

// Makes the parent directories first, so tests can name nested paths freely. QVERIFY here returns
// from this helper alone: the failure is recorded, but the calling test goes on to its next line.
void WriteAll(const QString& path, const samples::Bytes& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// Files below a directory, as paths relative to it, sorted.
QStringList FilesBelow(const QString& directory) {
  QStringList files;
  // Hidden files are left out, since QDir::Hidden is not given; a test that must also see dot
  // files walks the directory itself. A missing directory gives an empty list.
  QDirIterator it(directory, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(directory).relativeFilePath(it.next());
  // Expected lists have to be written in this sorted order, not in the order of conversion:
  // one_pak, three_pak, two_pak.
  files.sort();
  return files;
}

// FLEVEL of the zlib stream in a PNG file's first IDAT chunk: 0 for level 0
// or 1, 3 for levels 7 to 9; -1 when there is none.
int PngDeflateLevelClass(const QByteArray& png) {
  // The chunks start behind the 8-byte PNG signature. Each has a 4-byte big-endian length, a
  // 4-byte type, the data and a 4-byte checksum.
  qsizetype at = 8;
  while (at + 8 <= png.size()) {
    auto byte = [&](qsizetype i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[i])); };
    const uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    // The chunk's data begins at at + 8 with the two zlib header bytes; the top two bits of the
    // second are FLEVEL. A stream starting 78 01 gives 0, one starting 78 DA gives 3. The check
    // against at + 10 keeps that second byte inside the array.
    if (png.mid(at + 4, 4) == "IDAT" && at + 10 <= png.size()) return static_cast<int>(byte(at + 9) >> 6);
    // 12 covers length, type and checksum. An IHDR chunk of 13 data bytes at offset 8 leads to 8 +
    // 12 + 13 = 33, where the next chunk begins.
    at += 12 + static_cast<qsizetype>(length);
  }
  return -1;
}

// A worker-like thread that writes log lines through a link.
struct LogWriter {
  // Shared between the test and the thread it starts: link and count are set before the thread
  // runs and not changed afterwards, so done alone has to be atomic. The object lives on the
  // test's stack and must stay there until done is true.
  DialogJobLink link;
  int count;
  std::atomic<bool> done{false};
};

// Has the signature platform::StartThread expects, so the writer comes in as an untyped pointer.
void WriteLogLines(void* argument) {
  auto* writer = static_cast<LogWriter*>(argument);
  for (int i = 0; i < writer->count; ++i) {
    std::string line = "line " + std::to_string(i);
    LinkLogMessage(&writer->link, line.c_str(), nullptr);
  }
  // Set last: after this store the thread does not touch the writer again, so the test may leave
  // its scope once it has seen true.
  writer->done = true;
}

}  // namespace

// Qt Test runs init() before and cleanup() after each test function and each of its data rows, so
// every row has a dialog, a settings file and a temporary directory of its own. The dialog's
// choosers, message box and folder opener are replaced by lambdas that record what they were given
// and answer from the fields below. Tests drive the dialog through its commands and buttons, or
// call the link functions directly as a worker would, and then wait for isBusy() to turn false.
class UiTests : public QObject {
  Q_OBJECT

 private:
  // The order of these three matters: members are destroyed from last to first, so the dialog goes
  // before the settings object it points to, and that goes before the directory holding the
  // settings file. cleanup() keeps the same order.
  std::unique_ptr<QTemporaryDir> temp_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<MainDialog> dialog_;
  // Texts the dialog would have shown in message boxes, in order; most tests of successful
  // commands expect none.
  QStringList messages_;
  // The input chooser's answer; an empty list means cancelled.
  QStringList chosen_;
  // Tells a command that was ignored from one whose chooser was cancelled: the latter counts here.
  int chooserCalls_ = 0;
  QString chooserFolder_;        // the folder the input chooser was offered
  QString logChoice_;            // the save dialog's answer; empty: cancelled
  LogEncoding logEncoding_ = LogEncoding::Cp932;
  QString proposedLog_;          // what the save dialog was offered
  QString folderChoice_;         // the folder chooser's answer; empty: cancelled
  QStringList opened_;           // folders given to the file manager
  bool openerWorks_ = true;

  // A dialog over the test's settings file, with every chooser answered by
  // the test.
  std::unique_ptr<MainDialog> makeDialog() {
    // The dialog gets a plain pointer to the settings, which stay owned by the fixture. The
    // lambdas capture the fixture, so a dialog made here must not outlive it. Two dialogs made in
    // one test share the settings file, which is how remembered settings are tested.
    auto dialog = std::make_unique<MainDialog>(nullptr, settings_.get());
    dialog->setMessageSink([this](const QString& message) { messages_ << message; });
    dialog->setFileChooser([this](const QString& folder, QStringList* files) {
      ++chooserCalls_;
      chooserFolder_ = folder;
      *files = chosen_;
      // False tells the dialog that the user cancelled; the two choosers below follow the same
      // convention with an empty text.
      return !chosen_.isEmpty();
    });
    dialog->setLogChooser([this](const QString& proposed, QString* path, LogEncoding* encoding) {
      proposedLog_ = proposed;
      *path = logChoice_;
      *encoding = logEncoding_;
      return !logChoice_.isEmpty();
    });
    dialog->setFolderChooser([this](const QString&, QString* folder) {
      *folder = folderChoice_;
      return !folderChoice_.isEmpty();
    });
    dialog->setFolderOpener([this](const QString& folder, std::function<void(bool)> done) {
      opened_ << folder;
      // Answered at once, on the same call, so a test can look at the messages right after the
      // click without waiting.
      done(openerWorks_);
    });
    return dialog;
  }

  QString tempPath(const QString& name) const { return temp_->filePath(name); }
  QString outputDirectory() const { return temp_->filePath(QStringLiteral("out")); }
  QString logFile() const { return temp_->filePath(QStringLiteral("log/tovaconv_log.txt")); }

  // The elided label has to be tried first: it is a QLabel too, and its text() may hold the
  // shortened form with an ellipsis. fullText() gives the path as it was set, whatever the label's
  // width.
  QString text(int id) const {
    if (auto* path = qobject_cast<ElidedLabel*>(dialog_->control(id))) return path->fullText();
    if (auto* label = qobject_cast<QLabel*>(dialog_->control(id))) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(dialog_->control(id))) return button->text();
    return QStringLiteral("<no text>");
  }
  // No check for null: the ID has to be that of a progress bar.
  int barValue(int id) const { return qobject_cast<QProgressBar*>(dialog_->control(id))->value(); }
  QAbstractButton* button(int id) const { return qobject_cast<QAbstractButton*>(dialog_->control(id)); }
  QComboBox* level() const { return qobject_cast<QComboBox*>(dialog_->control(IDC_LEVEL)); }
  QListWidget* log() const { return dialog_->logList(); }
  QStringList logLines() const {
    QStringList lines;
    for (int i = 0; i < log()->count(); ++i) lines << log()->item(i)->text();
    return lines;
  }

  // A link as a worker would hold, but with the dialog alone filled in. There is no stop event, so
  // the stop query answers 0 until a test puts one in.
  DialogJobLink testLink() { return DialogJobLink{dialog_.get(), nullptr, nullptr, nullptr, nullptr, 0}; }

  // N small files that no probe claims.
  QStringList unsupportedFiles(int count) {
    QStringList files;
    for (int i = 0; i < count; ++i) {
      QString path = tempPath(QStringLiteral("in/plain%1.dat").arg(i));
      // The last byte makes the contents differ. The names start from plain0.dat on each call, so
      // a second call in the same test writes the same files again.
      WriteAll(path, samples::Bytes{'x', 'y', static_cast<uint8_t>(i)});
      files << path;
    }
    return files;
  }

  // An archive holding one 24-bit bitmap, "pic.bmp".
  QString bitmapArchive(const QString& name) {
    // The archive's name decides the output folder: data.pak gives data_pak/pic.bmp below the
    // output folder. Tests that convert several archives therefore need different names.
    QString path = tempPath(QStringLiteral("in/") + name);
    WriteAll(path, samples::BuildPakV1({{"pic.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 16, 16)}}));
    return path;
  }

  // Goes through the real command with the chooser answering files. The result is false when the
  // choice was cancelled (an empty list) or the job was refused before it began. It is read
  // without waiting, so a true result also says that the job had not been reported as ended yet.
  bool start(const QStringList& files) {
    chosen_ = files;
    dialog_->convertCommand();
    return dialog_->isBusy();
  }

 private slots:
  // chosen_, chooserFolder_ and proposedLog_ are not reset here and keep the values of the test
  // before, so a test has to set them, or run the command that fills them, before it relies on
  // them.
  void init() {
    temp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(temp_->isValid());
    messages_.clear();
    chooserCalls_ = 0;
    // By default the save dialog is answered with a path below log/, a directory that does not
    // exist yet; saving the log has to make it.
    logChoice_ = logFile();
    logEncoding_ = LogEncoding::Cp932;
    folderChoice_.clear();
    opened_.clear();
    openerWorks_ = true;
    settings_ = std::make_unique<QSettings>(tempPath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    dialog_ = makeDialog();
    // Without this the dialog would use its default, a folder in the user's home.
    dialog_->setOutputFolder(outputDirectory());
  }

  // Also runs after a test that failed half-way, when a job may still be running or halted. A
  // halted job does not see a stop request until it resumes, so the pause is lifted before or
  // together with the stop; otherwise the wait would run into its time limit.
  void cleanup() {
    if (dialog_->isBusy()) {
      if (dialog_->isPaused()) dialog_->pauseCommand();
      dialog_->stopCommand();
      QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    }
    // Dialog first, since it holds a pointer to the settings; the directory last, since the
    // settings file lies in it.
    dialog_.reset();
    settings_.reset();
    temp_.reset();
  }

  // ------------------------------------------------------------ start-up

  void startupControls_data() {
    // Rows of control, text and enabled state for a dialog in which nothing has happened yet. 中止
    // is the one disabled control, as there is no job to stop.
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("status: idle prompt") << int(IDC_STATUS) << U(u8"変換ボタンを押してファイルを選択して下さい") << true;
    QTest::newRow("destination") << int(IDC_DESTINATION) << QString() << true;
    QTest::newRow("output count") << int(IDC_OUTPUT_COUNT) << QStringLiteral("0") << true;
    QTest::newRow("source") << int(IDC_SOURCE) << QString() << true;
    QTest::newRow("file count") << int(IDC_FILE_COUNT) << QStringLiteral("0/0") << true;
    QTest::newRow("convert") << int(IDC_CONVERT) << U(u8"変換") << true;
    QTest::newRow("stop") << int(IDC_STOP) << U(u8"中止") << false;
    QTest::newRow("pause") << int(IDC_PAUSE) << U(u8"一時停止") << true;
    QTest::newRow("all BMP") << int(IDC_FORMAT_BMP) << U(u8"全てBMPで出力") << true;
    QTest::newRow("all PNG") << int(IDC_FORMAT_PNG) << U(u8"全てPNGで出力") << true;
    QTest::newRow("PNG if alpha") << int(IDC_FORMAT_PNG_IF_ALPHA)
                                  << U(u8"αチャンネル付きはPNGで出力(他はBMPで出力)") << true;
    QTest::newRow("save log") << int(IDC_SAVE_LOG) << U(u8"ログ保存") << true;
    QTest::newRow("clear log") << int(IDC_CLEAR_LOG) << U(u8"ログ消去") << true;
    QTest::newRow("browse output") << int(IDC_BROWSE_OUTPUT) << U(u8"参照...") << true;
    QTest::newRow("open output") << int(IDC_OPEN_OUTPUT) << U(u8"出力先を開く") << true;
    QTest::newRow("repack") << int(IDC_REPACK) << U(u8"再梱包...") << true;
    QTest::newRow("browse entries") << int(IDC_BROWSE_ENTRIES) << U(u8"中身を見る...") << true;
  }

  void startupControls() {
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QVERIFY(dialog_->control(id));
    // this-> is needed: the fetched variable text hides the member function of the same name.
    QCOMPARE(this->text(id), text);
    QCOMPARE(dialog_->control(id)->isEnabled(), enabled);
  }

  // The state with an empty settings file. What the controls show and what the dialog answers to a
  // job (imageFormat(), compressionLevel()) are checked separately, since the worker sees only the
  // latter.
  void startupSettings() {
    QCOMPARE(dialog_->windowTitle(), U(u8"「TOVA+RUNE～トヴァルーネ～」変換ツール"));
    QVERIFY(button(IDC_FORMAT_BMP)->isChecked());
    QVERIFY(!button(IDC_FORMAT_PNG)->isChecked());
    QVERIFY(!button(IDC_FORMAT_PNG_IF_ALPHA)->isChecked());
    QVERIFY(!button(IDC_PAUSE)->isChecked());
    QCOMPARE(level()->count(), 10);
    for (int i = 0; i < 10; ++i) QCOMPARE(level()->itemText(i), QString::number(i));
    // Index and level are the same number, so index 9 is level 9.
    QCOMPARE(level()->currentIndex(), 9);
    QVERIFY(!level()->isEditable());
    for (int id : {IDC_ITEM_PROGRESS, IDC_FILE_PROGRESS}) {
      auto* bar = qobject_cast<QProgressBar*>(dialog_->control(id));
      QCOMPARE(bar->minimum(), 0);
      QCOMPARE(bar->maximum(), 100);
      QCOMPARE(bar->value(), 0);
    }
    QCOMPARE(log()->count(), 0);
    QCOMPARE(log()->selectionMode(), QAbstractItemView::NoSelection);
    // The default button is what makes Enter start a conversion from other controls.
    QVERIFY(qobject_cast<QPushButton*>(button(IDC_CONVERT))->isDefault());
    QCOMPARE(dialog_->imageFormat(), IMAGE_FORMAT_BMP);
    QCOMPARE(dialog_->compressionLevel(), 9);
    QVERIFY(!dialog_->isBusy());
    QVERIFY(!dialog_->isPaused());
    // Resizable (the layout tests place the controls), no maximise box.
    QVERIFY(dialog_->minimumSize() != dialog_->maximumSize());
    QVERIFY(!(dialog_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(dialog_->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!button(IDC_SKIP_IDENTICAL)->isChecked());
  }

  // The Tab key walks the window from top to bottom; the format group is one
  // stop, at its checked button, and a disabled "中止" is passed over.
  void tabOrder_data() {
    QTest::addColumn<int>("format");
    QTest::newRow("BMP checked") << int(IDC_FORMAT_BMP);
    QTest::newRow("PNG checked") << int(IDC_FORMAT_PNG);
    QTest::newRow("PNG if alpha checked") << int(IDC_FORMAT_PNG_IF_ALPHA);
  }

  void tabOrder() {
    QFETCH(int, format);
    // Tab enters a group of radio buttons at the checked one, so the expected walk depends on the
    // row.
    button(format)->setChecked(true);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    dialog_->activateWindow();
    // Activation is asynchronous, so the first focus is waited for; the key presses that follow
    // take effect at once and need no wait.
    QTRY_COMPARE(QApplication::focusWidget(), dialog_->control(IDC_CONVERT));  // the first stop
    // Starts behind 変換, which already has the focus. 中止 is missing because it is disabled while
    // idle, and 変換 stands at the end because Tab wraps round from the last control to the first.
    const int walk[] = {IDC_PAUSE,        format,   IDC_SKIP_IDENTICAL, IDC_LEVEL,       IDC_BROWSE_OUTPUT,
                        IDC_LOG,          IDC_SAVE_LOG, IDC_CLEAR_LOG,  IDC_OPEN_OUTPUT, IDC_REPACK,
                        IDC_BROWSE_ENTRIES, IDC_CONVERT};
    for (int id : walk) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), dialog_->control(id));
    }
    // Back again, and the arrow keys within the group move the check.
    for (int i = int(std::size(walk)) - 2; i >= 0; --i) {
      // The focus is on the last of the 12 entries, so the way back starts with the one before it,
      // index 10, and ends at index 0, the pause button.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
      QCOMPARE(QApplication::focusWidget(), dialog_->control(walk[i]));
    }
    QCOMPARE(QApplication::focusWidget(), dialog_->control(IDC_PAUSE));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Relies on the three format IDs being consecutive in the order BMP, PNG, PNG if alpha. The
    // first two move down to format + 1; the last has nothing below it and moves up to PNG.
    const int next = format == IDC_FORMAT_PNG_IF_ALPHA ? IDC_FORMAT_PNG : format + 1;
    QTest::keyClick(QApplication::focusWidget(), format == IDC_FORMAT_PNG_IF_ALPHA ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), dialog_->control(next));
    QVERIFY(button(next)->isChecked());
    // Leaving the group and coming back has to land on the newly checked button, not on the one
    // the test began with.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog_->control(IDC_SKIP_IDENTICAL));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), dialog_->control(next));
  }

  // Screen readers name the controls without text of their own by their labels.
  void accessibleNames_data() {
    // Progress bars, the log and the level list show values but no caption of their own; the
    // expected names are the texts of the labels beside them.
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("entries bar") << int(IDC_ITEM_PROGRESS) << U(u8"変換先");
    QTest::newRow("files bar") << int(IDC_FILE_PROGRESS) << U(u8"変換元");
    QTest::newRow("log") << int(IDC_LOG) << U(u8"ログ");
    QTest::newRow("level") << int(IDC_LEVEL) << U(u8"圧縮レベルの設定");
  }

  void accessibleNames() {
    QFETCH(int, id);
    QFETCH(QString, name);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(dialog_->control(id));
    QVERIFY(accessible);
    // A drop-down list on Linux says its value as its name; its label comes
    // as a relation, as screen readers there read it.
    const auto labels = accessible->relations(QAccessible::Label);
    // For the level list the first label relation is read; if there is none, the control's own
    // name is compared like the others.
    const QString shown = id == IDC_LEVEL && !labels.isEmpty() ? labels.first().first->text(QAccessible::Name)
                                                               : accessible->text(QAccessible::Name);
    QCOMPARE(shown, name);
  }

  // ------------------------------------------------------------ callbacks

  void fileProgress_data() {
    // The bar shows done * 100 / total, rounded down: 1 of 3 is 33 and 2 of 3 is 66. A total of 0
    // must not be divided by and gives an empty bar, while the count text still shows done.
    QTest::addColumn<uint>("done");
    QTest::addColumn<uint>("total");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << 0u << 0u << 0 << "0/0";
    QTest::newRow("a third, truncated") << 1u << 3u << 33 << "1/3";
    QTest::newRow("two thirds, truncated") << 2u << 3u << 66 << "2/3";
    QTest::newRow("all") << 5u << 5u << 100 << "5/5";
    QTest::newRow("done beyond total is clamped") << 7u << 5u << 100 << "5/5";
    QTest::newRow("done without total: empty bar, count kept") << 4u << 0u << 0 << "4/0";
  }

  void fileProgress() {
    QFETCH(uint, done);
    QFETCH(uint, total);
    QFETCH(int, position);
    QFETCH(QString, text);
    DialogJobLink link = testLink();
    // Called on the dialog's own thread and read back without running the event loop, so the link
    // has to have updated the controls by the time it returns.
    LinkShowFileProgress(&link, done, total);
    QCOMPARE(barValue(IDC_FILE_PROGRESS), position);
    QCOMPARE(this->text(IDC_FILE_COUNT), text);
  }

  // The number of outputs is independent of the entries done: 3 outputs with 1 of 2 entries show
  // "3" and a bar at 50. It feeds the text alone, done and total the bar alone.
  void itemProgress_data() {
    QTest::addColumn<uint>("outputs");
    QTest::addColumn<uint>("done");
    QTest::addColumn<uint>("total");
    QTest::addColumn<int>("position");
    QTest::newRow("no entries announced") << 0u << 0u << 0u << 0;
    QTest::newRow("half") << 3u << 1u << 2u << 50;
    // 999 * 100 / 1000 is 99.9 and shows as 99, so a full bar is not shown before the last entry
    // is done.
    QTest::newRow("99.9 percent truncates") << 12u << 999u << 1000u << 99;
    QTest::newRow("done beyond total") << 9u << 8u << 4u << 100;
  }

  void itemProgress() {
    QFETCH(uint, outputs);
    QFETCH(uint, done);
    QFETCH(uint, total);
    QFETCH(int, position);
    DialogJobLink link = testLink();
    LinkShowItemProgress(&link, outputs, done, total);
    QCOMPARE(barValue(IDC_ITEM_PROGRESS), position);
    QCOMPARE(text(IDC_OUTPUT_COUNT), QString::number(outputs));
  }

  void sourceAndDestination() {
    DialogJobLink link = testLink();
    // The second byte of ソ and of 表 in code page 932 is 0x5C, the code of a backslash. Code that
    // looked at single bytes would cut or change the path there.
    const std::string path = Sjis(u8"/ゲーム/ソフト表示.pak");
    LinkShowSource(&link, path.c_str());
    LinkShowDestination(&link, "/out/a.png");
    QCOMPARE(text(IDC_SOURCE), U(u8"/ゲーム/ソフト表示.pak"));
    QCOMPARE(text(IDC_DESTINATION), QStringLiteral("/out/a.png"));
    LinkShowSource(&link, nullptr);  // no text: unchanged
    LinkShowDestination(&link, nullptr);
    QCOMPARE(text(IDC_SOURCE), U(u8"/ゲーム/ソフト表示.pak"));
    QCOMPARE(text(IDC_DESTINATION), QStringLiteral("/out/a.png"));
  }

  void logLine_data() {
    QTest::addColumn<QString>("message");  // "<none>" for none
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line");
    QTest::newRow("message and name") << U(u8"対応していないファイルです") << "/in/a.dat"
                                      << U(u8"対応していないファイルです(/in/a.dat)");
    QTest::newRow("message alone") << U(u8"ユーザによる中断が発生しました") << "<none>"
                                   << U(u8"ユーザによる中断が発生しました");
    QTest::newRow("name alone") << "<none>" << U(u8"ソ.pak") << U(u8"(ソ.pak)");
    QTest::newRow("neither: no line") << "<none>" << "<none>" << "<none>";
  }

  void logLine() {
    QFETCH(QString, message);
    QFETCH(QString, name);
    QFETCH(QString, line);
    auto system = [](const QString& text) { return text == "<none>" ? std::string() : SystemPath(text); };
    // The converted strings are kept in variables so that the pointers passed to the link below
    // stay valid for the whole call.
    const std::string messageBytes = system(message), nameBytes = system(name);
    DialogJobLink link = testLink();
    LinkLogMessage(&link, message == "<none>" ? nullptr : messageBytes.c_str(),
                   name == "<none>" ? nullptr : nameBytes.c_str());
    if (line == "<none>") {
      QCOMPARE(log()->count(), 0);
      return;
    }
    QCOMPARE(log()->count(), 1);
    QCOMPARE(log()->item(0)->text(), line);
    // The log keeps the system's bytes.
    QCOMPARE(dialog_->logRing().size(), size_t{1});
    // Compared as code page 932 bytes, unlike the list item above, which holds the decoded text.
    // Saving as Shift-JIS therefore has the exact bytes to work with.
    QCOMPARE(dialog_->logRing().line(0), SystemPath(line));
  }

  void logKeepsNewest256() {
    LogWriter writer{testLink(), 300};
    QVERIFY(platform::StartThread(WriteLogLines, &writer));
    // The waiting macro keeps the event loop running, so lines handed over from the other thread
    // can be shown meanwhile. The count is read right after done turns true, so each link call has
    // to return only when its line is in the list.
    QTRY_VERIFY_WITH_TIMEOUT(writer.done.load(), kJobTimeout);
    QCOMPARE(log()->count(), 256);
    QCOMPARE(log()->item(0)->text(), QStringLiteral("line 299"));
    QCOMPARE(log()->item(255)->text(), QStringLiteral("line 44"));
  }

  // The questions a worker asks while it runs, answered from the controls as they stand at that
  // moment.
  void queries() {
    DialogJobLink link = testLink();
    QCOMPARE(LinkImageFormatQuery(&link), IMAGE_FORMAT_BMP);
    button(IDC_FORMAT_PNG)->click();
    QCOMPARE(LinkImageFormatQuery(&link), IMAGE_FORMAT_PNG);
    button(IDC_FORMAT_PNG_IF_ALPHA)->click();
    QCOMPARE(LinkImageFormatQuery(&link), IMAGE_FORMAT_PNG_IF_ALPHA);
    button(IDC_FORMAT_BMP)->click();
    QCOMPARE(LinkImageFormatQuery(&link), IMAGE_FORMAT_BMP);
    // With no radio button selected the answer is 2.
    for (int id : {IDC_FORMAT_BMP, IDC_FORMAT_PNG, IDC_FORMAT_PNG_IF_ALPHA}) button(id)->setAutoExclusive(false);
    // Works only because the exclusivity was switched off above: an exclusive group does not let
    // its checked button be unchecked.
    button(IDC_FORMAT_BMP)->setChecked(false);
    QCOMPARE(LinkImageFormatQuery(&link), IMAGE_FORMAT_PNG_IF_ALPHA);

    for (int index : {0, 4, 9}) {
      level()->setCurrentIndex(index);
      QCOMPARE(LinkCompressionLevelQuery(&link), index);
    }
    // Index -1 means nothing is selected; the answer falls back to the default level 9 and does
    // not pass on the -1.
    level()->setCurrentIndex(-1);
    QCOMPARE(LinkCompressionLevelQuery(&link), 9);

    QCOMPARE(LinkStopQuery(&link), 0);  // no stop event
    // A manual-reset event stays set after it has been queried, so one stop request is seen by
    // every later query until it is reset.
    platform::Event* stop = platform::CreateManualResetEvent(false);
    link.stopEvent = stop;
    QCOMPARE(LinkStopQuery(&link), 0);
    platform::SetEvent(stop);
    QCOMPARE(LinkStopQuery(&link), 1);
    // The link still holds the pointer after this, so the remaining checks go through a null link
    // and not through this one.
    platform::DestroyEvent(stop);

    // No link: the defaults, and nothing happens.
    QCOMPARE(LinkStopQuery(nullptr), 0);
    QCOMPARE(LinkImageFormatQuery(nullptr), IMAGE_FORMAT_BMP);
    QCOMPARE(LinkCompressionLevelQuery(nullptr), 9);
    LinkWaitWhilePaused(nullptr);
    LinkLogMessage(nullptr, "x", "y");
    LinkJobFinished(nullptr);
    QCOMPARE(log()->count(), 0);
  }

  // ------------------------------------------------------------ jobs

  // 再梱包... runs the repack with the chosen template, folder and new file;
  // a second time the new file exists and the log says so.
  void repack() {
    // The repack needs a folder of converted entries, so the archive is converted first; that
    // leaves data_pak in the output folder, which the chooser below then names.
    const QString archive = bitmapArchive(QStringLiteral("data.pak"));
    QVERIFY(start({archive}));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    log()->clear();
    const QString made = tempPath(QStringLiteral("new.pak"));
    int asked = 0;
    dialog_->setRepackChooser([&](const QString& outputFolder, QString* templateFile, QString* folder,
                                  QString* newFile) {
      ++asked;
      *templateFile = archive;
      *folder = QDir(outputFolder).filePath(QStringLiteral("data_pak"));
      *newFile = made;
      return true;
    });
    dialog_->repackCommand();
    // The small job may be over already, so the button has to be disabled only if the job is still
    // running at this point.
    QVERIFY(!button(IDC_REPACK)->isEnabled() || !dialog_->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(asked, 1);
    QCOMPARE(log()->count(), 0);
    QFile original(archive), rebuilt(made);
    QVERIFY(original.open(QIODevice::ReadOnly) && rebuilt.open(QIODevice::ReadOnly));
    // Nothing in the folder was changed, so the new archive has to equal the template byte for
    // byte.
    QCOMPARE(rebuilt.readAll(), original.readAll());
    QVERIFY(button(IDC_REPACK)->isEnabled());
    QVERIFY(button(IDC_CONVERT)->isEnabled());

    // The chooser gives the same answers again, and new.pak now exists. The file is not compared
    // again; the one log line shows the refusal.
    dialog_->repackCommand();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(log()->count(), 1);
    // Only the beginning is compared, as the line goes on with more than the message.
    QVERIFY(log()->item(0)->text().startsWith(U(u8"出力ファイルが既に存在します")));
  }

  // One file that converts and one that does not, followed from the start of a job to its end. The
  // plain file comes second, which decides several of the final values.
  void conversion() {
    const QString archive = bitmapArchive(QStringLiteral("data.pak"));
    const QString plain = unsupportedFiles(1)[0];
    QVERIFY(start({archive, plain}));
    // These states are read before the test waits for anything, so they have to be set by the
    // command itself and not by the first message of the worker.
    QCOMPARE(text(IDC_STATUS), U(u8"変換しています"));
    QVERIFY(!button(IDC_CONVERT)->isEnabled());
    QVERIFY(!button(IDC_SAVE_LOG)->isEnabled());
    QVERIFY(!button(IDC_CLEAR_LOG)->isEnabled());
    QVERIFY(button(IDC_STOP)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);

    // What happened: one file written, one line logged, one file passed over.
    QCOMPARE(text(IDC_STATUS), U(u8"完了: 出力 1、記録 1、対象外 1"));
    // The test does not show the window, so the application may have no focus widget; the dialog's
    // own focusWidget() then tells which control would have the focus. Either way it has to be the
    // button that opens the output folder.
    QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget() : dialog_->focusWidget(),
             dialog_->control(IDC_OPEN_OUTPUT));
    QVERIFY(button(IDC_CONVERT)->isEnabled());
    QVERIFY(button(IDC_SAVE_LOG)->isEnabled());
    QVERIFY(button(IDC_CLEAR_LOG)->isEnabled());
    QVERIFY(!button(IDC_STOP)->isEnabled());
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("2/2"));
    QCOMPARE(barValue(IDC_FILE_PROGRESS), 100);
    QCOMPARE(text(IDC_OUTPUT_COUNT), QStringLiteral("1"));
    QCOMPARE(barValue(IDC_ITEM_PROGRESS), 100);
    // Source names the last file handled, which is the plain one. Destination, checked below,
    // still names the last file written, since the plain file wrote none.
    QCOMPARE(text(IDC_SOURCE), plain);
    const QString written = QDir(outputDirectory()).filePath(QStringLiteral("data_pak/pic.bmp"));
    // The whole output tree is compared, so a leftover or an additional file would fail the test
    // as well.
    QCOMPARE(FilesBelow(outputDirectory()), QStringList{QStringLiteral("data_pak/pic.bmp")});
    QCOMPARE(text(IDC_DESTINATION), written);
    QCOMPARE(logLines(), QStringList{U(u8"対応していないファイルです(") + plain + ")"});
    QVERIFY(messages_.isEmpty());
  }

  // One file, several from one directory, several from different ones, and names whose second byte
  // in code page 932 is 0x5C. The files need not share a folder.
  void chosenFilesReachTheJob_data() {
    QTest::addColumn<QStringList>("names");  // below the temporary directory
    QTest::newRow("one file") << QStringList{"in/a.dat"};
    QTest::newRow("one directory") << QStringList{"in/a.dat", "in/b.dat", "in/c.dat"};
    QTest::newRow("several directories") << QStringList{"in/x/a.dat", "in/y/b.dat", "c.dat"};
    QTest::newRow("two-byte names ending in 0x5C") << QStringList{U(u8"ソ/表.dat"), U(u8"ソ/ソ.dat")};
  }

  void chosenFilesReachTheJob() {
    QFETCH(QStringList, names);
    QStringList files, expected;
    for (const QString& name : names) {
      files << tempPath(name);
      // A single zero byte, which no format claims, so each file that reaches the job leaves one
      // log line with its path.
      WriteAll(files.back(), samples::Bytes{0});
      // The log shows the newest line first, so the expected lines are collected from the front:
      // a, b, c are logged as c, b, a.
      expected.prepend(U(u8"対応していないファイルです(") + files.back() + ")");
    }
    QVERIFY(start(files));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(logLines(), expected);
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("%1/%1").arg(files.size()));
  }

  void cancelledChoiceStartsNothing() {
    QVERIFY(!start({}));
    // The chooser was asked, so it was the cancelled choice that kept the job from starting.
    QCOMPARE(chooserCalls_, 1);
    QCOMPARE(text(IDC_STATUS), U(u8"変換ボタンを押してファイルを選択して下さい"));
    QVERIFY(button(IDC_CONVERT)->isEnabled());
    QVERIFY(messages_.isEmpty());
  }

  // Any spelling is opened exactly and shown by its display form: a
  // character without a code page 932 form as %uXXXX, 〜 as its code page
  // 932 form (shown back as ～).
  void pathsOfAnySpellingAreConverted_data() {
    // shown leaves out the extension, which is appended in the comparison. The backslash row is an
    // ordinary file name on Linux, not a directory x with a file in it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("e acute") << U(u8"caf\u00e9.pga") << QStringLiteral("caf%u00E9");
    QTest::newRow("wave dash") << U(u8"\u301c.pga") << U(u8"\uff5e");
    QTest::newRow("double vertical line") << U(u8"a\u2016b.pga") << U(u8"a\u2225b");
    QTest::newRow("emoji") << U(u8"\U0001F600.pga") << QStringLiteral("%U0001F600");
    QTest::newRow("backslash") << QStringLiteral("x\\y.pga") << QStringLiteral("x\\y");
  }

  void pathsOfAnySpellingAreConverted() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    const QString path = tempPath(QStringLiteral("in/") + name);
    WriteAll(path, samples::SamplePga());
    QVERIFY(start({path}));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QVERIFY(messages_.isEmpty());
    QCOMPARE(logLines(), QStringList());
    // The output keeps the real spelling while the source row shows the display form: café.pga
    // becomes convert/café.png, but the window says caf%u00E9.pga. completeBaseName() takes off
    // the last extension only.
    QCOMPARE(FilesBelow(outputDirectory()),
             QStringList{QStringLiteral("convert/") + QFileInfo(name).completeBaseName() + ".png"});
    QCOMPARE(text(IDC_SOURCE), tempPath(QStringLiteral("in/")) + shown + ".pga");
  }

  void droppedFilesAreConverted() {
    const QStringList files = unsupportedFiles(2);
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : files) urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    // The events are made by hand and sent straight to the dialog. They refer to data without
    // owning it, so it has to stay alive until the last of them has been handled.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog_.get(), &drop);
    QVERIFY(dialog_->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("2/2"));
    QCOMPARE(log()->count(), 2);
    // A drop brings its own files, so the input chooser must not have been asked.
    QCOMPARE(chooserCalls_, 0);

    // While a job runs, files are neither taken nor dropped onto it.
    dialog_->pauseCommand();
    QVERIFY(start(unsupportedFiles(3)));
    QDragEnterEvent busyEnter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Cleared beforehand, so that an accepted state afterwards can come only from the dialog.
    busyEnter.setAccepted(false);
    QCoreApplication::sendEvent(dialog_.get(), &busyEnter);
    QVERIFY(!busyEnter.isAccepted());
    QDropEvent busyDrop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The drop is sent although the entering was refused: the dialog has to ignore it by itself.
    QCoreApplication::sendEvent(dialog_.get(), &busyDrop);
    dialog_->pauseCommand();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("3/3"));
    // Two lines from the first job and three from the second. A drop that had been taken would add
    // its two files and show in this count or in the one above.
    QCOMPARE(log()->count(), 5);
    QVERIFY(messages_.isEmpty());
  }

  // Dropped folders stand for the files beneath them, each converted below
  // its folder's name; files of no known kind are passed over silently.
  void droppedFoldersConvertBelowTheirNames() {
    // Both folders hold a file of the same name, so their outputs would collide if they were not
    // kept apart by the folder's name.
    for (const char* disc : {"disc1", "disc2"}) {
      WriteAll(tempPath(QStringLiteral("drop/%1/data.pak").arg(disc)),
               samples::BuildPakV1({{"pic.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 4, 4)}}));
      WriteAll(tempPath(QStringLiteral("drop/%1/notes.txt").arg(disc)), samples::Bytes{'n'});
    }
    // A broken game file in a folder is logged; the notes are passed over.
    WriteAll(tempPath(QStringLiteral("drop/disc2/broken.PAK")), samples::Bytes{'b', 'a', 'd'});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(tempPath("drop/disc1")), QUrl::fromLocalFile(tempPath("drop/disc2"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog_.get(), &drop);
    QVERIFY(dialog_->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(FilesBelow(outputDirectory()),
             (QStringList{"disc1/data_pak/pic.bmp", "disc2/data_pak/pic.bmp"}));
    QCOMPARE(logLines(), QStringList{U(u8"対応していないファイルです(") + tempPath("drop/disc2/broken.PAK") + ")"});
    // Five files lie beneath the two folders: two archives, two notes and the broken one.
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("5/5"));
    // The broken file counts twice, as the one line logged and, together with the two notes, among
    // the three files passed over.
    QCOMPARE(text(IDC_STATUS), U(u8"完了: 出力 2、記録 1、対象外 3"));
  }

  void jobStartedWhilePausedWaits() {
    button(IDC_PAUSE)->click();  // one click, one toggle: only the program changes the state
    QVERIFY(button(IDC_PAUSE)->isChecked());
    QCOMPARE(text(IDC_PAUSE), U(u8"再開"));
    QVERIFY(dialog_->isPaused());
    QVERIFY(start(unsupportedFiles(3)));
    // The count appears when the worker announces the job, so it is waited for; 0/3 then has to
    // stay.
    QTRY_COMPARE_WITH_TIMEOUT(text(IDC_FILE_COUNT), QStringLiteral("0/3"), kJobTimeout);
    QTest::qWait(400);  // the worker sits at its first check point
    QVERIFY(dialog_->isBusy());
    QCOMPARE(text(IDC_STATUS), U(u8"一時停止中です"));
    // The job writes into the folder shown: it cannot change meanwhile.
    QVERIFY(!button(IDC_BROWSE_OUTPUT)->isEnabled());
    folderChoice_ = tempPath(QStringLiteral("elsewhere"));
    // Calls the command itself, going past the disabled button. The folder chooser has an answer
    // ready, so an unchanged folder shows that the command refuses during a job.
    dialog_->browseOutputCommand();
    QCOMPARE(dialog_->outputFolder(), outputDirectory());
    QCOMPARE(dialog_->windowTitle(), U(u8"「TOVA+RUNE～トヴァルーネ～」変換ツール - 0%"));
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("0/3"));
    QCOMPARE(log()->count(), 0);

    // The caption follows the files bar.
    QStringList titles;
    connect(dialog_.get(), &QWidget::windowTitleChanged, this, [&titles](const QString& title) { titles << title; });
    button(IDC_PAUSE)->click();  // release
    QVERIFY(!button(IDC_PAUSE)->isChecked());
    QCOMPARE(text(IDC_PAUSE), U(u8"一時停止"));
    QVERIFY(!dialog_->isPaused());
    QCOMPARE(text(IDC_STATUS), U(u8"変換しています"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("3/3"));
    QCOMPARE(log()->count(), 3);
    const QString caption = U(u8"「TOVA+RUNE～トヴァルーネ～」変換ツール");
    // After the release the title changes once per file, 100 / 3 = 33, 200 / 3 = 66, then 100, and
    // goes back to the bare caption at the end of the job. The recording began after " - 0%" had
    // been set.
    QCOMPARE(titles, QStringList({caption + " - 33%", caption + " - 66%", caption + " - 100%", caption}));
    QVERIFY(button(IDC_BROWSE_OUTPUT)->isEnabled());
  }

  void jobEndingWhilePausedLeavesButtonPushed() {
    // Pushed after the last file was counted: no check point follows, so the
    // job ends and the button stays pushed; the next job halts at once.
    connect(dialog_.get(), &MainDialog::fileProgressShown, this, [this](uint32_t done, uint32_t total) {
      // The test on total keeps this to the first job, which has one file; the second has two, so
      // the slot does not toggle the pause again there.
      if (total == 1 && done == 1) dialog_->pauseCommand();
    });
    QVERIFY(start(unsupportedFiles(1)));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QVERIFY(button(IDC_PAUSE)->isChecked());
    QVERIFY(start(unsupportedFiles(2)));
    QTRY_COMPARE_WITH_TIMEOUT(text(IDC_FILE_COUNT), QStringLiteral("0/2"), kJobTimeout);
    QTest::qWait(200);
    // Still 0/2 after the wait, so the worker is held by the button left pushed and was not merely
    // slow to begin.
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("0/2"));
    QCOMPARE(log()->count(), 1);  // only the first job's line
    dialog_->pauseCommand();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("2/2"));
  }

  void stop() {
    // Paused first, so the stop request is in place before any file is converted and the result
    // does not depend on how fast the worker is.
    dialog_->pauseCommand();
    QVERIFY(start(unsupportedFiles(3)));
    button(IDC_STOP)->click();
    QTest::qWait(150);
    QVERIFY(dialog_->isBusy());  // a stop while paused waits for the resume
    dialog_->pauseCommand();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    // After the resume the worker sees the stop at the same check point, so none of the three
    // files is counted.
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("0/3"));
    QCOMPARE(logLines(), QStringList{U(u8"ユーザによる中断が発生しました")});
    QVERIFY(!button(IDC_STOP)->isEnabled());
    // The one line recorded is the interruption message itself.
    QCOMPARE(text(IDC_STATUS), U(u8"中止しました: 出力 0、記録 1、対象外 0"));  // not a finished job's text
    // The stop request is gone: the next job runs through.
    QVERIFY(start(unsupportedFiles(2)));
    QCOMPARE(text(IDC_STATUS), U(u8"変換しています"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("2/2"));
    QCOMPARE(text(IDC_STATUS), U(u8"完了: 出力 0、記録 2、対象外 2"));
  }

  // A stop after the last check point leaves no log line, but the status
  // says the job was stopped, until the next command.
  void stoppedOneFileJobSaysSo_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("clear log") << "clear";
    QTest::newRow("pause") << "pause";
    QTest::newRow("convert, cancelled") << "convert";
  }

  void stoppedOneFileJobSaysSo() {
    QFETCH(QString, command);
    // The signal arrives after the one file has been counted. No check point follows in a job of
    // one file, so the stop is not seen by the worker and no interruption line is logged.
    connect(dialog_.get(), &MainDialog::fileProgressShown, this, [this](uint32_t done, uint32_t) {
      if (done == 1) dialog_->stopCommand();
    });
    QVERIFY(start({bitmapArchive(QStringLiteral("one.pak"))}));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(log()->count(), 0);
    // The output was written in full and is counted; 中止しました comes from the stop request, not from
    // the log.
    QCOMPARE(text(IDC_STATUS), U(u8"中止しました: 出力 1、記録 0、対象外 0"));
    if (command == "clear") dialog_->clearLogCommand();
    if (command == "pause") dialog_->pauseCommand();
    // An empty choice cancels the chooser, so the status is reset by the command alone and not by
    // a new job.
    if (command == "convert") start({});
    QCOMPARE(text(IDC_STATUS), U(u8"変換ボタンを押してファイルを選択して下さい"));
  }

  // A stop without a job must not leave its request behind. If it did, the job started next would
  // end at its first check point with 0/2.
  void stopCommandWhileIdleDoesNothing() {
    dialog_->stopCommand();
    QVERIFY(start(unsupportedFiles(2)));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("2/2"));
  }

  // Closing a window whose job is paused has to resume the job, stop it, and hide the window only
  // when the worker is done. Just one quitRequested with the value 0 may come of it.
  void closeWhilePausedEndsAfterTheJob() {
    QSignalSpy quit(dialog_.get(), &MainDialog::quitRequested);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    dialog_->pauseCommand();
    QVERIFY(start(unsupportedFiles(3)));
    // close() returns false because the dialog puts the closing off; the window is still there
    // right afterwards and goes away later without a second call.
    QVERIFY(!dialog_->close());  // the job still runs
    QVERIFY(dialog_->isVisible());
    QCOMPARE(quit.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isVisible(), kJobTimeout);
    QCOMPARE(quit.count(), 1);
    QCOMPARE(quit[0][0].toInt(), 0);
    QVERIFY(!dialog_->isBusy());
    QVERIFY(!button(IDC_PAUSE)->isChecked());  // resumed on the way
    QCOMPARE(logLines(), QStringList{U(u8"ユーザによる中断が発生しました")});
    // The resumed worker met the stop request before the first file.
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("0/3"));
  }

  // Closed while paused in the middle of an archive of many images: the job
  // resumes and stops, nothing more is written (images in work are
  // dropped), and the files on disk are the outputs the window counted.
  void closeWhilePausedMidJobWritesNothingMore() {
    // Noise at level 9 (the default) is slow to compress, so the job lasts
    // well beyond the first group of outputs that the window counts, on any
    // number of processors.
    std::vector<samples::PakMember> members;
    // A fixed start value, so the pixels are the same in every run.
    uint32_t noise = 12345;
    for (int i = 0; i < 300; ++i) {
      samples::Bytes image = samples::MakeBmp(samples::BmpKind::Rgb24, 256, 192);
      // Bytes 10 to 13 of a BMP file give the offset of its pixel data, lowest byte first. The
      // headers before that offset stay as they are, so the image remains valid. The last byte is
      // made unsigned before the shift, since a value of 128 or more shifted by 24 would not fit
      // an int.
      const uint32_t pixels = image[10] | image[11] << 8 | image[12] << 16 | uint32_t{image[13]} << 24;
      for (size_t k = pixels; k < image.size(); ++k) {
        noise = noise * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after a few steps;
        // they would give a regular pattern and not noise.
        image[k] = static_cast<uint8_t>(noise >> 24);
      }
      members.push_back({"p" + std::to_string(i) + ".bmp", std::move(image)});
    }
    const QString many = tempPath(QStringLiteral("in/many.pak"));
    WriteAll(many, samples::BuildPakV1(members));
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    // The second archive would add an output of its own if the job went on to the next file after
    // the stop.
    QVERIFY(start({many, bitmapArchive(QStringLiteral("next.pak"))}));
    // Waits until some outputs have been counted, so the pause falls in the middle of the first
    // archive.
    QTRY_VERIFY_WITH_TIMEOUT(text(IDC_OUTPUT_COUNT).toInt() >= 3, kJobTimeout);
    dialog_->pauseCommand();
    QVERIFY(!dialog_->close());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isVisible(), kJobTimeout);
    QVERIFY(!dialog_->isBusy());
    const int counted = text(IDC_OUTPUT_COUNT).toInt();
    // Fewer than the 300 images shows that the job was cut short; otherwise the comparison with
    // the disk would prove nothing.
    QVERIFY(counted < 300);
    int onDisk = 0;
    // Walks the directory itself instead of calling FilesBelow(), because hidden files have to
    // count here: a temporary file left behind under a dot name would be found.
    for (QDirIterator it(outputDirectory(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext(); it.next()) {
      ++onDisk;
    }
    QCOMPARE(onDisk, counted);
    QCOMPARE(logLines(), QStringList{U(u8"ユーザによる中断が発生しました")});
  }

  // A termination request, a hang-up and an interrupt act as the close box:
  // the paused job resumes, stops at its next check point, the program ends.
  void outsideRequestsCloseTheWindow_data() {
    // The signals are passed as plain numbers, as a data column needs a type known to Qt.
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int{SIGTERM};
    QTest::newRow("SIGHUP") << int{SIGHUP};
    QTest::newRow("SIGINT") << int{SIGINT};
  }

  void outsideRequestsCloseTheWindow() {
    QFETCH(int, signalNumber);
    QSignalSpy quit(dialog_.get(), &MainDialog::quitRequested);
    // Has to come before the signal is raised: the default action of all three signals would end
    // the test program itself.
    dialog_->closeOnOutsideRequests();
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    dialog_->pauseCommand();
    QVERIFY(start(unsupportedFiles(3)));
    // Raised while the job is paused, so the request has to lift the pause too; from here on the
    // expectations are those of closing the window by hand.
    std::raise(signalNumber);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isVisible(), kJobTimeout);
    QCOMPARE(quit.count(), 1);
    QCOMPARE(quit[0][0].toInt(), 0);
    QVERIFY(!dialog_->isBusy());
    QCOMPARE(logLines(), QStringList{U(u8"ユーザによる中断が発生しました")});
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("0/3"));
  }

  // An output folder that cannot be written is refused before the job, in
  // one message box with the folder and the system's reason.
  void unwritableOutputFolderIsRefused() {
    // An ordinary file stands where the folder's parent would have to be, so the folder cannot be
    // made, whatever rights the user running the test has. The system's reason for that is "Not a
    // directory".
    WriteAll(tempPath(QStringLiteral("blocker")), samples::Bytes{'x'});
    const QString folder = tempPath(QStringLiteral("blocker/out"));
    dialog_->setOutputFolder(folder);
    QVERIFY(!start({bitmapArchive(QStringLiteral("a.pak"))}));
    // The whole list is compared, so a second message box would fail the test.
    QCOMPARE(messages_, QStringList{U(u8"出力先のフォルダに書き込めません") + QStringLiteral("\n") +
                                    folder + QStringLiteral("\nNot a directory")});
    QVERIFY(button(IDC_CONVERT)->isEnabled());
    QCOMPARE(text(IDC_STATUS), U(u8"変換ボタンを押してファイルを選択して下さい"));
  }

  void enterStartsEscapeKeepsTheWindow_data() {
    QTest::addColumn<int>("focus");
    QTest::newRow("log list") << int(IDC_LOG);
    QTest::newRow("pause button: not a push button") << int(IDC_PAUSE);
    QTest::newRow("radio button") << int(IDC_FORMAT_PNG);
    QTest::newRow("level list") << int(IDC_LEVEL);
  }

  void enterStartsEscapeKeepsTheWindow() {
    QFETCH(int, focus);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    dialog_->activateWindow();
    QWidget* focused = dialog_->control(focus);
    focused->setFocus();
    chosen_ = unsupportedFiles(1);
    // The key goes to the control with the focus, not to the window. It has to come through to the
    // default button and must not press the pause button or open the level list on its way.
    QTest::keyClick(focused, Qt::Key_Return);
    QCOMPARE(chooserCalls_, 1);
    QVERIFY(!button(IDC_PAUSE)->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    // A plain QDialog closes on Escape; this window has to stay.
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    QVERIFY(dialog_->isVisible());
  }

  void closeWhileIdleQuits() {
    QSignalSpy quit(dialog_.get(), &MainDialog::quitRequested);
    dialog_->show();
    // With no job running close() succeeds at once, and the quit request is sent during the call.
    QVERIFY(dialog_->close());
    QCOMPARE(quit.count(), 1);
    QVERIFY(!dialog_->isBusy());
  }

  // Calls the commands directly, so it checks their own refusal during a job and not merely that
  // their buttons are disabled.
  void logCommandsIgnoredWhileRunning() {
    DialogJobLink link = testLink();
    // Gives the log one line, so that a clearing or a saving that did take place would be noticed.
    LinkLogMessage(&link, "old line", nullptr);
    dialog_->pauseCommand();
    QVERIFY(start(unsupportedFiles(1)));
    dialog_->saveLogCommand();
    dialog_->clearLogCommand();
    const int calls = chooserCalls_;
    dialog_->convertCommand();
    QCOMPARE(chooserCalls_, calls);  // no second job
    QVERIFY(!QFile::exists(logFile()));
    QCOMPARE(log()->count(), 1);
    dialog_->pauseCommand();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    // The old line and the one the plain file added after the resume.
    QCOMPARE(log()->count(), 2);
    dialog_->clearLogCommand();
    QCOMPARE(log()->count(), 0);
  }

  // A job reads the format and level when it needs them, not once at its start. The three archives
  // are therefore written as BMP, as PNG at level 0 and as PNG at level 9.
  void settingsChangedDuringJobApplyToLaterImages() {
    const QStringList files{bitmapArchive(QStringLiteral("one.pak")), bitmapArchive(QStringLiteral("two.pak")),
                            bitmapArchive(QStringLiteral("three.pak"))};
    // Runs on the dialog's thread while the worker waits for it, right after
    // a file is counted and before the next check point.
    connect(dialog_.get(), &MainDialog::fileProgressShown, this, [this](uint32_t done, uint32_t) {
      // The pause holds the worker between the first and the second file while the settings
      // change, so the second file sees both new values together.
      if (done == 1) {
        dialog_->pauseCommand();
        button(IDC_FORMAT_PNG)->click();
        level()->setCurrentIndex(0);
      } else if (done == 2) {
        level()->setCurrentIndex(9);
      }
    });
    QVERIFY(start(files));
    QTRY_VERIFY_WITH_TIMEOUT(text(IDC_FILE_COUNT) == QStringLiteral("1/3"), kJobTimeout);
    // Time in which a worker that ignored the pause would have counted another file.
    QTest::qWait(200);
    QVERIFY(dialog_->isBusy());
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("1/3"));
    dialog_->pauseCommand();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);

    QCOMPARE(FilesBelow(outputDirectory()),
             (QStringList{"one_pak/pic.bmp", "three_pak/pic.png", "two_pak/pic.png"}));
    // Level 0 and level 9 leave different marks in the zlib header, 0 and 3, so the level used can
    // be read from the files themselves.
    QCOMPARE(PngDeflateLevelClass(ReadAll(outputDirectory() + "/two_pak/pic.png")), 0);
    QCOMPARE(PngDeflateLevelClass(ReadAll(outputDirectory() + "/three_pak/pic.png")), 3);
    QCOMPARE(log()->count(), 0);
  }

  // ------------------------------------------------------------ log file

  void savedLogBytes_data() {
    QTest::addColumn<QStringList>("lines");  // in the order they are logged
    QTest::addColumn<QByteArray>("expected");
    // The file has to be made even with nothing to write; a missing file would be read as
    // "<missing>" and fail.
    QTest::newRow("empty log: empty file") << QStringList{} << QByteArray();
    const QString unsupported = U(u8"対応していないファイルです");
    QTest::newRow("newest first, code page 932, CR LF")
        << QStringList{unsupported, U(u8"ソ表"), QStringLiteral("x")}
        << QByteArray("x\r\n") + QByteArray::fromStdString(Sjis(u8"ソ表")) + "\r\n" +
               QByteArray::fromStdString(Sjis(u8"対応していないファイルです")) + "\r\n";
  }

  // Reached by Tab, the log marks its current line (the first one when none
  // was current), so the focus can be seen.
  void logShowsWhereTheFocusIs() {
    DialogJobLink link = testLink();
    LinkLogMessage(&link, "older", nullptr);
    LinkLogMessage(&link, "newer", nullptr);
    // Nothing is current as long as the list has not had the focus, although it already holds two
    // lines.
    QCOMPARE(log()->currentRow(), -1);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    dialog_->activateWindow();
    log()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(log()->hasFocus());
    // Row 0 is the line logged last, "newer".
    QCOMPARE(log()->currentRow(), 0);
    QVERIFY(log()->selectedItems().isEmpty());  // marked, not selected
  }

  // Each line shows its whole text as a tooltip; its context menu copies it.
  void logLineTooltipAndCopy() {
    DialogJobLink link = testLink();
    LinkLogMessage(&link, "first", "/a/long/path/first.pak");
    LinkLogMessage(&link, "second", "/a/long/path/second.pak");
    // Row 1 is the older line, "first", because new lines are put on top.
    QCOMPARE(log()->item(1)->toolTip(), QStringLiteral("first(/a/long/path/first.pak)"));
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    // Emptied so that a text left over from earlier cannot pass for the copied one.
    QGuiApplication::clipboard()->clear();
    // The menu of the line under the pointer: one item, コピー.
    QStringList items;
    // The menu runs an event loop of its own while it is open, and the event sent below returns
    // only after it has closed. The menu therefore has to be operated by a timer that is started
    // beforehand and fires inside that loop.
    QTimer::singleShot(100, this, [&items] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      // Without an open menu there is nothing to press; items stays empty and the comparison below
      // fails.
      if (!menu) return;
      for (QAction* action : menu->actions()) items << action->text();
      if (!menu->actions().isEmpty()) menu->actions().first()->trigger();
      menu->close();
    });
    // The position is in the coordinates of the viewport, which is also where the event is sent;
    // the global position has to belong to the same point.
    const QPoint at = log()->visualItemRect(log()->item(1)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, log()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(log()->viewport(), &event);
    QCOMPARE(items, QStringList{U(u8"コピー")});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first(/a/long/path/first.pak)"));
  }

  void savedLogBytes() {
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, expected);
    DialogJobLink link = testLink();
    // The converted string is a temporary that lives until the call has returned; the log has to
    // have its own copy by then.
    for (const QString& line : lines) LinkLogMessage(&link, SystemPath(line).c_str(), nullptr);
    dialog_->saveLogCommand();
    QVERIFY(messages_.isEmpty());
    QCOMPARE(ReadAll(logFile()), expected);
  }

  void savingTwiceReplacesTheFile() {
    DialogJobLink link = testLink();
    for (const char* line : {"first", "second", "third"}) LinkLogMessage(&link, line, nullptr);
    dialog_->saveLogCommand();
    QCOMPARE(ReadAll(logFile()), QByteArray("third\r\nsecond\r\nfirst\r\n"));
    dialog_->clearLogCommand();
    LinkLogMessage(&link, "only", nullptr);
    dialog_->saveLogCommand();
    // The first file had 22 bytes and this one has 6. If the file were overwritten without being
    // cut, the end of the old text would still be there.
    QCOMPARE(ReadAll(logFile()), QByteArray("only\r\n"));
    QVERIFY(messages_.isEmpty());
  }

  void logFileThatCannotBeOpened() {
    WriteAll(tempPath("blocker"), samples::Bytes{1});  // a file where a directory should be
    // The path leads through an ordinary file, so neither the directory nor the log file can be
    // made.
    logChoice_ = tempPath("blocker/log.txt");
    DialogJobLink link = testLink();
    LinkLogMessage(&link, "line", nullptr);
    dialog_->saveLogCommand();
    // The path and the system's reason, as the refusal of an output folder.
    QCOMPARE(messages_.size(), 1);
    const QStringList lines = messages_[0].split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], U(u8"ファイルが開けませんでした"));
    QCOMPARE(lines[1], logChoice_);
    // The wording of the reason comes from the system, so only its presence is checked.
    QVERIFY(!lines[2].isEmpty());
  }

  // ------------------------------------------------------------ output folder

  void outputFolderRowChoosesWhereJobsWrite() {
    // The row and its tooltip both have to follow the folder; the tooltip matters when the row is
    // too narrow for the whole path.
    QCOMPARE(text(IDC_OUTPUT_FOLDER), outputDirectory());
    QCOMPARE(dialog_->control(IDC_OUTPUT_FOLDER)->toolTip(), outputDirectory());

    folderChoice_.clear();  // cancelled: nothing changes
    button(IDC_BROWSE_OUTPUT)->click();
    QCOMPARE(dialog_->outputFolder(), outputDirectory());

    const QString chosen = tempPath(QStringLiteral("chosen"));
    folderChoice_ = chosen;
    button(IDC_BROWSE_OUTPUT)->click();
    QCOMPARE(dialog_->outputFolder(), chosen);
    QCOMPARE(text(IDC_OUTPUT_FOLDER), chosen);
    QCOMPARE(dialog_->control(IDC_OUTPUT_FOLDER)->toolTip(), chosen);
    // Stored as soon as it is chosen, not first when the window closes.
    QCOMPARE(settings_->value("outputFolder").toString(), chosen);

    QVERIFY(start({bitmapArchive(QStringLiteral("data.pak"))}));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(FilesBelow(chosen), QStringList{QStringLiteral("data_pak/pic.bmp")});
    // The folder shown before was not used by the job, and merely having been set did not create
    // it.
    QVERIFY(!QFileInfo::exists(outputDirectory()));
  }

  void openOutputFolder() {
    QVERIFY(!QFileInfo::exists(outputDirectory()));
    button(IDC_OPEN_OUTPUT)->click();
    QCOMPARE(opened_, QStringList{outputDirectory()});
    QVERIFY(QFileInfo(outputDirectory()).isDir());  // made, so there is something to show
    QVERIFY(messages_.isEmpty());

    // The opener now reports a failure; the folder exists already, so the message comes from the
    // opener alone.
    openerWorks_ = false;
    button(IDC_OPEN_OUTPUT)->click();
    QCOMPARE(messages_, QStringList{U(u8"出力先のフォルダを開けませんでした\n") + outputDirectory()});
  }

  // The desktop's opener is waited for without blocking the window; its
  // failure (no handler for folders: exit status 3) is shown.
  void openOutputFolderWaitsForTheOpenersExitStatus_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("shown");
    QTest::newRow("opened") << 0 << false;
    QTest::newRow("no handler for folders") << 3 << true;
  }

  void openOutputFolderWaitsForTheOpenersExitStatus() {
    QFETCH(int, status);
    QFETCH(bool, shown);
    const QString bin = tempPath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    QFile opener(bin + QStringLiteral("/xdg-open"));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write(QStringLiteral("#!/bin/sh\nsleep 0.3\necho \"$1\" > '%1'\nexit %2\n")
                     .arg(tempPath(QStringLiteral("opened")))
                     .arg(status)
                     .toUtf8());
    opener.close();
    // The script needs the execute right to be started as a program.
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ":" + path);
    // A dialog made without makeDialog(), because that one would replace the folder opener, the
    // very part under test here.
    std::unique_ptr<MainDialog> dialog = std::make_unique<MainDialog>(nullptr, settings_.get());
    dialog->setMessageSink([this](const QString& message) { messages_ << message; });
    dialog->setOutputFolder(outputDirectory());
    QElapsedTimer clock;
    clock.start();
    dialog->openOutputCommand();
    // Put back as soon as the command has returned, so the changed search path does not reach
    // other tests.
    qputenv("PATH", path);
    // The script sleeps for 300 ms, so a command that waited for it could not return within 250
    // ms.
    QVERIFY(clock.elapsed() < 250);  // the window did not wait
    QVERIFY(messages_.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(tempPath(QStringLiteral("opened"))), kJobTimeout);
    // The file appears before the script exits. The pause gives its exit status time to arrive, so
    // that a wrong message in the successful row would be caught.
    QTest::qWait(200);
    // echo ends the line with a line feed, which trimmed() takes off.
    QCOMPARE(ReadAll(tempPath(QStringLiteral("opened"))).trimmed(), outputDirectory().toUtf8());
    if (shown) {
      QTRY_COMPARE_WITH_TIMEOUT(messages_, QStringList{U(u8"出力先のフォルダを開けませんでした\n") + outputDirectory()},
                                kJobTimeout);
    } else {
      QCOMPARE(messages_, QStringList());
    }
  }

  // ------------------------------------------------------------ saving the log

  void saveDialogProposesTheLogInTheOutputFolder() {
    logChoice_.clear();  // cancelled: nothing is written
    dialog_->saveLogCommand();
    // The name comes from the running program, here ui_tests, followed by _log.txt.
    QCOMPARE(proposedLog_, outputDirectory() + QStringLiteral("/ui_tests_log.txt"));
    QVERIFY(!QFileInfo::exists(logFile()));
    QVERIFY(messages_.isEmpty());

    const QStringList filters = LogFileFilters();
    QCOMPARE(filters, (QStringList{U(u8"Shift-JISテキスト (*.txt)"), U(u8"UTF-8テキスト (*.txt)")}));
    // The filter chosen in the save dialog is what decides the encoding, so each of the two has to
    // lead to its own.
    QCOMPARE(LogEncodingOfFilter(filters[0]), LogEncoding::Cp932);
    QCOMPARE(LogEncodingOfFilter(filters[1]), LogEncoding::Utf8);
  }

  void savedLogInEitherEncoding_data() {
    // Both rows save the same two lines; the encoding and the line ends change together.
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("Shift-JIS, CR LF") << int(LogEncoding::Cp932)
                                     << QByteArray("x\r\n") + QByteArray::fromStdString(Sjis(u8"ソ表")) + "\r\n";
    QTest::newRow("UTF-8, LF") << int(LogEncoding::Utf8) << QByteArray("x\n") + U(u8"ソ表").toUtf8() + "\n";
  }

  void savedLogInEitherEncoding() {
    QFETCH(int, encoding);
    QFETCH(QByteArray, expected);
    DialogJobLink link = testLink();
    // The log is fed with code page 932 bytes in both rows, so the UTF-8 row also checks the
    // conversion done while saving.
    LinkLogMessage(&link, Sjis(u8"ソ表").c_str(), nullptr);
    LinkLogMessage(&link, "x", nullptr);
    logEncoding_ = LogEncoding(encoding);
    dialog_->saveLogCommand();
    QVERIFY(messages_.isEmpty());
    QCOMPARE(ReadAll(logFile()), expected);
  }

  // ------------------------------------------------------------ what the user sees

  void logLinesAreWholeAndScrollToTheirEnd() {
    // The long line lies between two short ones, so it is row 1 whichever end the list is counted
    // from, and neither the first nor the last line can decide the width by chance.
    DialogJobLink link = testLink();
    LinkLogMessage(&link, "short", nullptr);
    const std::string longLine =
        Sjis(u8"対応していないファイルです(") + std::string(40, 'd') + "/" + std::string(60, 'e') + "/end.dat)";
    LinkLogMessage(&link, longLine.c_str(), nullptr);
    LinkLogMessage(&link, "tiny", nullptr);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    QListWidget* list = log();
    const QString shown = DisplayText(longLine.c_str());
    const int needed = list->fontMetrics().horizontalAdvance(shown);
    // The list lays out its items after it has been shown, so the width is waited for. An item
    // narrower than its text would be cut or shortened.
    QTRY_VERIFY(list->visualItemRect(list->item(1)).width() >= needed);
    QScrollBar* bar = list->horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // Scrolled fully right, the line's end is inside the viewport.
    bar->setValue(bar->maximum());
    const QRect item = list->visualItemRect(list->item(1));
    // Scrolled to the right, the item's left edge lies at a negative position; adding the width of
    // the text gives the place where the text ends, which has to be within the viewport.
    QVERIFY2(item.left() + needed <= list->viewport()->width(), "the line's end cannot be reached");
  }

  void longPathsAreElidedInTheMiddle() {
    DialogJobLink link = testLink();
    const QString path = QStringLiteral("/") + QString(30, 'a') + QStringLiteral("/") + QString(60, 'b') +
                         QStringLiteral("/end.pak");
    LinkShowSource(&link, SystemPath(path).c_str());
    LinkShowDestination(&link, SystemPath(path).c_str());
    for (int id : {IDC_SOURCE, IDC_DESTINATION}) {
      // Cast to QLabel on purpose: text() is what is painted, while the helper text(id) would
      // return the full path.
      auto* label = qobject_cast<QLabel*>(dialog_->control(id));
      QCOMPARE(label->toolTip(), path);
      QVERIFY(label->text().startsWith(QStringLiteral("/aaa")));
      QVERIFY(label->text().endsWith(QStringLiteral("end.pak")));
      QVERIFY(label->text().contains(QChar(0x2026)));  // the middle gave way
      // Measured with the label's own font, so the shortened text really fits and is not clipped
      // at the edge.
      QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
    }
    // A short path after a long one has to appear whole, without an ellipsis.
    LinkShowSource(&link, "/short.pak");
    QCOMPARE(qobject_cast<QLabel*>(dialog_->control(IDC_SOURCE))->text(), QStringLiteral("/short.pak"));
  }

  void destinationClearsAtJobStart() {
    DialogJobLink link = testLink();
    LinkShowDestination(&link, "/old/out.png");
    // Holds the worker, so that it cannot put a new destination in the row before it is checked.
    dialog_->pauseCommand();
    QVERIFY(start(unsupportedFiles(1)));
    QCOMPARE(text(IDC_DESTINATION), QString());
    QCOMPARE(dialog_->control(IDC_DESTINATION)->toolTip(), QString());
    dialog_->pauseCommand();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
  }

  // ------------------------------------------------------------ settings

  void settingsAreRemembered() {
    // Each setting is changed as a user would change it. A second dialog on the same settings file
    // then has to come up with the same values.
    button(IDC_FORMAT_PNG_IF_ALPHA)->click();
    level()->setCurrentIndex(3);
    folderChoice_ = tempPath(QStringLiteral("elsewhere"));
    button(IDC_BROWSE_OUTPUT)->click();
    button(IDC_SKIP_IDENTICAL)->click();
    QVERIFY(start(unsupportedFiles(1)));  // the input folder too
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    // The window's size, as it was when it closed.
    dialog_->show();
    const QSize larger = dialog_->size() + QSize(40, 30);
    dialog_->resize(larger);
    QTRY_COMPARE(dialog_->size(), larger);
    // The size is stored on closing, which is why the window has to be closed before the second
    // dialog is made.
    dialog_->close();

    std::unique_ptr<MainDialog> again = makeDialog();
    QVERIFY(qobject_cast<QAbstractButton*>(again->control(IDC_SKIP_IDENTICAL))->isChecked());
    QVERIFY(again->skipIdentical());
    QCOMPARE(again->size(), larger);
    QVERIFY(qobject_cast<QAbstractButton*>(again->control(IDC_FORMAT_PNG_IF_ALPHA))->isChecked());
    QCOMPARE(again->imageFormat(), IMAGE_FORMAT_PNG_IF_ALPHA);
    QCOMPARE(qobject_cast<QComboBox*>(again->control(IDC_LEVEL))->currentIndex(), 3);
    QCOMPARE(again->compressionLevel(), 3);
    QCOMPARE(again->outputFolder(), tempPath(QStringLiteral("elsewhere")));
    // With no files to choose, the command below asks the chooser and then starts nothing.
    chosen_.clear();
    // The helpers work on dialog_, so the new dialog takes its place; again now holds the old one,
    // which is destroyed at once.
    dialog_.swap(again);
    again.reset();
    dialog_->convertCommand();
    // The folder of the files converted earlier, offered again by a dialog that has converted
    // nothing itself.
    QCOMPARE(chooserFolder_, tempPath(QStringLiteral("in")));
  }

  void settingsDefaultsAndValuesOutOfRange_data() {
    // An invalid QVariant stands for a key that is not stored at all.
    QTest::addColumn<QVariant>("format");
    QTest::addColumn<QVariant>("level");
    QTest::newRow("none stored") << QVariant() << QVariant();
    QTest::newRow("out of range") << QVariant(7) << QVariant(12);
    QTest::newRow("not numbers") << QVariant("png") << QVariant("x");
  }

  void settingsDefaultsAndValuesOutOfRange() {
    QFETCH(QVariant, format);
    QFETCH(QVariant, level);
    settings_->clear();
    if (format.isValid()) settings_->setValue("imageFormat", format);
    if (level.isValid()) settings_->setValue("compressionLevel", level);
    std::unique_ptr<MainDialog> fresh = makeDialog();
    // The format 7 and the text "png" both end at BMP: a bad value gives the default and is not
    // moved to the nearest valid one.
    QCOMPARE(fresh->imageFormat(), IMAGE_FORMAT_BMP);
    QCOMPARE(fresh->compressionLevel(), 9);
    // No folder chosen yet: ~/tovaconv, never the program's directory.
    QCOMPARE(fresh->outputFolder(), FromJobPath(DefaultOutputFolder()));
    QCOMPARE(fresh->outputFolder(), QDir::homePath() + QStringLiteral("/tovaconv"));
    QVERIFY(!settings_->contains("outputFolder"));  // defaults are not stored
  }

  // ------------------------------------------------------------ choosers

  void inputFiltersMatchAnyCase() {
    const QStringList filters = InputFileFilters();
    QCOMPARE(filters.size(), 2);
    // The patterns behind the labels, as a glob matcher (the GTK chooser's)
    // reads them.
    auto patterns = [](const QString& filter) {
      // Takes what is between the last opening parenthesis and the closing one at the end. For "X
      // (*.a *.b)" the size is 11 and open is 2, so 7 characters from position 3 are left: "*.a
      // *.b".
      const qsizetype open = filter.lastIndexOf('(');
      return filter.mid(open + 1, filter.size() - open - 2).split(' ');
    };
    auto matches = [&](const QString& filter, const QString& name) {
      for (const QString& pattern : patterns(filter)) {
        // With flags 0 fnmatch tells upper from lower case, so the patterns themselves have to
        // allow for both, down to a mixture such as x.pAk.
        if (fnmatch(pattern.toUtf8().constData(), name.toUtf8().constData(), 0) == 0) return true;
      }
      return false;
    };
    for (const char* name : {"data.pak", "DATA.PAK", "Rune.Chr", "title.PGA", "x.pAk"}) {
      QVERIFY2(matches(filters[0], name), name);
    }
    // A name that is the extension without a dot, and one where the extension is not at the end,
    // must not match.
    for (const char* name : {"data.txt", "pak", "data.pak.bak"}) QVERIFY2(!matches(filters[0], name), name);
    QVERIFY(matches(filters[1], "anything.bin"));

    // Qt's own chooser: the labels read plainly, upper-case names are listed.
    QFileDialog chooser;
    // The desktop's own dialog has no child widgets to look at. The names searched for below, such
    // as fileTypeCombo and listView, are those of the widgets inside Qt's dialog.
    chooser.setOption(QFileDialog::DontUseNativeDialog, true);
    for (const char* name : {"DATA.PAK", "Rune.Chr", "title.pga", "notes.txt"}) {
      WriteAll(tempPath(QStringLiteral("pick/") + name), samples::Bytes{1});
    }
    ConfigureInputChooser(&chooser, tempPath(QStringLiteral("pick")));
    auto* combo = chooser.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(combo);
    QCOMPARE(combo->itemText(0), U(u8"TOVA+RUNE～トヴァルーネ～ (*.pak *.pga *.chr)"));
    QCOMPARE(combo->itemText(1), U(u8"すべてのファイル (*)"));
    auto* view = chooser.findChild<QListView*>(QStringLiteral("listView"));
    QVERIFY(view);
    auto listed = [&] {
      QStringList names;
      for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
        names << view->model()->index(row, 0, view->rootIndex()).data().toString();
      }
      names.sort();
      return names;
    };
    // Qt reads the directory in the background, so the rows arrive a little later. notes.txt must
    // not be among them.
    QTRY_COMPARE_WITH_TIMEOUT(listed(), (QStringList{"DATA.PAK", "Rune.Chr", "title.pga"}), kJobTimeout);
  }

  void qtTextsAreJapanese() {
    // The translations are installed for the whole application, not just for this test.
    QVERIFY(InstallQtTranslations(QCoreApplication::instance()));
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("t"), QStringLiteral("m"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), U(u8"キャンセル"));
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* lookIn = chooser.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    QVERIFY(lookIn);
    // Only the absence of the English text is checked, so the test does not depend on the exact
    // wording of the translation.
    QVERIFY2(!lookIn->text().contains(QStringLiteral("Look in")), qPrintable(lookIn->text()));
  }

  // The chooser's sizes and dates follow the program's language as its
  // words do, whatever the system's locale (these tests run in C or English).
  void chooserDetailsFollowTheProgramsLanguage() {
    QVERIFY(InstallQtTranslations(QCoreApplication::instance()));
    const QString folder = tempPath(QStringLiteral("chooser"));
    WriteAll(folder + QStringLiteral("/data.pak"), samples::Bytes(5000, 'x'));
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog, true);
    ConfigureInputChooser(&chooser, folder);
    auto* view = chooser.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view && view->model());
    QAbstractItemModel* model = view->model();
    QModelIndex file;
    // The function is called again at each try, because the directory is read in the background
    // and its rows may not be there yet. It leaves the index of the row found in file.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          const QModelIndex root = view->rootIndex();
          for (int row = 0; row < model->rowCount(root); ++row) {
            if (model->index(row, 0, root).data().toString() == QStringLiteral("data.pak")) {
              file = model->index(row, 0, root);
            }
          }
          return file.isValid();
        }(),
        5000);
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    const QFileInfo info(folder + QStringLiteral("/data.pak"));
    // Column 1 of Qt's file list is the size and column 3 the date of the last change. The
    // expected texts are made with an explicit Japanese locale, so they do not depend on the
    // system's settings.
    QCOMPARE(model->index(file.row(), 1, file.parent()).data().toString(), japanese.formattedDataSize(5000));
    QCOMPARE(model->index(file.row(), 3, file.parent()).data().toString(),
             japanese.toString(info.lastModified(), QLocale::ShortFormat));
  }

  // ------------------------------------------------------------ screenshots

  void screenshots() {
    // The directory can be set from outside; the default is relative to the directory the tests
    // are run from.
    QString directory = qEnvironmentVariable("TOVACONV_SCREENSHOTS", QStringLiteral("build/screenshots"));
    QVERIFY(QDir().mkpath(directory));
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    QVERIFY(dialog_->grab().save(QDir(directory).filePath("idle.png")));

    // The bundled sample game files, converted to PNG into a folder beside
    // the screenshots (the README shows this one).
    QDir run(QDir(directory).filePath("run"));
    // Removes what an earlier run left, so that old outputs do not mix with the new ones. It
    // passes when nothing is left, whether or not there was something to remove.
    QVERIFY(run.removeRecursively() || !run.exists());
    QStringList files;
    for (const samples::SampleFile& sample : samples::BuildSampleSet()) {
      files << run.filePath(QStringLiteral("samples/") + QString::fromStdString(sample.fileName));
      WriteAll(files.back(), sample.bytes);
    }
    // Replaces the temporary output folder set by init(), so these converted files stay after the
    // test has ended.
    dialog_->setOutputFolder(run.filePath(QStringLiteral("converted")));
    button(IDC_FORMAT_PNG)->click();
    QVERIFY(start(files));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kJobTimeout);
    QCOMPARE(text(IDC_FILE_COUNT), QStringLiteral("%1/%1").arg(files.size()));
    QVERIFY(dialog_->grab().save(QDir(directory).filePath("converted.png")));

    // The pause comes before the start, so the picture shows a job halted at 0/2. The job is still
    // halted when the test ends; cleanup() resumes and stops it.
    dialog_->pauseCommand();
    QVERIFY(start(unsupportedFiles(2)));
    QTRY_COMPARE_WITH_TIMEOUT(text(IDC_FILE_COUNT), QStringLiteral("0/2"), kJobTimeout);
    QVERIFY(dialog_->grab().save(QDir(directory).filePath("paused.png")));
    qInfo("screenshots in %s", qPrintable(QDir(directory).absolutePath()));
  }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated
// meta-object code has to be included at the end.
QTEST_MAIN(UiTests)
#include "ui_tests.moc"
