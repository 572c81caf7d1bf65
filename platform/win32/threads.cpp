// Threads, manual-reset events and sleep over the Windows calls.
#include <process.h>

#include <new>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::platform {
namespace {

struct ThreadStart {
  ThreadEntry entry;
  void* argument;
};

unsigned __stdcall RunThread(void* start) {
  ThreadStart copy = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  copy.entry(copy.argument);
  return 0;
}

}  // namespace

bool StartThread(ThreadEntry entry, void* argument) {
  if (!entry) return false;
  ThreadStart* start = new (std::nothrow) ThreadStart{entry, argument};
  if (!start) return false;
  // _beginthreadex rather than CreateThread: the thread uses the C library.
  uintptr_t thread = _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
  if (thread == 0) {
    delete start;
    return false;
  }
  CloseHandle(reinterpret_cast<HANDLE>(thread));  // detached: it ends itself
  return true;
}

struct Event {
  HANDLE handle;
};

Event* CreateManualResetEvent(bool initiallySet) {
  HANDLE handle = CreateEventW(nullptr, TRUE, initiallySet ? TRUE : FALSE, nullptr);
  if (!handle) return nullptr;
  Event* event = new (std::nothrow) Event{handle};
  if (!event) CloseHandle(handle);
  return event;
}

void SetEvent(Event* event) {
  if (event) ::SetEvent(event->handle);
}

void ResetEvent(Event* event) {
  if (event) ::ResetEvent(event->handle);
}

bool WaitForEvent(Event* event, uint32_t milliseconds) {
  if (!event) return false;
  // INFINITE is 0xFFFFFFFF; a caller's wait is always bounded.
  DWORD timeout = milliseconds == INFINITE ? INFINITE - 1 : milliseconds;
  return WaitForSingleObject(event->handle, timeout) == WAIT_OBJECT_0;
}

void DestroyEvent(Event* event) {
  if (!event) return;
  CloseHandle(event->handle);
  delete event;
}

void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace tova::platform
