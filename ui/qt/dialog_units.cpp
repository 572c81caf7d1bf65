/*
 * Picks the dialog's font and turns dialog units into pixels for it. The constructor measures the
 * font once, and x() and y() scale by those two measures with rounding.
 */
#include "ui/qt/dialog_units.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

namespace tova {
namespace {

constexpr int kFontPoints = 9;

// Adding half the denominator rounds to nearest: 7 * 6 / 4 is 10.5, and (42 + 2) / 4 gives 11.
// This holds for values from zero up, and the product must fit an int.
int MulDiv(int value, int numerator, int denominator) {
  return (value * numerator + denominator / 2) / denominator;
}

}  // namespace

QFont DialogFont() {
  const QStringList families{QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                             QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")};
  // The order is the preference: the first installed family wins.
  for (const QString& family : families) {
    if (QFontDatabase::hasFamily(family)) return QFont(family, kFontPoints);
  }
  // With none of them installed, the application's font is used at the same point size.
  QFont font = QApplication::font();
  font.setPointSize(kFontPoints);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics metrics(font);
  const int letters =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // letters / 26 is the width of one capital and one small letter together, and the halving rounds
  // up: 338 pixels give 13, then (13 + 1) / 2 = 7.
  baseX_ = (letters / 26 + 1) / 2;
  baseY_ = metrics.height();
}

int DialogUnits::x(int units) const { return MulDiv(units, baseX_, 4); }

int DialogUnits::y(int units) const { return MulDiv(units, baseY_, 8); }

}  // namespace tova
