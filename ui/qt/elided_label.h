// A one-line static text that shows a long path shortened in the middle
// (its end, the useful part, stays visible), with the whole text as its
// tooltip.
#pragma once

#include <QLabel>
#include <QString>

namespace tova {

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // The whole text; the label shows as much of it as fits.
  void setFullText(const QString& text);
  const QString& fullText() const { return fullText_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  QString fullText_;
};

}  // namespace tova
