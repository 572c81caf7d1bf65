// The window's layout at the scale the test runs under (QT_SCALE_FACTOR 1,
// 1.5 and 2 are separate runs): at the template's size every control at its
// template place, inside the window, none overlapping another, every text
// fitting its control (the end of a job's status text too), and the log
// list's frame on whole device pixels so that all its lines are drawn; in a
// larger window the extra room goes to the path rows and the log, and the
// smallest window still shows three lines of the log.
#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

#include "runtime/sjis_text.h"
#include "ui/common/dialog_layout.h"
#include "ui/common/progress_display.h"
#include "ui/qt/dialog_units.h"
#include "ui/qt/elided_label.h"
#include "ui/qt/main_dialog.h"

using namespace tova;

namespace {

// The dialog's controls with an ID, each as the template knows it.
struct ControlOfTemplate {
  int id;
  TemplateControl control;
};
const ControlOfTemplate kControls[] = {
    {IDC_STATUS, TemplateControl::Status},
    {IDC_DESTINATION, TemplateControl::Destination},
    {IDC_OUTPUT_COUNT, TemplateControl::OutputCount},
    {IDC_ITEM_PROGRESS, TemplateControl::ItemProgress},
    {IDC_SOURCE, TemplateControl::Source},
    {IDC_FILE_COUNT, TemplateControl::FileCount},
    {IDC_FILE_PROGRESS, TemplateControl::FileProgress},
    {IDC_CONVERT, TemplateControl::Convert},
    {IDC_STOP, TemplateControl::Stop},
    {IDC_PAUSE, TemplateControl::Pause},
    {IDC_FORMAT_BMP, TemplateControl::FormatBmp},
    {IDC_FORMAT_PNG, TemplateControl::FormatPng},
    {IDC_FORMAT_PNG_IF_ALPHA, TemplateControl::FormatPngIfAlpha},
    {IDC_SKIP_IDENTICAL, TemplateControl::SkipIdentical},
    {IDC_OUTPUT_FOLDER, TemplateControl::OutputFolder},
    {IDC_BROWSE_OUTPUT, TemplateControl::BrowseOutput},
    {IDC_LOG, TemplateControl::Log},
    {IDC_SAVE_LOG, TemplateControl::SaveLog},
    {IDC_CLEAR_LOG, TemplateControl::ClearLog},
    {IDC_OPEN_OUTPUT, TemplateControl::OpenOutput},
    {IDC_REPACK, TemplateControl::Repack},
    {IDC_BROWSE_ENTRIES, TemplateControl::BrowseEntries},
};

int IdOf(TemplateControl control) {
  for (const ControlOfTemplate& known : kControls) {
    if (known.control == control) return known.id;
  }
  return 0;
}

bool OnDevicePixel(int logical, double ratio) {
  const double device = logical * ratio;
  return std::abs(device - std::round(device)) < 1e-6;
}

// The width a control needs to show its whole text, from the style's own
// measures and the font's.
int NeededWidth(QWidget* widget) {
  const QFontMetrics metrics = widget->fontMetrics();
  QStyle* style = widget->style();
  if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
    return style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, radio) +
           style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, radio) +
           metrics.horizontalAdvance(radio->text());
  }
  if (auto* button = qobject_cast<QPushButton*>(widget)) {
    // The style's margin and frame on both sides (its own size hint would
    // add the 80-pixel minimum of a dialog's button row).
    return metrics.horizontalAdvance(button->text()) + style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
  }
  if (auto* box = qobject_cast<QGroupBox*>(widget)) return metrics.horizontalAdvance(box->title());
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->minimumSizeHint().width();
  if (qobject_cast<ElidedLabel*>(widget)) return 0;  // shortens its text to fit
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (label->wordWrap()) return 0;  // checked by height below
    return metrics.horizontalAdvance(label->text()) + 2 * label->margin() + 2 * label->frameWidth();
  }
  return 0;
}

}  // namespace

