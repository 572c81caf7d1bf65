// The browser: a second, non-modal window that shows what a game file holds
// before anything is converted. A tree of its entries by folder (the
// listing mode's outputs, filled in batches from a worker), a filter field
// with the command line's pattern rules, the entry count and total size,
// check boxes, and a button that converts only the checked entries through
// the main window's job.
#pragma once

#include <QAbstractItemModel>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ui/common/entry_model.h"
#include "ui/common/entry_preview.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

namespace tova {

class MainDialog;

// The entry model as Qt's tree model: rows are a node's shown children.
class EntryTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum Column { NAME, KIND, SIZE, OUTPUT, COLUMN_COUNT };
  explicit EntryTreeModel(QObject* parent = nullptr);

  EntryModel& entries() { return model_; }
  // Appends a batch, inserting the rows it shows.
  void append(std::vector<ListedOutput>&& batch);
  void clear();
  // False when a pattern is not valid UTF-8 (nothing changes).
  bool setFilterText(const QString& text);
  // Checks every shown entry, or none.
  void checkAllShown(bool checked);
  uint32_t nodeOf(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  void rebuildRows();
  QModelIndex indexOfNode(uint32_t node, int column) const;
  void emitSubtreeChanged(uint32_t node);

  EntryModel model_;
  std::vector<std::vector<uint32_t>> rows_;  // per node: its shown children
  std::vector<int> rowOf_;                   // per node: its row, -1 when not shown
};

class EntryBrowser : public QWidget {
  Q_OBJECT
 public:
  // A window for `path`, listed with the dialog's format into its output
  // folder's names; it converts through the dialog's job.
  EntryBrowser(MainDialog* dialog, const QString& path);
  ~EntryBrowser() override;

  EntryTreeModel* model() { return model_; }
  QTreeView* tree() { return tree_; }
  QLineEdit* filterField() { return filter_; }
  QPushButton* convertButton() { return convert_; }
  QLabel* countsLabel() { return counts_; }
  // The preview pane: the picture, its caption, the text.
  QLabel* previewPicture() { return picture_; }
  QLabel* previewCaption() { return caption_; }
  QPlainTextEdit* previewText() { return text_; }
  const EntryPreview& preview() const { return preview_; }
  // Where a CHR frame's outline is drawn on the shown picture, in the
  // pixmap's device pixels; empty when no frame is outlined.
  QRect previewOutline() const { return outline_; }
  // True once the listing has ended.
  bool listed() const { return listed_; }
  // Starts the listing afresh (the format changed).
  void relist();
  // Converts the checked entries through the dialog's job.
  void convertChecked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void stopListing();
  void showCounts();
  void updateConvertButton();
  void showPreview(const QModelIndex& current);
  void showPicture();
  void drawFrameOutline(QPixmap* pixmap);

  MainDialog* dialog_;
  QString path_;
  EntryTreeModel* model_;
  QTreeView* tree_;
  QLineEdit* filter_;
  QLabel* counts_;
  QPushButton* convert_;
  QLabel* picture_;
  QLabel* caption_;
  QPlainTextEdit* text_;
  EntryPreview preview_;  // the one preview held
  QImage shown_;          // its pixels as Qt shows them
  QRect outline_;         // the frame's outline on the scaled picture
  std::thread worker_;
  std::shared_ptr<std::atomic<bool>> stop_;
  uint64_t generation_ = 0;  // batches of an older listing are dropped
  bool listed_ = false;
  bool dialogBusy_ = false;
  // A folder is listed but not converted from here: entries are chosen by
  // their index in an archive, which would take the same index in each of
  // its archives, and files of their own are never left out.
  bool pathIsFolder_ = false;
};

}  // namespace tova
