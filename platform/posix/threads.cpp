// Threads, manual-reset events and sleep.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/platform.h"

namespace tova::platform {
namespace {

// Runs threads on pthreads and builds locks, conditions and manual-reset events on the C++
// standard primitives. Both ways of starting a thread pass the entry and its argument in a heap
// block, which the new thread copies and frees before it calls the entry; the starter frees it
// when no thread was created. A joinable thread's handle is freed by the join. An event guards its
// flag with its own mutex, while a condition wait uses a lock the caller already holds.
struct ThreadStart {
  ThreadEntry entry;
  void* argument;
};

void* RunThread(void* start) {
  ThreadStart copy = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  copy.entry(copy.argument);
  return nullptr;
}

}  // namespace

bool StartThread(ThreadEntry entry, void* argument) {
  if (!entry) return false;
  ThreadStart* start = new (std::nothrow) ThreadStart{entry, argument};
  if (!start) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete start;
    return false;
  }
  // The pthread_t is dropped on return and nobody can join, so the system must reclaim the thread
  // itself.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  // RunThread never ran, so the block still belongs to this side.
  if (result != 0) {
    delete start;
    return false;
  }
  return true;
}

struct Thread {
  pthread_t thread;
};

Thread* StartJoinableThread(ThreadEntry entry, void* argument) {
  if (!entry) return nullptr;
  Thread* thread = new (std::nothrow) Thread;
  ThreadStart* start = new (std::nothrow) ThreadStart{entry, argument};
  // Tested left to right: no thread is created unless both allocations succeeded.
  if (!thread || !start || pthread_create(&thread->thread, nullptr, RunThread, start) != 0) {
    delete thread;
    delete start;
    return nullptr;
  }
  return thread;
}

void JoinThread(Thread* thread) {
  if (!thread) return;
  pthread_join(thread->thread, nullptr);
  delete thread;
}

struct Lock {
  std::mutex mutex;
};

Lock* CreateLock() { return new (std::nothrow) Lock; }
void AcquireLock(Lock* lock) { lock->mutex.lock(); }
void ReleaseLock(Lock* lock) { lock->mutex.unlock(); }
void DestroyLock(Lock* lock) { delete lock; }

struct Condition {
  // The _any form waits on the bare mutex inside Lock; std::condition_variable would demand a
  // unique_lock.
  std::condition_variable_any changed;
};

Condition* CreateCondition() { return new (std::nothrow) Condition; }
// The wait releases the held lock and takes it again before returning. It can end without a wake,
// so callers test their state in a loop.
void WaitCondition(Condition* condition, Lock* lock) { condition->changed.wait(lock->mutex); }
void WakeAllWaiting(Condition* condition) { condition->changed.notify_all(); }
void WakeOneWaiting(Condition* condition) { condition->changed.notify_one(); }
void DestroyCondition(Condition* condition) { delete condition; }

struct Event {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
};

Event* CreateManualResetEvent(bool initiallySet) {
  Event* event = new (std::nothrow) Event;
  if (event) event->set = initiallySet;
  return event;
}

void SetEvent(Event* event) {
  if (!event) return;
  {
    // Set under the mutex, so a waiter between its test and its sleep cannot miss the change.
    std::lock_guard<std::mutex> lock(event->mutex);
    event->set = true;
  }
  event->changed.notify_all();
}

void ResetEvent(Event* event) {
  if (!event) return;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->set = false;
}

bool WaitForEvent(Event* event, uint32_t milliseconds) {
  if (!event) return false;
  std::unique_lock<std::mutex> lock(event->mutex);
  // Zero milliseconds just reads the flag. The flag stays set afterwards, until ResetEvent.
  return event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [event] { return event->set; });
}

void DestroyEvent(Event* event) { delete event; }

void Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

uint64_t MonotonicMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace tova::platform
