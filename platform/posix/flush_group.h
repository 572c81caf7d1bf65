// Flushes issued together (posix/ only): the descriptors' fsyncs are in
// flight at once, through io_uring or flusher threads, so that the device
// commits them as one group instead of one after another.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace tova::platform {

// fsync of every descriptor; errors[i] is 0, or the errno of descriptors[i]'s
// flush.
void FlushDescriptors(const int* descriptors, size_t count, int* errors);

}  // namespace tova::platform
