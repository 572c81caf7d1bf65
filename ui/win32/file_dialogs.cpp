/*
 * Shows the system's file and folder dialogs and turns their UTF-16 answers into native path
 * strings. A file dialog goes through a zeroed buffer, a FileDialogRequest that points into it,
 * its flags and then ShowFileDialog; the buffer is converted only after success. Folders go
 * through ChooseFolderTitled, whose picker needs COM initialized on the calling thread. The
 * functions with a failure argument clear it first and set it only when a file dialog breaks, so
 * false with a null failure means that nothing was chosen.
 */
#include "ui/win32/file_dialogs.h"

#include <commdlg.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>

#include "platform/platform.h"
#include "ui/win32/wide_text.h"

namespace tova::win32 {
namespace {

const wchar_t kOpenDialogFailed[] = L"GetOpenFileNameがエラーを起こしました。";
const wchar_t kSaveDialogFailed[] = L"GetSaveFileNameがエラーを起こしました。";
const wchar_t kChooseFilesTitle[] = L"ファイルを選択してください";
const wchar_t kChooseFolderTitle[] = L"出力先のフォルダを選択してください";
const wchar_t kSaveLogTitle[] = L"ログの保存先を選択してください";
const wchar_t kRepackTemplateTitle[] = L"再梱包する元のファイルを選択してください";
const wchar_t kRepackFolderTitle[] = L"変換結果のフォルダを選択してください";
const wchar_t kRepackNewTitle[] = L"新しいファイルの名前を指定してください";
// Pairs of a label and its patterns, ended by an empty label.
const wchar_t kInputFilters[] =
    L"TOVA+RUNE～トヴァルーネ～\0*.pak;*.pga;*.chr\0すべてのファイル (*)\0*\0";
// Both types share the pattern *.txt, so the chosen name cannot tell them apart. ChooseLogFile
// goes by the position instead: 1 is Shift-JIS, 2 is UTF-8. Reordering these pairs would swap the
// encodings.
const wchar_t kLogFilters[] =
    L"Shift-JISテキスト (*.txt)\0*.txt\0UTF-8テキスト (*.txt)\0*.txt\0";

// A file dialog's buffer, in UTF-16 units, of which one less is offered to
// it.
constexpr size_t kFileBufferSize = 32768;

// Keeps the process's current directory as it was across a file dialog.
class CurrentDirectoryKeeper {
 public:
  CurrentDirectoryKeeper() : kept_(platform::GetCurrentDirectory(&directory_)) {}
  ~CurrentDirectoryKeeper() {
    if (kept_) platform::SetCurrentDirectory(directory_.c_str());
  }

