// Threads, manual-reset events and sleep over the Windows calls.
#include <process.h>

#include <new>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::platform {
namespace {

// Carries two values through the single pointer a thread procedure takes. It is on the heap
// because the starter may return before the new thread reads it.
struct ThreadStart {
  ThreadEntry entry;
  void* argument;
};

unsigned __stdcall RunThread(void* start) {
  // The new thread owns the block: it copies and frees it first, so nothing is held while the
  // entry runs.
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
    // RunThread never ran, so the block still belongs to this function.
    delete start;
    return false;
  }
  CloseHandle(reinterpret_cast<HANDLE>(thread));  // detached: it ends itself
  return true;
}

struct Thread {
  HANDLE handle;
};

Thread* StartJoinableThread(ThreadEntry entry, void* argument) {
  if (!entry) return nullptr;
  Thread* thread = new (std::nothrow) Thread{nullptr};
  ThreadStart* start = new (std::nothrow) ThreadStart{entry, argument};
  // If either allocation failed, no thread is started and the handle stays 0; the branch below
  // then frees whichever block exists, since deleting null does nothing.
  uintptr_t handle = thread && start ? _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr) : 0;
  if (handle == 0) {
    delete thread;
    delete start;
    return nullptr;
  }
  thread->handle = reinterpret_cast<HANDLE>(handle);
  return thread;
}

// Call this once per thread, and not from the thread itself, which would wait for its own end.
void JoinThread(Thread* thread) {
  if (!thread) return;
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}

struct Lock {
  SRWLOCK lock;
};

Lock* CreateLock() {
  Lock* lock = new (std::nothrow) Lock;
  if (lock) InitializeSRWLock(&lock->lock);
  return lock;
}
// Not recursive: a thread that already holds the lock would block itself here.
void AcquireLock(Lock* lock) { AcquireSRWLockExclusive(&lock->lock); }
void ReleaseLock(Lock* lock) { ReleaseSRWLockExclusive(&lock->lock); }
void DestroyLock(Lock* lock) { delete lock; }

struct Condition {
  CONDITION_VARIABLE variable;
};

Condition* CreateCondition() {
  Condition* condition = new (std::nothrow) Condition;
  if (condition) InitializeConditionVariable(&condition->variable);
  return condition;
}
// The caller must hold the lock; it is released during the sleep and held again on return. Wakes
// can be spurious, so callers recheck their condition in a loop.
void WaitCondition(Condition* condition, Lock* lock) {
  SleepConditionVariableSRW(&condition->variable, &lock->lock, INFINITE, 0);
}
void WakeAllWaiting(Condition* condition) { WakeAllConditionVariable(&condition->variable); }
void WakeOneWaiting(Condition* condition) { WakeConditionVariable(&condition->variable); }
void DestroyCondition(Condition* condition) { delete condition; }

struct Event {
  HANDLE handle;
};

Event* CreateManualResetEvent(bool initiallySet) {
  // The TRUE asks for manual reset: once set, the event lets every waiter through until
  // ResetEvent.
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
  // A wait of 0 only polls; a timeout and a failed wait both give false.
  return WaitForSingleObject(event->handle, timeout) == WAIT_OBJECT_0;
}

void DestroyEvent(Event* event) {
  if (!event) return;
  CloseHandle(event->handle);
  delete event;
}

// Without the leading :: this would call itself.
void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

uint64_t MonotonicMilliseconds() { return ::GetTickCount64(); }

}  // namespace tova::platform
