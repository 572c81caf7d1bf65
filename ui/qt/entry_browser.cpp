/*
 * Shows the entries of one input in a window with a checkable, filtered tree, a preview pane and a
 * button that converts what is checked. The tree model lays its own row tables over an EntryModel,
 * so that views see just the shown nodes. relist() starts a worker thread that lists the entries
 * and posts them in batches to the window's thread, where the model and the widgets are changed. A
 * generation number tells current batches from those of an earlier listing. Moving the current row
 * loads a preview, and resizing the window rescales its picture.
 */
#include "ui/qt/entry_browser.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>
#include <QHBoxLayout>

#include "runtime/sjis_text.h"
#include "ui/qt/main_dialog.h"

namespace tova {
namespace {

const SjisText kNameColumn{u8"名前"};
const SjisText kKindColumn{u8"種類"};
const SjisText kSizeColumn{u8"サイズ"};
// The names a run into an empty folder would give; a real run into a folder
// that already holds files may give other names.
const SjisText kOutputColumn{u8"出力名(空のフォルダの場合)"};
const SjisText kFilterPlaceholder{u8"絞り込み(例: *.wav bg/)"};
const SjisText kConvertChecked{u8"選択した項目を変換"};
const SjisText kListing{u8"読み込み中..."};
const SjisText kCounts{u8"%1 項目, %2 バイト"};
const SjisText kShownCounts{u8"%1 / %2 項目, %3 バイト"};
const SjisText kBadPattern{u8"パターンが正しくありません"};
const SjisText kTooLarge{u8"大きすぎるためプレビューできません"};
const SjisText kNoPreview{u8"プレビューできません"};

// The batch size given to ListEntries. Each delivered batch costs the window one queued call, one
// append and one recount, so a smaller value means more of these.
constexpr uint32_t kBatchSize = 512;

QString Text(const char* systemText) { return DisplayText(systemText); }

}  // namespace

// ------------------------------------------------------------ the tree model

EntryTreeModel::EntryTreeModel(QObject* parent) : QAbstractItemModel(parent) { rebuildRows(); }

// Every index carries its node number as internal id. The invalid index, Qt's name for the
// invisible top, stands for the root node.
uint32_t EntryTreeModel::nodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<uint32_t>(index.internalId()) : EntryModel::kRoot;
}

// Rebuilds both tables: rows_ lists each node's shown children in order, and rowOf_ is its
// inverse, with -1 for a node without a row. Children 4, 7 and 9 with 7 hidden give rows {4, 9},
// so rowOf_ is 0 for node 4, 1 for node 9 and -1 for node 7. It announces nothing, so once a view
// is attached it must run between beginResetModel and endResetModel.
void EntryTreeModel::rebuildRows() {
  rows_.assign(model_.NodeCount(), {});
  rowOf_.assign(model_.NodeCount(), -1);
  for (uint32_t node = 0; node < model_.NodeCount(); ++node) {
    for (uint32_t child : model_.Node(node).children) {
      if (!model_.Node(child).shown) continue;
      rowOf_[child] = static_cast<int>(rows_[node].size());
      rows_[node].push_back(child);
    }
  }
}