 private:
  // Must stay declared before kept_: members are initialized in declaration order, and the
  // initializer of kept_ writes into this string.
  std::string directory_;
  bool kept_;
};

// A file dialog's request over the buffer.
OPENFILENAMEW FileDialogRequest(HWND owner, const wchar_t* filters, const wchar_t* title,
                                const std::wstring& initialFolder, std::vector<wchar_t>* buffer) {
  // The request only borrows its pointers. The buffer, the filters, the title and the
  // initialFolder string must outlive the dialog, which is why callers hold the converted folder
  // in a named variable.
  OPENFILENAMEW request{};
  request.lStructSize = sizeof(request);
  request.hwndOwner = owner;
  request.lpstrFilter = filters;
  request.nFilterIndex = 1;
  request.lpstrFile = buffer->data();
  // The last unit is never offered, so it stays zero. A single path filling the 32767 offered
  // units has its terminator at index 32766, and PathsOfSelection can still read index 32767 and
  // find the end of the list.
  request.nMaxFile = static_cast<DWORD>(buffer->size() - 1);
  request.lpstrInitialDir = initialFolder.empty() ? nullptr : initialFolder.c_str();
  request.lpstrTitle = title;
  return request;
}

// The open-file dialog's result: one full path, or a directory followed by
// names. Answers the paths in order.
std::vector<std::string> PathsOfSelection(const wchar_t* buffer) {
  std::vector<std::string> paths;
  const std::wstring first = buffer;
  const wchar_t* rest = buffer + first.size() + 1;
  // A second terminator straight after the first string means one full path. Otherwise names
  // follow: C:\in, a.pak, b.pak, each null-terminated and closed by an empty string, become
  // C:\in\a.pak and C:\in\b.pak.
  if (*rest == L'\0') {
    paths.push_back(NativeFromWide(first));
    return paths;
  }
  std::wstring directory = first;
  if (directory.back() != L'\\') directory.push_back(L'\\');
  for (; *rest; rest += std::wcslen(rest) + 1) paths.push_back(NativeFromWide(directory + rest));
  return paths;
}

// The folder chooser under the given title.
bool ChooseFolderTitled(HWND owner, const std::string& initialFolder, const wchar_t* title,
                        std::string* chosen);

// Shows GetOpenFileNameW or GetSaveFileNameW with the process's current
// directory kept as it was. False when nothing was chosen; `failedText` goes
// to *failure when the dialog itself failed rather than being cancelled.
bool ShowFileDialog(BOOL(WINAPI* show)(LPOPENFILENAMEW), OPENFILENAMEW* request,
                    const wchar_t* failedText, const wchar_t** failure) {
  BOOL chosen;
  {
    CurrentDirectoryKeeper keeper;
    chosen = show(request);
  }
  // CommDlgExtendedError answers 0 after a cancel, so *failure then keeps the null that the caller
  // stored.
  if (!chosen && CommDlgExtendedError() != 0) *failure = failedText;
  return chosen != FALSE;
}

}  // namespace

bool ChooseInputFiles(HWND owner, const std::string& initialFolder,
                      std::vector<std::string>* paths, const wchar_t** failure) {
  *failure = nullptr;
  std::vector<wchar_t> buffer(kFileBufferSize, L'\0');
  const std::wstring initial = WideFromNative(initialFolder);
  OPENFILENAMEW request =
      FileDialogRequest(owner, kInputFilters, kChooseFilesTitle, initial, &buffer);
  // With multiple selection, OFN_EXPLORER is what makes the dialog separate the names by nulls, as
  // PathsOfSelection expects; the old style uses spaces.
  request.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT;
  // A selection too long for the buffer ends as a failure too; there is no retry.
  if (!ShowFileDialog(GetOpenFileNameW, &request, kOpenDialogFailed, failure)) return false;
  *paths = PathsOfSelection(buffer.data());
  return !paths->empty();
}

bool ChooseFolder(HWND owner, const std::string& initialFolder, std::string* chosen) {
  return ChooseFolderTitled(owner, initialFolder, kChooseFolderTitle, chosen);
}

// The results are filled in as each dialog succeeds, so a cancel at a later one leaves the earlier
// strings already changed. They belong together only when this returns true.
bool ChooseRepackFiles(HWND owner, const std::string& outputFolder, std::string* templateFile,
                       std::string* folder, std::string* newFile, const wchar_t** failure) {
  *failure = nullptr;
  std::vector<wchar_t> buffer(kFileBufferSize, L'\0');
  OPENFILENAMEW request =
      FileDialogRequest(owner, kInputFilters, kRepackTemplateTitle, std::wstring(), &buffer);
  request.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (!ShowFileDialog(GetOpenFileNameW, &request, kOpenDialogFailed, failure)) return false;
  *templateFile = NativeFromWide(buffer.data());
  if (!ChooseFolderTitled(owner, outputFolder, kRepackFolderTitle, folder)) return false;

  std::vector<wchar_t> name(kFileBufferSize, L'\0');
  const std::wstring templateWide = WideFromNative(*templateFile);
  // For D:\game\a.pak the last backslash is at 7, so nameAt is 8 and the folder is D:\game.
  // Without a backslash, npos + 1 wraps to 0 and the folder stays empty.
  const size_t nameAt = templateWide.rfind(L'\\') + 1;
  const std::wstring templateFolder = nameAt ? templateWide.substr(0, nameAt - 1) : std::wstring();
  OPENFILENAMEW save = FileDialogRequest(owner, kInputFilters, kRepackNewTitle, templateFolder, &name);
  save.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (!ShowFileDialog(GetSaveFileNameW, &save, kSaveDialogFailed, failure)) return false;
  *newFile = NativeFromWide(name.data());
  return true;
}

namespace {

bool ChooseFolderTitled(HWND owner, const std::string& initialFolder, const wchar_t* title,
                        std::string* chosen) {
  const std::wstring initial = WideFromNative(initialFolder);
  IFileOpenDialog* picker = nullptr;
  // The older browser below is reached only when the picker cannot be created. Once it exists, a
  // cancel or an error returns false without showing a second dialog.
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IFileOpenDialog, reinterpret_cast<void**>(&picker)))) {
    DWORD options = 0;
    picker->GetOptions(&options);
    // Added to the options read just before, so that the picker's defaults survive.
    // FOS_FORCEFILESYSTEM keeps out shell items that have no path for GetDisplayName to give.
    picker->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    picker->SetTitle(title);
    IShellItem* start = nullptr;
    // A folder that cannot be parsed, such as one that no longer exists, is skipped, and the
    // picker chooses where to start.
    if (!initial.empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(initial.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(&start)))) {
      picker->SetFolder(start);
      start->Release();
    }
    bool ok = false;
    IShellItem* result = nullptr;
    if (SUCCEEDED(picker->Show(owner)) && SUCCEEDED(picker->GetResult(&result))) {
      wchar_t* path = nullptr;
      if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
        *chosen = NativeFromWide(path);
        ok = true;
        // GetDisplayName allocates the path for the caller, so it is freed once converted.
        CoTaskMemFree(path);
      }
      result->Release();
    }
    picker->Release();
    return ok;
  }
  // Without the item dialog, the older folder browser.
  BROWSEINFOW browse{};
  // The initial folder is not passed on here, so this browser opens at its own default place.
  browse.hwndOwner = owner;
  browse.lpszTitle = title;
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&browse);
  if (!item) return false;
  std::vector<wchar_t> path(kFileBufferSize, L'\0');
  const bool ok = SHGetPathFromIDListEx(item, path.data(), static_cast<DWORD>(path.size()), 0);
  CoTaskMemFree(item);
  if (ok) *chosen = NativeFromWide(path.data());
  return ok;
}

}  // namespace

