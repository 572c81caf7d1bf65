// Output files over POSIX: directories opened relative to their parent with
// O_NOFOLLOW, temporaries made with O_TMPFILE (else under a hidden name),
// claimed with linkat or renameat2(RENAME_NOREPLACE), which never replace.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/flush_group.h"

namespace tova::platform {

struct Directory {
  int descriptor;
};

struct TemporaryFile {
  int directory;       // where a hidden temporary lives (a handle of its own)
  int writing;         // the written handle until FinishTemporaryFile
  int reference;       // O_TMPFILE: an O_PATH handle kept for linking
  bool unnamed;        // made with O_TMPFILE
  bool claimed;
  std::string hidden;  // the hidden name, when not unnamed
  uint64_t opened;     // when `writing` was opened, by g_openedCount (see FlushDescriptors)
};

namespace {

thread_local int t_failure = 0;

void NoteFailure() { t_failure = errno; }

// A component as these file systems can hold it (see FitComponent).
std::string NativeComponent(const char* name) { return FitComponent(name, 0); }

// The hidden names of temporaries: the prefix, the host, the process and its
// start time, a running number. A later run recognises and removes those of
// processes that are gone.
constexpr char kHiddenPrefix[] = ".tovaconv-";
constexpr char kHiddenSuffix[] = ".tmp";

bool IsTakenError(int error) {
  // ELOOP: O_NOFOLLOW met a symbolic link; ENOTDIR/EISDIR: a file where a
  // directory is needed, or the other way round; ENOTEMPTY: a directory in
  // the way of a rename.
  return error == EEXIST || error == ENOTDIR || error == EISDIR || error == ELOOP ||
         error == ENOTEMPTY;
}

// The start time of process `pid` in clock ticks since boot (field 22 of
// /proc/PID/stat), or 0 when the process does not exist.
unsigned long long ProcessStartTime(long pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  char buffer[1024];
  ssize_t length = read(file, buffer, sizeof buffer - 1);
  close(file);
  if (length <= 0) return 0;
  buffer[length] = '\0';
  // The command name in parentheses may hold spaces and parentheses.
  const char* field = strrchr(buffer, ')');
  if (!field) return 0;
  ++field;
  // Field 3 (the state) follows the name; the start time is field 22.
  for (int number = 3; number < 22 && field; ++number) {
    field = strchr(field + 1, ' ');
  }
  return field ? strtoull(field + 1, nullptr, 10) : 0;
}

const std::string& HostName() {
  static const std::string host = [] {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return std::string("host");
    // The host part of a hidden name holds no separator.
    std::string text = name;
    for (char& c : text) {
      if (c == '/') c = '_';
    }
    return text;
  }();
  return host;
}

const std::string& ProcessTag() {
  static const std::string tag = HostName() + "-" + std::to_string(getpid()) + "-" +
                                 std::to_string(ProcessStartTime(getpid()));
  return tag;
}

std::atomic<unsigned long> g_hiddenNumber{0};
// Counts the temporaries' openings, in the order their data can be written.
std::atomic<uint64_t> g_openedCount{0};

bool ProcFileSystemUsable() {
  static const bool usable = access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// An O_PATH handle to the file open under `descriptor`, or -1.
int PathReference(int descriptor) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
  return open(path, O_PATH | O_CLOEXEC);
}

int CloseChecked(int descriptor) {
  // Not retried on EINTR: the descriptor is gone either way, and so is
  // any chance to learn more about the data.
  return close(descriptor);
}

}  // namespace

Directory* OpenOutputBase(const char* path) {
  if (!path || !path[0]) {
    errno = ENOENT;
    NoteFailure();
    return nullptr;
  }
  const std::string native = path;
  int descriptor = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0 && errno == ENOENT) {
    // Create the missing directories from the root down; what is present
    // (also through a link) is taken as it is. When one cannot be made, its
    // reason is the one to report, not the follow-up open's.
    int creationError = 0;
    for (size_t at = 1; at <= native.size(); ++at) {
      if (at < native.size() && native[at] != '/') continue;
      const std::string prefix = native.substr(0, at);
      if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
        creationError = errno;
        break;
      }
    }
    descriptor = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 && creationError) errno = creationError;
  }
  if (descriptor < 0) {
    NoteFailure();
    return nullptr;
  }
  Directory* directory = new (std::nothrow) Directory{descriptor};
  if (!directory) close(descriptor);
  return directory;
}