// Adds a batch while keeping the view's place. The entry model grows first, then the new shown
// nodes are grouped by parent, and last each group under an old parent is announced as a row
// insertion.
void EntryTreeModel::append(std::vector<ListedOutput>&& batch) {
  const uint32_t first = model_.NodeCount();
  model_.Append(std::move(batch));
  const uint32_t end = model_.NodeCount();
  // The tables must cover the new nodes before the loop indexes them; each starts with no children
  // and no row.
  rows_.resize(end);
  rowOf_.resize(end, -1);
  // New nodes come after their parents, so a shown parent is listed before
  // its children are. An old folder that the batch made shown again has no
  // row to insert under: then the rows are built afresh.
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> added;  // per parent, in order
  for (uint32_t node = first; node < end; ++node) {
    const EntryNode& entry = model_.Node(node);
    if (!entry.shown) continue;
    const uint32_t parent = entry.parent;
    // A reset makes the view forget its expanded folders and current row, while the insertions
    // below keep them. It covers the whole batch, so nothing is left to insert afterwards.
    if (parent != EntryModel::kRoot && rowOf_[parent] < 0 && parent < first) {
      beginResetModel();
      rebuildRows();
      endResetModel();
      return;
    }
    // Only neighbouring nodes share a group. Parents in the order 2, 2, 5, 2 make three groups,
    // and the last is inserted behind the rows the first one added.
    if (added.empty() || added.back().first != parent) {
      added.push_back({parent, {}});
    }
    added.back().second.push_back(node);
    if (parent >= first) {
      // A parent new in this batch is inserted with its children.
      rowOf_[node] = static_cast<int>(rows_[parent].size());
      rows_[parent].push_back(node);
    }
  }
  for (auto& [parent, children] : added) {
    // These rows were entered in the loop above. The view finds them through rowCount once the row
    // of their old ancestor is announced.
    if (parent >= first) continue;
    // Rows are added at the end: with 3 rows present and 2 new ones, rows 3 to 4 are announced.
    // The old parent's table may change only between the begin and end calls, or the view's row
    // count would disagree with the signal.
    const int at = static_cast<int>(rows_[parent].size());
    beginInsertRows(indexOfNode(parent, 0), at, at + static_cast<int>(children.size()) - 1);
    for (uint32_t child : children) {
      rowOf_[child] = static_cast<int>(rows_[parent].size());
      rows_[parent].push_back(child);
    }
    endInsertRows();
  }
}

void EntryTreeModel::clear() {
  beginResetModel();
  model_.Clear();
  rebuildRows();
  endResetModel();
}

// Blanks around the text are dropped. When the entry model returns false, the rows stay as they
// are and the caller gets false to report.
bool EntryTreeModel::setFilterText(const QString& text) {
  if (!model_.SetFilterText(text.trimmed().toStdString())) return false;
  beginResetModel();
  rebuildRows();
  endResetModel();
  return true;
}

void EntryTreeModel::checkAllShown(bool checked) {
  model_.CheckAllShown(checked);
  emitSubtreeChanged(EntryModel::kRoot);
}

// The root, an unknown node and a node without a row give the invalid index. As a parent, that
// index means the top level, which is right for the root's children.
QModelIndex EntryTreeModel::indexOfNode(uint32_t node, int column) const {
  if (node == EntryModel::kRoot || node >= rowOf_.size() || rowOf_[node] < 0) return {};
  return createIndex(rowOf_[node], column, static_cast<quintptr>(node));
}

// Sends signals only, so the check states must be changed in the entry model beforehand. Each
// folder's shown children are covered by one range, and a list of pending folders takes the place
// of recursion.
void EntryTreeModel::emitSubtreeChanged(uint32_t node) {
  // The node, what is below it, and the folders above it, whose states
  // follow.
  std::vector<uint32_t> pending{node};
  while (!pending.empty()) {
    const uint32_t next = pending.back();
    pending.pop_back();
    const std::vector<uint32_t>& children = rows_[next];
    if (!children.empty()) {
      const QModelIndex parent = indexOfNode(next, 0);
      emit dataChanged(index(0, NAME, parent), index(static_cast<int>(children.size()) - 1, NAME, parent),
                       {Qt::CheckStateRole});
      for (uint32_t child : children) {
        if (model_.Node(child).folder) pending.push_back(child);
      }
    }
  }
  // Starts at the node itself, since the loop above reported its children but not its own row. For
  // the root it does nothing, as the root has no row.
  for (uint32_t up = node; up != EntryModel::kRoot && up != kNoNode; up = model_.Node(up).parent) {
    const QModelIndex at = indexOfNode(up, NAME);
    if (at.isValid()) emit dataChanged(at, at, {Qt::CheckStateRole});
  }
}