bool ChooseLogFile(HWND owner, const std::string& suggested, std::string* chosen,
                   LogEncoding* encoding, const wchar_t** failure) {
  *failure = nullptr;
  const std::wstring suggestedWide = WideFromNative(suggested);
  const size_t nameAt = suggestedWide.rfind(L'\\') + 1;  // 0 when there is no folder
  const std::wstring folder = nameAt ? suggestedWide.substr(0, nameAt - 1) : std::wstring();
  std::vector<wchar_t> buffer(kFileBufferSize, L'\0');
  // A name that would not fit with its terminator is not offered, leaving the field empty. The
  // copy writes no terminator itself; the zeroed buffer supplies it.
  if (suggestedWide.size() - nameAt < buffer.size()) {
    suggestedWide.copy(buffer.data(), suggestedWide.size() - nameAt, nameAt);
  }
  OPENFILENAMEW request = FileDialogRequest(owner, kLogFilters, kSaveLogTitle, folder, &buffer);
  // Appended when the user types a name without an extension: log becomes log.txt.
  request.lpstrDefExt = L"txt";
  request.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
  if (!ShowFileDialog(GetSaveFileNameW, &request, kSaveDialogFailed, failure)) return false;
  *chosen = NativeFromWide(buffer.data());
  // Notepad before Windows 10 takes UTF-8 only with a byte-order mark.
  *encoding = request.nFilterIndex == 2 ? LogEncoding::Utf8WithBom : LogEncoding::Cp932;
  return true;
}

}  // namespace tova::win32
