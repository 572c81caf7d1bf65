#include "ui/win32/main_dialog.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/conversion_job.h"
#include "platform/platform.h"
#include "ui/common/dialog_events.h"
#include "ui/common/dialog_layout.h"
#include "ui/common/job_request.h"
#include "ui/common/log_file.h"
#include "ui/common/log_ring.h"
#include "ui/common/output_folder.h"
#include "ui/common/pack_launch.h"
#include "ui/common/progress_display.h"
#include "ui/win32/controls.h"
#include "ui/win32/dialog_ids.h"
#include "ui/win32/dialog_template.h"
#include "ui/win32/entry_browser.h"
#include "ui/win32/file_dialogs.h"
#include "ui/win32/job_link.h"
#include "ui/win32/settings.h"
#include "ui/win32/test_driving.h"
#include "ui/win32/wide_text.h"

namespace tova::win32 {
namespace {

const wchar_t kCaption[] = L"「TOVA+RUNE～トヴァルーネ～」変換ツール";
const wchar_t kIdlePrompt[] = L"変換ボタンを押してファイルを選択して下さい";
const wchar_t kConverting[] = L"変換しています";
// Explorer runs a program inside a zip from the temporary folder.
const wchar_t kUnpackFirst[] = L"zipを展開してから起動して下さい";
const wchar_t kPaused[] = L"一時停止中です";
const wchar_t kPause[] = L"一時停止";
const wchar_t kResume[] = L"再開";
const wchar_t kCopy[] = L"コピー";

const wchar_t kErrorCaption[] = L"エラー";
const wchar_t kLevelItemFailed[] = L"圧縮レベルの項目追加に失敗しました";
const wchar_t kDefaultLevelFailed[] = L"デフォルトの圧縮レベルの設定に失敗しました";
const wchar_t kEventsFailed[] = L"イベントの作成に失敗しました。";
const wchar_t kNoMemory[] = L"必要なメモリが確保できませんでした";
const wchar_t kThreadFailed[] = L"展開処理スレッドの作成に失敗しました";
const wchar_t kOpenFolderFailed[] = L"出力先のフォルダを開けませんでした";

constexpr UINT_PTR kTestTimer = 1;
// Posted to itself after a change of scale (the job's messages are
// WM_APP + 1 and + 2).
constexpr UINT WM_REMEASURE_LOG = WM_APP + 3;
// Posted once the window is up: the browsers of the command line open.
constexpr UINT WM_OPEN_BROWSERS = WM_APP + 4;
// Posted by a test behind its drop with Ctrl held: Ctrl is let go.
constexpr UINT WM_TEST_RELEASE_CONTROL = WM_APP + 5;
constexpr int kLevelCount = 10;
constexpr UINT kCopyCommand = 1;  // the log's context menu
// The log list keeps at least this many lines when the window is made small.
constexpr int kMinimumLogLines = 3;

// A control's place at the template's size (client pixels) and how it
// follows the window.
struct ControlPlace {
  HWND control;
  RECT place;
  unsigned follow;
};

// How the control with `id` follows the window: as the template's control
// it is (one that is not among them stays).
unsigned FollowOfControl(int id) {
  struct ControlOfTemplate {
    int id;
    TemplateControl control;
  };
  static const ControlOfTemplate kControls[] = {
      {IDC_STATUS, TemplateControl::Status},
      {IDC_DESTINATION, TemplateControl::Destination},
      {IDC_OUTPUT_COUNT, TemplateControl::OutputCount},
      {IDC_ITEM_PROGRESS, TemplateControl::ItemProgress},
      {IDC_SOURCE, TemplateControl::Source},
      {IDC_FILE_COUNT, TemplateControl::FileCount},
      {IDC_FILE_PROGRESS, TemplateControl::FileProgress},
      {IDC_CONVERT, TemplateControl::Convert},
      {IDC_STOP, TemplateControl::Stop},
      {IDC_PAUSE, TemplateControl::Pause},
      {IDC_FORMAT_BMP, TemplateControl::FormatBmp},
      {IDC_FORMAT_PNG, TemplateControl::FormatPng},
      {IDC_FORMAT_PNG_IF_ALPHA, TemplateControl::FormatPngIfAlpha},
      {IDC_SKIP_IDENTICAL, TemplateControl::SkipIdentical},
      {IDC_OUTPUT_FOLDER, TemplateControl::OutputFolder},
      {IDC_BROWSE_OUTPUT, TemplateControl::BrowseOutput},
      {IDC_LOG, TemplateControl::Log},
      {IDC_SAVE_LOG, TemplateControl::SaveLog},
      {IDC_CLEAR_LOG, TemplateControl::ClearLog},
      {IDC_OPEN_OUTPUT, TemplateControl::OpenOutput},
      {IDC_REPACK, TemplateControl::Repack},
      {IDC_BROWSE_ENTRIES, TemplateControl::BrowseEntries},
  };
  for (const ControlOfTemplate& known : kControls) {
    if (known.id == id) return FollowOf(known.control);
  }
  return FOLLOW_NONE;
}

// One per window, for the window's life.
struct MainDialog {
  HWND window = nullptr;
  DialogEvents events{};
  // Read by the worker each time it writes an image; they follow the controls.
  std::atomic<int> imageFormat{IMAGE_FORMAT_BMP};
  std::atomic<int> compressionLevel{DEFAULT_COMPRESSION_LEVEL};
  DialogSettings settings{IMAGE_FORMAT_BMP, DEFAULT_COMPRESSION_LEVEL, {}, {}, false, 0, 0};
  LogRing log;
  int logExtent = 0;  // the widest log line in pixels, for the horizontal scroll bar
  HWND tooltip = nullptr;
  std::wstring tooltipText;  // the text a tooltip shows while it is up
  bool endShown = false;  // the status line tells how the last job ended
  uint32_t jobOutputs = 0;  // the running job's output count as last shown
  // The controls' places at the template's size, and that size (client
  // pixels); the smallest window size (window pixels).
  std::vector<ControlPlace> places;
  SIZE templateClient{};
  SIZE templateWindow{};
  POINT minimumWindow{};
  ITaskbarList3* taskbar = nullptr;
  int dpi = 0;  // the scale the template places were last measured at (0: the start's)  // the task bar button's progress; none where there is none
  const TestOptions* test = nullptr;
  std::vector<std::string> startFiles;  // from the command line, converted once the window is up
  std::vector<std::string> startBrowsed;  // from the command line's --browse
  std::unique_ptr<EntryFilter> jobFilter;  // the running job's, when a browser started it
  bool afterJobPressed = false;  // the test's clicks after the first job are posted
  HWND acceptedFileDialog = nullptr;  // the file dialog the test has accepted
  size_t fileDialogsAccepted = 0;
};

MainDialog* DialogOf(HWND window) {
  return reinterpret_cast<MainDialog*>(GetWindowLongPtrW(window, DWLP_USER));
}

HWND Control(MainDialog* dialog, int id) { return GetDlgItem(dialog->window, id); }

void SetText(MainDialog* dialog, int id, const std::wstring& text) {
  SetDlgItemTextW(dialog->window, id, text.c_str());
}

void ShowError(HWND owner, const wchar_t* text) {
  MessageBoxW(owner, text, kErrorCaption, MB_OK);
}

void ShowError(HWND owner, const char* systemText) {
  ShowError(owner, WideFromCp932(systemText).c_str());
}

// The status line; a test may keep a record of every text it shows.
void SetStatus(MainDialog* dialog, const wchar_t* text) {
  SetDlgItemTextW(dialog->window, IDC_STATUS, text);
  if (dialog->test && !dialog->test->statusFile.empty()) {
    AppendTestLine(dialog->test->statusFile, NativeFromWide(text) + "\n");
  }
}

bool IsChecked(MainDialog* dialog, int id) {
  return IsDlgButtonChecked(dialog->window, id) == BST_CHECKED;
}

// ------------------------------------------------------------ status line

// While a job runs the status line says whether it works or waits.
void ShowRunningStatus(MainDialog* dialog) {
  SetStatus(dialog, IsJobPaused(&dialog->events) ? kPaused : kConverting);
}

// A job's end text stays until the next command.
void CommandStarted(MainDialog* dialog) {
  if (IsJobRunning(&dialog->events) || !dialog->endShown) return;
  dialog->endShown = false;
  SetStatus(dialog, kIdlePrompt);
}

// The caption and the task bar button show the share of the selected files
// done while a job runs; -1 puts both back.
void ShowJobProgress(MainDialog* dialog, int position) {
  if (position < 0) {
    SetWindowTextW(dialog->window, kCaption);
    if (dialog->taskbar) dialog->taskbar->SetProgressState(dialog->window, TBPF_NOPROGRESS);
    return;
  }
  const std::string caption = CaptionWithProgress(NativeFromWide(kCaption).c_str(), position);
  SetWindowTextW(dialog->window, WideFromNative(caption).c_str());
  if (dialog->taskbar) {
    dialog->taskbar->SetProgressState(dialog->window, TBPF_NORMAL);
    dialog->taskbar->SetProgressValue(dialog->window, static_cast<ULONGLONG>(position), 100);
  }
}

void SetIdleControls(MainDialog* dialog, bool idle) {
  EnableWindow(Control(dialog, IDC_CONVERT), idle);
  EnableWindow(Control(dialog, IDC_SAVE_LOG), idle);
  EnableWindow(Control(dialog, IDC_CLEAR_LOG), idle);
  // The row shows the folder the running job writes into.
  EnableWindow(Control(dialog, IDC_BROWSE_OUTPUT), idle);
  EnableWindow(Control(dialog, IDC_REPACK), idle);
  EnableWindow(Control(dialog, IDC_STOP), !idle);
}

// The controls and bars of a job about to be handed to the worker.
void ShowJobStarting(MainDialog* dialog) {
  SetIdleControls(dialog, false);
  SetText(dialog, IDC_DESTINATION, L"");
  dialog->jobOutputs = 0;
  ShowJobProgress(dialog, 0);
}

// Back to idle when the worker thread could not be started (the caller has
// freed the job).
void ShowJobNotStarted(MainDialog* dialog) {
  SetIdleControls(dialog, true);
  ShowError(dialog->window, kThreadFailed);
  ShowJobProgress(dialog, -1);
  SetStatus(dialog, kIdlePrompt);
}

// ----------------------------------------------------------------- the log

// Lets the horizontal scroll bar reach the end of the widest line.
void WidenLog(MainDialog* dialog, const std::wstring& line) {
  HWND list = Control(dialog, IDC_LOG);
  const int width = TextExtent(list, line).cx + GetSystemMetrics(SM_CXEDGE) * 2 + 4;
  if (width <= dialog->logExtent) return;
  dialog->logExtent = width;
  SendMessageW(list, LB_SETHORIZONTALEXTENT, width, 0);
}

void RemeasureLog(MainDialog* dialog) {
  dialog->logExtent = 0;
  SendMessageW(Control(dialog, IDC_LOG), LB_SETHORIZONTALEXTENT, 0, 0);
  for (size_t i = 0; i < dialog->log.size(); ++i) {
    WidenLog(dialog, WideFromCp932(dialog->log.line(i).c_str()));
  }
}

// Puts one line at the top of the log; the oldest falls off the bottom
// once there are 256.
void AddLogLine(MainDialog* dialog, std::string line) {
  HWND list = Control(dialog, IDC_LOG);
  const std::wstring shown = WideFromCp932(line.c_str());
  if (dialog->log.add(std::move(line))) {
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (count > 0) SendMessageW(list, LB_DELETESTRING, count - 1, 0);
  }
  SendMessageW(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
  WidenLog(dialog, shown);
}

void ClearLog(MainDialog* dialog) {
  dialog->log.clear();
  SendMessageW(Control(dialog, IDC_LOG), LB_RESETCONTENT, 0, 0);
  RemeasureLog(dialog);
}

// --------------------------------------------------------------- settings

void ShowOutputFolder(MainDialog* dialog) {
  SetText(dialog, IDC_OUTPUT_FOLDER, WideFromNative(dialog->settings.outputFolder));
}

// Remembered for the next run, except what a test has set for its own run.
void RememberSettings(MainDialog* dialog) {
  DialogSettings remembered = dialog->settings;
  if (dialog->test && !dialog->test->outputFolder.empty()) {
    DialogSettings stored = remembered;
    stored.outputFolder.clear();
    LoadDialogSettings(&stored);
    remembered.outputFolder = stored.outputFolder;
  }
  SaveDialogSettings(remembered);
}

// Tab reaches the format group at its checked button only, so that Space
// there keeps the format; the arrow keys move between the three.
void UpdateFormatTabStop(MainDialog* dialog) {
  for (int id : {IDC_FORMAT_BMP, IDC_FORMAT_PNG, IDC_FORMAT_PNG_IF_ALPHA}) {
    HWND radio = Control(dialog, id);
    const LONG style = GetWindowLongW(radio, GWL_STYLE);
    SetWindowLongW(radio, GWL_STYLE, IsChecked(dialog, id) ? style | WS_TABSTOP : style & ~WS_TABSTOP);
  }
}

void ApplySettingsToControls(MainDialog* dialog) {
  const int format = dialog->settings.imageFormat;
  const int radio = format == IMAGE_FORMAT_PNG           ? IDC_FORMAT_PNG
                    : format == IMAGE_FORMAT_PNG_IF_ALPHA ? IDC_FORMAT_PNG_IF_ALPHA
                                                          : IDC_FORMAT_BMP;
  CheckRadioButton(dialog->window, IDC_FORMAT_BMP, IDC_FORMAT_PNG_IF_ALPHA, radio);
  UpdateFormatTabStop(dialog);
  CheckDlgButton(dialog->window, IDC_SKIP_IDENTICAL, dialog->settings.skipIdentical ? BST_CHECKED : BST_UNCHECKED);
  dialog->imageFormat = format;
  SendMessageW(Control(dialog, IDC_LEVEL), CB_SETCURSEL, dialog->settings.compressionLevel, 0);
  dialog->compressionLevel = dialog->settings.compressionLevel;
  ShowOutputFolder(dialog);
}

// ---------------------------------------------------------------- tooltips

// The three path texts are elided in the middle when they do not fit; the
// tooltip shows the whole path. A log line shows its whole text.
void CreateTooltips(MainDialog* dialog) {
  dialog->tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                    WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog->window,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!dialog->tooltip) return;
  for (int id : {IDC_DESTINATION, IDC_SOURCE, IDC_OUTPUT_FOLDER, IDC_LOG}) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = dialog->window;
    tool.uId = reinterpret_cast<UINT_PTR>(Control(dialog, id));
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(dialog->tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  // Long paths wrap instead of running off the screen.
  SendMessageW(dialog->tooltip, TTM_SETMAXTIPWIDTH, 0, 600);
}

// --------------------------------------------------------- choosing inputs

std::string DirectoryOf(const std::string& path) {
  const size_t separator = path.rfind(platform::kPathSeparator);
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

// Files from the open-file dialog, or the test's. False for a cancel or an
// error (already shown).
bool ChooseInputs(MainDialog* dialog, std::vector<std::string>* paths) {
  if (dialog->test && !dialog->test->selection.empty()) {
    *paths = dialog->test->selection;
    return true;
  }
  const wchar_t* failure = nullptr;
  if (ChooseInputFiles(dialog->window, dialog->settings.lastInputFolder, paths, &failure)) return true;
  if (failure) ShowError(nullptr, failure);  // no owner, as the system's own errors
  return false;
}

// ------------------------------------------------------------ conversion

// Starts a job over the paths (files, or folders standing for the files
// beneath them), of their entries that `filter` takes when there is one
// (a browser's checked entries). Ignored while a job runs.
void StartConversion(MainDialog* dialog, const std::vector<std::string>& paths,
                     std::unique_ptr<EntryFilter> filter = nullptr) {
  if (IsJobRunning(&dialog->events)) return;
  CommandStarted(dialog);
  std::string unwritable;
  if (!CheckOutputFolder(dialog->settings.outputFolder.c_str(), &unwritable)) {
    ShowError(dialog->window, unwritable.c_str());
    SetStatus(dialog, kIdlePrompt);
    return;
  }
  const char* failure = nullptr;
  ConversionJob* job = CreateJobForInputs(paths, dialog->settings.outputFolder.c_str(), &failure);
  DialogJobLink* link = nullptr;
  if (job) {
    link = CreateJobLink(dialog->window, dialog->events.stopEvent, dialog->events.runEvent,
                         &dialog->imageFormat, &dialog->compressionLevel);
  }
  if (!job || !link) {
    DestroyConversionJob(job);
    if (failure) {
      ShowError(dialog->window, failure);
    } else {
      ShowError(dialog->window, kNoMemory);
    }
    SetStatus(dialog, kIdlePrompt);
    return;
  }
  RegisterJobLink(job->jobContext, link);
  job->jobContext->skipIdentical = dialog->settings.skipIdentical;
  // No job runs, so the last one's filter is free to go.
  dialog->jobFilter = std::move(filter);
  job->jobContext->entryFilter = dialog->jobFilter.get();

  ShowJobStarting(dialog);
  if (!StartJobWorker(&dialog->events, job)) {
    DestroyConversionJob(job);
    DestroyJobLink(link);
    ShowJobNotStarted(dialog);
    return;
  }
  // The job is the worker's now; the link comes back with WM_JOB_FINISHED.
  ShowRunningStatus(dialog);
  TellBrowsers(dialog->window, BrowserNews::JobChanged);
  if (dialog->test && !dialog->test->runningLayoutFile.empty() && !dialog->afterJobPressed) {
    WriteTestLayout(dialog->window, dialog->test->runningLayoutFile);
  }
}

// A repack (再梱包...): the template rebuilt from its converted folder into
// a new file, run by the worker as a conversion is, with this dialog's image
// format as the conversion's that made the folder.
void StartRepack(MainDialog* dialog, const std::string& templateFile, const std::string& folder,
                 const std::string& newFile) {
  DialogPackJob* job = CreateDialogPackJob(templateFile, folder, newFile, dialog->imageFormat.load());
  DialogJobLink* link = nullptr;
  if (job) {
    link = CreateJobLink(dialog->window, dialog->events.stopEvent, dialog->events.runEvent,
                         &dialog->imageFormat, &dialog->compressionLevel);
  }
  if (!job || !link) {
    DestroyDialogPackJob(job);
    ShowError(dialog->window, kNoMemory);
    SetStatus(dialog, kIdlePrompt);
    return;
  }
  RegisterJobLink(job->context, link);
  ShowJobStarting(dialog);
  if (!StartPackWorker(&dialog->events, job)) {
    DestroyDialogPackJob(job);
    DestroyJobLink(link);
    ShowJobNotStarted(dialog);
    return;
  }
  ShowRunningStatus(dialog);
  TellBrowsers(dialog->window, BrowserNews::JobChanged);
}

// ---------------------------------------------------------------- browsers

bool HostJobRunning(void* owner) { return IsJobRunning(&static_cast<MainDialog*>(owner)->events); }
int HostImageFormat(void* owner) { return static_cast<MainDialog*>(owner)->imageFormat.load(); }
std::string HostOutputFolder(void* owner) { return static_cast<MainDialog*>(owner)->settings.outputFolder; }
void HostConvertEntries(void* owner, const std::string& path, std::unique_ptr<EntryFilter> filter) {
  StartConversion(static_cast<MainDialog*>(owner), {path}, std::move(filter));
}

// A browser for each file (exact), beside the window.
void OpenBrowsers(MainDialog* dialog, const std::vector<std::string>& files) {
  const BrowserHost host{dialog, HostJobRunning, HostImageFormat, HostOutputFolder, HostConvertEntries};
  for (const std::string& file : files) {
    if (!OpenEntryBrowser(dialog->window, host, file, dialog->test)) ShowError(dialog->window, kNoMemory);
  }
}

// ---------------------------------------------------------------- commands

void OnRepack(MainDialog* dialog) {
  if (IsJobRunning(&dialog->events)) return;
  CommandStarted(dialog);
  std::string templateFile, folder, newFile;
  const wchar_t* failure = nullptr;
  if (!ChooseRepackFiles(dialog->window, dialog->settings.outputFolder, &templateFile, &folder,
                         &newFile, &failure)) {
    if (failure) ShowError(dialog->window, failure);
    return;
  }
  StartRepack(dialog, templateFile, folder, newFile);
}

// 中身を見る...: a browser on each chosen file. A job may be running: a
// browser only lists, and its own button waits for the job.
void OnBrowseEntries(MainDialog* dialog) {
  CommandStarted(dialog);
  std::vector<std::string> paths;
  if (!ChooseInputs(dialog, &paths)) return;
  if (!dialog->test) {
    dialog->settings.lastInputFolder = DirectoryOf(paths[0]);
    RememberSettings(dialog);
  }
  OpenBrowsers(dialog, paths);
}

void OnConvert(MainDialog* dialog) {
  if (IsJobRunning(&dialog->events)) return;
  CommandStarted(dialog);
  std::vector<std::string> paths;
  if (!ChooseInputs(dialog, &paths)) {
    SetStatus(dialog, kIdlePrompt);
    return;
  }
  if (!dialog->test) {
    dialog->settings.lastInputFolder = DirectoryOf(paths[0]);
    RememberSettings(dialog);
  }
  StartConversion(dialog, paths);
}

void OnStop(MainDialog* dialog) {
  if (IsJobRunning(&dialog->events)) platform::SetEvent(dialog->events.stopEvent);
}

// At any time: a job started while the button is pushed in waits at its
// first check point.
void OnPause(MainDialog* dialog) {
  CommandStarted(dialog);
  const bool paused = TogglePause(&dialog->events);
  CheckDlgButton(dialog->window, IDC_PAUSE, paused ? BST_CHECKED : BST_UNCHECKED);
  SetText(dialog, IDC_PAUSE, paused ? kResume : kPause);
  if (IsJobRunning(&dialog->events)) ShowRunningStatus(dialog);
}

void OnClearLog(MainDialog* dialog) {
  if (IsJobRunning(&dialog->events)) return;
  CommandStarted(dialog);
  ClearLog(dialog);
}

void OnSaveLog(MainDialog* dialog) {
  if (IsJobRunning(&dialog->events)) return;
  CommandStarted(dialog);
  std::string path;
  LogEncoding encoding = LogEncoding::Cp932;
  const wchar_t* failure = nullptr;
  if (!ChooseLogFile(dialog->window, DefaultLogFilePath(dialog->settings.outputFolder), &path,
                     &encoding, &failure)) {
    if (failure) ShowError(dialog->window, failure);
    return;
  }
  const char* saveFailure = nullptr;
  std::string message;  // the path and the system's reason too
  if (!SaveLogFile(dialog->log, path.c_str(), encoding, &saveFailure, &message)) {
    ShowError(dialog->window, message.c_str());
  }
}

void OnBrowseOutput(MainDialog* dialog) {
  if (IsJobRunning(&dialog->events)) return;  // the running job writes into the folder shown
  CommandStarted(dialog);
  std::string chosen;
  if (!ChooseFolder(dialog->window, dialog->settings.outputFolder, &chosen)) return;
  dialog->settings.outputFolder = chosen;
  ShowOutputFolder(dialog);
  RememberSettings(dialog);
}

// Opens the output folder in Explorer; the folder appears with the first
// job, so it is made here when it is not there yet.
void OnOpenOutput(MainDialog* dialog) {
  CommandStarted(dialog);
  const std::wstring folder = WideFromNative(dialog->settings.outputFolder);
  const int made = folder.empty() ? ERROR_PATH_NOT_FOUND
                                  : SHCreateDirectoryExW(dialog->window, folder.c_str(), nullptr);
  const bool there = made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS ||
                     made == ERROR_FILE_EXISTS;
  if (!there || reinterpret_cast<INT_PTR>(ShellExecuteW(dialog->window, L"open", folder.c_str(),
                                                        nullptr, nullptr, SW_SHOWNORMAL)) <= 32) {
    ShowError(dialog->window, (std::wstring(kOpenFolderFailed) + L"\n" + folder).c_str());
  }
}

void OnFormatChanged(MainDialog* dialog) {
  const int format = IsChecked(dialog, IDC_FORMAT_BMP)   ? IMAGE_FORMAT_BMP
                     : IsChecked(dialog, IDC_FORMAT_PNG) ? IMAGE_FORMAT_PNG
                                                         : IMAGE_FORMAT_PNG_IF_ALPHA;
  dialog->imageFormat = format;
  dialog->settings.imageFormat = format;
  UpdateFormatTabStop(dialog);
  RememberSettings(dialog);
  // The browsers' output names follow the format.
  TellBrowsers(dialog->window, BrowserNews::FormatChanged);
}

void OnSkipIdenticalChanged(MainDialog* dialog) {
  dialog->settings.skipIdentical = IsChecked(dialog, IDC_SKIP_IDENTICAL);
  RememberSettings(dialog);
}

void OnLevelChanged(MainDialog* dialog) {
  const LRESULT selected = SendMessageW(Control(dialog, IDC_LEVEL), CB_GETCURSEL, 0, 0);
  const int level = selected >= 0 && selected < kLevelCount ? static_cast<int>(selected)
                                                            : DEFAULT_COMPRESSION_LEVEL;
  dialog->compressionLevel = level;
  dialog->settings.compressionLevel = level;
  RememberSettings(dialog);
}

// ----------------------------------------------------- the worker's reports

void ApplyJobReport(MainDialog* dialog, DialogJobLink* link) {
  JobReport report;
  TakeJobReport(link, &report);
  if (report.hasSource) SetText(dialog, IDC_SOURCE, WideFromCp932(report.source.c_str()));
  if (report.hasDestination) {
    SetText(dialog, IDC_DESTINATION, WideFromCp932(report.destination.c_str()));
  }
  if (report.hasFileProgress) {
    const int position = ProgressPosition(report.filesDone, report.fileTotal);
    SendMessageW(Control(dialog, IDC_FILE_PROGRESS), PBM_SETPOS, position, 0);
    if (IsJobRunning(&dialog->events)) ShowJobProgress(dialog, position);
    SetText(dialog, IDC_FILE_COUNT,
            WideFromCp932(FileProgressText(report.filesDone, report.fileTotal).c_str()));
  }
  if (report.hasItemProgress) {
    SendMessageW(Control(dialog, IDC_ITEM_PROGRESS), PBM_SETPOS, report.itemPosition, 0);
    SetText(dialog, IDC_OUTPUT_COUNT, WideFromCp932(OutputCountText(report.outputs).c_str()));
    dialog->jobOutputs = report.outputs;
  }
  if (!report.logLines.empty()) {
    // Drawn once for the whole batch.
    HWND list = Control(dialog, IDC_LOG);
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    for (std::string& line : report.logLines) AddLogLine(dialog, std::move(line));
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
  }
}

// The job's end: everything it reported is shown, then the dialog is idle
// again. The busy event is cleared only after the controls are back, so a
// close or a new "変換" after it finds a finished job.
void OnJobFinished(MainDialog* dialog, DialogJobLink* link) {
  ApplyJobReport(dialog, link);
  EnableWindow(Control(dialog, IDC_STOP), FALSE);
  const bool stopped = platform::WaitForEvent(dialog->events.stopEvent, 0);
  platform::ResetEvent(dialog->events.stopEvent);
  EnableWindow(Control(dialog, IDC_CLEAR_LOG), TRUE);
  EnableWindow(Control(dialog, IDC_SAVE_LOG), TRUE);
  EnableWindow(Control(dialog, IDC_CONVERT), TRUE);
  EnableWindow(Control(dialog, IDC_BROWSE_OUTPUT), TRUE);
  EnableWindow(Control(dialog, IDC_REPACK), TRUE);
  ShowJobProgress(dialog, -1);
  // What happened, until the next command.
  SetStatus(dialog, WideFromCp932(JobEndText(stopped, link->outputsAtEnd, link->logged.load(),
                                             link->skippedAtEnd)
                                      .c_str())
                        .c_str());
  dialog->endShown = true;
  // What the user does next with a finished job is look at its output; a
  // browser that started the job keeps the focus (a focus set here would
  // take it away from the browser).
  HWND active = GetActiveWindow();
  if (!active || GetWindow(active, GW_OWNER) != dialog->window) {
    SendMessageW(dialog->window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(dialog, IDC_OPEN_OUTPUT)), TRUE);
  }
  platform::ResetEvent(dialog->events.busyEvent);
  DestroyJobLink(link);
  TellBrowsers(dialog->window, BrowserNews::JobChanged);
  if (dialog->test && !dialog->test->logFile.empty()) {
    SaveLogFile(dialog->log, dialog->test->logFile.c_str(), LogEncoding::Cp932, nullptr);
  }
  if (dialog->test && !dialog->afterJobPressed) {
    if (!dialog->test->endedLayoutFile.empty()) WriteTestLayout(dialog->window, dialog->test->endedLayoutFile);
    dialog->afterJobPressed = true;
    for (int id : dialog->test->pressesAfterJob) {
      PostMessageW(Control(dialog, id), BM_CLICK, 0, 0);
    }
  }
}

// ---------------------------------------------------------------- the size

SIZE SizeOf(const RECT& rect) { return SIZE{rect.right - rect.left, rect.bottom - rect.top}; }

RECT WorkAreaOf(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  RECT area{};
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) area = monitor.rcWork;
  return area;
}

// Every control's place at the template's size, as the dialog manager made
// the window; the window follows them from here on.
void RecordTemplatePlaces(MainDialog* dialog) {
  HWND window = dialog->window;
  // The template's own size: the window the system made may already be
  // smaller (cut to the screen).
  RECT client{0, 0, kTemplateWidth, kTemplateHeight};
  MapDialogRect(window, &client);
  RECT frame = client;
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
  dialog->templateClient = SizeOf(client);
  dialog->templateWindow = SizeOf(frame);
  dialog->places.clear();
  for (HWND control = GetWindow(window, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT)) {
    RECT place{};
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
    dialog->places.push_back(ControlPlace{control, place, FollowOfControl(GetDlgCtrlID(control))});
  }
  // The smallest window: the template's, or the work area's when that is
  // smaller, with three lines of the log still shown.
  HWND log = Control(dialog, IDC_LOG);
  RECT logPlace{};
  GetWindowRect(log, &logPlace);
  const int lines = static_cast<int>(SendMessageW(log, LB_GETITEMHEIGHT, 0, 0));
  const int minimumLog = kMinimumLogLines * (lines > 0 ? lines : 16) + 2 * GetSystemMetrics(SM_CYEDGE) +
                         GetSystemMetrics(SM_CYHSCROLL);
  const SIZE area = SizeOf(WorkAreaOf(window));
  const PixelSize minimum = MinimumWindowSize({dialog->templateWindow.cx, dialog->templateWindow.cy},
                                              {area.cx, area.cy}, SizeOf(logPlace).cy, minimumLog);
  dialog->minimumWindow = POINT{minimum.width, minimum.height};
}

void OnSize(MainDialog* dialog, int width, int height) {
  if (dialog->places.empty() || IsIconic(dialog->window)) return;
  const int extraWidth = width - dialog->templateClient.cx;
  const int extraHeight = height - dialog->templateClient.cy;
  HDWP moves = BeginDeferWindowPos(static_cast<int>(dialog->places.size()));
  for (const ControlPlace& place : dialog->places) {
    const SIZE size = SizeOf(place.place);
    const PixelRect moved =
        FollowResize({place.place.left, place.place.top, size.cx, size.cy}, place.follow, extraWidth, extraHeight);
    if (moves) {
      moves = DeferWindowPos(moves, place.control, nullptr, moved.left, moved.top, moved.width, moved.height,
                             SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  if (moves) EndDeferWindowPos(moves);
  // Group boxes and texts that stayed are drawn again over what moved away.
  InvalidateRect(dialog->window, nullptr, TRUE);
}

void OnGetMinMaxInfo(MainDialog* dialog, MINMAXINFO* info) {
  if (dialog->minimumWindow.x > 0) info->ptMinTrackSize = dialog->minimumWindow;
}

// The remembered size (or the template's), within the work area, centred.
void OpenAtRememberedSize(MainDialog* dialog) {
  const RECT area = WorkAreaOf(dialog->window);
  const SIZE areaSize = SizeOf(area);
  const PixelSize size = OpeningWindowSize({dialog->settings.windowWidth, dialog->settings.windowHeight},
                                           {dialog->minimumWindow.x, dialog->minimumWindow.y},
                                           {dialog->templateWindow.cx, dialog->templateWindow.cy},
                                           {areaSize.cx, areaSize.cy});
  RECT now{};
  GetWindowRect(dialog->window, &now);
  if (size.width == SizeOf(now).cx && size.height == SizeOf(now).cy) return;
  SetWindowPos(dialog->window, nullptr, area.left + (areaSize.cx - size.width) / 2,
               area.top + std::max(0L, (areaSize.cy - size.height) / 2), size.width, size.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void RememberWindowSize(MainDialog* dialog) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  if (!GetWindowPlacement(dialog->window, &placement)) return;
  const SIZE size = SizeOf(placement.rcNormalPosition);
  if (size.cx <= 0 || size.cy <= 0) return;
  dialog->settings.windowWidth = size.cx;
  dialog->settings.windowHeight = size.cy;
  RememberSettings(dialog);
}

// Moved to a monitor of another scale, the dialog manager scales the
// controls; their template places scale with them.
void ScaleTemplatePlaces(MainDialog* dialog, int from, int to) {
  if (from <= 0 || to <= 0 || from == to) return;
  auto scale = [from, to](LONG value) { return static_cast<LONG>(MulDiv(value, to, from)); };
  for (ControlPlace& place : dialog->places) {
    place.place = RECT{scale(place.place.left), scale(place.place.top), scale(place.place.right),
                       scale(place.place.bottom)};
  }
  dialog->templateClient = SIZE{scale(dialog->templateClient.cx), scale(dialog->templateClient.cy)};
  dialog->templateWindow = SIZE{scale(dialog->templateWindow.cx), scale(dialog->templateWindow.cy)};
  dialog->minimumWindow = POINT{scale(dialog->minimumWindow.x), scale(dialog->minimumWindow.y)};
}

// --------------------------------------------------------- the log's menu

// The line under the pointer (or, from the keyboard, the current one) on
// the clipboard.
void OnLogContextMenu(MainDialog* dialog, HWND list, LPARAM position) {
  POINT at{static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
  LRESULT row = LB_ERR;
  if (position == static_cast<LPARAM>(-1)) {
    row = SendMessageW(list, LB_GETCARETINDEX, 0, 0);
    RECT item{};
    if (row == LB_ERR || SendMessageW(list, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&item)) == LB_ERR) return;
    at = POINT{item.left, item.bottom};
    ClientToScreen(list, &at);
  } else {
    POINT inside = at;
    ScreenToClient(list, &inside);
    const LRESULT hit = SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(inside.x, inside.y));
    if (HIWORD(hit)) return;  // below the last line
    row = LOWORD(hit);
  }
  if (row < 0 || static_cast<size_t>(row) >= dialog->log.size()) return;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, kCopyCommand, kCopy);
  const UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, dialog->window, nullptr);
  DestroyMenu(menu);
  if (chosen != kCopyCommand) return;
  // The list holds what the ring holds, in the same order.
  const std::wstring text = WideFromCp932(dialog->log.line(static_cast<size_t>(row)).c_str());
  if (!OpenClipboard(dialog->window)) return;
  EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* data = GlobalLock(memory)) {
      std::memcpy(data, text.c_str(), bytes);
      GlobalUnlock(memory);
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

// -------------------------------------------------------------- the window

void PostCommand(void* window, int id) {
  PostMessageW(static_cast<HWND>(window), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

const CloseActions kCloseActions{
    .postPauseCommand = [](void* window) { PostCommand(window, IDC_PAUSE); },
    // The stop goes in at once, not behind the posted resume: a worker woken
    // by the resume could pass its check point before a posted stop was
    // carried out and convert one more file after the window was closed.
    .postStopCommand = [](void* window) { OnStop(DialogOf(static_cast<HWND>(window))); },
    .postClose = [](void* window) { PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0); },
};

// Any failure is shown and then closes the window, which ends the program.
bool InitializeControls(MainDialog* dialog) {
  SetWindowTextW(dialog->window, kCaption);
  SetStatus(dialog, kIdlePrompt);
  CheckRadioButton(dialog->window, IDC_FORMAT_BMP, IDC_FORMAT_PNG_IF_ALPHA, IDC_FORMAT_BMP);
  SendMessageW(Control(dialog, IDC_ITEM_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendMessageW(Control(dialog, IDC_FILE_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  EnableWindow(Control(dialog, IDC_STOP), FALSE);

  bool ok = true;
  HWND level = Control(dialog, IDC_LEVEL);
  for (int i = 0; i < kLevelCount; ++i) {
    const wchar_t item[2] = {static_cast<wchar_t>(L'0' + i), L'\0'};
    const LRESULT added = SendMessageW(level, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    if (added == CB_ERR || added == CB_ERRSPACE) {
      ShowError(dialog->window, kLevelItemFailed);
      ok = false;
    }
  }
  if (!ok) return false;
  if (SendMessageW(level, CB_SETCURSEL, DEFAULT_COMPRESSION_LEVEL, 0) == CB_ERR) {
    ShowError(dialog->window, kDefaultLevelFailed);
    return false;
  }
  if (!CreateDialogEvents(&dialog->events)) {
    ShowError(dialog->window, kEventsFailed);
    return false;
  }
  return true;
}

BOOL OnInitDialog(HWND window, MainDialog* dialog) {
  dialog->window = window;
  SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
  if (!InitializeControls(dialog)) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
  }

  LoadDialogSettings(&dialog->settings);
  const OutputFolderFacts facts = CurrentOutputFolderFacts();
  if (dialog->settings.outputFolder.empty()) dialog->settings.outputFolder = ChooseOutputFolder(facts);
  // Said once, at the start: the first job's texts replace it.
  if (IsProgramInTemporaryFolder(facts)) SetStatus(dialog, kUnpackFirst);
  if (dialog->test && !dialog->test->outputFolder.empty()) {
    dialog->settings.outputFolder = dialog->test->outputFolder;
  }
  ApplySettingsToControls(dialog);
  CreateTooltips(dialog);
  RecordTemplatePlaces(dialog);
  OpenAtRememberedSize(dialog);
  RECT client{};
  GetClientRect(window, &client);
  OnSize(dialog, client.right, client.bottom);
  // The task bar button shows the job's progress where the shell offers it.
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    void* taskbar = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &taskbar))) {
      dialog->taskbar = static_cast<ITaskbarList3*>(taskbar);
      if (FAILED(dialog->taskbar->HrInit())) {
        dialog->taskbar->Release();
        dialog->taskbar = nullptr;
      }
    }
  }

  // Files given on the command line (a drop on the program's icon, "Open
  // with", "Send to") arrive as a drop on the window.
  if (!dialog->startFiles.empty()) PostDroppedFiles(window, dialog->startFiles);
  if (!dialog->startBrowsed.empty()) PostMessageW(window, WM_OPEN_BROWSERS, 0, 0);
  if (dialog->test) {
    // A posted click acts as the user's: a radio button checks itself first.
    for (int id : dialog->test->presses) PostMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0);
    if (!dialog->test->drop.empty()) PostDroppedFiles(window, dialog->test->drop);
    if (!dialog->test->ctrlDrop.empty()) {
      // Held in the thread's key state until the drop has been taken.
      SetControlKeyHeld(true);
      PostDroppedFiles(window, dialog->test->ctrlDrop);
      PostMessageW(window, WM_TEST_RELEASE_CONTROL, 0, 0);
    }
    if (!dialog->test->layoutFile.empty()) WriteTestLayout(window, dialog->test->layoutFile);
    if (!dialog->test->closeFile.empty() || dialog->test->acceptFileDialogType) {
      SetTimer(window, kTestTimer, 100, nullptr);
    }
  }
  return TRUE;  // the focus goes to the first tab stop, "変換"
}

void OnCommand(MainDialog* dialog, int id, int code) {
  switch (id) {
    case IDC_CONVERT: OnConvert(dialog); break;
    case IDC_STOP: OnStop(dialog); break;
    case IDC_PAUSE: OnPause(dialog); break;
    case IDC_SAVE_LOG: OnSaveLog(dialog); break;
    case IDC_CLEAR_LOG: OnClearLog(dialog); break;
    case IDC_BROWSE_OUTPUT: OnBrowseOutput(dialog); break;
    case IDC_OPEN_OUTPUT: OnOpenOutput(dialog); break;
    case IDC_REPACK: OnRepack(dialog); break;
    case IDC_BROWSE_ENTRIES: OnBrowseEntries(dialog); break;
    case IDC_FORMAT_BMP:
    case IDC_FORMAT_PNG:
    case IDC_FORMAT_PNG_IF_ALPHA:
      if (code == BN_CLICKED) OnFormatChanged(dialog);
      break;
    case IDC_LEVEL:
      if (code == CBN_SELCHANGE) OnLevelChanged(dialog);
      break;
    case IDC_SKIP_IDENTICAL:
      if (code == BN_CLICKED) OnSkipIdenticalChanged(dialog);
      break;
    default: break;
  }
}

// Dropped files and folders start a conversion as chosen ones do; with Ctrl
// held they open browsers instead (also while a job runs).
void OnDropFiles(MainDialog* dialog, HDROP drop) {
  const bool browsing = GetKeyState(VK_CONTROL) < 0;
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
    if (!path.empty()) paths.push_back(NativeFromWide(path));
  }
  DragFinish(drop);
  if (paths.empty()) return;
  if (browsing) {
    OpenBrowsers(dialog, paths);
  } else {
    StartConversion(dialog, paths);
  }
}

// While a job runs the close only asks it to end and comes back later; the
// window goes once the job has finished.
void OnClose(MainDialog* dialog) {
  if (!CloseDialogRound(&dialog->events, &kCloseActions, dialog->window)) return;
  RememberWindowSize(dialog);
  DestroyWindow(dialog->window);
}

void OnDestroy(MainDialog* dialog) {
  KillTimer(dialog->window, kTestTimer);
  DestroyDialogEvents(&dialog->events);
  if (dialog->taskbar) {
    dialog->taskbar->Release();
    CoUninitialize();
  }
  SetWindowLongPtrW(dialog->window, DWLP_USER, 0);
  delete dialog;
  PostQuitMessage(0);
}

BOOL OnNotify(MainDialog* dialog, NMHDR* header) {
  if (header->code != TTN_GETDISPINFOW) return FALSE;
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
  HWND tool = reinterpret_cast<HWND>(header->idFrom);
  if (tool == Control(dialog, IDC_LOG)) {
    // The whole of the line under the pointer.
    POINT at{};
    GetCursorPos(&at);
    ScreenToClient(tool, &at);
    const LRESULT hit = SendMessageW(tool, LB_ITEMFROMPOINT, 0, MAKELPARAM(at.x, at.y));
    const size_t row = LOWORD(hit);
    dialog->tooltipText = !HIWORD(hit) && row < dialog->log.size()
                              ? WideFromCp932(dialog->log.line(row).c_str())
                              : std::wstring();
    info->lpszText = dialog->tooltipText.data();
    return TRUE;
  }
  dialog->tooltipText = WindowText(tool);
  info->lpszText = dialog->tooltipText.data();
  return TRUE;
}

void OnTimer(MainDialog* dialog, UINT_PTR timer) {
  if (timer != kTestTimer || !dialog->test) return;
  if (dialog->test->acceptFileDialogType) {
    const std::vector<std::string>& names = dialog->test->fileDialogNames;
    const std::string name =
        names.empty() ? std::string() : names[std::min(dialog->fileDialogsAccepted, names.size() - 1)];
    const HWND before = dialog->acceptedFileDialog;
    AcceptTestFileDialog(dialog->window, dialog->test->acceptFileDialogType, name,
                         &dialog->acceptedFileDialog);
    if (dialog->acceptedFileDialog != before) ++dialog->fileDialogsAccepted;
  }
  if (dialog->test->closeFile.empty() || !platform::PathExists(dialog->test->closeFile.c_str())) {
    return;
  }
  KillTimer(dialog->window, kTestTimer);
  PostMessageW(dialog->window, WM_CLOSE, 0, 0);
}

// Moved to a monitor of another scale: the dialog manager scales the
// window, its fonts and controls (the default handling, which goes on);
// the log's lines are measured again once it has.
BOOL OnDpiChanged(MainDialog* dialog, int dpi) {
  HDC dc = GetDC(dialog->window);
  const int before = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ReleaseDC(dialog->window, dc);
  ScaleTemplatePlaces(dialog, dialog->dpi ? dialog->dpi : before, dpi);
  dialog->dpi = dpi;
  PostMessageW(dialog->window, WM_REMEASURE_LOG, 0, 0);
  return FALSE;
}

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    return OnInitDialog(window, reinterpret_cast<MainDialog*>(lParam));
  }
  MainDialog* dialog = DialogOf(window);
  if (!dialog) return FALSE;
  switch (message) {
    case WM_COMMAND: OnCommand(dialog, LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_CLOSE: OnClose(dialog); return TRUE;
    case WM_DESTROY: OnDestroy(dialog); return TRUE;
    case WM_DROPFILES: OnDropFiles(dialog, reinterpret_cast<HDROP>(wParam)); return TRUE;
    case WM_NOTIFY: return OnNotify(dialog, reinterpret_cast<NMHDR*>(lParam));
    case WM_TIMER: OnTimer(dialog, wParam); return TRUE;
    case WM_DPICHANGED: return OnDpiChanged(dialog, HIWORD(wParam));
    case WM_SIZE: OnSize(dialog, LOWORD(lParam), HIWORD(lParam)); return FALSE;
    case WM_GETMINMAXINFO: OnGetMinMaxInfo(dialog, reinterpret_cast<MINMAXINFO*>(lParam)); return TRUE;
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wParam) != Control(dialog, IDC_LOG)) return FALSE;
      OnLogContextMenu(dialog, reinterpret_cast<HWND>(wParam), lParam);
      return TRUE;
    case WM_REMEASURE_LOG: RemeasureLog(dialog); return TRUE;
    case WM_OPEN_BROWSERS: OpenBrowsers(dialog, dialog->startBrowsed); return TRUE;
    case WM_TEST_RELEASE_CONTROL: SetControlKeyHeld(false); return TRUE;
    case WM_JOB_REPORT:
      ApplyJobReport(dialog, reinterpret_cast<DialogJobLink*>(lParam));
      return TRUE;
    case WM_JOB_FINISHED:
      OnJobFinished(dialog, reinterpret_cast<DialogJobLink*>(lParam));
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

HWND CreateMainDialog(HINSTANCE instance, const TestOptions* test, const std::vector<std::string>& files,
                      const std::vector<std::string>& browsed) {
  MainDialog* dialog = new (std::nothrow) MainDialog;
  if (!dialog) return nullptr;
  dialog->test = test;
  dialog->startFiles = files;
  dialog->startBrowsed = browsed;
  HWND window = nullptr;
  // The template's font where it is installed, else one with Japanese glyphs.
  const wchar_t* face = ReplacementDialogFace();
  std::vector<BYTE> changed;
  if (face) changed = TemplateWithFace(instance, IDD_MAIN_DIALOG, face);
  if (!changed.empty()) {
    window = CreateDialogIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(changed.data()),
                                        nullptr, DialogProcedure, reinterpret_cast<LPARAM>(dialog));
  } else {
    window = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), nullptr,
                                DialogProcedure, reinterpret_cast<LPARAM>(dialog));
  }
  // A window that failed never reached WM_INITDIALOG, which takes the record.
  if (!window) delete dialog;
  return window;
}

}  // namespace tova::win32