NameOutcome OpenSubdirectory(Directory* parent, const char* name, Directory** directory) {
  if (!parent || !name || !directory) return NameOutcome::Failed;
  *directory = nullptr;
  const std::string component = NativeComponent(name);
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int descriptor = openat(parent->descriptor, component.c_str(), flags);
  if (descriptor < 0 && errno == ENOENT) {
    if (mkdirat(parent->descriptor, component.c_str(), 0777) == 0) {
      // A new directory lasts only once its parent's entry for it does.
      if (fsync(parent->descriptor) != 0) {
        NoteFailure();
        return NameOutcome::Failed;
      }
    } else if (errno != EEXIST) {
      NoteFailure();
      return NameOutcome::Failed;
    }
    descriptor = openat(parent->descriptor, component.c_str(), flags);
  }
  if (descriptor < 0) {
    NoteFailure();
    return IsTakenError(errno) ? NameOutcome::Taken : NameOutcome::Failed;
  }
  *directory = new (std::nothrow) Directory{descriptor};
  if (!*directory) {
    close(descriptor);
    errno = ENOMEM;
    NoteFailure();
    return NameOutcome::Failed;
  }
  return NameOutcome::Done;
}

bool FlushDirectory(Directory* directory) {
  if (!directory) return false;
  if (fsync(directory->descriptor) == 0) return true;
  NoteFailure();
  return false;
}

void CloseDirectory(Directory* directory) {
  if (!directory) return;
  close(directory->descriptor);
  delete directory;
}

TemporaryFile* CreateTemporaryFile(Directory* directory) {
  if (!directory) return nullptr;
  TemporaryFile* file = new (std::nothrow) TemporaryFile{-1, -1, -1, false, false, {}, 0};
  if (!file) {
    errno = ENOMEM;
    NoteFailure();
    return nullptr;
  }
  if (ProcFileSystemUsable()) {
    file->writing = openat(directory->descriptor, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (file->writing >= 0) {
      file->opened = ++g_openedCount;
      file->unnamed = true;
      // The handle that keeps the file for its link, taken here on the
      // thread that makes it rather than in the flush stage.
      file->reference = PathReference(file->writing);
      if (file->reference >= 0) return file;
      NoteFailure();
      DiscardTemporaryFile(file);
      return nullptr;
    }
    // Only a file system without unnamed files sends us to a hidden name.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      NoteFailure();
      DiscardTemporaryFile(file);
      return nullptr;
    }
  }
  // The temporary may be claimed in another directory after this one's
  // handle is closed; a hidden name needs its directory until then.
  file->directory = fcntl(directory->descriptor, F_DUPFD_CLOEXEC, 0);
  if (file->directory < 0) {
    NoteFailure();
    DiscardTemporaryFile(file);
    return nullptr;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    file->hidden = kHiddenPrefix + ProcessTag() + "-" + std::to_string(++g_hiddenNumber) +
                   kHiddenSuffix;
    file->writing = openat(file->directory, file->hidden.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file->writing >= 0) {
      file->opened = ++g_openedCount;
      return file;
    }
    if (errno != EEXIST) break;
  }
  NoteFailure();
  file->hidden.clear();
  DiscardTemporaryFile(file);
  return nullptr;
}

FileHandle TemporaryFileHandle(const TemporaryFile* file) {
  return file ? file->writing : kInvalidFileHandle;
}

void StartTemporaryWriteback(const TemporaryFile* file) {
  // Errors are the final flush's to report.
  if (file && file->writing >= 0) (void)sync_file_range(file->writing, 0, 0, SYNC_FILE_RANGE_WRITE);
}

