// Stop requests from outside the program over the console's control events.
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::platform {

namespace {

StopSignalHandler g_handler = nullptr;

// The numbers are those of the POSIX signals with the same meaning, so that
// the exit status tells the same story on both systems.
BOOL WINAPI OnControl(DWORD event) {
  if (!g_handler) return FALSE;
  switch (event) {
    case CTRL_C_EVENT: g_handler(2); return TRUE;       // an interrupt
    case CTRL_BREAK_EVENT: g_handler(15); return TRUE;  // a termination request
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_handler(1);  // the terminal goes away
      // Windows ends the process as soon as this returns, and at the latest
      // 5 seconds after the event: wait here, so that the job can reach its
      // next check point and end in order (the program's exit ends this
      // wait). Nothing half-written ever carries a final name either way.
      Sleep(4500);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

void WatchStopSignals(StopSignalHandler handler) {
  g_handler = handler;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace tova::platform
