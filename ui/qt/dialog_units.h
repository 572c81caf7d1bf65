// The dialog template's measures: its font, and dialog units (positions
// and sizes in the template are in units of the font, so the window grows
// with it).
#pragma once

#include <QFont>
#include <QRect>

namespace tova {

// The template's font where it is installed, else a Japanese Gothic chosen
// explicitly: a missing family would fall back silently to a font without
// Japanese glyphs.
QFont DialogFont();

// Dialog units of a font: a quarter of the average letter width across,
// an eighth of the font height down.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  int x(int units) const;
  int y(int units) const;
  QRect rect(int left, int top, int width, int height) const {
    return QRect(x(left), y(top), x(width), y(height));
  }

 private:
  int baseX_ = 1;
  int baseY_ = 1;
};

}  // namespace tova
