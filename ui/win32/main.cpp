// tovaconv-gui.exe: the conversion tool as one dialog window.
#include "platform/win32/windows_api.h"
#include <commctrl.h>
#include <objbase.h>

#include "ui/win32/entry_browser.h"
#include "ui/win32/main_dialog.h"
#include "ui/win32/test_options.h"

namespace {

const wchar_t kDialogFailed[] = L"ダイアログウィンドウの生成に失敗しました。";
const wchar_t kErrorCaption[] = L"エラー";

// Runs the dialog's message loop until the quit message; answers its code.
// The dialog's keyboard handling (Tab and arrow keys between controls) sees
// every message first.
int RunMessageLoop(HWND dialog) {
  MSG message;
  for (;;) {
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      WaitMessage();
      continue;
    }
    if (message.message == WM_QUIT) break;
    if (tova::win32::TakeBrowserKeyboardMessage(&message)) continue;
    if (IsWindow(dialog) && IsDialogMessageW(dialog, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (IsWindow(dialog)) DestroyWindow(dialog);
  return static_cast<int>(message.wParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES |
                                                      ICC_BAR_CLASSES | ICC_TAB_CLASSES |
                                                      ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  // The folder chooser and the shell need a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  tova::win32::TestOptions test;
  std::vector<std::string> files, browsed;
  std::wstring badSwitch;
  const bool testing = tova::win32::ReadTestOptions(&test, &files, &browsed, &badSwitch) && test.given;

  HWND dialog = tova::win32::CreateMainDialog(instance, testing ? &test : nullptr, files, browsed);
  if (!dialog) {
    MessageBoxW(nullptr, kDialogFailed, kErrorCaption, MB_OK);
    if (SUCCEEDED(com)) CoUninitialize();
    return -1;
  }
  const int code = RunMessageLoop(dialog);
  if (SUCCEEDED(com)) CoUninitialize();
  return code;
}
