// The user's folders over POSIX: the home directory, the test whether a
// directory takes new files, and listing a directory.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tova::platform {

// Finds the user's standard directories and answers questions about paths, asking the environment
// or file system afresh on each call and keeping no state between calls. Results go through
// out-parameters or a visitor, and a false return covers bad arguments as well as system failures,
// without telling them apart. The path tests follow symbolic links, whereas the listing classifies
// a link as itself.
bool HomeDirectory(std::string* directory) {
  if (!directory) return false;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    directory->assign(home);
    return true;
  } else {
    // No usable HOME: the password database's entry of the real user.
    std::vector<char> buffer(4096);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/') {
      return false;
    }
    directory->assign(found->pw_dir);
  }
  return true;
}

bool DocumentsDirectory(std::string* directory) { return HomeDirectory(directory); }

bool TemporaryDirectory(std::string* directory) {
  if (!directory) return false;
  const char* temporary = std::getenv("TMPDIR");
  // An unset or relative TMPDIR gives /tmp. Trailing slashes then go, so "/var/tmp//" becomes
  // "/var/tmp", but a lone "/" stays.
  directory->assign(temporary && temporary[0] == '/' ? temporary : "/tmp");
  while (directory->size() > 1 && directory->back() == '/') directory->pop_back();
  return true;
}

bool IsWritableDirectory(const char* path) {
  if (!path || !path[0]) return false;
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // The effective user decides, as for the files the job will create.
  return faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) == 0;
}

bool ListDirectory(const char* path, DirectoryVisitor visit, void* user) {
  if (!path || !path[0] || !visit) return false;
  const int directory = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  DIR* stream = fdopendir(directory);
  if (!stream) {
    // The stream takes over the descriptor only when fdopendir succeeds; from then on closedir
    // closes both.
    close(directory);
    return false;
  }
  bool complete = true;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared each round because the visitor or fstatat may have set it.
    errno = 0;
    const struct dirent* entry = readdir(stream);
    if (!entry) {
      complete = errno == 0;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    // The entry itself, not what a link points to.
    struct stat info;
    // Links, devices and entries that cannot be examined, such as one deleted meanwhile, are still
    // visited, as Other.
    EntryKind kind = EntryKind::Other;
    if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISREG(info.st_mode)) kind = EntryKind::File;
      else if (S_ISDIR(info.st_mode)) kind = EntryKind::Directory;
    }
    if (!visit(user, name, kind)) {
      // A visitor that stops early makes the result false, just as a read error does.
      complete = false;
      break;
    }
  }
  closedir(stream);
  return complete;
}

bool IsDirectory(const char* path) {
  struct stat info;
  return path && path[0] && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool ExpandWildcards(const char*, std::vector<std::string>*) { return false; }

// The path must exist, since realpath resolves every component; it allocates the result, which is
// freed here.
bool PhysicalPath(const char* path, std::string* physical) {
  if (!path || !path[0] || !physical) return false;
  char* resolved = realpath(path, nullptr);
  if (!resolved) return false;
  physical->assign(resolved);
  std::free(resolved);
  return true;
}

bool IdentifyFile(const char* path, FileIdentity* identity) {
  struct stat info;
  if (!path || !path[0] || !identity || stat(path, &info) != 0) return false;
  // Device and inode together identify a file, so hard links and symbolic links to it compare
  // equal.
  identity->volume = static_cast<uint64_t>(info.st_dev);
  identity->file = static_cast<uint64_t>(info.st_ino);
  return true;
}

}  // namespace tova::platform
