// The names of the ways a group of flushes is issued, the same on every
// platform (the values TOVACONV_FLUSH takes and --version reports).
#include "platform/platform.h"

namespace tova::platform {

const char* FlushMethodName(FlushMethod method) {
  switch (method) {
    case FlushMethod::FileSystem: return "syncfs";
    case FlushMethod::Ring: return "io_uring";
    case FlushMethod::Threads: return "threads";
    case FlushMethod::Serial: return "serial";
  }
  return "serial";
}

}  // namespace tova::platform