QModelIndex EntryTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const uint32_t node = nodeOf(parent);
  if (node >= rows_.size() || row < 0 || column < 0 || column >= COLUMN_COUNT ||
      row >= static_cast<int>(rows_[node].size()))
    return {};
  return createIndex(row, column, static_cast<quintptr>(rows_[node][row]));
}

// The parent index is in column 0 because children hang on the first column alone, which rowCount
// also enforces.
QModelIndex EntryTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return indexOfNode(model_.Node(nodeOf(child)).parent, 0);
}

int EntryTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  const uint32_t node = nodeOf(parent);
  return node < rows_.size() ? static_cast<int>(rows_[node].size()) : 0;
}

int EntryTreeModel::columnCount(const QModelIndex&) const { return COLUMN_COUNT; }

QVariant EntryTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const uint32_t node = nodeOf(index);
  const EntryNode& entry = model_.Node(node);
  // Entries that can't be checked return no state at all, so the view draws no box for them.
  if (role == Qt::CheckStateRole && index.column() == NAME && entry.checkable) {
    switch (model_.StateOf(node)) {
      case CheckState::Checked: return Qt::Checked;
      case CheckState::Partial: return Qt::PartiallyChecked;
      case CheckState::Unchecked: return Qt::Unchecked;
    }
  }
  if (role == Qt::TextAlignmentRole && index.column() == SIZE)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  // A node without an output leaves its kind, size and output name blank; only its own name is
  // shown.
  const ListedOutput* output = entry.output == kNoNode ? nullptr : &model_.Output(entry.output);
  switch (index.column()) {
    case NAME: return QString::fromUtf8(entry.name);
    case KIND: return output ? QString::fromStdString(output->kind) : QString();
    case SIZE:
      // An unknown size is left blank, so it can't be mistaken for an empty entry.
      return output && output->sizeKnown ? QLocale().toString(qulonglong(output->size)) : QString();
    case OUTPUT: return output ? FromJobPath(output->output) : QString();
  }
  return {};
}

// The view calls this when a box is clicked. The signals that follow also reach the window, which
// updates its convert button from them.
bool EntryTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != NAME) return false;
  const uint32_t node = nodeOf(index);
  if (!model_.Node(node).checkable) return false;
  // A partial folder becomes checked, as in file managers.
  const bool checked = value.toInt() != Qt::Unchecked;
  model_.SetChecked(node, checked);
  emitSubtreeChanged(node);
  return true;
}

// The checkable test here must agree with those in data() and setData(), or a box would be drawn
// that can't be clicked, or the reverse.
Qt::ItemFlags EntryTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == NAME && model_.Node(nodeOf(index)).checkable) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant EntryTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case NAME: return Text(kNameColumn);
    case KIND: return Text(kKindColumn);
    case SIZE: return Text(kSizeColumn);
    case OUTPUT: return Text(kOutputColumn);
  }
  return {};
}

// ------------------------------------------------------------ the window

