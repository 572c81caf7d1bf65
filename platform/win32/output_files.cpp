// Output files over the wide Windows file calls: a directory is entered only
// when it is a real directory (no reparse point), a temporary is a hidden
// file made with CREATE_NEW, flushed with FlushFileBuffers, and claimed with
// MoveFileExW without MOVEFILE_REPLACE_EXISTING, which never replaces.
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::platform {

using win32::LongPathForm;
using win32::WidePath;
using win32::WideToWtf8;
using win32::Wtf8ToWide;

// Writes output under hidden temporary names and renames it to its final name afterwards. A
// Directory is a path to which the other calls append one component. A TemporaryFile is created
// open for writing, then finished, which flushes and closes it, and then claimed, which renames
// it; discarding frees the object at any stage and deletes a file that was not claimed. Failure
// reasons go into a per-thread code that LastFailureText puts into words. The hidden names carry
// host, process id and start time, by which a later run recognises leftovers of processes that
// have ended.
struct Directory {
  std::wstring path;  // ends without a separator
};

// An open `writing` handle means the data is still being written. Once it is INVALID_HANDLE_VALUE
// the file is closed under its hidden name, until `claimed` says that this name is gone.
struct TemporaryFile {
  std::wstring directory;
  std::wstring hidden;  // full path of the hidden name
  HANDLE writing;
  bool claimed;
};

namespace {

// One per thread, so threads do not overwrite each other's reason. Success does not clear it; it
// means something only after a failure.
thread_local DWORD t_failure = 0;

// Must directly follow the failed call: a CloseHandle or another system call in between can
// replace the code.
void NoteFailure() { t_failure = GetLastError(); }

// IsTemporaryFileName holds its own narrow copies of these two texts; they have to change
// together.
constexpr wchar_t kHiddenPrefix[] = L".tovaconv-";
constexpr wchar_t kHiddenSuffix[] = L".tmp";
// The longest component, in UTF-16 units.
constexpr size_t kNameLimit = 255;
// Counted with the dot. A longer tail is treated as part of the name and may be cut.
constexpr size_t kExtensionLimit = 32;

// Something is under the name, or a file stands where a directory is
// needed. A missing directory (ERROR_PATH_NOT_FOUND: the parent has gone)
// is no taken name: every other name in it would fail the same way.
bool IsTakenError(DWORD error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
         error == ERROR_DIRECTORY || error == ERROR_CANT_ACCESS_FILE;
}

uint64_t CreationTime(HANDLE process) {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) return 0;
  return (uint64_t{creation.dwHighDateTime} << 32) | creation.dwLowDateTime;
}

// The creation time of process `pid`, 0 when it has ended.
uint64_t ProcessStartTime(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return 0;
  DWORD code = 0;
  uint64_t time = 0;
  // A process that has ended can still be opened while somebody holds a handle to it, so its exit
  // code is asked too.
  if (GetExitCodeProcess(process, &code) && code == STILL_ACTIVE) time = CreationTime(process);
  CloseHandle(process);
  return time;
}

const std::wstring& HostName() {
  static const std::wstring host = [] {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // `size` goes in as the room including the null and comes back as the length without it.
    if (!GetComputerNameW(name, &size) || size == 0) return std::wstring(L"host");
    return std::wstring(name, size);
  }();
  return host;
}

// Reads HOST-PID-START. Windows reuses process ids, so the start time tells this process from an
// earlier one with the same id. RemoveLeftoverTemporaries parses this form.
const std::wstring& ProcessTag() {
  static const std::wstring tag = HostName() + L"-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(CreationTime(GetCurrentProcess()));
  return tag;
}

// Shared by the threads and raised with InterlockedIncrement, so no two of them get the same
// number.
volatile LONG g_hiddenNumber = 0;

// True when the path names a directory that is not a reparse point.
DWORD DirectoryState(const std::wstring& path) {
  // The result is an error code, ERROR_SUCCESS for a real directory. A junction carries the
  // directory attribute as well, so the reparse point is tested first. The codes for a link and
  // for a plain file both count as taken in IsTakenError.
  const DWORD attributes = GetFileAttributesW(LongPathForm(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_CANT_ACCESS_FILE;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  return ERROR_SUCCESS;
}

// An overlong name is shortened the same way on each call, so the name given to ClaimTemporaryFile
// also finds the file in UnclaimFile and MoveClaimedFile.
bool WideComponent(const char* name, std::wstring* wide) {
  return Wtf8ToWide(FitComponent(name, 0), wide) && !wide->empty();
}

}  // namespace

bool SameFileName(const char* first, const char* second) {
  std::wstring a, b;
  if (!first || !second || !win32::Wtf8ToWide(first, &a) || !win32::Wtf8ToWide(second, &b))
    return false;
  // NTFS compares names by their upper-case forms, ordinally.
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Shortens a name to 255 UTF-16 units less `reserve`, keeping a short extension. A name that fits,
// or cannot be converted, comes back unchanged.
std::string FitComponent(const std::string& component, size_t reserve) {
  std::wstring wide;
  if (!Wtf8ToWide(component, &wide)) return component;
  // At least one unit is left, however large the reserve.
  const size_t limit = reserve < kNameLimit ? kNameLimit - reserve : 1;
  if (wide.size() <= limit) return component;
  const size_t dot = wide.rfind(L'.');
  std::wstring extension;
  // A dot at the very start begins a hidden name, not an extension. The extension must also leave
  // room for at least one unit of the stem.
  if (dot != std::wstring::npos && dot > 0 && wide.size() - dot <= kExtensionLimit &&
      wide.size() - dot < limit)
    extension = wide.substr(dot);
  // With 300 units ending in ".jpeg" and a reserve of 10, the limit is 245, the extension 5 and
  // the cut 240.
  size_t cut = limit - extension.size();
  // Never between the two halves of a surrogate pair.
  if (cut > 0 && wide[cut] >= 0xDC00 && wide[cut] <= 0xDFFF) --cut;
  return WideToWtf8(wide.substr(0, cut) + extension);
}

Directory* OpenOutputBase(const char* path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) {
    // The conversion need not leave an error code, so one is set for NoteFailure to pick up.
    SetLastError(ERROR_INVALID_NAME);
    NoteFailure();
    return nullptr;
  }
  while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // The reason a missing directory could not be made: the one to report,
  // not the follow-up test's.
  DWORD creationError = ERROR_SUCCESS;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Make the missing directories from the top down, below the root (its
    // pieces, "\\" of the \\?\ form or "C:", are no directories to make).
    const std::string utf8 = win32::WideToWtf8(wide);
    // The root is measured on the UTF-8 text but needed in UTF-16 units, so that part is converted
    // back.
    std::wstring root;
    if (!win32::Wtf8ToWide(utf8.substr(0, PathRootLength(utf8.c_str())), &root)) root.clear();
    // For C:\a\b the root has 3 units: the loop makes C:\a at 4 and the whole path at 6, where the
    // end counts as a separator.
    for (size_t at = root.size() + 1; at <= wide.size(); ++at) {
      if (at < wide.size() && wide[at] != L'\\' && wide[at] != L'/') continue;
      const std::wstring prefix = wide.substr(0, at);
      if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        // A refused creation does no harm if the directory is there, as with a parent in which the
        // user may not create anything.
        if (error != ERROR_ALREADY_EXISTS && GetFileAttributesW(prefix.c_str()) == INVALID_FILE_ATTRIBUTES) {
          creationError = error;
          break;
        }
      }
    }
  }
  // Only the directory attribute counts here, so the base itself may be a link or junction, unlike
  // a subdirectory.
  const DWORD now = GetFileAttributesW(wide.c_str());
  if (now == INVALID_FILE_ATTRIBUTES || !(now & FILE_ATTRIBUTE_DIRECTORY)) {
    if (now != INVALID_FILE_ATTRIBUTES) SetLastError(ERROR_DIRECTORY);
    else if (creationError != ERROR_SUCCESS) SetLastError(creationError);
    NoteFailure();
    return nullptr;
  }
  return new (std::nothrow) Directory{wide};
}

// Opens or makes one directory below `parent`. Taken means that a file or link holds the name, so
// another name may work; Failed means that another name would not help or the arguments were
// unusable. On Done the caller owns the object and ends it with CloseDirectory.
NameOutcome OpenSubdirectory(Directory* parent, const char* name, Directory** directory) {
  if (!parent || !name || !directory) return NameOutcome::Failed;
  *directory = nullptr;
  std::wstring component;
  if (!WideComponent(name, &component)) return NameOutcome::Failed;
  const std::wstring path = parent->path + L"\\" + component;
  DWORD state = DirectoryState(path);
  // Missing: made here; when the parent has gone, the creation fails and
  // says why.
  if (state == ERROR_FILE_NOT_FOUND || state == ERROR_PATH_NOT_FOUND) {
    // Someone else may have made it since the test. That is no failure, but the state is read
    // again, since it may be a file or a link.
    if (!CreateDirectoryW(LongPathForm(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      NoteFailure();
      return NameOutcome::Failed;
    }
    state = DirectoryState(path);
  }
  if (state != ERROR_SUCCESS) {
    // NoteFailure reads the last error, and DirectoryState's own codes were never set there.
    SetLastError(state);
    NoteFailure();
    return IsTakenError(state) ? NameOutcome::Taken : NameOutcome::Failed;
  }
  *directory = new (std::nothrow) Directory{path};
  return *directory ? NameOutcome::Done : NameOutcome::Failed;
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH has put the name on the disk.
bool FlushDirectory(Directory* directory) { return directory != nullptr; }

// Temporaries hold their full path, so they may outlive the Directory they were made in.
void CloseDirectory(Directory* directory) { delete directory; }

TemporaryFile* CreateTemporaryFile(Directory* directory) {
  if (!directory) return nullptr;
  TemporaryFile* file = new (std::nothrow) TemporaryFile{directory->path, {}, INVALID_HANDLE_VALUE, false};
  if (!file) return nullptr;
  // Only a name that exists is worth another try, and each try takes a new number. Other errors
  // end the loop at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    file->hidden = directory->path + L"\\" + kHiddenPrefix + ProcessTag() + L"-" +
                   std::to_wstring(InterlockedIncrement(&g_hiddenNumber)) + kHiddenSuffix;
    // Share mode 0 keeps others from opening or deleting the file while it is written; CREATE_NEW
    // fails rather than open an existing one.
    file->writing = CreateFileW(LongPathForm(file->hidden).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file->writing != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  // Noted before the delete, which could change the last error.
  NoteFailure();
  delete file;
  return nullptr;
}

// The handle is lent: the temporary closes it itself, so the caller must not.
FileHandle TemporaryFileHandle(const TemporaryFile* file) {
  return file && file->writing != INVALID_HANDLE_VALUE ? reinterpret_cast<FileHandle>(file->writing)
                                                       : kInvalidFileHandle;
}

// Nothing is started early here; the flush on finishing writes the data out.
void StartTemporaryWriteback(const TemporaryFile*) {}

namespace {

// The end of FinishTemporaryFile once the data's flush has answered
// `flushError` (0: flushed).
bool EndFlushedTemporary(TemporaryFile* file, DWORD flushError) {
  bool whole = flushError == 0;
  if (!whole) {
    SetLastError(flushError);
    NoteFailure();
  }
  // The close comes first in the condition, so it happens after a failed flush too. Its error is
  // noted only if the flush succeeded, which keeps the first reason.
  if (!CloseHandle(file->writing) && whole) {
    NoteFailure();
    whole = false;
  }
  // Marked closed even after a failure, so that DiscardTemporaryFile does not close the handle
  // again.
  file->writing = INVALID_HANDLE_VALUE;
  return whole;
}

}  // namespace

bool FinishTemporaryFile(TemporaryFile* file) {
  // A second call gives false, because the first has closed the handle.
  if (!file || file->writing == INVALID_HANDLE_VALUE) return false;
  return EndFlushedTemporary(file, FlushFileBuffers(file->writing) ? 0 : GetLastError());
}

// Flushes the open files as one batch, then closes them in order. Null or already closed entries
// get false. If files 0 and 2 are open and 1 is null, `at` is {0, 2} and errors[1] belongs to file
// 2.
void FinishTemporaryFiles(TemporaryFile* const* files, size_t count, bool* results) {
  if (!files || !results) return;
  std::vector<HANDLE> handles;
  std::vector<size_t> at;  // which file each handle is
  for (size_t i = 0; i < count; ++i) {
    results[i] = false;
    if (files[i] && files[i]->writing != INVALID_HANDLE_VALUE) {
      handles.push_back(files[i]->writing);
      at.push_back(i);
    }
  }
  // The flushes may run on other threads, whose last error is not visible here, so the codes come
  // back in this array.
  std::vector<DWORD> errors(handles.size(), 0);
  win32::FlushHandles(handles.data(), handles.size(), errors.data());
  for (size_t k = 0; k < at.size(); ++k) results[at[k]] = EndFlushedTemporary(files[at[k]], errors[k]);
}

FileHandle ReadTemporaryFile(const TemporaryFile* file) {
  // Readable only between finishing and claiming: before, the writing handle shares nothing;
  // after, the hidden name is gone.
  if (!file || file->writing != INVALID_HANDLE_VALUE || file->claimed || file->hidden.empty()) {
    return kInvalidFileHandle;
  }
  // Sharing deletion lets the file be renamed or deleted while the caller still reads it. The
  // caller closes this handle.
  HANDLE handle = CreateFileW(LongPathForm(file->hidden).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    NoteFailure();
    return kInvalidFileHandle;
  }
  return reinterpret_cast<FileHandle>(handle);
}

FileHandle OpenRegularFileIn(Directory* directory, const char* name) {
  std::wstring component;
  if (!name) return kInvalidFileHandle;
  // Without a directory, `name` is a whole path and is not shortened.
  if (directory ? !WideComponent(name, &component) : !win32::Wtf8ToWide(name, std::strlen(name), &component)) {
    return kInvalidFileHandle;
  }
  const std::wstring path = directory ? directory->path + L"\\" + component : component;
  // The reparse point itself, so that a link is seen and never followed.
  HANDLE handle = CreateFileW(LongPathForm(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kInvalidFileHandle;
  BY_HANDLE_FILE_INFORMATION information;
  // Asked of the open handle rather than the path, so the answer is about the very file that is
  // returned.
  if (!GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return kInvalidFileHandle;
  }
  return reinterpret_cast<FileHandle>(handle);
}

// The file does not remember whether finishing succeeded, so the caller checks that result before
// claiming. After Taken the temporary is unchanged and can be claimed under another name.
NameOutcome ClaimTemporaryFile(TemporaryFile* file, Directory* directory, const char* name) {
  if (!file || !directory || !name || file->claimed || file->writing != INVALID_HANDLE_VALUE) {
    return NameOutcome::Failed;
  }
  std::wstring component;
  if (!WideComponent(name, &component)) return NameOutcome::Failed;
  const std::wstring target = directory->path + L"\\" + component;
  // Copying is not allowed by the flags, so a target on another volume fails.
  if (!MoveFileExW(LongPathForm(file->hidden).c_str(), LongPathForm(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
    NoteFailure();
    return IsTakenError(t_failure) ? NameOutcome::Taken : NameOutcome::Failed;
  }
  // The hidden attribute moves along with the file and is taken off here. The claim stands even if
  // that fails.
  SetFileAttributesW(LongPathForm(target).c_str(), FILE_ATTRIBUTE_NORMAL);
  file->claimed = true;
  return NameOutcome::Done;
}

// Deletes by name alone, so it is meant for a name that was claimed before.
bool UnclaimFile(Directory* directory, const char* name) {
  std::wstring component;
  if (!directory || !name || !WideComponent(name, &component)) return false;
  return DeleteFileW(LongPathForm(directory->path + L"\\" + component).c_str()) != 0;
}

NameOutcome MoveClaimedFile(Directory* from, const char* name, Directory* to, const char* newName) {
  std::wstring source, target;
  if (!from || !to || !name || !newName || !WideComponent(name, &source) ||
      !WideComponent(newName, &target)) {
    return NameOutcome::Failed;
  }
  // As in the claim, an existing target is not replaced but reported as Taken.
  if (!MoveFileExW(LongPathForm(from->path + L"\\" + source).c_str(),
                   LongPathForm(to->path + L"\\" + target).c_str(), MOVEFILE_WRITE_THROUGH)) {
    NoteFailure();
    return IsTakenError(t_failure) ? NameOutcome::Taken : NameOutcome::Failed;
  }
  return NameOutcome::Done;
}

void DiscardTemporaryFile(TemporaryFile* file) {
  if (!file) return;
  // Closed before the deletion, which the unshared handle would otherwise block.
  if (file->writing != INVALID_HANDLE_VALUE) CloseHandle(file->writing);
  if (!file->claimed && !file->hidden.empty()) DeleteFileW(LongPathForm(file->hidden).c_str());
  delete file;
}

void RemoveLeftoverTemporaries(Directory* directory) {
  if (!directory) return;
  // Limited to this host's names: in a shared folder, another machine's process ids say nothing
  // here.
  const std::wstring own = kHiddenPrefix + HostName() + L"-";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(LongPathForm(directory->path + L"\\" + own + L"*" + kHiddenSuffix).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // PID-START-NUMBER follows the host.
    const std::wstring rest = name.substr(own.size());
    wchar_t* end = nullptr;
    // For "4120-133500-7.tmp" the id is 4120 and the start 133500. The file stays if process 4120
    // runs and was created at 133500, and goes if the id is free or belongs to a later process.
    // This process's own temporaries stay by the same test.
    const unsigned long pid = wcstoul(rest.c_str(), &end, 10);
    if (!end || *end != L'-' || pid == 0) continue;
    const unsigned long long start = wcstoull(end + 1, &end, 10);
    if (!end || *end != L'-') continue;
    const uint64_t now = ProcessStartTime(pid);
    if (now != 0 && now == start) continue;  // that process still runs
    DeleteFileW(LongPathForm(directory->path + L"\\" + name).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Lets other files of the platform layer, such as the console output, record their reason in the
// same per-thread code.
void NoteLastFailure() { NoteFailure(); }

uint32_t TemporariesOpenAtOnce() { return 4096; }

std::string LastFailureText() {
  wchar_t* text = nullptr;
  // The system allocates the text and stores its address in `text`, hence the cast and the
  // LocalFree. Inserts are ignored because no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, t_failure, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length && text ? std::wstring(text, length) : L"unknown error";
  if (text) LocalFree(text);
  // System messages end with a period and a line break; without them the text fits into a longer
  // line.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
    message.pop_back();
  }
  return WideToWtf8(message);
}

bool IsTemporaryFileName(const char* name) {
  if (!name) return false;
  // The native form is the UTF-8 of the UTF-16 name; both parts are ASCII.
  const std::string text = name, prefix = ".tovaconv-", suffix = ".tmp";
  // The length test comes first so that the suffix's offset cannot wrap below zero. The shortest
  // match has 14 characters, 10 and 4.
  return text.size() >= prefix.size() + suffix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace tova::platform
