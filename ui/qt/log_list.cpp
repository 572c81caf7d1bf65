#include "ui/qt/log_list.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include "runtime/sjis_text.h"
#include "ui/qt/main_dialog.h"

namespace tova {
namespace {

const SjisText kCopy{u8"コピー"};

}  // namespace

LogList::LogList(QWidget* parent) : QListWidget(parent) {}

void LogList::insertLine(const QString& line) {
  auto* item = new QListWidgetItem(line);
  item->setToolTip(line);
  insertItem(0, item);
}

void LogList::copyLine(int row) const {
  const QListWidgetItem* line = item(row);
  if (line) QGuiApplication::clipboard()->setText(line->text());
}

void LogList::contextMenuEvent(QContextMenuEvent* event) {
  // The line under the pointer, or from the keyboard the current one.
  const QListWidgetItem* line =
      event->reason() == QContextMenuEvent::Mouse ? itemAt(event->pos()) : currentItem();
  if (!line) return;
  const int row = this->row(line);
  QMenu menu(this);
  QAction* copy = menu.addAction(DisplayText(kCopy));
  connect(copy, &QAction::triggered, this, [this, row] { copyLine(row); });
  menu.exec(event->globalPos());
}

void LogList::focusInEvent(QFocusEvent* event) {
  QListWidget::focusInEvent(event);
  // Without a current line the list would show no sign of its focus.
  if (!currentItem() && count() > 0) setCurrentRow(0, QItemSelectionModel::NoUpdate);
}

void LogList::paintEvent(QPaintEvent* event) {
  QListWidget::paintEvent(event);
  if (!hasFocus() || currentItem()) return;
  // An empty list: the mark goes round its inside.
  QStylePainter painter(viewport());
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.rect = viewport()->rect().adjusted(1, 1, -1, -1);
  painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

}  // namespace tova