EntryBrowser::EntryBrowser(MainDialog* dialog, const QString& path)
    : QWidget(dialog, Qt::Window),
      dialog_(dialog),
      path_(QFileInfo(path).absoluteFilePath()),
      pathIsFolder_(QFileInfo(path).isDir()) {
  // Closing the window deletes it, and the destructor then ends a listing that is still running.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QFileInfo(path).fileName());
  model_ = new EntryTreeModel(this);
  filter_ = new QLineEdit(this);
  filter_->setPlaceholderText(Text(kFilterPlaceholder));
  filter_->setClearButtonEnabled(true);
  tree_ = new QTreeView(this);
  // Setting a model gives the tree a new selection model, so the currentChanged connection further
  // down has to come after this.
  tree_->setModel(model_);
  tree_->setUniformRowHeights(true);  // keeps scrolling through 100,000 rows fast
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->header()->setStretchLastSection(true);
  tree_->setColumnWidth(EntryTreeModel::NAME, 220);
  tree_->setColumnWidth(EntryTreeModel::KIND, 120);
  tree_->setColumnWidth(EntryTreeModel::SIZE, 90);
  // The filter sees the tree's keys before the tree does, which lets Ctrl+A be taken over.
  tree_->installEventFilter(this);
  counts_ = new QLabel(this);
  convert_ = new QPushButton(Text(kConvertChecked), this);

  // The preview pane beside the tree.
  auto* pane = new QWidget(this);
  picture_ = new QLabel(pane);
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setMinimumSize(64, 64);
  // Without this the pixmap's size would push on the layout, and the label's size, from which
  // showPicture() computes the pixmap, would depend on the pixmap itself.
  picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  caption_ = new QLabel(pane);
  caption_->setTextFormat(Qt::PlainText);
  caption_->setWordWrap(true);
  text_ = new QPlainTextEdit(pane);
  text_->setReadOnly(true);
  text_->hide();
  auto* paneLayout = new QVBoxLayout(pane);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  paneLayout->addWidget(picture_, 1);
  paneLayout->addWidget(text_, 1);
  paneLayout->addWidget(caption_);
  auto* splitter = new QSplitter(this);
  splitter->addWidget(tree_);
  splitter->addWidget(pane);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(counts_, 1);
  bottom->addWidget(convert_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(filter_);
  layout->addWidget(splitter, 1);
  layout->addLayout(bottom);
  setTabOrder(filter_, tree_);
  setTabOrder(tree_, convert_);
  resize(900, 520);
  // Arrows move the current entry, and the preview follows it.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { showPreview(current); });

  // Runs at every keystroke, so a half-typed pattern may be refused for a moment. The reason is
  // then shown as the field's tooltip, and the next accepted text removes it.
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    filter_->setToolTip(model_->setFilterText(text) ? QString() : Text(kBadPattern));
    showCounts();
  });
  connect(model_, &QAbstractItemModel::dataChanged, this, [this] { updateConvertButton(); });
  connect(convert_, &QPushButton::clicked, this, &EntryBrowser::convertChecked);
  // The dialog says when its job ends before its busy event is cleared.
  dialogBusy_ = dialog_->isBusy();
  connect(dialog_, &MainDialog::busyChanged, this, [this](bool busy) {
    dialogBusy_ = busy;
    updateConvertButton();
  });
  // The image format is an argument of the listing, so a new format calls for a new list.
  connect(dialog_, &MainDialog::imageFormatChanged, this, [this] { relist(); });
  relist();
}

// The worker uses this object, so it must have ended before the members go. Destroying a thread
// that is still joinable would also terminate the program.
EntryBrowser::~EntryBrowser() { stopListing(); }

// Raises the flag, then waits for the worker, so the window's thread is blocked until ListEntries
// returns. The worker only posts queued calls and never waits for the window, so the join can't
// deadlock. Before the first listing there is no flag and no thread, and nothing happens.
void EntryBrowser::stopListing() {
  if (stop_) stop_->store(true);
  if (worker_.joinable()) worker_.join();
  stop_.reset();
}

