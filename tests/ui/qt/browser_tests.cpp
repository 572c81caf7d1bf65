// The browser window: opened from the button, by a drop with Ctrl held and
// by the program's --browse; filled from the listing, narrowed by the
// filter field, driven from the keyboard, and converting only the checked
// entries through the main window's job.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>
#include <QtTest>

#include <memory>

#include "samples/sample_writer.h"
#include "ui/qt/entry_browser.h"
#include "ui/qt/main_dialog.h"

using namespace tova;

namespace {

// The limit for waits on listings and jobs; a wait ends as soon as its condition holds.
constexpr int kTimeout = 20000;  // ms


// Creates missing parent directories and replaces an existing file. A failed QVERIFY marks the
// test as failed but returns from this helper only, so the caller goes on.
void WriteAll(const QString& path, const samples::Bytes& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// Sorted because QDirIterator promises no order. A directory that does not exist gives an empty
// list, which a test relies on to show that nothing was written.
QStringList FilesBelow(const QString& directory) {
  QStringList files;
  QDirIterator it(directory, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(directory).relativeFilePath(it.next());
  files.sort();
  return files;
}

}  // namespace

// Qt Test runs each private slot as a test of its own, except init and cleanup, which it calls
// before and after each one, so no test sees another's dialog or files.
class BrowserTests : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> temp_;
  // The dialog gets this as a plain pointer, so the settings must outlive it.
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<MainDialog> dialog_;
  // What the file chooser set up in init answers with; an empty list acts as a cancelled choice.
  QStringList chosen_;
  QString archive_;

  QString outputDirectory() const { return temp_->filePath(QStringLiteral("out")); }

  // Opens the archive without the button and waits for its listing, which arrives after the window
  // does. Returns null when the time runs out, so callers check the result first. The static_cast
  // is unchecked and depends on openBrowser giving an EntryBrowser.
  EntryBrowser* openListed() {
    auto* browser = static_cast<EntryBrowser*>(dialog_->openBrowser(archive_));
    if (!QTest::qWaitFor([&] { return browser->listed(); }, kTimeout)) return nullptr;
    return browser;
  }

  // The default parent is the invalid index, which stands for the top level of the tree.
  QString name(EntryBrowser* browser, int row, const QModelIndex& parent = {}) {
    return browser->model()->index(row, EntryTreeModel::NAME, parent).data().toString();
  }

 private slots:
  void init() {
    temp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(temp_->isValid());
    // An ini file in the temporary directory keeps the user's own settings out of the tests, and
    // the tests out of them.
    settings_ = std::make_unique<QSettings>(temp_->filePath(QStringLiteral("settings.ini")),
                                            QSettings::IniFormat);
    dialog_ = std::make_unique<MainDialog>(nullptr, settings_.get());
    dialog_->setMessageSink([](const QString&) {});
    dialog_->setFileChooser([this](const QString&, QStringList* files) {
      *files = chosen_;
      return !chosen_.isEmpty();
    });
    dialog_->setOutputFolder(outputDirectory());
    archive_ = temp_->filePath(QStringLiteral("in/data.pak"));
    // Four entries: one in each of two folders, and two at the top that store the same name but
    // differ in content, so that a test can tell which of them was used.
    WriteAll(archive_, samples::BuildPakV2({{"bg/a.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 3, 2)},
                                            {"same.txt", {'1'}},
                                            {"same.txt", {'2'}},
                                            {"se/b.txt", {'b', 'b'}}}));
  }

  void cleanup() {
    // Destroying the dialog waits until its job has ended. After that the order matters: the
    // dialog goes before the settings it points to, and the directory that holds their files goes
    // last.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kTimeout);
    dialog_.reset();
    settings_.reset();
    temp_.reset();
  }

  // The button opens a window titled with the file's name, beside the
  // dialog; the tree holds folders and entries with the listing's columns.
  void opensFromTheButtonWithTheListing() {
    chosen_ = QStringList{archive_};
    qobject_cast<QPushButton*>(dialog_->control(IDC_BROWSE_ENTRIES))->click();
    // The browser is a window of its own but still a child of the dialog, which is how findChild
    // reaches it.
    EntryBrowser* browser = dialog_->findChild<EntryBrowser*>();
    QVERIFY(browser);
    QVERIFY(browser->isWindow());
    QVERIFY(!browser->isModal());
    QCOMPARE(browser->windowTitle(), QStringLiteral("data.pak"));
    QTRY_VERIFY_WITH_TIMEOUT(browser->listed(), kTimeout);

    EntryTreeModel* model = browser->model();
    QCOMPARE(model->rowCount(), 4);  // bg, same.txt, same.txt, se
    QCOMPARE(name(browser, 0), QStringLiteral("bg"));
    QCOMPARE(name(browser, 1), QStringLiteral("same.txt"));
    const QModelIndex bg = model->index(0, 0);
    QCOMPARE(model->rowCount(bg), 1);
    QCOMPARE(model->index(0, EntryTreeModel::KIND, bg).data().toString(), QStringLiteral("bitmap 3x2 24"));
    // The archive's name becomes a folder with its dot turned into an underscore, data.pak giving
    // data_pak.
    QCOMPARE(model->index(0, EntryTreeModel::OUTPUT, bg).data().toString(),
             QStringLiteral("data_pak/bg/a.bmp"));
    // Just the number at the start is compared, which leaves the wording after it free to change.
    QVERIFY(browser->countsLabel()->text().startsWith(QStringLiteral("4 ")));
    QVERIFY(!browser->convertButton()->isEnabled());  // nothing checked

    // The output names follow the main window's format.
    qobject_cast<QRadioButton*>(dialog_->control(IDC_FORMAT_PNG))->setChecked(true);
    // A new format means a new listing, so the test waits again. It also fetches its indexes
    // afresh below, since a QModelIndex such as bg is not meant to be kept while the model
    // changes.
    QTRY_VERIFY_WITH_TIMEOUT(browser->listed() && model->rowCount() == 4, kTimeout);
    QCOMPARE(model->index(0, EntryTreeModel::OUTPUT, model->index(0, 0)).data().toString(),
             QStringLiteral("data_pak/bg/a.png"));

    // The filter field narrows the tree with the command line's rules.
    browser->filterField()->setText(QStringLiteral("*.txt"));
    // bg goes because its single entry is a .bmp, while se stays for the sake of se/b.txt.
    QCOMPARE(model->rowCount(), 3);  // same.txt twice and se
    QVERIFY(browser->countsLabel()->text().startsWith(QStringLiteral("3 / 4 ")));
  }

  void keyboard() {
    EntryBrowser* browser = openListed();
    QVERIFY(browser);
    browser->activateWindow();
    QTreeView* tree = browser->tree();
    tree->setFocus();
    // Starts on bg, which is collapsed, so Down goes to row 1 and not to the entry inside bg.
    tree->setCurrentIndex(browser->model()->index(0, 0));
    QTest::keyClick(tree, Qt::Key_Down);
    QCOMPARE(tree->currentIndex().row(), 1);
    QTest::keyClick(tree, Qt::Key_Space);
    QCOMPARE(browser->model()->entries().CheckedCount(), 1u);
    QVERIFY(browser->convertButton()->isEnabled());
    QTest::keyClick(tree, Qt::Key_Space);
    QCOMPARE(browser->model()->entries().CheckedCount(), 0u);

    // Ctrl+A in the filter field selects its text and checks nothing.
    browser->filterField()->setText(QStringLiteral("*.txt"));
    browser->filterField()->setFocus();
    QTest::keyClick(browser->filterField(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(browser->filterField()->selectedText(), QStringLiteral("*.txt"));
    QCOMPARE(browser->model()->entries().CheckedCount(), 0u);
    // In the list it checks every entry shown.
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_A, Qt::ControlModifier);
    // The two same.txt and se/b.txt. The entry hidden by the filter, bg/a.bmp, stays unchecked.
    QCOMPARE(browser->model()->entries().CheckedCount(), 3u);
  }

  // The second of two entries that store one name converts alone, through
  // the dialog's job; the button waits while that job runs.
  void convertsTheCheckedEntries() {
    EntryBrowser* browser = openListed();
    QVERIFY(browser);
    EntryTreeModel* model = browser->model();
    // Row 2 is the second same.txt, the one that holds "2"; row 1 stays unchecked.
    QVERIFY(model->setData(model->index(2, 0), Qt::Checked, Qt::CheckStateRole));
    // Checking a folder checks what is in it, which is how bg/a.bmp comes to be converted.
    QVERIFY(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));  // bg/
    QCOMPARE(model->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(browser->convertButton()->isEnabled());
    browser->convertButton()->click();
    // The click itself must start the job: nothing is waited for between it and these two checks.
    QVERIFY(dialog_->isBusy());
    QVERIFY(!browser->convertButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->isBusy(), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(browser->convertButton()->isEnabled(), kTimeout);
    // se/b.txt was not checked and must be missing. Both same.txt would go to this one path, so
    // the content read below is what tells them apart.
    QCOMPARE(FilesBelow(outputDirectory()),
             (QStringList{QStringLiteral("data_pak/bg/a.bmp"), QStringLiteral("data_pak/same.txt")}));
    QFile same(outputDirectory() + QStringLiteral("/data_pak/same.txt"));
    QVERIFY(same.open(QIODevice::ReadOnly));
    QCOMPARE(same.readAll(), QByteArray("2"));
  }

  // The preview follows the current entry: a picture with its size, text
  // from code page 932.
  void previewFollowsTheArrows() {
    EntryBrowser* browser = openListed();
    QVERIFY(browser);
    browser->show();
    // The window has to be on screen, because isVisible is checked below.
    QVERIFY(QTest::qWaitForWindowExposed(browser));
    QTreeView* tree = browser->tree();
    // With the folders open, a.bmp is the row just above the first same.txt, so Down leaves bg and
    // lands there.
    tree->expandAll();
    tree->setFocus();
    tree->setCurrentIndex(browser->model()->index(0, 0, browser->model()->index(0, 0)));  // bg/a.bmp
    // Read straight after the selection changes, without a wait: the preview must be ready when
    // setCurrentIndex returns.
    QCOMPARE(browser->preview().kind, PreviewKind::Image);
    QCOMPARE(browser->preview().image.width, 3u);
    QVERIFY(!browser->previewPicture()->pixmap().isNull());
    QVERIFY(browser->previewCaption()->text().contains(QStringLiteral("3x2")));
    QTest::keyClick(tree, Qt::Key_Down);  // same.txt
    QCOMPARE(browser->preview().kind, PreviewKind::Text);
    QVERIFY(browser->previewText()->isVisible());
    QCOMPARE(browser->previewText()->toPlainText(), QStringLiteral("1"));
    QTest::keyClick(tree, Qt::Key_Down);  // the other same.txt
    QCOMPARE(browser->previewText()->toPlainText(), QStringLiteral("2"));

    // The window as it looks, for the screenshots.
    const QString shots = qEnvironmentVariable("TOVACONV_SCREENSHOTS");
    // Pictures are written only when the variable names a folder; a normal run skips this. The
    // scale factor read below just goes into the file name, so that runs at different scales do
    // not overwrite each other.
    if (!shots.isEmpty()) {
      tree->setCurrentIndex(browser->model()->index(0, 0, browser->model()->index(0, 0)));
      QDir().mkpath(shots);
      const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
      QVERIFY(browser->grab().save(QDir(shots).filePath(QStringLiteral("browser-%1x.png").arg(scale))));
    }
  }

  // A CHR frame shows its sheet with the frame outlined where the list
  // places it, scaled with the picture; the sheet shows through elsewhere.
  void frameIsOutlinedOnItsSheet() {
    const QString chr = temp_->filePath(QStringLiteral("in/hero.chr"));
    // A sheet of 20 by 16 with one frame, "walk", at x 2 and y 3, 5 wide and 4 high. The numbers
    // expected below come from these.
    WriteAll(chr, samples::BuildChr(samples::MakePng(20, 16, false, 7),
                                    {{"walk", 2, 3, 5, 4, samples::MakePng(5, 4, false, 1)}}));
    auto* browser = static_cast<EntryBrowser*>(dialog_->openBrowser(chr));
    QTRY_VERIFY_WITH_TIMEOUT(browser->listed(), kTimeout);
    browser->show();
    QVERIFY(QTest::qWaitForWindowExposed(browser));
    EntryTreeModel* model = browser->model();
    const QModelIndex sheet = model->index(0, 0);
    // Found by its kind and not by a fixed row, so other entries under the sheet do not matter. If
    // there is none the index stays invalid and the check after the loop fails.
    QModelIndex frame;
    for (int row = 0; row < model->rowCount(sheet); ++row) {
      if (model->index(row, EntryTreeModel::KIND, sheet).data().toString() == QStringLiteral("chr-frame"))
        frame = model->index(row, 0, sheet);
    }
    QVERIFY(frame.isValid());
    browser->tree()->setCurrentIndex(frame);
    const EntryPreview& preview = browser->preview();
    QCOMPARE(preview.kind, PreviewKind::Image);
    QVERIFY(preview.hasFrame);
    QCOMPARE(preview.frame, (FrameRectangle{2, 3, 5, 4}));
    // The picture is the whole sheet, 20 wide, and not the frame's own image; the frame is given
    // in the sheet's pixels.
    QCOMPARE(preview.image.width, 20u);
    QVERIFY(browser->previewCaption()->text().startsWith(QStringLiteral("5x4 chr-frame x:2 y:3")));

    const QImage shown = browser->previewPicture()->pixmap().toImage();
    QVERIFY(shown.width() >= 20 && shown.width() % 20 == 0);  // enlarged by whole steps
    // Screen pixels for one pixel of the sheet. With a step of 3 the outline is expected at 6, 9
    // with a size of 15 by 12.
    const int step = shown.width() / 20;
    QCOMPARE(browser->previewOutline(), QRect(2 * step, 3 * step, 5 * step, 4 * step));
    // Gives the sheet's colour under a point of the enlarged picture. With a step of 3 the point
    // 7, 10 is sheet pixel 2, 3, so its index is 3 * 20 + 2 = 62 and its bytes start at 248. They
    // are stored as blue, green, red and a fourth byte, hence the reversed order for qRgb.
    auto sheetPixel = [&](int x, int y) {
      const uint8_t* p = &preview.image.pixels[(size_t(y / step) * 20 + size_t(x / step)) * 4];
      return qRgb(p[2], p[1], p[0]);
    };
    const QRect outline = browser->previewOutline();
    // QRect's right and bottom corners are the last pixels inside it, so these four points lie on
    // the line itself.
    for (const QPoint& at : {outline.topLeft(), outline.bottomRight(), outline.topRight(), outline.bottomLeft()})
      QVERIFY2(QColor(shown.pixel(at)).rgb() != sheetPixel(at.x(), at.y()), "the outline shows");
    const QPoint inside = outline.center();
    // The frame is outlined and not filled, so its middle still has the sheet's colour. Going
    // through QColor drops the alpha, which makes the value comparable with qRgb's opaque one.
    QCOMPARE(QColor(shown.pixel(inside)).rgb(), sheetPixel(inside.x(), inside.y()));
    const QPoint outside(0, 0);
    QCOMPARE(QColor(shown.pixel(outside)).rgb(), sheetPixel(0, 0));

    // Another entry drops the outline.
    browser->tree()->setCurrentIndex(sheet);
    QVERIFY(!browser->preview().hasFrame);
    QVERIFY(browser->previewOutline().isNull());
  }

  // A folder is listed, but its checked entries are not converted from
  // here: an index would choose the same entry in each of its archives.
  void folderIsListedButNotConverted() {
    // A second archive beside data.pak, so the folder holds two and an entry's index no longer
    // names a single one.
    WriteAll(temp_->filePath(QStringLiteral("in/more.pak")),
             samples::BuildPakV2({{"x.txt", {'x'}}, {"y.txt", {'y'}}}));
    auto* browser = static_cast<EntryBrowser*>(dialog_->openBrowser(temp_->filePath(QStringLiteral("in"))));
    QTRY_VERIFY_WITH_TIMEOUT(browser->listed(), kTimeout);
    EntryTreeModel* model = browser->model();
    QVERIFY(model->rowCount() > 0);
    QVERIFY(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(browser->model()->entries().CheckedCount() > 0);
    QVERIFY(!browser->convertButton()->isEnabled());
    // click() does nothing on a disabled button; the checks after it make sure that no job was
    // started and nothing was written.
    browser->convertButton()->click();
    QVERIFY(!dialog_->isBusy());
    QVERIFY(FilesBelow(outputDirectory()).isEmpty());
  }

  void ctrlDropOpensTheBrowser() {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(archive_)});
    // The events are built by hand because a test cannot hold Ctrl during a real drag. They point
    // to data, which therefore has to live until both are sent.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(dialog_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(dialog_.get(), &drop);
    // sendEvent returns after the drop has been handled, so the browser must exist already; only
    // its listing needs a wait.
    EntryBrowser* browser = dialog_->findChild<EntryBrowser*>();
    QVERIFY(browser);
    QVERIFY(!dialog_->isBusy());  // nothing is converted
    QTRY_VERIFY_WITH_TIMEOUT(browser->listed(), kTimeout);
    QCOMPARE(browser->model()->rowCount(), 4);
  }
};

// Supplies main with a QApplication and runs the slots. The .moc file included after it is needed
// because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(BrowserTests)
#include "browser_tests.moc"
