#include "platform/posix/flush_group.h"

#include <linux/magic.h>
#include <liburing.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tova::platform {
namespace {

// One submission holds this many flushes; more go in further groups.
constexpr unsigned kRingEntries = 256;
// Flushes in flight at once on threads (the caller's included): enough for
// a disk to gather them into one commit.
constexpr size_t kMostFlushers = 64;

// Fewer files than this are flushed one by one even under syncfs, which
// also waits for everything else written to the file system meanwhile.
constexpr size_t kFewestForFileSystem = 16;

int FlushOne(int descriptor) { return fsync(descriptor) == 0 ? 0 : errno; }

FlushMethod ChosenMethod() {
  std::string value;
  if (EnvironmentValue("TOVACONV_FLUSH", &value)) {
    if (value == "io_uring") return FlushMethod::Ring;
    if (value == "threads") return FlushMethod::Threads;
    if (value == "serial") return FlushMethod::Serial;
  }
  return FlushMethod::FileSystem;
}

// Before Linux 5.8 syncfs answered 0 whatever write-back had met, so it
// cannot stand for the files' own flushes there.
bool SyncfsReportsErrors() {
  utsname system{};
  unsigned major = 0, minor = 0;
  if (uname(&system) != 0 || sscanf(system.release, "%u.%u", &major, &minor) != 2) return false;
  return major > 5 || (major == 5 && minor >= 8);
}

// The local file systems whose flush writes every dirty file, commits the
// journal and flushes the device's cache, as each file's fsync would. Not
// trusted: network and user-space file systems, which may not carry a
// syncfs through to where the data lives.
bool FileSystemFlushIsTrusted(int descriptor) {
  struct statfs system;
  if (fstatfs(descriptor, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:       // nothing to write: both flushes are no-ops
      return true;
    default:
      return false;
  }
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

FlushMethod FileByFileMethod(FlushMethod chosen) {
  if (chosen != FlushMethod::Ring && chosen != FlushMethod::FileSystem) return chosen;
  Ring& r = TheRing();
  std::lock_guard<std::mutex> hold(r.lock);
  return RingReadyLocked(r) ? FlushMethod::Ring : FlushMethod::Threads;
}

FlushMethod ChosenMethodOnce() {
  static const FlushMethod chosen = ChosenMethod();
  return chosen;
}

void FlushFileByFile(const int* descriptors, size_t count, int* errors) {
  if (count == 0) return;
  const FlushMethod method = count == 1 ? FlushMethod::Serial : FileByFileMethod(ChosenMethodOnce());
  if (method == FlushMethod::Ring && RingFlush(descriptors, count, errors)) return;
  if (method != FlushMethod::Serial) {
    ThreadFlush(descriptors, count, errors);
    return;
  }
  for (size_t i = 0; i < count; ++i) errors[i] = FlushOne(descriptors[i]);
}

// The syncfs method: the descriptors grouped by file system, each trusted
// file system flushed once through its oldest descriptor in the group.
// Write-back errors since that descriptor was opened cover every later
// file's data; any error (perhaps another program's file) sends the whole
// group to its own flushes, where each file learns its own answer. So does
// a descriptor that cannot be looked at, or an untrusted file system.
void FlushFileSystems(const int* descriptors, const uint64_t* opened, size_t count, int* errors) {
  struct Group {
    dev_t device;
    size_t oldest;
    std::vector<size_t> members;
  };
  std::vector<Group> groups;
  std::vector<size_t> fileByFile;
  for (size_t i = 0; i < count; ++i) {
    struct stat status;
    if (fstat(descriptors[i], &status) != 0) {
      fileByFile.push_back(i);
      continue;
    }
    Group* group = nullptr;
    for (Group& g : groups) {
      if (g.device == status.st_dev) group = &g;
    }
    if (!group) {
      groups.push_back(Group{status.st_dev, i, {}});
      group = &groups.back();
    }
    if (opened[i] < opened[group->oldest]) group->oldest = i;
    group->members.push_back(i);
  }
  for (const Group& group : groups) {
    const int sentinel = descriptors[group.oldest];
    if (group.members.size() >= kFewestForFileSystem && FileSystemFlushIsTrusted(sentinel) &&
        syncfs(sentinel) == 0) {
      for (size_t i : group.members) errors[i] = 0;
    } else {
      fileByFile.insert(fileByFile.end(), group.members.begin(), group.members.end());
    }
  }
  std::vector<int> rest(fileByFile.size());
  std::vector<int> restErrors(fileByFile.size(), 0);
  for (size_t k = 0; k < fileByFile.size(); ++k) rest[k] = descriptors[fileByFile[k]];
  FlushFileByFile(rest.data(), rest.size(), restErrors.data());
  for (size_t k = 0; k < fileByFile.size(); ++k) errors[fileByFile[k]] = restErrors[k];
}

}  // namespace

FlushMethod CurrentFlushMethod() {
  const FlushMethod chosen = ChosenMethodOnce();
  if (chosen == FlushMethod::FileSystem) {
    static const bool reports = SyncfsReportsErrors();
    if (reports) return FlushMethod::FileSystem;
  }
  return FileByFileMethod(chosen);
}

FlushMethod FileByFileFlushMethod() { return FileByFileMethod(ChosenMethodOnce()); }

void FlushDescriptors(const int* descriptors, const uint64_t* opened, size_t count, int* errors) {
  if (count == 0) return;
  if (opened && count >= kFewestForFileSystem && CurrentFlushMethod() == FlushMethod::FileSystem) {
    FlushFileSystems(descriptors, opened, count, errors);
    return;
  }
  FlushFileByFile(descriptors, count, errors);
}

}  // namespace tova::platform
