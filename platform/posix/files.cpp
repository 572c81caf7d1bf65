// Files, directories and the program's own path over POSIX. Paths are the
// exact bytes the system has; only overlong components are shortened.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tova::platform {
namespace {

// The longest name one path component may have on the file systems here.
constexpr size_t kNameLimit = 255;
// An extension longer than this is cut like the rest of the name.
constexpr size_t kExtensionLimit = 32;

// A component of more than kNameLimit bytes is shortened: its stem is
// cut at a character boundary and its extension kept, so that a long name
// from an archive (255 bytes of code page 932 can take 383 bytes of UTF-8)
// can still be written. Every call maps the same name to the same result,
// so the existence test, the probe and the real open all agree; two names
// that come out the same are told apart by the free-name search.
void ShortenComponent(std::string* component) { *component = FitComponent(*component, 0); }

// The path as opened: every component within the length the file systems
// allow. No such component can exist on disk, so an existing file is always
// opened by its exact name.
std::string NativePath(const char* path) {
  const std::string utf8 = path;
  std::string native;
  size_t start = 0;
  for (;;) {
    size_t end = utf8.find(kPathSeparator, start);
    std::string component = utf8.substr(start, end == std::string::npos ? end : end - start);
    ShortenComponent(&component);
    native += component;
    if (end == std::string::npos) return native;
    native += kPathSeparator;
    start = end + 1;
  }
}

}  // namespace

std::string FitComponent(const std::string& component, size_t reserve) {
  const size_t limit = reserve < kNameLimit ? kNameLimit - reserve : 1;
  if (component.size() <= limit) return component;
  const size_t dot = component.rfind('.');
  std::string extension;
  if (dot != std::string::npos && dot > 0 && component.size() - dot <= kExtensionLimit &&
      component.size() - dot < limit)
    extension = component.substr(dot);
  size_t cut = limit - extension.size();
  while (cut > 0 && (static_cast<unsigned char>(component[cut]) & 0xC0) == 0x80) --cut;
  return component.substr(0, cut) + extension;
}

uint32_t PathRootLength(const char* path) { return path && path[0] == kPathSeparator ? 1 : 0; }

FileHandle OpenFile(const char* path, bool read, bool write, Disposition disposition) {
  if (!path) return kInvalidFileHandle;
  std::string native = NativePath(path);
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case Disposition::OpenExisting: break;
    case Disposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::OpenAlways: flags |= O_CREAT; break;
    case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  int file;
  do {
    file = open(native.c_str(), flags, 0666);
  } while (file < 0 && errno == EINTR);
  if (file < 0) return kInvalidFileHandle;
  // Only regular files count, as on the system the tool was written for: a
  // directory opens for reading here, and a pipe or device would block or
  // never end. O_NONBLOCK kept the open itself from blocking on a pipe.
  struct stat info;
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(file);
    return kInvalidFileHandle;
  }
  fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
  posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

int64_t ReadFile(FileHandle file, void* buffer, uint32_t count) {
  ssize_t result;
  do {
    result = read(file, buffer, count);
  } while (result < 0 && errno == EINTR);
  return result;
}

int64_t WriteFile(FileHandle file, const void* buffer, uint32_t count) {
  ssize_t result;
  do {
    result = write(file, buffer, count);
  } while (result < 0 && errno == EINTR);
  return result;
}

bool SeekFile(FileHandle file, int64_t offset, int origin, uint64_t* newPosition) {
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return false;
  }
  off_t result = lseek(file, static_cast<off_t>(offset), whence);
  if (result < 0) return false;
  if (newPosition) *newPosition = static_cast<uint64_t>(result);
  return true;
}

bool TellFile(FileHandle file, uint64_t* position) { return SeekFile(file, 0, 1, position); }

bool FileSize(FileHandle file, uint64_t* size) {
  struct stat info;
  if (fstat(file, &info) != 0) return false;
  if (size) *size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool FlushFile(FileHandle file) { return fsync(file) == 0; }

bool CloseFile(FileHandle file) {
  // Not retried on EINTR: the descriptor is gone either way.
  return file >= 0 && close(file) == 0;
}

bool DeleteFile(const char* path) {
  if (!path) return false;
  return unlink(NativePath(path).c_str()) == 0;
}

bool PathExists(const char* path) {
  if (!path) return false;
  struct stat info;
  return lstat(NativePath(path).c_str(), &info) == 0;
}

bool CreateDirectory(const char* path) {
  if (!path) return false;
  return mkdir(NativePath(path).c_str(), 0777) == 0;
}

namespace {

// The target of a symbolic link such as /proc/self/exe.
bool ReadLink(const char* link, std::string* target) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = readlink(link, buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      target->assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    if (buffer.size() >= (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

uint32_t ExecutablePath(char* buffer, uint32_t size) {
  std::string path;
  if (!ReadLink("/proc/self/exe", &path) || path.empty()) return 0;
  if (path.size() >= 0xFFFFFFFFu) return 0;
  if (buffer && size > 0) {
    size_t copied = path.size() < size ? path.size() : size - 1;
    path.copy(buffer, copied);
    buffer[copied] = '\0';
  }
  return static_cast<uint32_t>(path.size());
}


uint32_t ErrorOutputColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  if (columns && *columns) {
    char* end = nullptr;
    const long value = std::strtol(columns, &end, 10);
    if (*end == '\0' && value > 0 && value <= 10000) return static_cast<uint32_t>(value);
  }
  return 80;
}

bool GetCurrentDirectory(std::string* directory) {
  if (!directory) return false;
  std::vector<char> buffer(256);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) break;
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
  directory->assign(buffer.data());
  return true;
}

bool SetCurrentDirectory(const char* directory) {
  if (!directory) return false;
  return chdir(NativePath(directory).c_str()) == 0;
}

}  // namespace tova::platform
