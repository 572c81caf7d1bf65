// The process's environment: its variables and the processors it may use.
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

namespace tova::platform {

bool EnvironmentValue(const char* name, std::string* value) {
  if (!name || !value) return false;
  const char* text = getenv(name);
  if (!text) return false;
  *value = text;
  return true;
}

uint32_t ProcessorCount() {
  // The affinity mask is what a container or taskset leaves us.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<uint32_t>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1;
}

}  // namespace tova::platform
