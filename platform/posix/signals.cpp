// Stop requests from outside the program over POSIX signals.
#include <signal.h>

#include <cstring>

#include "platform/platform.h"

namespace tova::platform {

void WatchStopSignals(StopSignalHandler handler) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a system call that the signal interrupts goes on; the
  // handler only leaves a note that the next check point reads.
  action.sa_flags = SA_RESTART;
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

}  // namespace tova::platform
