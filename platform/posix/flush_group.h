// Flushes issued together (posix/ only): one syncfs per file system that
// the descriptors lie on, or their fsyncs in flight at once, through
// io_uring or flusher threads, so that the device commits them as one group
// instead of one after another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace tova::platform {

// Forces the data of every descriptor to the device; errors[i] is 0, or the
// errno of descriptors[i]'s flush. opened[i] orders the descriptors by when
// they were opened (any increasing count), for the syncfs method: a file
// system's flush reports the write-back errors that happened since its
// descriptor was opened, so it is asked through the group's oldest one.
void FlushDescriptors(const int* descriptors, const uint64_t* opened, size_t count, int* errors);

}  // namespace tova::platform
