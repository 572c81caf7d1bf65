// The window's layout at the scale the test runs under (QT_SCALE_FACTOR 1,
// 1.5 and 2 are separate runs): every control at its template place, inside
// the window, none overlapping another, every text fitting its control, and
// the log list's frame on whole device pixels so that all its lines are
// drawn.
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

#include "ui/qt/dialog_units.h"
#include "ui/qt/elided_label.h"
#include "ui/qt/main_dialog.h"

using namespace tova;

namespace {

struct TemplatePlace {
  int id;
  int x, y, width, height;  // dialog units
};

// The template's controls with an ID, as the window must place them.
const TemplatePlace kPlaces[] = {
    {IDC_STATUS, 24, 7, 165, 16},         {IDC_DESTINATION, 50, 28, 158, 14},
    {IDC_OUTPUT_COUNT, 7, 44, 38, 13},    {IDC_ITEM_PROGRESS, 50, 47, 158, 8},
    {IDC_SOURCE, 50, 62, 158, 14},        {IDC_FILE_COUNT, 7, 78, 38, 13},
    {IDC_FILE_PROGRESS, 50, 81, 158, 8},  {IDC_CONVERT, 25, 95, 39, 19},
    {IDC_STOP, 87, 95, 39, 19},           {IDC_PAUSE, 149, 95, 39, 19},
    {IDC_FORMAT_BMP, 13, 134, 181, 14},   {IDC_FORMAT_PNG, 13, 151, 180, 16},
    {IDC_FORMAT_PNG_IF_ALPHA, 13, 168, 180, 16},
    {IDC_OUTPUT_FOLDER, 50, 226, 120, 14}, {IDC_BROWSE_OUTPUT, 172, 224, 36, 16},
    {IDC_LOG, 7, 244, 201, 52},           {IDC_SAVE_LOG, 25, 300, 39, 19},
    {IDC_CLEAR_LOG, 87, 300, 39, 19},     {IDC_OPEN_OUTPUT, 149, 300, 52, 19},
};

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
    qInfo("device pixel ratio %.2f, window %dx%d", dialog_->devicePixelRatioF(), dialog_->width(),
          dialog_->height());
  }

  void cleanup() {
    dialog_->close();
    dialog_.reset();
    settings_.reset();
    temp_.reset();
  }

  void windowIsTheTemplatesSize() {
    const DialogUnits du(dialog_->font());
    QCOMPARE(dialog_->size(), QSize(du.x(215), du.y(327)));
    const double expected = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
    QCOMPARE(dialog_->devicePixelRatioF(), expected);
  }

  void controlsAtTheirTemplatePlaces() {
    const DialogUnits du(dialog_->font());
    for (const TemplatePlace& place : kPlaces) {
      QWidget* control = dialog_->control(place.id);
      QVERIFY2(control, qPrintable(QString::number(place.id)));
      const QRect expected = du.rect(place.x, place.y, place.width, place.height);
      const QRect actual = control->geometry();
      // The log list may move by up to 3 pixels to meet the device pixels.
      const int slack = place.id == IDC_LOG ? 3 : 0;
      const bool near = std::abs(actual.left() - expected.left()) <= slack &&
                        std::abs(actual.top() - expected.top()) <= slack &&
                        std::abs(actual.right() - expected.right()) <= slack &&
                        std::abs(actual.bottom() - expected.bottom()) <= slack;
      QVERIFY2(near, qPrintable(QStringLiteral("control %1 at %2,%3 %4x%5, template %6,%7 %8x%9")
                                    .arg(place.id)
                                    .arg(actual.x()).arg(actual.y()).arg(actual.width()).arg(actual.height())
                                    .arg(expected.x()).arg(expected.y()).arg(expected.width())
                                    .arg(expected.height())));
    }
  }

  void everyControlInsideNoneOverlapping() {
    const QRect window = dialog_->rect();
    const QList<QWidget*> widgets = controls();
    QVERIFY(widgets.size() >= 25);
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

  void everyTextFits() {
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
