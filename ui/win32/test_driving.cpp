/*
 * Works the window from within its own process and writes down what it shows. Input is imitated
 * with the messages and key state that real input would produce; results go to text files through
 * the platform layer. The file dialog search and the key state both concern the calling thread, so
 * those calls belong on the thread that runs the window. Nothing is kept here between calls: the
 * caller holds the handle of the dialog last accepted.
 */
#include "ui/win32/test_driving.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>

#include "platform/platform.h"
#include "ui/win32/controls.h"
#include "ui/win32/wide_text.h"

namespace tova::win32 {
namespace {

bool HasClass(HWND window, const wchar_t* name) {
  wchar_t className[32] = {};
  GetClassNameW(window, className, 32);
  return _wcsicmp(className, name) == 0;
}

// The room a control's text needs: its extent in the control's font plus
// what the control draws beside it (a radio button's circle, a button's
// frame). 0 across for the path texts, which are elided to fit.
SIZE RoomForText(HWND control) {
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  const std::wstring text = WindowText(control);
  if (text.empty() || (style & SS_PATHELLIPSIS) == SS_PATHELLIPSIS) return SIZE{};
  SIZE room = TextExtent(control, text);
  if (HasClass(control, L"Button")) {
    // The low bits of a button's style hold one type number rather than separate flags, so they
    // are masked out and compared whole.
    const LONG type = style & BS_TYPEMASK;
    if (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON) {
      room.cx += GetSystemMetrics(SM_CXMENUCHECK) + 4;
    } else if (type == BS_GROUPBOX) {
      room.cx += 12;
    } else {
      room.cx += 6;
      room.cy += 4;
    }
  }
  return room;
}

struct FileDialogSearch {
  HWND owner;
  HWND found;
};

// Accepts a visible window of the standard dialog class that is owned by the given owner.
// Returning FALSE ends the enumeration at the first match; without one, `found` stays null.
BOOL CALLBACK FindFileDialog(HWND window, LPARAM search) {
  auto* state = reinterpret_cast<FileDialogSearch*>(search);
  if (window == state->owner || GetWindow(window, GW_OWNER) != state->owner ||
      !HasClass(window, L"#32770") || !IsWindowVisible(window)) {
    return TRUE;
  }
  state->found = window;
  return FALSE;
}

// The name box is the file dialog's one visible edit field.
BOOL CALLBACK FindNameBox(HWND window, LPARAM found) {
  if (!HasClass(window, L"Edit") || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

}  // namespace

void PostDroppedFiles(HWND window, const std::vector<std::string>& paths) {
  // The DROPFILES header, then the wide paths, each ended by a zero, and one
  // more zero. The window frees the block.
  std::wstring list;
  // Two paths of 4 characters make 4 + 1 + 4 + 1 + 1 = 11 characters, 22 bytes after the header.
  // The extra zero marks the end of the list.
  for (const std::string& path : paths) {
    list += WideFromNative(path);
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  const size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  auto* header = memory ? static_cast<DROPFILES*>(GlobalLock(memory)) : nullptr;
  if (!header) {
    if (memory) GlobalFree(memory);
    return;
  }
  // The offset from the block's start to the list, which the copy below places right behind the
  // header.
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  std::memcpy(header + 1, list.data(), list.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  // A posted message hands the block to the receiver, so it must not be touched afterwards. If
  // posting fails, nobody else will free it.
  if (!PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0)) GlobalFree(memory);
}

void WriteTestLayout(HWND window, const std::string& path) {
  RECT client{};
  GetClientRect(window, &client);
  HDC dc = GetDC(window);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ReleaseDC(window, dc);
  std::string lines = "client " + std::to_string(client.right) + " " +
                      std::to_string(client.bottom) + " " + std::to_string(dpi) + "\n";
  // Walks the direct children; controls nested inside another control are not listed.
  for (HWND control = GetWindow(window, GW_CHILD); control;
       control = GetWindow(control, GW_HWNDNEXT)) {
    RECT frame{};
    GetWindowRect(control, &frame);
    // The rectangle is converted as two points, its top left and bottom right corners, from screen
    // to client coordinates.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&frame), 2);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const bool group = HasClass(control, L"Button") && (style & BS_TYPEMASK) == BS_GROUPBOX;
    const bool label = HasClass(control, L"Static") && GetDlgCtrlID(control) == -1;
    const SIZE room = RoomForText(control);
    // An enabled push button with ID 7 and a tab stop, at 10,10 to 60,24 with text 30 by 13, gives
    // "7 control 10 10 60 24 36 17 1 1".
    lines += std::to_string(GetDlgCtrlID(control)) + (group ? " group " : label ? " label " : " control ") +
             std::to_string(frame.left) + " " + std::to_string(frame.top) + " " +
             std::to_string(frame.right) + " " + std::to_string(frame.bottom) + " " +
             std::to_string(room.cx) + " " + std::to_string(room.cy) +
             ((style & WS_TABSTOP) ? " 1" : " 0") + (IsWindowEnabled(control) ? " 1\n" : " 0\n");
  }
  platform::FileHandle file =
      platform::OpenFile(path.c_str(), false, true, platform::Disposition::CreateAlways);
  if (file == platform::kInvalidFileHandle) return;
  platform::WriteFile(file, lines.data(), static_cast<uint32_t>(lines.size()));
  platform::CloseFile(file);
}

void AcceptTestFileDialog(HWND owner, int type, const std::string& name, HWND* accepted) {
  FileDialogSearch search{owner, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), FindFileDialog, reinterpret_cast<LPARAM>(&search));
  // Lets the caller ask repeatedly while acting once per dialog. The handle is stored before any
  // message is sent, so a call made again during their handling stops here.
  if (!search.found || search.found == *accepted) return;
  *accepted = search.found;
  // The file type list is control 0x470 of the file dialogs; it is told of
  // the choice as a choice in the list tells it: ended, then changed.
  constexpr int kFileTypeList = 0x470;
  if (HWND types = GetDlgItem(search.found, kFileTypeList)) {
    // File types count from 1 but list entries from 0: type 2 selects entry 1. Selecting by
    // message does not notify the dialog, hence the two notifications sent by hand.
    SendMessageW(types, CB_SETCURSEL, type - 1, 0);
    for (WORD code : {WORD{CBN_SELENDOK}, WORD{CBN_SELCHANGE}}) {
      SendMessageW(search.found, WM_COMMAND, MAKEWPARAM(kFileTypeList, code),
                   reinterpret_cast<LPARAM>(types));
    }
  }
  // An empty name leaves whatever the dialog has in its box.
  if (!name.empty()) {
    HWND nameBox = nullptr;
    // The enumeration also visits children of children, so an edit field inside a combo box is
    // found.
    EnumChildWindows(search.found, FindNameBox, reinterpret_cast<LPARAM>(&nameBox));
    if (nameBox) SetWindowTextW(nameBox, WideFromNative(name).c_str());
  }
  // Posted, not sent, so the dialog closes from its own message loop after this function has
  // returned. The type and the name are already set by then.
  PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

void SetControlKeyHeld(bool held) {
  BYTE keys[256] = {};
  if (!GetKeyboardState(keys)) return;
  // The high bit means the key is down. The full table was read first, so the other keys keep
  // their state when it is written back.
  keys[VK_CONTROL] = keys[VK_LCONTROL] = held ? 0x80 : 0;
  SetKeyboardState(keys);
}

void AppendTestLine(const std::string& path, const std::string& line) {
  platform::FileHandle file =
      platform::OpenFile(path.c_str(), false, true, platform::Disposition::OpenAlways);
  if (file == platform::kInvalidFileHandle) return;
  // The line is written just when the move succeeded; otherwise it could overwrite the file's
  // beginning. No line break is added, so the caller supplies it.
  if (platform::SeekFile(file, 0, 2, nullptr)) {
    platform::WriteFile(file, line.data(), static_cast<uint32_t>(line.size()));
  }
  platform::CloseFile(file);
}

}  // namespace tova::win32
