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
  std::string native;
  if (home && home[0] == '/') {
    native = home;
  } else {
    // No usable HOME: the password database's entry of the real user.
    std::vector<char> buffer(4096);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/') {
      return false;
    }
    native = found->pw_dir;
  }
  return Utf8ToCp932(native.c_str(), directory);
}

bool IsWritableDirectory(const char* path) {
  if (!path || !path[0]) return false;
  const std::string native = Cp932ToUtf8(path);
  struct stat info;
  if (stat(native.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // The effective user decides, as for the files the job will create.
  return faccessat(AT_FDCWD, native.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace tova::platform
