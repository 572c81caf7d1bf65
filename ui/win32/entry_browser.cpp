#include "ui/win32/entry_browser.h"

#include <commctrl.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cwchar>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "ui/common/entry_model.h"
#include "ui/common/entry_preview.h"
#include "ui/win32/controls.h"
#include "ui/win32/dialog_ids.h"
#include "ui/win32/preview_picture.h"
#include "ui/win32/test_driving.h"
#include "ui/win32/wide_text.h"

namespace tova::win32 {
namespace {

const wchar_t kWindowClass[] = L"TovaconvEntryBrowser";

const wchar_t kNameColumn[] = L"名前";
const wchar_t kKindColumn[] = L"種類";
const wchar_t kSizeColumn[] = L"サイズ";
// The names a run into an empty folder would give; a real run into a folder
// that already holds files may give other names.
const wchar_t kOutputColumn[] = L"出力名(空のフォルダの場合)";
const wchar_t kFilterCue[] = L"絞り込み(例: *.wav bg/)";
const wchar_t kConvertChecked[] = L"選択した項目を変換";
const wchar_t kPlay[] = L"再生";
const wchar_t kListing[] = L"読み込み中...";
const wchar_t kItems[] = L" 項目, ";
const wchar_t kBytes[] = L" バイト";
const wchar_t kBadPattern[] = L"パターンが正しくありません";
const wchar_t kTooLarge[] = L"大きすぎるためプレビューできません";
const wchar_t kNoPreview[] = L"プレビューできません";

// The worker has batches waiting (WM_APP + 1 to + 3 are the main window's).
constexpr UINT WM_BROWSER_BATCHES = WM_APP + 10;
// wParam: a BrowserNews.
constexpr UINT WM_BROWSER_NEWS = WM_APP + 11;

constexpr uint32_t kBatchSize = 512;
// The window takes at most this many batches at a time (a few tens of
// milliseconds of work), and the rest on a timer: a timer comes only when
// no input or painting waits, so the window stays responsive however fast
// the worker lists.
constexpr size_t kBatchesPerTake = 4;
constexpr UINT_PTR kTakeTimer = 1;
constexpr UINT kTakeDelay = 15;  // ms
enum ColumnIndex { NAME_COLUMN, KIND_COLUMN, SIZE_COLUMN, OUTPUT_COLUMN };
// State images: none, unchecked, checked, partly checked. A list view shows
// image n - 1 of its state images for index n, a tree view image n.
enum StateImage { NO_BOX, UNCHECKED_BOX, CHECKED_BOX, PARTIAL_BOX };

// What the worker hands to the window: the batches in order, and the end.
// Shared by both, so that the worker never touches the window's state. The
// worker posts one message when there is something to take and none is
// announced; the window takes it all, a part at a time, before it lets the
// worker announce again.
struct ListingMailbox {
  HWND window = nullptr;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::vector<ListedOutput>> batches;
  bool ended = false;
  bool announced = false;  // a WM_BROWSER_BATCHES is on its way
  std::string failure;     // code page 932: why no job could be made, or the
                           // listing's first log line (a file it cannot read)
};

struct Browser {
  HWND window = nullptr;
  HWND filter = nullptr, tree = nullptr, list = nullptr, picture = nullptr, text = nullptr;
  HWND caption = nullptr, play = nullptr, counts = nullptr, convert = nullptr;
  HWND focus = nullptr;  // the control that had the focus when the window was left
  BrowserHost host{};
  const TestOptions* test = nullptr;
  std::string path;  // exact
  // A folder is listed but not converted from here: entries are chosen by
  // their index in an archive, which would take the same index in each of
  // its archives, and files of their own are never left out.
  bool pathIsFolder = false;
  HIMAGELIST listBoxes = nullptr, treeBoxes = nullptr;
  int unitX = 6, unitY = 12;  // the font's average width and height

  EntryModel model;
  int listedFormat = 0;                // the image format the listing names outputs for
  uint32_t folder = EntryModel::kRoot;  // the folder chosen in the tree
  std::vector<uint32_t> rows;           // the nodes the list shows, in listing order
  std::vector<HTREEITEM> items;         // per node: its tree item, when it has one
  std::vector<uint8_t> filled;          // per folder: its subfolders are in the tree
  bool treeChecksShown = false;         // the tree's boxes may show checks
  bool rootOpened = false;              // the root was expanded once it had folders
  bool badPattern = false;
  bool listed = false;
  std::string listingFailure;  // code page 932; what kept entries from the listing
  std::shared_ptr<ListingMailbox> mailbox;
  std::thread worker;