namespace {

// The end of FinishTemporaryFile once the data's flush has answered
// `flushError` (0: flushed).
bool EndFlushedTemporary(TemporaryFile* file, int flushError) {
  bool whole = flushError == 0;
  if (!whole) {
    errno = flushError;
    NoteFailure();
  }
  // The unnamed file lives only as long as a handle to it: the O_PATH
  // handle taken when it was made keeps it for the link while the written
  // handle is closed here, so that a failure that close reports still counts.
  if (CloseChecked(file->writing) != 0 && whole) {
    NoteFailure();
    whole = false;
  }
  file->writing = -1;
  return whole;
}

}  // namespace

bool FinishTemporaryFile(TemporaryFile* file) {
  if (!file || file->writing < 0) return false;
  return EndFlushedTemporary(file, fsync(file->writing) == 0 ? 0 : errno);
}

void FinishTemporaryFiles(TemporaryFile* const* files, size_t count, bool* results) {
  if (!files || !results) return;
  std::vector<int> descriptors;
  std::vector<uint64_t> opened;
  std::vector<size_t> at;  // which file each descriptor is
  for (size_t i = 0; i < count; ++i) {
    results[i] = false;
    if (files[i] && files[i]->writing >= 0) {
      descriptors.push_back(files[i]->writing);
      opened.push_back(files[i]->opened);
      at.push_back(i);
    }
  }
  std::vector<int> errors(descriptors.size(), 0);
  FlushDescriptors(descriptors.data(), opened.data(), descriptors.size(), errors.data());
  for (size_t k = 0; k < at.size(); ++k) results[at[k]] = EndFlushedTemporary(files[at[k]], errors[k]);
}

