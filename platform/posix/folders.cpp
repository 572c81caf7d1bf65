// The user's folders over POSIX: the home directory and the test whether a
// directory takes new files.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tova::platform {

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

bool IsWritableDirectory(const char* path) {
  if (!path || !path[0]) return false;
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // The effective user decides, as for the files the job will create.
  return faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace tova::platform
