#include "platform/posix/flush_group.h"

#include <liburing.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace tova::platform {
namespace {

// One submission holds this many flushes; more go in further groups.
constexpr unsigned kRingEntries = 256;
// Flushes in flight at once on threads (the caller's included): enough for
// a disk to gather them into one commit.
constexpr size_t kMostFlushers = 64;

int FlushOne(int descriptor) { return fsync(descriptor) == 0 ? 0 : errno; }

FlushMethod ChosenMethod() {
  std::string value;
  if (EnvironmentValue("TOVACONV_FLUSH", &value)) {
    if (value == "threads") return FlushMethod::Threads;
    if (value == "serial") return FlushMethod::Serial;
  }
  return FlushMethod::Ring;
}

// The ring, made at its first use; a kernel or a container profile that
// refuses it (ENOSYS, EPERM) leaves it unusable, and so does a flush that
// it does not know how to run.
struct Ring {
  std::mutex lock;
  io_uring ring{};
  int state = 0;  // 0 untried, 1 ready, -1 unusable
};
Ring& TheRing() {
  static Ring* ring = new Ring;  // lives as long as the process
  return *ring;
}

bool RingReadyLocked(Ring& r) {
  if (r.state == 0) r.state = io_uring_queue_init(kRingEntries, &r.ring, 0) == 0 ? 1 : -1;
  return r.state == 1;
}

// The flushes through the ring; false when the ring cannot be used, and
// then nothing was flushed through it.
bool RingFlush(const int* descriptors, size_t count, int* errors) {
  Ring& r = TheRing();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!RingReadyLocked(r)) return false;
  for (size_t done = 0; done < count;) {
    const size_t group = count - done < kRingEntries ? count - done : kRingEntries;
    for (size_t i = 0; i < group; ++i) {
      io_uring_sqe* entry = io_uring_get_sqe(&r.ring);
      io_uring_prep_fsync(entry, descriptors[done + i], 0);
      io_uring_sqe_set_data(entry, reinterpret_cast<void*>(static_cast<uintptr_t>(done + i)));
    }
    // One call submits the group and waits for all of it; the completions
    // are then reaped without entering the kernel again.
    const int submitted = io_uring_submit_and_wait(&r.ring, static_cast<unsigned>(group));
    if (submitted <= 0) {
      // Refused outright (a profile that forbids the ring's calls): the
      // caller flushes another way.
      io_uring_queue_exit(&r.ring);
      r.state = -1;
      if (done == 0) return false;
      for (size_t i = done; i < count; ++i) errors[i] = FlushOne(descriptors[i]);
      return true;
    }
    bool unknown = false;
    for (int reaped = 0; reaped < submitted;) {
      io_uring_cqe* completion = nullptr;
      const int waited = io_uring_wait_cqe(&r.ring, &completion);
      if (waited == -EINTR) continue;
      if (waited < 0) {
        // The ring broke while flushes were in flight: each is flushed
        // again by itself (fsync twice is harmless).
        io_uring_queue_exit(&r.ring);
        r.state = -1;
        for (size_t i = done; i < count; ++i) errors[i] = FlushOne(descriptors[i]);
        return true;
      }
      const size_t index = static_cast<size_t>(reinterpret_cast<uintptr_t>(io_uring_cqe_get_data(completion)));
      const int result = completion->res;
      io_uring_cqe_seen(&r.ring, completion);
      ++reaped;
      if (result == -EINVAL || result == -EOPNOTSUPP) {
        // A kernel without the ring's flush: done directly.
        unknown = true;
        errors[index] = FlushOne(descriptors[index]);
      } else {
        errors[index] = result < 0 ? -result : 0;
      }
    }
    if (unknown || static_cast<size_t>(submitted) < group) {
      // The ring cannot be trusted with more: the rest, and any part of
      // this group that it did not take, are flushed one by one.
      io_uring_queue_exit(&r.ring);
      r.state = -1;
      for (size_t i = done + static_cast<size_t>(submitted); i < count; ++i)
        errors[i] = FlushOne(descriptors[i]);
      return true;
    }
    done += group;
  }
  return true;
}

// Flusher threads, started as needed and kept for the process; one batch
// at a time, which the calling thread works on as well.
struct Flushers {
  std::mutex batch;
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable finished;
  const int* descriptors = nullptr;
  int* errors = nullptr;
  size_t count = 0;
  size_t next = 0;
  size_t done = 0;
  size_t threads = 0;
};
Flushers& TheFlushers() {
  static Flushers* flushers = new Flushers;  // its threads outlive every caller
  return *flushers;
}

// Runs flushes of the current batch; called and returning with the lock.
void FlushSomeLocked(Flushers& f, std::unique_lock<std::mutex>& held) {
  while (f.next < f.count) {
    const size_t index = f.next++;
    held.unlock();
    const int error = FlushOne(f.descriptors[index]);
    held.lock();
    f.errors[index] = error;
    if (++f.done == f.count) f.finished.notify_all();
  }
}

void RunFlusher(Flushers* f) {
  std::unique_lock<std::mutex> held(f->lock);
  for (;;) {
    f->work.wait(held, [f] { return f->next < f->count; });
    FlushSomeLocked(*f, held);
  }
}

void ThreadFlush(const int* descriptors, size_t count, int* errors) {
  Flushers& f = TheFlushers();
  std::lock_guard<std::mutex> one(f.batch);
  std::unique_lock<std::mutex> held(f.lock);
  const size_t helpers = (count < kMostFlushers ? count : kMostFlushers) - 1;
  while (f.threads < helpers) {
    try {
      std::thread(RunFlusher, &f).detach();
    } catch (...) {
      break;  // fewer threads: the caller flushes the rest
    }
    ++f.threads;
  }
  f.descriptors = descriptors;
  f.errors = errors;
  f.count = count;
  f.next = 0;
  f.done = 0;
  f.work.notify_all();
  FlushSomeLocked(f, held);
  f.finished.wait(held, [&f] { return f.done == f.count; });
  f.count = f.next = f.done = 0;
}

}  // namespace

FlushMethod CurrentFlushMethod() {
  static const FlushMethod chosen = ChosenMethod();
  if (chosen != FlushMethod::Ring) return chosen;
  Ring& r = TheRing();
  std::lock_guard<std::mutex> hold(r.lock);
  return RingReadyLocked(r) ? FlushMethod::Ring : FlushMethod::Threads;
}

void FlushDescriptors(const int* descriptors, size_t count, int* errors) {
  if (count == 0) return;
  const FlushMethod method = count == 1 ? FlushMethod::Serial : CurrentFlushMethod();
  if (method == FlushMethod::Ring && RingFlush(descriptors, count, errors)) return;
  if (method != FlushMethod::Serial) {
    ThreadFlush(descriptors, count, errors);
    return;
  }
  for (size_t i = 0; i < count; ++i) errors[i] = FlushOne(descriptors[i]);
}

}  // namespace tova::platform