  EntryPreview preview;  // the one preview held
  uint32_t previewNode = kNoNode;
  bool playing = false;
  bool testDone = false;
};

Browser* BrowserOf(HWND window) {
  return reinterpret_cast<Browser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

bool HasBrowserClass(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return std::wcscmp(name, kWindowClass) == 0;
}

std::wstring Wide(const std::string& utf8) {
  std::wstring wide;
  platform::win32::Wtf8ToWide(utf8, &wide);
  return wide;
}

// 1234567 as "1,234,567".
std::wstring GroupedNumber(uint64_t value) {
  std::wstring digits = std::to_wstring(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, L",");
  return digits;
}

int UnitsX(const Browser* browser, int units) { return MulDiv(units, browser->unitX, 4); }
int UnitsY(const Browser* browser, int units) { return MulDiv(units, browser->unitY, 8); }

// ------------------------------------------------------------ check boxes

// The state images, drawn as the system draws a check box, `size` pixels;
// for a tree view after an empty image.
HIMAGELIST MakeCheckBoxes(int size, bool forTree) {
  HIMAGELIST images = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 4, 0);
  if (!images) return nullptr;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  const COLORREF key = RGB(255, 0, 255);
  HBRUSH keyBrush = CreateSolidBrush(key);
  const UINT looks[] = {0, DFCS_BUTTONCHECK, DFCS_BUTTONCHECK | DFCS_CHECKED, DFCS_BUTTONCHECK};  // none, and three boxes
  for (int image = forTree ? 0 : 1; image < 4; ++image) {
    const UINT look = looks[image];
    const bool partial = image == PARTIAL_BOX;
    HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, size, size};
    FillRect(dc, &all, keyBrush);
    const int inset = std::max(1, size / 8);
    RECT box{inset, inset, size - inset, size - inset};
    if (image != NO_BOX) DrawFrameControl(dc, &box, DFC_BUTTON, look | DFCS_FLAT);
    if (partial) {
      // Partly checked: a filled square inside the empty box.
      const int inner = std::max<LONG>(2, (box.right - box.left) / 4);
      RECT mark{box.left + inner, box.top + inner, box.right - inner, box.bottom - inner};
      FillRect(dc, &mark, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
    SelectObject(dc, old);
    ImageList_AddMasked(images, bitmap, key);
    DeleteObject(bitmap);
  }
  DeleteObject(keyBrush);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return images;
}

int BoxOf(CheckState state) {
  switch (state) {
    case CheckState::Checked: return CHECKED_BOX;
    case CheckState::Partial: return PARTIAL_BOX;
    case CheckState::Unchecked: break;
  }
  return UNCHECKED_BOX;
}

// ------------------------------------------------------------ the tree

bool IsBelow(const EntryModel& model, uint32_t node, uint32_t folder) {
  for (uint32_t up = model.Node(node).parent; up != kNoNode; up = model.Node(up).parent) {
    if (up == folder) return true;
  }
  return false;
}

bool HasShownSubfolder(const EntryModel& model, uint32_t folder) {
  for (uint32_t child : model.Node(folder).children) {
    if (model.Node(child).folder && model.Node(child).shown) return true;
  }
  return false;
}

std::wstring FileNameOf(const std::string& path) {
  const size_t split = path.find_last_of("\\/");
  return WideFromNative(split == std::string::npos ? path : path.substr(split + 1));
}

HTREEITEM InsertFolderItem(Browser* browser, uint32_t node) {
  const EntryNode& folder = browser->model.Node(node);
  const std::wstring text = node == EntryModel::kRoot ? FileNameOf(browser->path) : Wide(folder.name);
  TVINSERTSTRUCTW insert{};
  insert.hParent = node == EntryModel::kRoot ? TVI_ROOT : browser->items[folder.parent];
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN | TVIF_STATE;
  insert.item.pszText = const_cast<wchar_t*>(text.c_str());
  insert.item.lParam = static_cast<LPARAM>(node);
  insert.item.cChildren = HasShownSubfolder(browser->model, node) ? 1 : 0;
  insert.item.stateMask = TVIS_STATEIMAGEMASK;
  insert.item.state = INDEXTOSTATEIMAGEMASK(BoxOf(browser->model.StateOf(node)));
  HTREEITEM item = reinterpret_cast<HTREEITEM>(
      SendMessageW(browser->tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  browser->items[node] = item;
  return item;
}

void SetHasChildren(Browser* browser, uint32_t node) {
  TVITEMW item{};
  item.mask = TVIF_CHILDREN | TVIF_HANDLE;
  item.hItem = browser->items[node];
  item.cChildren = HasShownSubfolder(browser->model, node) ? 1 : 0;
  SendMessageW(browser->tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// The shown subfolders of a folder that is being expanded go into the tree
// then, not before: an archive with thousands of folders opens at once.
void FillFolder(Browser* browser, uint32_t node) {
  if (browser->filled[node]) return;
  browser->filled[node] = 1;
  for (uint32_t child : browser->model.Node(node).children) {
    const EntryNode& next = browser->model.Node(child);
    if (next.folder && next.shown && !browser->items[child]) InsertFolderItem(browser, child);
  }
}

// A folder that is shown now gets its item where its parent is filled, or
// makes its parent expandable.
void ShowFolderInTree(Browser* browser, uint32_t node) {
  const EntryNode& folder = browser->model.Node(node);
  if (!folder.shown || browser->items[node] || folder.parent == kNoNode) return;
  const uint32_t parent = folder.parent;
  if (!browser->items[parent]) return;  // appears when its parent does
  if (browser->filled[parent]) {
    InsertFolderItem(browser, node);
  } else {
    SetHasChildren(browser, parent);
  }
}

// The boxes of the folders in the tree, which follow the entries below them.
void ShowTreeChecks(Browser* browser) {
  const bool any = browser->model.CheckedCount() > 0;
  if (!any && !browser->treeChecksShown) return;  // every box is empty already
  browser->treeChecksShown = any;
  for (uint32_t node = 0; node < browser->items.size(); ++node) {
    if (!browser->items[node]) continue;
    TVITEMW item{};
    item.mask = TVIF_STATE | TVIF_HANDLE;
    item.hItem = browser->items[node];
    item.stateMask = TVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(BoxOf(browser->model.StateOf(node)));
    SendMessageW(browser->tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
}

// The tree made afresh (a new listing or filter): the root expanded, the
// chosen folder kept when it is still shown.
void RebuildTree(Browser* browser) {
  const uint32_t chosen = browser->folder;
  SendMessageW(browser->tree, WM_SETREDRAW, FALSE, 0);
  browser->folder = kNoNode;  // the selection changes below are not the user's
  SendMessageW(browser->tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  browser->items.assign(browser->model.NodeCount(), nullptr);
  browser->filled.assign(browser->model.NodeCount(), 0);
  browser->treeChecksShown = true;
  HTREEITEM root = InsertFolderItem(browser, EntryModel::kRoot);
  FillFolder(browser, EntryModel::kRoot);
  browser->rootOpened = HasShownSubfolder(browser->model, EntryModel::kRoot);
  SendMessageW(browser->tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
  uint32_t keep = EntryModel::kRoot;
  if (chosen != kNoNode && chosen < browser->model.NodeCount() && browser->model.Node(chosen).shown) {
    // Its folders from the root down, each filled.
    std::vector<uint32_t> path;
    for (uint32_t up = chosen; up != EntryModel::kRoot && up != kNoNode; up = browser->model.Node(up).parent)
      path.push_back(up);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      FillFolder(browser, browser->model.Node(*it).parent);
      if (!browser->items[*it]) break;
    }
    if (browser->items[chosen]) keep = chosen;
  }
  browser->folder = keep;
  SendMessageW(browser->tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(browser->items[keep]));
  SendMessageW(browser->tree, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(browser->tree, nullptr, TRUE);
}

// ------------------------------------------------------------ the list

// The rows: every shown output below the chosen folder, in listing order
// (an entry's further outputs follow it).
void RebuildRows(Browser* browser) {
  browser->rows.clear();
  const EntryModel& model = browser->model;
  for (uint32_t node = 0; node < model.NodeCount(); ++node) {
    const EntryNode& next = model.Node(node);
    if (!next.folder && next.shown && IsBelow(model, node, browser->folder)) browser->rows.push_back(node);
  }
  // Other rows: nothing stays selected.
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(browser->list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  SendMessageW(browser->list, LVM_SETITEMCOUNT, browser->rows.size(), 0);
  InvalidateRect(browser->list, nullptr, TRUE);
}

// An entry's name as the list shows it: its path below the chosen folder.
std::wstring RowName(const Browser* browser, uint32_t node) {
  const EntryModel& model = browser->model;
  const EntryNode& entry = model.Node(node);
  if (!model.Node(entry.parent).folder) return Wide(entry.name);  // a further output, indented
  std::string name = entry.name;
  for (uint32_t up = entry.parent; up != browser->folder && up != EntryModel::kRoot && up != kNoNode;
       up = model.Node(up).parent)
    name = model.Node(up).name + "/" + name;
  return Wide(name);
}

void CopyText(const std::wstring& text, LVITEMW* item) {
  if (!item->pszText || item->cchTextMax <= 0) return;
  const size_t room = static_cast<size_t>(item->cchTextMax) - 1;
  const size_t length = std::min(room, text.size());
  std::wmemcpy(item->pszText, text.data(), length);
  item->pszText[length] = L'\0';
}

void OnGetDisplayInfo(Browser* browser, NMLVDISPINFOW* info) {
  LVITEMW& item = info->item;
  if (item.iItem < 0 || static_cast<size_t>(item.iItem) >= browser->rows.size()) return;
  const uint32_t node = browser->rows[static_cast<size_t>(item.iItem)];
  const EntryNode& entry = browser->model.Node(node);
  const ListedOutput& output = browser->model.Output(entry.output);
  if (item.mask & LVIF_TEXT) {
    switch (item.iSubItem) {
      case NAME_COLUMN: CopyText(RowName(browser, node), &item); break;
      case KIND_COLUMN: CopyText(Wide(output.kind), &item); break;
      case SIZE_COLUMN: CopyText(output.sizeKnown ? GroupedNumber(output.size) : std::wstring(), &item); break;
      case OUTPUT_COLUMN: CopyText(WideFromNative(output.output), &item); break;
      default: break;
    }
  }
  if (item.mask & LVIF_STATE) {
    item.stateMask |= LVIS_STATEIMAGEMASK;
    item.state = (item.state & ~LVIS_STATEIMAGEMASK) |
                 INDEXTOSTATEIMAGEMASK(entry.checkable ? BoxOf(browser->model.StateOf(node)) : NO_BOX);
  }
  if (item.mask & LVIF_INDENT) item.iIndent = browser->model.Node(entry.parent).folder ? 0 : 1;
}

// Type-ahead in the list: the next row whose name starts with the typed text.
LRESULT OnFindItem(Browser* browser, NMLVFINDITEMW* find) {
  if (!(find->lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) || !find->lvfi.psz) return -1;
  const size_t length = std::wcslen(find->lvfi.psz);
  const size_t count = browser->rows.size();
  if (!count || !length) return -1;
  const size_t start = find->iStart >= 0 ? static_cast<size_t>(find->iStart) % count : 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t row = (start + i) % count;
    if (_wcsnicmp(RowName(browser, browser->rows[row]).c_str(), find->lvfi.psz, length) == 0)
      return static_cast<LRESULT>(row);
  }
  return -1;
}

int SelectedRow(const Browser* browser) {
  return static_cast<int>(SendMessageW(browser->list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// ------------------------------------------------------------ counts, button

void ShowCounts(Browser* browser) {
  const EntryModel& model = browser->model;
  const uint32_t all = model.EntryCount(false);
  const uint32_t shown = model.EntryCount(true);
  std::wstring text = shown == all ? GroupedNumber(all) + kItems + GroupedNumber(model.TotalSize(false)) + kBytes
                                   : GroupedNumber(shown) + L" / " + GroupedNumber(all) + kItems +
                                         GroupedNumber(model.TotalSize(true)) + kBytes;
  if (!browser->listed) text += std::wstring(L"  ") + kListing;
  if (browser->badPattern) text += std::wstring(L"  ") + kBadPattern;
  if (!browser->listingFailure.empty()) text += L"  " + WideFromCp932(browser->listingFailure.c_str());
  SetWindowTextW(browser->counts, text.c_str());
}

void UpdateConvertButton(Browser* browser) {
  const bool running = browser->host.isJobRunning(browser->host.owner);
  EnableWindow(browser->convert, !running && !browser->pathIsFolder && browser->model.CheckedCount() > 0);
}

// After checks changed: the list's boxes, the tree's, the button.
void ChecksChanged(Browser* browser) {
  InvalidateRect(browser->list, nullptr, FALSE);
  ShowTreeChecks(browser);
  UpdateConvertButton(browser);
}

void ToggleRow(Browser* browser, int row) {
  if (row < 0 || static_cast<size_t>(row) >= browser->rows.size()) return;
  const uint32_t node = browser->rows[static_cast<size_t>(row)];
  // CHR frames and lists follow their sheet and have no box of their own.
  if (!browser->model.Node(node).checkable) return;
  browser->model.SetChecked(node, browser->model.StateOf(node) != CheckState::Checked);
  ChecksChanged(browser);
}

void ToggleFolder(Browser* browser, uint32_t node) {
  if (node >= browser->model.NodeCount()) return;
  // A partly checked folder becomes checked, as in file managers.
  browser->model.SetChecked(node, browser->model.StateOf(node) != CheckState::Checked);
  ChecksChanged(browser);
}

uint32_t NodeOfItem(const Browser* browser, HTREEITEM handle) {
  TVITEMW item{};
  item.mask = TVIF_PARAM | TVIF_HANDLE;
  item.hItem = handle;
  if (!handle || !SendMessageW(browser->tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return kNoNode;
  return static_cast<uint32_t>(item.lParam);
}

// ------------------------------------------------------------ the preview

void StopSound(Browser* browser) {
  if (!browser->playing) return;
  PlaySoundW(nullptr, nullptr, 0);
  browser->playing = false;
}

// Line ends as the edit control wants them.
std::wstring WithCrLf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out.push_back(L'\r');
    out.push_back(text[i]);
  }
  return out;
}

// Previews the output of `node` (none: the pane is emptied); a node that is
// shown already is left as it is unless `again`.
void ShowPreview(Browser* browser, uint32_t node, bool again = false) {
  if (node == browser->previewNode && !again) return;
  StopSound(browser);
  browser->previewNode = node;
  browser->preview = EntryPreview{};
  std::wstring caption;
  if (node != kNoNode && browser->model.Node(node).output != kNoNode) {
    EntryPreview& preview = browser->preview;
    PreviewOutput(browser->path, browser->model.Output(browser->model.Node(node).output), browser->listedFormat,
                  &preview);
    caption = Wide(preview.caption);
    switch (preview.kind) {
      case PreviewKind::Image: BlendOverCheckerboard(&preview.image); break;  // only ever shown
      case PreviewKind::Sound: caption = Wide(preview.text); break;
      case PreviewKind::TooLarge: caption += std::wstring(L"\r\n") + kTooLarge; break;
      case PreviewKind::Failed: caption += std::wstring(L"\r\n") + kNoPreview; break;
      case PreviewKind::Text:
      case PreviewKind::None: break;
    }
  }
  const bool text = browser->preview.kind == PreviewKind::Text;
  SetWindowTextW(browser->text, text ? WithCrLf(Wide(browser->preview.text)).c_str() : L"");
  ShowWindow(browser->text, text ? SW_SHOWNA : SW_HIDE);
  ShowWindow(browser->picture, text ? SW_HIDE : SW_SHOWNA);
  SetWindowTextW(browser->caption, caption.c_str());
  // Only a WAVE is played: PlaySound takes nothing else.
  const bool wave = browser->preview.kind == PreviewKind::Sound && !browser->preview.bytes.empty();
  ShowWindow(browser->play, wave ? SW_SHOWNA : SW_HIDE);
  ShowPreviewPicture(browser->picture, &browser->preview);
}

void PreviewSelected(Browser* browser) {
  const int row = SelectedRow(browser);
  ShowPreview(browser, row >= 0 && static_cast<size_t>(row) < browser->rows.size()
                           ? browser->rows[static_cast<size_t>(row)]
                           : kNoNode);
}

void OnPlay(Browser* browser) {
  const std::vector<uint8_t>& bytes = browser->preview.bytes;
  if (bytes.empty()) return;
  StopSound(browser);
  // The bytes stay in the preview while they play: a new preview or the
  // window's end stops the sound first.
  browser->playing = PlaySoundW(reinterpret_cast<LPCWSTR>(bytes.data()), nullptr,
                                SND_MEMORY | SND_ASYNC | SND_NODEFAULT) != FALSE;
}

// ------------------------------------------------------------ the listing

void StopListing(Browser* browser) {
  if (browser->mailbox) browser->mailbox->stop = true;
  if (browser->worker.joinable()) browser->worker.join();
}

void Announce(ListingMailbox* mailbox) {
  // One message for whatever waits; the window takes all of it at once.
  if (mailbox->announced) return;
  mailbox->announced = PostMessageW(mailbox->window, WM_BROWSER_BATCHES, 0, 0) != FALSE;
}

void DeliverBatch(void* user, std::vector<ListedOutput>* batch) {
  auto* mailbox = static_cast<ListingMailbox*>(user);
  if (batch->empty()) return;
  std::lock_guard<std::mutex> lock(mailbox->mutex);
  mailbox->batches.push_back(std::move(*batch));
  batch->clear();
  Announce(mailbox);
}

void RunTestSteps(Browser* browser);

// A new listing, with the main window's format and output folder as they
// are now; checks do not survive it (it may name other entries).
void Relist(Browser* browser) {
  StopListing(browser);
  KillTimer(browser->window, kTakeTimer);
  StopSound(browser);
  browser->model.Clear();
  browser->listed = false;
  browser->listingFailure.clear();
  browser->listedFormat = browser->host.imageFormat(browser->host.owner);
  ShowPreview(browser, kNoNode, true);
  auto mailbox = std::make_shared<ListingMailbox>();
  mailbox->window = browser->window;
  browser->mailbox = mailbox;
  browser->folder = EntryModel::kRoot;
  RebuildTree(browser);
  RebuildRows(browser);
  ShowCounts(browser);
  UpdateConvertButton(browser);
  const std::string path = browser->path;
  const std::string base = browser->host.outputFolder(browser->host.owner);
  const int format = browser->listedFormat;
  try {
    browser->worker = std::thread([mailbox, path, base, format] {
      std::string failure;
      std::vector<std::string> log;
      const bool made = ListEntries(path, base.c_str(), format, kBatchSize, DeliverBatch, mailbox.get(),
                                    &mailbox->stop, &log, &failure);
      std::lock_guard<std::mutex> lock(mailbox->mutex);
      mailbox->ended = true;
      if (!made) {
        mailbox->failure = std::move(failure);
      } else if (!log.empty()) {
        mailbox->failure = std::move(log.front());
      }
      Announce(mailbox.get());
    });
  } catch (const std::exception&) {
    mailbox->ended = true;
    Announce(mailbox.get());
  }
}

void OnBatches(Browser* browser) {
  std::vector<std::vector<ListedOutput>> batches;
  bool ended = false;
  {
    ListingMailbox& mailbox = *browser->mailbox;
    std::lock_guard<std::mutex> lock(mailbox.mutex);
    const size_t taken = std::min(kBatchesPerTake, mailbox.batches.size());
    batches.assign(std::make_move_iterator(mailbox.batches.begin()),
                   std::make_move_iterator(mailbox.batches.begin() + static_cast<ptrdiff_t>(taken)));
    mailbox.batches.erase(mailbox.batches.begin(), mailbox.batches.begin() + static_cast<ptrdiff_t>(taken));
    ended = mailbox.ended && mailbox.batches.empty();
    if (ended) browser->listingFailure = mailbox.failure;
  }
  // Whatever is left, or comes meanwhile, is taken on the timer.
  if (!ended) SetTimer(browser->window, kTakeTimer, kTakeDelay, nullptr);
  EntryModel& model = browser->model;
  const uint32_t first = model.NodeCount();
  for (std::vector<ListedOutput>& batch : batches) model.Append(std::move(batch));
  const uint32_t end = model.NodeCount();
  browser->items.resize(end, nullptr);
  browser->filled.resize(end, 0);
  const size_t rowsBefore = browser->rows.size();
  for (uint32_t node = first; node < end; ++node) {
    const EntryNode& next = model.Node(node);
    if (next.folder) {
      ShowFolderInTree(browser, node);
    } else if (next.shown) {
      // Older folders that this entry shows now.
      for (uint32_t up = next.parent; up != kNoNode && !browser->items[up]; up = model.Node(up).parent) {
        if (model.Node(up).folder) ShowFolderInTree(browser, up);
      }
      if (IsBelow(model, node, browser->folder)) browser->rows.push_back(node);
    }
  }
  if (browser->rows.size() != rowsBefore) {
    SendMessageW(browser->list, LVM_SETITEMCOUNT, browser->rows.size(), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  }
  if (end != first) ShowTreeChecks(browser);
  // The file's first level of folders is open from the start.
  if (!browser->rootOpened && browser->items[EntryModel::kRoot] && HasShownSubfolder(model, EntryModel::kRoot)) {
    browser->rootOpened = true;
    SendMessageW(browser->tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(browser->items[EntryModel::kRoot]));
  }
  if (ended && !browser->listed) {
    browser->listed = true;
    ShowCounts(browser);
    RunTestSteps(browser);
    return;
  }
  ShowCounts(browser);
}

void OnTakeTimer(Browser* browser) {
  KillTimer(browser->window, kTakeTimer);
  {
    std::lock_guard<std::mutex> lock(browser->mailbox->mutex);
    if (browser->mailbox->batches.empty() && !browser->mailbox->ended) {
      // All taken: the worker's next batch is announced anew.
      browser->mailbox->announced = false;
      return;
    }
  }
  OnBatches(browser);
}

void OnFilterChanged(Browser* browser) {
  const std::wstring text = WindowText(browser->filter);
  std::string pattern = platform::win32::WideToWtf8(text);
  const size_t start = pattern.find_first_not_of(' ');
  pattern = start == std::string::npos ? std::string() : pattern.substr(start, pattern.find_last_not_of(' ') - start + 1);
  browser->badPattern = !browser->model.SetFilterText(pattern);
  if (!browser->badPattern) {
    RebuildTree(browser);
    RebuildRows(browser);
    ShowTreeChecks(browser);
    PreviewSelected(browser);
  }
  ShowCounts(browser);
}

void OnConvert(Browser* browser) {
  if (browser->pathIsFolder || browser->host.isJobRunning(browser->host.owner)) return;
  std::unique_ptr<EntryFilter> filter(new (std::nothrow) EntryFilter);
  if (!filter || !browser->model.FillEntryFilter(filter.get())) return;
  browser->host.convertEntries(browser->host.owner, browser->path, std::move(filter));
  UpdateConvertButton(browser);
}

// ------------------------------------------------------------ the layout

void LayOut(Browser* browser, int width, int height) {
  const int margin = UnitsX(browser, 7);
  const int gap = UnitsX(browser, 4);
  const int editHeight = UnitsY(browser, 14);
  const int buttonHeight = UnitsY(browser, 16);
  const int innerWidth = std::max(0, width - 2 * margin);
  const int convertWidth = TextExtent(browser->convert, kConvertChecked).cx + UnitsX(browser, 16);
  const int bottomTop = height - margin - buttonHeight;
  const int middleTop = margin + editHeight + gap;
  const int middleHeight = std::max(0, bottomTop - gap - middleTop);
  const int treeWidth = std::max(UnitsX(browser, 50), innerWidth * 22 / 100);
  const int paneWidth = std::max(UnitsX(browser, 80), innerWidth * 30 / 100);
  const int paneLeft = width - margin - paneWidth;
  const int listLeft = margin + treeWidth + gap;
  const int listWidth = std::max(0, paneLeft - gap - listLeft);
  const int captionHeight = UnitsY(browser, 10) * 3;
  const int playHeight = UnitsY(browser, 14);
  const int pictureHeight = std::max(0, middleHeight - captionHeight - playHeight - 2 * gap);

  HDWP moves = BeginDeferWindowPos(9);
  auto place = [&moves](HWND control, int x, int y, int w, int h) {
    if (moves) moves = DeferWindowPos(moves, control, nullptr, x, y, std::max(0, w), std::max(0, h),
                                      SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(browser->filter, margin, margin, innerWidth, editHeight);
  place(browser->tree, margin, middleTop, treeWidth, middleHeight);
  place(browser->list, listLeft, middleTop, listWidth, middleHeight);
  place(browser->picture, paneLeft, middleTop, paneWidth, pictureHeight);
  place(browser->text, paneLeft, middleTop, paneWidth, pictureHeight);
  place(browser->caption, paneLeft, middleTop + pictureHeight + gap, paneWidth, captionHeight);
  place(browser->play, paneLeft, middleTop + pictureHeight + captionHeight + 2 * gap,
        TextExtent(browser->play, kPlay).cx + UnitsX(browser, 16), playHeight);
  place(browser->counts, margin, bottomTop, std::max(0, innerWidth - convertWidth - gap), buttonHeight);
  place(browser->convert, width - margin - convertWidth, bottomTop, convertWidth, buttonHeight);
  if (moves) EndDeferWindowPos(moves);
}

// ------------------------------------------------------------ tests

// What the preview pane shows, for a test: its kind and its caption.
std::string PreviewState(const Browser* browser) {
  const EntryPreview& preview = browser->preview;
  switch (preview.kind) {
    case PreviewKind::Image: return "image " + preview.caption;
    case PreviewKind::Sound: return "sound " + preview.text;
    case PreviewKind::Text: return "text " + preview.caption;
    case PreviewKind::TooLarge: return "too-large " + preview.caption;
    case PreviewKind::Failed: return "failed " + preview.caption;
    case PreviewKind::None: break;
  }
  return "none";
}

// The browser's state for a test: the list's rows as the command line's
// listing prints them, with their boxes, and what the window shows; before
// them what the preview showed after each of the test's keys.
void WriteBrowserState(Browser* browser, const std::string& file, const std::string& keyTrace) {
  const EntryModel& model = browser->model;
  std::string lines = "rows " + std::to_string(browser->rows.size()) + "\n";
  lines += "entries " + std::to_string(model.EntryCount(false)) + " " + std::to_string(model.EntryCount(true)) + "\n";
  lines += "checked " + std::to_string(model.CheckedCount()) + "\n";
  lines += "selected " + std::to_string(SelectedRow(browser)) + "\n";
  lines += "convert " + std::string(IsWindowEnabled(browser->convert) ? "1" : "0") + "\n";
  lines += "preview " + PreviewState(browser) + "\n";
  lines += "play " + std::string(IsWindowVisible(browser->play) ? "1" : "0") + "\n";
  lines += keyTrace;
  lines += "counts " + platform::win32::WideToWtf8(WindowText(browser->counts)) + "\n";
  for (uint32_t node : browser->rows) {
    const EntryNode& entry = model.Node(node);
    const char* box = !entry.checkable ? "-" : entry.checked ? "checked" : "unchecked";
    lines += std::string(box) + "\t" + ListedOutputRecord(model.Output(entry.output)) + "\n";
  }
  platform::FileHandle handle = platform::OpenFile(file.c_str(), false, true, platform::Disposition::CreateAlways);
  if (handle == platform::kInvalidFileHandle) return;
  platform::WriteFile(handle, lines.data(), static_cast<uint32_t>(lines.size()));
  platform::CloseFile(handle);
}

// A key pressed in the list (in the tree for "tree:KEY"), as the keyboard
// sends it.
void PressKey(Browser* browser, const std::string& name) {
  const bool inTree = name.compare(0, 5, "tree:") == 0;
  HWND target = inTree ? browser->tree : browser->list;
  std::string key = inTree ? name.substr(5) : name;
  const bool control = key.compare(0, 5, "ctrl+") == 0;
  if (control) key = key.substr(5);
  WPARAM code = 0;
  if (key == "down") code = VK_DOWN;
  else if (key == "up") code = VK_UP;
  else if (key == "home") code = VK_HOME;
  else if (key == "end") code = VK_END;
  else if (key == "space") code = VK_SPACE;
  else if (key.size() == 1) code = static_cast<WPARAM>(std::toupper(static_cast<unsigned char>(key[0])));
  if (!code) return;
  SetFocus(target);
  if (control) SetControlKeyHeld(true);
  SendMessageW(target, WM_KEYDOWN, code, 1);
  if (code == VK_SPACE) SendMessageW(target, WM_CHAR, L' ', 1);
  SendMessageW(target, WM_KEYUP, code, static_cast<LPARAM>(0xC0000001));
  if (control) SetControlKeyHeld(false);
}

// Once the listing has ended: the test's filter typed, its keys pressed in
// the list or the tree, the window's state written, the test's buttons
// clicked.
void RunTestSteps(Browser* browser) {
  if (!browser->test || browser->testDone) return;
  browser->testDone = true;
  if (!browser->test->browserFilter.empty()) {
    SetWindowTextW(browser->filter, WideFromNative(browser->test->browserFilter).c_str());
  }
  SetFocus(browser->list);
  std::string keyTrace;
  for (const std::string& key : browser->test->browserKeys) {
    PressKey(browser, key);
    keyTrace += "after " + key + " " + std::to_string(SelectedRow(browser)) + " " + PreviewState(browser) + "\n";
  }
  if (!browser->test->browserStateFile.empty()) {
    WriteBrowserState(browser, browser->test->browserStateFile, keyTrace);
  }
  for (int id : browser->test->browserPresses) {
    PostMessageW(GetDlgItem(browser->window, id), BM_CLICK, 0, 0);
  }
}

// ------------------------------------------------------------ the window

HWND MakeControl(Browser* browser, DWORD extended, const wchar_t* type, const wchar_t* text, DWORD style, int id) {
  HWND control = CreateWindowExW(extended, type, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, browser->window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                 nullptr);
  if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(ControlFont(GetWindow(browser->window, GW_OWNER))), FALSE);
  return control;
}

void AddColumn(Browser* browser, int index, const wchar_t* title, int width, int format) {
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
  column.fmt = format;
  column.cx = width;
  column.pszText = const_cast<wchar_t*>(title);
  column.iSubItem = index;
  SendMessageW(browser->list, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column));
}

bool OnCreate(Browser* browser) {
  HFONT font = ControlFont(GetWindow(browser->window, GW_OWNER));
  HDC dc = GetDC(browser->window);
  int dpi = 96;
  if (dc) {
    HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    if (GetTextMetricsW(dc, &metrics)) {
      browser->unitX = std::max<int>(1, metrics.tmAveCharWidth);
      browser->unitY = std::max<int>(1, metrics.tmHeight);
    }
    SelectObject(dc, old);
    dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(browser->window, dc);
  }
  // The order of creation is the tab order.
  browser->filter = MakeControl(browser, WS_EX_CLIENTEDGE, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, IDC_BROWSER_FILTER);
  browser->tree = MakeControl(browser, WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
                              WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                              IDC_BROWSER_TREE);
  browser->list = MakeControl(browser, WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                              WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS,
                              IDC_BROWSER_LIST);
  browser->picture = MakeControl(browser, 0, kPreviewPictureClass, L"", 0, IDC_BROWSER_PICTURE);
  browser->text = MakeControl(browser, WS_EX_CLIENTEDGE, L"EDIT", L"",
                              WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, IDC_BROWSER_TEXT);
  browser->caption = MakeControl(browser, 0, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, IDC_BROWSER_CAPTION);
  browser->play = MakeControl(browser, 0, L"BUTTON", kPlay, WS_TABSTOP | BS_PUSHBUTTON, IDC_BROWSER_PLAY);
  browser->counts = MakeControl(browser, 0, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE | SS_ENDELLIPSIS,
                                IDC_BROWSER_COUNTS);
  browser->convert = MakeControl(browser, 0, L"BUTTON", kConvertChecked, WS_TABSTOP | BS_PUSHBUTTON,
                                 IDC_BROWSER_CONVERT);
  for (HWND control : {browser->filter, browser->tree, browser->list, browser->picture, browser->text,
                       browser->caption, browser->play, browser->counts, browser->convert}) {
    if (!control) return false;
  }
  ShowWindow(browser->text, SW_HIDE);
  ShowWindow(browser->play, SW_HIDE);
  EnableWindow(browser->convert, FALSE);
  SendMessageW(browser->filter, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(kFilterCue));

  // The boxes are the window's own state images: an owner-data list keeps
  // no states, so the model holds the checks and the list asks for them.
  browser->listBoxes = MakeCheckBoxes(MulDiv(16, dpi, 96), false);
  browser->treeBoxes = MakeCheckBoxes(MulDiv(16, dpi, 96), true);
  SendMessageW(browser->list, LVM_SETIMAGELIST, LVSIL_STATE, reinterpret_cast<LPARAM>(browser->listBoxes));
  SendMessageW(browser->tree, TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(browser->treeBoxes));
  SendMessageW(browser->list, LVM_SETCALLBACKMASK, LVIS_STATEIMAGEMASK, 0);
  SendMessageW(browser->list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
  AddColumn(browser, NAME_COLUMN, kNameColumn, UnitsX(browser, 110), LVCFMT_LEFT);
  AddColumn(browser, KIND_COLUMN, kKindColumn, UnitsX(browser, 50), LVCFMT_LEFT);
  AddColumn(browser, SIZE_COLUMN, kSizeColumn, UnitsX(browser, 40), LVCFMT_RIGHT);
  AddColumn(browser, OUTPUT_COLUMN, kOutputColumn, UnitsX(browser, 120), LVCFMT_LEFT);
  browser->focus = browser->list;
  return true;
}

LRESULT OnNotify(Browser* browser, NMHDR* header) {
  if (header->hwndFrom == browser->list) {
    switch (header->code) {
      case LVN_GETDISPINFOW: OnGetDisplayInfo(browser, reinterpret_cast<NMLVDISPINFOW*>(header)); return 0;
      case LVN_ODFINDITEMW: return OnFindItem(browser, reinterpret_cast<NMLVFINDITEMW*>(header));
      case LVN_ITEMCHANGING: {
        // A box changed from outside (an accessibility tool): the model's
        // check follows; the list itself keeps no state image.
        auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        if ((change->uChanged & LVIF_STATE) && ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) &&
            change->iItem >= 0) {
          const UINT box = (change->uNewState & LVIS_STATEIMAGEMASK) >> 12;
          const uint32_t node = static_cast<size_t>(change->iItem) < browser->rows.size()
                                    ? browser->rows[static_cast<size_t>(change->iItem)]
                                    : kNoNode;
          if (node != kNoNode && browser->model.Node(node).checkable && (box == CHECKED_BOX || box == UNCHECKED_BOX)) {
            browser->model.SetChecked(node, box == CHECKED_BOX);
            ChecksChanged(browser);
          }
          return TRUE;
        }
        return FALSE;
      }
      case LVN_ITEMCHANGED: {
        auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        if (change->iItem < 0 || ((change->uChanged & LVIF_STATE) && ((change->uNewState ^ change->uOldState) & LVIS_SELECTED)))
          PreviewSelected(browser);
        return 0;
      }
      case NM_CLICK: {
        auto* click = reinterpret_cast<NMITEMACTIVATE*>(header);
        LVHITTESTINFO hit{};
        hit.pt = click->ptAction;
        const int row = static_cast<int>(SendMessageW(browser->list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        if (row >= 0 && (hit.flags & LVHT_ONITEMSTATEICON)) ToggleRow(browser, row);
        return 0;
      }
      case LVN_KEYDOWN: {
        auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
        if (key->wVKey == VK_SPACE) {
          ToggleRow(browser, SelectedRow(browser));
        } else if (key->wVKey == 'A' && GetKeyState(VK_CONTROL) < 0) {
          // Ctrl+A checks every entry the list shows.
          browser->model.SetChecked(browser->folder, true);
          ChecksChanged(browser);
        }
        return 0;
      }
      default: return 0;
    }
  }
  if (header->hwndFrom == browser->tree) {
    switch (header->code) {
      case TVN_ITEMEXPANDINGW: {
        auto* change = reinterpret_cast<NMTREEVIEWW*>(header);
        if (change->action & TVE_EXPAND) {
          const uint32_t node = static_cast<uint32_t>(change->itemNew.lParam);
          if (node < browser->model.NodeCount()) {
            FillFolder(browser, node);
            ShowTreeChecks(browser);
          }
        }
        return FALSE;
      }
      case TVN_SELCHANGEDW: {
        auto* change = reinterpret_cast<NMTREEVIEWW*>(header);
        const uint32_t node = static_cast<uint32_t>(change->itemNew.lParam);
        if (browser->folder == kNoNode || node >= browser->model.NodeCount() || node == browser->folder) return 0;
        browser->folder = node;
        RebuildRows(browser);
        PreviewSelected(browser);
        return 0;
      }
      case NM_CLICK: {
        TVHITTESTINFO hit{};
        GetCursorPos(&hit.pt);
        ScreenToClient(browser->tree, &hit.pt);
        SendMessageW(browser->tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        if (hit.hItem && (hit.flags & TVHT_ONITEMSTATEICON)) ToggleFolder(browser, NodeOfItem(browser, hit.hItem));
        return 0;
      }
      case TVN_KEYDOWN: {
        auto* key = reinterpret_cast<NMTVKEYDOWN*>(header);
        if (key->wVKey != VK_SPACE) return 0;
        ToggleFolder(browser, NodeOfItem(browser, reinterpret_cast<HTREEITEM>(
                                                      SendMessageW(browser->tree, TVM_GETNEXTITEM, TVGN_CARET, 0))));
        return TRUE;  // not part of a type-ahead search
      }
      default: return 0;
    }
  }
  return 0;
}

void OnCommand(Browser* browser, int id, int code) {
  switch (id) {
    case IDC_BROWSER_FILTER:
      if (code == EN_CHANGE) OnFilterChanged(browser);
      break;
    case IDC_BROWSER_CONVERT:
      if (code == BN_CLICKED) OnConvert(browser);
      break;
    case IDC_BROWSER_PLAY:
      if (code == BN_CLICKED) OnPlay(browser);
      break;
    default: break;
  }
}

LRESULT CALLBACK BrowserProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* browser = static_cast<Browser*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    browser->window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(browser));
    return DefWindowProcW(window, message, wParam, lParam);
  }
  Browser* browser = BrowserOf(window);
  if (!browser) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_CREATE: return OnCreate(browser) ? 0 : -1;
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) LayOut(browser, LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize = POINT{UnitsX(browser, 240), UnitsY(browser, 160)};
      return 0;
    }
    case WM_ACTIVATE:
      // The focus comes back to the control that had it.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(window, focus)) browser->focus = focus;
      } else if (browser->focus) {
        SetFocus(browser->focus);
      }
      return 0;
    case WM_COMMAND: OnCommand(browser, LOWORD(wParam), HIWORD(wParam)); return 0;
    case WM_NOTIFY: return OnNotify(browser, reinterpret_cast<NMHDR*>(lParam));
    case WM_BROWSER_BATCHES: OnBatches(browser); return 0;
    case WM_TIMER:
      if (wParam == kTakeTimer) OnTakeTimer(browser);
      return 0;
    case WM_BROWSER_NEWS:
      if (static_cast<BrowserNews>(wParam) == BrowserNews::FormatChanged) {
        Relist(browser);
      } else {
        UpdateConvertButton(browser);
      }
      return 0;
    case WM_CTLCOLORSTATIC:
      // The text preview on a page's colour, though it cannot be edited.
      if (reinterpret_cast<HWND>(lParam) != browser->text) return DefWindowProcW(window, message, wParam, lParam);
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      KillTimer(window, kTakeTimer);
      StopListing(browser);
      StopSound(browser);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (browser->listBoxes) ImageList_Destroy(browser->listBoxes);
      if (browser->treeBoxes) ImageList_Destroy(browser->treeBoxes);
      delete browser;
      return DefWindowProcW(window, message, wParam, lParam);
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

bool RegisterClasses(HINSTANCE instance) {
  static bool registered = false;
  if (registered) return true;
  WNDCLASSEXW window{};
  window.cbSize = sizeof(window);
  window.lpfnWndProc = BrowserProcedure;
  window.hInstance = instance;
  window.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window.lpszClassName = kWindowClass;
  registered = RegisterClassExW(&window) && RegisterPreviewPicture(instance);
  return registered;
}

struct NewsForOwner {
  HWND owner;
  BrowserNews news;
};

BOOL CALLBACK SendNews(HWND window, LPARAM data) {
  const auto* news = reinterpret_cast<const NewsForOwner*>(data);
  if (GetWindow(window, GW_OWNER) == news->owner && HasBrowserClass(window)) {
    SendMessageW(window, WM_BROWSER_NEWS, static_cast<WPARAM>(news->news), 0);
  }
  return TRUE;
}

}  // namespace

HWND OpenEntryBrowser(HWND ownerWindow, const BrowserHost& host, const std::string& path, const TestOptions* test) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!RegisterClasses(instance)) return nullptr;
  Browser* browser = new (std::nothrow) Browser;
  if (!browser) return nullptr;
  browser->host = host;
  browser->test = test;
  browser->path = path;
  const DWORD attributes = GetFileAttributesW(WideFromNative(path).c_str());
  browser->pathIsFolder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  HWND window = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, FileNameOf(path).c_str(),
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, ownerWindow, nullptr, instance, browser);
  if (!window) {
    // A window that got as far as WM_NCCREATE was freed with it.
    return nullptr;
  }
  // Wide enough for the four columns beside the tree and the preview, but
  // never beyond the screen's work area.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(ownerWindow, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT area = monitor.rcWork;
  const int width = std::min<int>(UnitsX(browser, 560), area.right - area.left);
  const int height = std::min<int>(UnitsY(browser, 300), area.bottom - area.top);
  SetWindowPos(window, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window, SW_SHOW);
  SetFocus(browser->list);
  Relist(browser);
  return window;
}

void TellBrowsers(HWND ownerWindow, BrowserNews news) {
  NewsForOwner data{ownerWindow, news};
  EnumThreadWindows(GetCurrentThreadId(), SendNews, reinterpret_cast<LPARAM>(&data));
}

bool TakeBrowserKeyboardMessage(MSG* message) {
  HWND root = message->hwnd ? GetAncestor(message->hwnd, GA_ROOT) : nullptr;
  if (!root || !HasBrowserClass(root)) return false;
  Browser* browser = BrowserOf(root);
  if (browser && message->message == WM_KEYDOWN && message->wParam == 'A' && GetKeyState(VK_CONTROL) < 0 &&
      (message->hwnd == browser->filter || message->hwnd == browser->text)) {
    // In a text field Ctrl+A selects its text, as everywhere.
    SendMessageW(message->hwnd, EM_SETSEL, 0, -1);
    return true;
  }
  return IsDialogMessageW(root, message) != FALSE;
}

}  // namespace tova::win32