// Starts the listing over. The old worker has to be finished first, because assigning to a
// joinable std::thread terminates the program.
void EntryBrowser::relist() {
  stopListing();
  // Checks do not survive a new listing: it may name other entries.
  model_->clear();
  model_->setFilterText(filter_->text());
  listed_ = false;
  // Joining the worker doesn't remove the calls it has already queued. Those still carry the old
  // number, say 4 when this makes it 5, and are dropped on arrival.
  const uint64_t generation = ++generation_;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  showCounts();
  updateConvertButton();

  struct Delivery {
    EntryBrowser* browser;
    uint64_t generation;
  };
  // The paths and the format are read here on the window's thread and copied into the worker,
  // which must not ask widgets for them.
  const std::string path = ToJobPath(path_);
  const std::string base = ToJobPath(dialog_->outputFolder());
  const int format = dialog_->imageFormat();
  std::shared_ptr<std::atomic<bool>> stop = stop_;
  worker_ = std::thread([this, path, base, format, stop, generation] {
    // Lives on the worker's stack, so the callback copies both fields out before it queues a call
    // that may run after the worker has ended.
    Delivery delivery{this, generation};
    auto deliver = [](void* user, std::vector<ListedOutput>* batch) {
      const Delivery* to = static_cast<const Delivery*>(user);
      EntryBrowser* browser = to->browser;
      const uint64_t generation = to->generation;
      // The window's thread takes the batch; a window gone or listing anew
      // drops it.
      QMetaObject::invokeMethod(
          browser,
          [browser, generation, outputs = std::move(*batch)]() mutable {
            // Runs on the window's thread, as does every change of generation_, so the comparison
            // needs no lock.
            if (generation != browser->generation_) return;
            browser->model_->append(std::move(outputs));
            browser->showCounts();
          },
          Qt::QueuedConnection);
    };
    std::string failure;
    ListEntries(path, base.c_str(), format, kBatchSize, deliver, &delivery, stop.get(), nullptr,
                &failure);
    // Posted from the same thread to the same object as the batches, so it arrives after them, and
    // listed_ turns true once all of them are in the tree.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (generation != generation_) return;
          listed_ = true;
          showCounts();
        },
        Qt::QueuedConnection);
  });
}

// With nothing hidden the short form gives the total count and size. With 3 of 10 entries shown,
// the long form gives 3, 10 and the size of those 3.
void EntryBrowser::showCounts() {
  const EntryModel& entries = model_->entries();
  const uint32_t all = entries.EntryCount(false);
  const uint32_t shown = entries.EntryCount(true);
  QString text = shown == all ? Text(kCounts).arg(QLocale().toString(all))
                                    .arg(QLocale().toString(qulonglong(entries.TotalSize(false))))
                              : Text(kShownCounts).arg(QLocale().toString(shown))
                                    .arg(QLocale().toString(all))
                                    .arg(QLocale().toString(qulonglong(entries.TotalSize(true))));
  if (!listed_) text += QStringLiteral("  ") + Text(kListing);
  counts_->setText(text);
}

// Converting needs an idle dialog, an input that is a file and at least one checked entry. Each
// change to one of these has to be followed by a call here.
void EntryBrowser::updateConvertButton() {
  convert_->setEnabled(!dialogBusy_ && !pathIsFolder_ && model_->entries().CheckedCount() > 0);
}

void EntryBrowser::convertChecked() {
  if (dialogBusy_ || pathIsFolder_) return;
  auto filter = std::make_unique<EntryFilter>();
  // False means there is no filter to pass on, so no job is started.
  if (!model_->entries().FillEntryFilter(filter.get())) return;
  // The dialog takes over the filter, which is empty here afterwards.
  dialog_->startConversion({path_}, std::move(filter));
  updateConvertButton();
}

// Clears the pane first, so that each early return below leaves it blank instead of showing the
// previous entry.
void EntryBrowser::showPreview(const QModelIndex& current) {
  preview_ = EntryPreview{};
  shown_ = QImage();
  outline_ = QRect();
  picture_->clear();
  text_->clear();
  text_->hide();
  picture_->show();
  caption_->clear();
  // An invalid index would map to the root node, so the next line tests the index as well as the
  // node number.
  const uint32_t node = model_->nodeOf(current);
  if (!current.isValid() || node >= model_->entries().NodeCount()) return;
  const EntryNode& entry = model_->entries().Node(node);
  if (entry.output == kNoNode) return;
  // Runs on the window's thread, so the window waits until the preview is ready.
  PreviewOutput(ToJobPath(path_), model_->entries().Output(entry.output), dialog_->imageFormat(),
                &preview_);
  QString caption = QString::fromUtf8(preview_.caption);
  switch (preview_.kind) {
    case PreviewKind::Image: {
      const BgraImage& image = preview_.image;
      // Format_ARGB32 is B, G, R, A in memory on little-endian machines.
      shown_ = QImage(image.pixels.data(), int(image.width), int(image.height), int(image.width) * 4,
                      QImage::Format_ARGB32);
      showPicture();
      break;
    }
    case PreviewKind::Text:
      picture_->hide();
      text_->show();
      text_->setPlainText(QString::fromUtf8(preview_.text));
      break;
    // A sound's description comes in the text field and replaces the caption.
    case PreviewKind::Sound: caption = QString::fromUtf8(preview_.text); break;
    case PreviewKind::TooLarge: caption += QStringLiteral("\n") + Text(kTooLarge); break;
    case PreviewKind::Failed: caption += QStringLiteral("\n") + Text(kNoPreview); break;
    case PreviewKind::None: break;
  }
  caption_->setText(caption);
}

