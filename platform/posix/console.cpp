// The command line's side of POSIX: the standard streams, and arguments made
// absolute.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace tova::platform {
namespace {

// Drops "." components and repeated separators.
std::string TidyPath(const std::string& path) {
  std::string tidy;
  size_t i = 0;
  while (i < path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    const std::string component = path.substr(i, next - i);
    // A ".." is kept, because removing it with the name before it could lead elsewhere when that
    // name is a symbolic link.
    if (!component.empty() && component != ".") {
      // The separator goes in front of each kept component, so "/a//./b/" becomes "/a/b", with no
      // slash at the end.
      tidy += '/';
      tidy += component;
    }
    i = next + 1;
  }
  // Nothing is kept from "/" or "/./", which both mean the root.
  return tidy.empty() ? "/" : tidy;
}

}  // namespace

bool IsErrorOutputTerminal() { return isatty(STDERR_FILENO) == 1; }

bool ErrorOutputTakesVtSequences() { return true; }

bool WriteStandardText(bool error, const std::string& text) {
  std::FILE* stream = error ? stderr : stdout;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // The flush comes first in the test so that it runs even after a short write; buffered text may
  // fail only here.
  if (std::fflush(stream) == 0 && written) return true;
  NoteLastFailure();
  return false;
}

bool WriteStandardBytes(const void* data, size_t length) {
  // With a length of 0, data may be null, and earlier buffered output is still flushed.
  const bool written = length == 0 || std::fwrite(data, 1, length, stdout) == length;
  if (std::fflush(stdout) == 0 && written) return true;
  NoteLastFailure();
  return false;
}

bool ReadStandardInput(std::string* bytes) {
  if (!bytes) return false;
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes read before the failure stay in the string.
      return false;
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
}

bool AbsolutePath(const char* path, std::string* absolute) {
  if (!path || !path[0] || !absolute) return false;
  if (path[0] == '/') {
    *absolute = TidyPath(path);
    return true;
  }
  std::string directory;
  if (!GetCurrentDirectory(&directory)) return false;
  *absolute = TidyPath(directory + "/" + path);
  return true;
}

}  // namespace tova::platform
