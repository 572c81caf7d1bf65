/*
 * Keeps the full text apart from the shortened one on display and shortens it afresh whenever the
 * text, the size or the font changes.
 */
#include "ui/qt/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace tova {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  // Plain text keeps a name containing markup characters from being read as rich text.
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setWordWrap(false);
  // The shown text must never widen the label beyond its place.
  setMinimumWidth(0);
  // With the width's size hint ignored, a new text doesn't ask the layout for another width, so
  // refresh() can run inside resizeEvent().
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
  fullText_ = text;
  setToolTip(text);
  refresh();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refresh();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) refresh();
}

// Works from fullText_ and not from the shown text, so a label that grows again gets its lost
// characters back. Margins wider than the label would make the room negative, hence the floor of
// zero.
void ElidedLabel::refresh() {
  const int room = contentsRect().width();
  setText(fontMetrics().elidedText(fullText_, Qt::ElideMiddle, room > 0 ? room : 0));
}

}  // namespace tova