class LayoutTests : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> temp_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<MainDialog> dialog_;

  // The dialog's own controls, group boxes included.
  QList<QWidget*> controls() const {
    QList<QWidget*> widgets;
    for (QWidget* child : dialog_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->isVisible()) widgets << child;
    }
    return widgets;
  }

 private slots:
  void init() {
    temp_ = std::make_unique<QTemporaryDir>();
    settings_ = std::make_unique<QSettings>(temp_->filePath("settings.ini"), QSettings::IniFormat);
    dialog_ = std::make_unique<MainDialog>(nullptr, settings_.get());
    dialog_->setOutputFolder(temp_->filePath("out"));
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    // The virtual screen is smaller than the window at 1.5x and 2x; the
    // window is opened at the template's size there too.
    const DialogUnits du(dialog_->font());
    dialog_->resize(du.x(kTemplateWidth), du.y(kTemplateHeight));
    QTRY_COMPARE(dialog_->size(), QSize(du.x(kTemplateWidth), du.y(kTemplateHeight)));
    qInfo("device pixel ratio %.2f, window %dx%d", dialog_->devicePixelRatioF(), dialog_->width(),
          dialog_->height());
  }

  void cleanup() {
    dialog_->close();
    dialog_.reset();
    settings_.reset();
    temp_.reset();
  }

  void scaleIsTheRunsScale() {
    const double expected = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
    QCOMPARE(dialog_->devicePixelRatioF(), expected);
  }

  // At the template's size, and in a window larger by the given dialog
  // units: the extra width goes to the path rows, the bars and the log,
  // the extra height to the log; 参照... and the rows below the log move.
  void controlsAtTheirTemplatePlaces_data() {
    QTest::addColumn<int>("extraWidth");
    QTest::addColumn<int>("extraHeight");
    QTest::newRow("template size") << 0 << 0;
    QTest::newRow("wider and higher") << 120 << 90;
    QTest::newRow("only higher") << 0 << 40;
  }

  void controlsAtTheirTemplatePlaces() {
    QFETCH(int, extraWidth);
    QFETCH(int, extraHeight);
    const DialogUnits du(dialog_->font());
    const int dx = du.x(extraWidth), dy = du.y(extraHeight);
    dialog_->resize(dialog_->size() + QSize(dx, dy));
    QTRY_COMPARE(dialog_->size(), QSize(du.x(kTemplateWidth) + dx, du.y(kTemplateHeight) + dy));
    for (const TemplatePlace& place : kTemplatePlaces) {
      const int id = IdOf(place.control);
      QWidget* control = dialog_->control(id);
      QVERIFY2(control, qPrintable(QString::number(static_cast<int>(place.control))));
      const QRect r = du.rect(place.x, place.y, place.width, place.height);
      const PixelRect moved = FollowResize({r.x(), r.y(), r.width(), r.height()}, place.follow, dx, dy);
      const QRect expected(moved.left, moved.top, moved.width, moved.height);
      const QRect actual = control->geometry();
      // The log list may move by up to 3 pixels to meet the device pixels.
      const int slack = id == IDC_LOG ? 3 : 0;
      const bool near = std::abs(actual.left() - expected.left()) <= slack &&
                        std::abs(actual.top() - expected.top()) <= slack &&
                        std::abs(actual.right() - expected.right()) <= slack &&
                        std::abs(actual.bottom() - expected.bottom()) <= slack;
      QVERIFY2(near, qPrintable(QStringLiteral("control %1 at %2,%3 %4x%5, template %6,%7 %8x%9")
                                    .arg(id)
                                    .arg(actual.x()).arg(actual.y()).arg(actual.width()).arg(actual.height())
                                    .arg(expected.x()).arg(expected.y()).arg(expected.width())
                                    .arg(expected.height())));
    }
  }

  void everyControlInsideNoneOverlapping_data() {
    QTest::addColumn<bool>("smallest");
    QTest::newRow("template size") << false;
    QTest::newRow("smallest size") << true;
  }

  void everyControlInsideNoneOverlapping() {
    QFETCH(bool, smallest);
    if (smallest) {
      dialog_->resize(dialog_->minimumSize());
      QTRY_COMPARE(dialog_->size(), dialog_->minimumSize());
    }
    const QRect window = dialog_->rect();
    const QList<QWidget*> widgets = controls();
    QVERIFY(widgets.size() >= 26);
    for (QWidget* a : widgets) {
      const QString name = QStringLiteral("%1 \"%2\"").arg(a->metaObject()->className(),
                                                            a->property("text").toString());
      QVERIFY2(window.contains(a->geometry()), qPrintable(name + " leaves the window"));
      for (QWidget* b : widgets) {
        if (a == b || !a->geometry().intersects(b->geometry())) continue;
        // A group box frames the controls inside it; nothing else may meet.
        auto* box = qobject_cast<QGroupBox*>(a);
        const bool framed = box && a->geometry().contains(b->geometry());
        const bool framedBy = qobject_cast<QGroupBox*>(b) && b->geometry().contains(a->geometry());
        QVERIFY2(framed || framedBy,
                 qPrintable(name + " overlaps " + b->metaObject()->className() + " \"" +
                            b->property("text").toString() + "\""));
      }
    }
  }

  // The status line's longest texts: a job's end with large counts.
  void everyTextFits_data() {
    QTest::addColumn<bool>("stopped");
    QTest::newRow("finished") << false;
    QTest::newRow("stopped") << true;
  }

  void everyTextFits() {
    QFETCH(bool, stopped);
    dialog_->showJobEnded(DisplayText(JobEndText(stopped, 1234567, 256, 1234567).c_str()));
    // The pause button's other text.
    dialog_->pauseCommand();
    for (QWidget* widget : controls()) {
      const QString name = QStringLiteral("%1 \"%2\"").arg(widget->metaObject()->className(),
                                                            widget->property("text").toString());
      QVERIFY2(NeededWidth(widget) <= widget->width(),
               qPrintable(name + QStringLiteral(": needs %1, has %2").arg(NeededWidth(widget)).arg(widget->width())));
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QRect needed = label->fontMetrics().boundingRect(
            QRect(0, 0, label->contentsRect().width(), 10000),
            int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0), label->text());
        QVERIFY2(needed.height() <= label->height(), qPrintable(name + " is too low for its text"));
      }
    }
  }

  // The smallest window: the template's size, or the screen's work area
  // when that is smaller, with three lines of the log still shown.
  void smallestWindow() {
    const DialogUnits du(dialog_->font());
    const QSize templateSize(du.x(kTemplateWidth), du.y(kTemplateHeight));
    const QSize area = dialog_->screen()->availableGeometry().size();
    const QSize minimum = dialog_->minimumSize();
    QCOMPARE(minimum.width(), std::min(templateSize.width(), area.width()));
    QVERIFY(minimum.height() <= templateSize.height());
    if (area.height() >= templateSize.height()) QCOMPARE(minimum.height(), templateSize.height());
    dialog_->resize(minimum);
    QTRY_COMPARE(dialog_->size(), minimum);
    auto* log = qobject_cast<QListWidget*>(dialog_->control(IDC_LOG));
    QVERIFY(log->height() >= 3 * log->fontMetrics().lineSpacing() + 2 * log->frameWidth());
    QVERIFY(log->height() <= du.y(52) + 3);
    // The rows below the log moved up with it.
    const int gap = dialog_->control(IDC_SAVE_LOG)->geometry().top() - (log->geometry().top() + log->height());
    QVERIFY(std::abs(gap - (du.y(318) - du.y(262) - du.y(52))) <= 3);
  }

  // The level's label and list line up in the group's content area, below
  // the title the style draws.
  void levelRowInsideItsGroup() {
    QWidget* list = dialog_->control(IDC_LEVEL);
    QGroupBox* group = nullptr;
    QLabel* label = nullptr;
    for (auto* box : dialog_->findChildren<QGroupBox*>()) {
      if (box->geometry().contains(list->geometry())) group = box;
    }
    for (auto* text : dialog_->findChildren<QLabel*>()) {
      if (text->text() == QString::fromUtf8(reinterpret_cast<const char*>(u8"圧縮レベルの設定"))) label = text;
    }
    QVERIFY(group && label);
    const QRect inside = group->contentsRect().translated(group->pos());
    QVERIFY2(inside.contains(list->geometry()), "the list leaves the group's content area");
    QVERIFY2(inside.contains(label->geometry()), "the label leaves the group's content area");
    QCOMPARE(label->geometry().center().y(), list->geometry().center().y());
  }

  void logListFrameOnDevicePixels() {
    QWidget* log = dialog_->control(IDC_LOG);
    const double ratio = dialog_->devicePixelRatioF();
    const int frame = qobject_cast<QListWidget*>(log)->frameWidth();
    const QRect g = log->geometry();
    QVERIFY(OnDevicePixel(g.left(), ratio));
    QVERIFY(OnDevicePixel(g.top(), ratio));
    QVERIFY2(OnDevicePixel(g.left() + g.width() - frame, ratio), "right frame line would be painted over");
    QVERIFY2(OnDevicePixel(g.top() + g.height() - frame, ratio), "bottom frame line would be painted over");
  }

  // The right frame line as the window is drawn: a pixel column darker than
  // the list's white inside, just left of the list's outer edge.
  void logListRightBorderIsDrawn() {
    const QImage image = dialog_->grab().toImage();
    const double ratio = dialog_->devicePixelRatioF();
    const QRect g = dialog_->control(IDC_LOG)->geometry();
    const int y = int(std::lround((g.top() + g.height() / 3) * ratio));
    const int outer = int(std::lround((g.left() + g.width()) * ratio));
    bool border = false;
    for (int x = outer - 3; x < outer + 1 && x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 220) border = true;
    }
    QVERIFY2(border, "no frame line at the log list's right edge");
  }
};

QTEST_MAIN(LayoutTests)
#include "layout_tests.moc"