// Called for a new preview and at each resize. It scales from shown_ and not from the last pixmap,
// so repeated resizing doesn't blur the picture.
void EntryBrowser::showPicture() {
  if (shown_.isNull()) return;
  // Scaled to fit, in device pixels for a sharp picture at 2x; a small
  // picture is enlarged by whole steps with its pixels kept square.
  const qreal ratio = devicePixelRatioF();
  // A label of 300 x 200 at ratio 2 gives a room of 600 x 400 device pixels.
  const QSize room = picture_->size() * ratio;
  QSize size = shown_.size();
  Qt::TransformationMode mode = Qt::SmoothTransformation;
  if (size.width() > room.width() || size.height() > room.height()) {
    // In that room a 1200 x 400 picture becomes 600 x 200.
    size.scale(room, Qt::KeepAspectRatio);
  } else {
    // A 32 x 32 picture there would fit 18 times across and 12 times down. The smaller number
    // counts, and the limit of 8 makes it 256 x 256.
    const int step = std::max(1, std::min(room.width() / size.width(), room.height() / size.height()));
    size *= std::min(step, 8);
    mode = Qt::FastTransformation;
  }
  QPixmap pixmap = QPixmap::fromImage(shown_.scaled(size, Qt::KeepAspectRatio, mode));
  outline_ = QRect();
  if (preview_.hasFrame) drawFrameOutline(&pixmap);
  // Set after the outline is drawn, so that the painter still works in device pixels.
  pixmap.setDevicePixelRatio(ratio);
  picture_->setPixmap(pixmap);
}

void EntryBrowser::drawFrameOutline(QPixmap* pixmap) {
  // The frame's rectangle scaled with the picture; the line lies just inside
  // the frame, black under white dashes so it shows on any sheet.
  const FrameRectangle& frame = preview_.frame;
  // Taken from the finished pixmap, whose size may differ by a pixel from the size asked for.
  const double scaleX = double(pixmap->width()) / shown_.width();
  const double scaleY = double(pixmap->height()) / shown_.height();
  const int left = int(frame.x * scaleX);
  const int top = int(frame.y * scaleY);
  // The right edge is the last pixel inside the frame: x 10 and width 20 at scale 2 give pixels 20
  // to 59. The max keeps a frame that shrinks to nothing at least one pixel wide.
  const int right = std::max(left, int((double(frame.x) + frame.width) * scaleX + 0.5) - 1);
  const int bottom = std::max(top, int((double(frame.y) + frame.height) * scaleY + 0.5) - 1);
  const QRect outline(QPoint(left, top), QPoint(right, bottom));
  if (!outline.intersects(pixmap->rect())) return;  // placed beyond the sheet
  outline_ = outline;
  QPainter painter(pixmap);
  painter.setPen(QPen(Qt::black, 1));
  // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so it is reduced
  // by one to end on the frame's last pixels.
  painter.drawRect(outline.adjusted(0, 0, -1, -1));
  painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
  painter.drawRect(outline.adjusted(0, 0, -1, -1));
}

void EntryBrowser::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  showPicture();
}

bool EntryBrowser::eventFilter(QObject* watched, QEvent* event) {
  // Ctrl+A in the list checks every shown entry (in the filter field it
  // selects the text, as everywhere).
  if (watched == tree_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::SelectAll)) {
      model_->checkAllShown(true);
      updateConvertButton();
      // Returning true ends the event here, so the tree's own select-all doesn't run as well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tova
