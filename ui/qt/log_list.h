// The log list: one line per report, newest first. A line often starts with
// a long path, so each shows its whole text as a tooltip, and its context
// menu copies it. With the focus on it, the current line (or the empty
// list) shows a focus mark.
#pragma once

#include <QListWidget>
#include <QString>

class QMenu;

namespace tova {

class LogList : public QListWidget {
  Q_OBJECT
 public:
  explicit LogList(QWidget* parent = nullptr);

  // Puts a line at the top, its tooltip the whole line.
  void insertLine(const QString& line);
  // Puts the line's text on the clipboard; nothing for a row that is not there.
  void copyLine(int row) const;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tova