FileHandle ReadTemporaryFile(const TemporaryFile* file) {
  if (!file || file->writing >= 0 || file->claimed) return kInvalidFileHandle;
  int handle = -1;
  if (file->unnamed) {
    // An O_PATH handle opens again, for reading, through its /proc name.
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", file->reference);
    handle = file->reference >= 0 ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  } else if (!file->hidden.empty()) {
    handle = openat(file->directory, file->hidden.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (handle < 0) NoteFailure();
  return handle < 0 ? kInvalidFileHandle : handle;
}

FileHandle OpenRegularFileIn(Directory* directory, const char* name) {
  if (!name || !name[0]) return kInvalidFileHandle;
  const int handle = openat(directory ? directory->descriptor : AT_FDCWD, name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return kInvalidFileHandle;
  struct stat status;
  if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(handle);
    return kInvalidFileHandle;
  }
  return handle;
}

NameOutcome ClaimTemporaryFile(TemporaryFile* file, Directory* directory, const char* name) {
  if (!file || !directory || !name || file->claimed || file->writing >= 0) return NameOutcome::Failed;
  const std::string component = NativeComponent(name);
  int result;
  if (file->unnamed) {
    if (file->reference < 0) return NameOutcome::Failed;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", file->reference);
    result = linkat(AT_FDCWD, path, directory->descriptor, component.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    result = renameat2(file->directory, file->hidden.c_str(), directory->descriptor,
                       component.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without RENAME_NOREPLACE: a hard link never replaces
      // either, and the hidden name goes afterwards.
      result = linkat(file->directory, file->hidden.c_str(), directory->descriptor,
                      component.c_str(), 0);
      if (result == 0) unlinkat(file->directory, file->hidden.c_str(), 0);
    }
  }
  if (result != 0) {
    NoteFailure();
    return IsTakenError(errno) ? NameOutcome::Taken : NameOutcome::Failed;
  }
  file->claimed = true;
  return NameOutcome::Done;
}

bool UnclaimFile(Directory* directory, const char* name) {
  if (!directory || !name) return false;
  return unlinkat(directory->descriptor, NativeComponent(name).c_str(), 0) == 0;
}

NameOutcome MoveClaimedFile(Directory* from, const char* name, Directory* to, const char* newName) {
  if (!from || !name || !to || !newName) return NameOutcome::Failed;
  const std::string source = NativeComponent(name);
  const std::string target = NativeComponent(newName);
  int result = renameat2(from->descriptor, source.c_str(), to->descriptor, target.c_str(),
                         RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    result = linkat(from->descriptor, source.c_str(), to->descriptor, target.c_str(), 0);
    if (result == 0) unlinkat(from->descriptor, source.c_str(), 0);
  }
  if (result != 0) {
    NoteFailure();
    return IsTakenError(errno) ? NameOutcome::Taken : NameOutcome::Failed;
  }
  return NameOutcome::Done;
}

void DiscardTemporaryFile(TemporaryFile* file) {
  if (!file) return;
  if (file->writing >= 0) close(file->writing);
  if (file->reference >= 0) close(file->reference);
  if (!file->unnamed && !file->claimed && !file->hidden.empty()) {
    unlinkat(file->directory, file->hidden.c_str(), 0);
  }
  if (file->directory >= 0) close(file->directory);
  delete file;
}

void RemoveLeftoverTemporaries(Directory* directory) {
  if (!directory) return;
  const int descriptor = openat(directory->descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  DIR* listing = fdopendir(descriptor);
  if (!listing) {
    close(descriptor);
    return;
  }
  const std::string ownHost = std::string(kHiddenPrefix) + HostName() + "-";
  const size_t suffixLength = sizeof kHiddenSuffix - 1;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.compare(0, ownHost.size(), ownHost) != 0 || name.size() <= ownHost.size() + suffixLength ||
        name.compare(name.size() - suffixLength, suffixLength, kHiddenSuffix) != 0) {
      continue;
    }
    // PID-START-NUMBER follows the host.
    const std::string rest = name.substr(ownHost.size(), name.size() - ownHost.size() - suffixLength);
    char* end = nullptr;
    const long pid = strtol(rest.c_str(), &end, 10);
    if (!end || *end != '-' || pid <= 0) continue;
    const unsigned long long start = strtoull(end + 1, &end, 10);
    if (!end || *end != '-') continue;
    if (pid == getpid() && start == ProcessStartTime(pid)) continue;  // ours, in use
    const unsigned long long now = ProcessStartTime(pid);
    if (now != 0 && now == start) continue;  // that process still runs
    struct stat info;
    if (fstatat(dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      unlinkat(dirfd(listing), name.c_str(), 0);
    }
  }
  closedir(listing);
}

void NoteLastFailure() { NoteFailure(); }

bool SameFileName(const char* first, const char* second) {
  return first && second && std::strcmp(first, second) == 0;
}

uint32_t TemporariesOpenAtOnce() {
  static const uint32_t most = [] {
    // A temporary holds its written handle, the handle that keeps it for its
    // link (or its directory's), and the directory it is named in; one more
    // for what its task reads. The rest of the process (inputs, the output
    // tree's walk, the log, libraries) keeps 256.
    constexpr rlim_t kWanted = 8192;
    constexpr rlim_t kReserve = 256;
    constexpr rlim_t kPerTemporary = 4;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return uint32_t{16};
    if (limit.rlim_cur < kWanted && limit.rlim_max > limit.rlim_cur) {
      rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max < kWanted ? limit.rlim_max : kWanted;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const rlim_t open = limit.rlim_cur == RLIM_INFINITY ? kWanted : limit.rlim_cur;
    const rlim_t most = open > kReserve + 16 * kPerTemporary ? (open - kReserve) / kPerTemporary : 16;
    // The table grown to its size in one step: a descriptor at its last
    // place, closed again (the kernel never shrinks the table).
    const int anchor = ::open("/", O_PATH | O_CLOEXEC);
    if (anchor >= 0) {
      const rlim_t last = (open < kWanted ? open : kWanted) - 1;
      const int high = fcntl(anchor, F_DUPFD_CLOEXEC, static_cast<int>(last));
      if (high >= 0) close(high);
      close(anchor);
    }
    return static_cast<uint32_t>(most < kWanted ? most : kWanted);
  }();
  return most;
}

std::string LastFailureText() {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in the buffer.
  const char* text = strerror_r(t_failure, buffer, sizeof buffer);
  return text ? text : "unknown error";
}

bool IsTemporaryFileName(const char* name) {
  if (!name) return false;
  const size_t length = std::strlen(name), prefix = sizeof kHiddenPrefix - 1,
               suffix = sizeof kHiddenSuffix - 1;
  return length >= prefix + suffix && std::strncmp(name, kHiddenPrefix, prefix) == 0 &&
         std::strcmp(name + length - suffix, kHiddenSuffix) == 0;
}

}  // namespace tova::platform
