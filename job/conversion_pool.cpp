#include "job/conversion_pool.h"

#include "job/job_context.h"
#include "job/unique_output_path.h"
#include "platform/platform.h"
#include "runtime/memory.h"

namespace tova {

// The most outputs one seal holds (the waiting limit below).
constexpr size_t kSealBatch = 1024;

struct ConversionPool {
  platform::Lock* lock;
  // Separate wake-ups: workers for new work (a task, parts of a split, the
  // end), the driver and split owners for finished work and freed budget.
  platform::Condition* workReady;
  platform::Condition* workDone;
  platform::Thread* threads[MOST_POOL_WORKERS];
  uint32_t workers;
  PoolTask* head;      // oldest task not retired
  PoolTask* tail;
  PoolTask* waiting;   // oldest task no worker has taken yet
  PoolSplit* splits;   // divided work with parts no thread has taken yet
  // The seal handed to a worker: the outputs of finished tasks at the head,
  // their flushes issued together. One at a time.
  OutputFile* sealFiles[kSealBatch];
  PoolTask* sealTasks[kSealBatch];
  size_t sealCount;    // 0: no seal in flight
  int sealTaken;       // a worker runs it
  uint32_t inWork;     // submitted, work not yet returned
  uint32_t unwoken;    // small tasks submitted since a worker was last woken for them
  uint32_t unretired;  // submitted, not yet retired
  uint32_t submitted;
  int ending;
  int retiring;        // the driver's: a retire is running (it may write in line)
  JobContext* jobContext;  // borrowed: stop and pause checks, dropped entries
  int stopped;         // a stop was seen: nothing more is claimed
  uint64_t held;       // budget drawn by the tasks not retired and the reservation
  uint64_t reserved;   // the reservation that the next submitted task takes
  uint64_t largestEntry;
};

namespace {

// Tasks finished but not retired wait with their temporaries open, as many
// as the process's file handles allow (platform::TemporariesOpenAtOnce) up
// to kMostUnretired. They are retired in batches of half that, so that
// their flushes go out together and each directory is flushed once per
// batch: a flush group costs about the same for 60 files as for 500, so
// the batch is as large as the handles let it be, whatever the number of
// workers.
constexpr uint32_t kMostUnretired = kSealBatch;

// Below half the waiting limit, the finished tasks at the head are sealed
// once the oldest has waited this long (or when the walk waits for room
// that retiring gives): small outputs that finish faster than the walk goes
// are flushed in large groups rather than a few at a time, and every output
// is still counted soon after it is finished.
constexpr uint64_t kLongestSealWait = 50;

bool HeadWaitedLongLocked(const ConversionPool* pool) {
  return pool->head && pool->head->done &&
         platform::MonotonicMilliseconds() - pool->head->finishedAt >= kLongestSealWait;
}

// A task that draws at most this much (a small copy, a tiny image) does
// not wake a worker by itself: waking a sleeping thread costs more than
// such a task's work. One worker is woken for every kSmallTasksPerWake of
// them, and for those that wait whenever the driver is about to wait for
// work to finish (WakeForUnwokenLocked), so none is left behind.
constexpr uint64_t kSmallTaskMemory = uint64_t{64} << 10;
constexpr uint32_t kSmallTasksPerWake = 8;

void WakeForUnwokenLocked(ConversionPool* pool) {
  if (pool->unwoken == 0) return;
  pool->unwoken = 0;
  platform::WakeOneWaiting(pool->workReady);
}

uint32_t MostUnretired(const ConversionPool*) {
  static const uint32_t most = [] {
    const uint32_t open = platform::TemporariesOpenAtOnce();
    return open < kMostUnretired ? open : kMostUnretired;
  }();
  return most;
}

// The first task from `task` on that has work for a worker.
PoolTask* FirstWithWork(PoolTask* task) {
  while (task && !task->work) task = task->next;
  return task;
}

// Runs one untaken part of the oldest split, if there is one; called and
// returning with the lock held. The split leaves the list with its last part.
bool RunSplitPartLocked(ConversionPool* pool) {
  PoolSplit* split = pool->splits;
  if (!split) return false;
  const uint32_t index = split->taken++;
  if (split->taken == split->parts) pool->splits = split->next;
  platform::ReleaseLock(pool->lock);
  split->part(split, index);
  platform::AcquireLock(pool->lock);
  if (++split->finished == split->parts) platform::WakeAllWaiting(pool->workDone);
  return true;
}

// The budget rule, the one place that decides whether a task may start:
// `memory` fits when that much of the run's budget is left, or when no other
// task holds any (an image that alone exceeds the budget goes alone).
bool FitsBudgetLocked(const ConversionPool* pool, uint64_t memory) {
  const uint64_t budget = MEMORY_BUDGET_SLACK + MEMORY_BUDGET_FACTOR * pool->largestEntry;
  return pool->held == 0 || (memory <= budget && pool->held <= budget - memory);
}

// The stop rule, asked before every run of claims (on the driver's thread,
// lock released): a paused job claims nothing until it is resumed, and a
// stop once seen stays.
bool StopSeen(ConversionPool* pool) {
  if (pool->stopped) return true;
  WaitWhilePaused(pool->jobContext);
  if (IsStopRequested(pool->jobContext)) pool->stopped = 1;
  return pool->stopped != 0;
}

// Runs the seal handed over, if no worker has taken it yet; called and
// returning with the lock held. Its tasks are sealed once it returns.
bool RunSealLocked(ConversionPool* pool) {
  if (pool->sealCount == 0 || pool->sealTaken) return false;
  pool->sealTaken = 1;
  const size_t count = pool->sealCount;
  int results[kSealBatch];
  platform::ReleaseLock(pool->lock);
  SealOutputFiles(pool->sealFiles, count, results);
  platform::AcquireLock(pool->lock);
  for (size_t i = 0; i < count; ++i) {
    pool->sealTasks[i]->sealed = results[i];
    pool->sealTasks[i]->sealDone = 1;
  }
  pool->sealCount = 0;
  pool->sealTaken = 0;
  platform::WakeAllWaiting(pool->workDone);
  return true;
}

void RunWorker(void* argument) {
  ConversionPool* pool = static_cast<ConversionPool*>(argument);
  platform::AcquireLock(pool->lock);
  for (;;) {
    // The seal first: the claims of its run wait for it. Then parts of an
    // image already in hand: they finish it sooner and free its memory.
    if (RunSealLocked(pool)) continue;
    if (RunSplitPartLocked(pool)) continue;
    while (!pool->waiting && !pool->splits && !(pool->sealCount && !pool->sealTaken) &&
           !pool->ending)
      platform::WaitCondition(pool->workReady, pool->lock);
    if (pool->splits || (pool->sealCount && !pool->sealTaken)) continue;
    PoolTask* task = pool->waiting;
    if (!task) break;  // ending, and nothing is left to do
    pool->waiting = FirstWithWork(task->next);
    const uint64_t drawn = task->memory;
    platform::ReleaseLock(pool->lock);
    task->work(task);
    platform::AcquireLock(pool->lock);
    // What the work needed is free again; what the task keeps stays drawn.
    if (task->memory > drawn) task->memory = drawn;
    pool->held -= drawn - task->memory;
    task->done = 1;
    task->finishedAt = platform::MonotonicMilliseconds();
    pool->inWork -= 1;
    platform::WakeAllWaiting(pool->workDone);
  }
  platform::ReleaseLock(pool->lock);
}

// Whether the task's work and any seal handed over for it have returned:
// only then may it be claimed or dropped.
bool SettledLocked(const PoolTask* task) {
  return task->done && (!task->sealing || task->sealDone);
}

// Drops the finished tasks at the head after a stop; their entries count as
// done. Called and returning with the lock held.
void DropFinishedLocked(ConversionPool* pool) {
  uint32_t dropped = 0;
  while (pool->head && SettledLocked(pool->head)) {
    PoolTask* task = pool->head;
    pool->head = task->next;
    if (!pool->head) pool->tail = nullptr;
    pool->unretired -= 1;
    pool->held -= task->memory;
    platform::ReleaseLock(pool->lock);
    task->drop(task);
    platform::AcquireLock(pool->lock);
    dropped += 1;
  }
  if (dropped) {
    platform::ReleaseLock(pool->lock);
    AddItemsDone(pool->jobContext, dropped);
    if (pool->jobContext) pool->jobContext->itemsStopped += dropped;
    platform::AcquireLock(pool->lock);
  }
}

// Hands the outputs of the finished tasks at the head that wait for a seal
// to a worker, their flushes to be issued together, unless a seal is in
// flight already, or fewer than `fewest` wait; called and returning with the
// lock held.
void StartSealLocked(ConversionPool* pool, size_t fewest) {
  if (pool->sealCount) return;
  size_t count = 0;
  for (PoolTask* task = pool->head; task && task->done && count < kSealBatch; task = task->next) {
    if (task->seal && !task->sealing) {
      task->sealing = 1;
      pool->sealFiles[count] = task->seal;
      pool->sealTasks[count++] = task;
    }
  }
  if (count == 0 || count < fewest) {
    for (size_t i = 0; i < count; ++i) pool->sealTasks[i]->sealing = 0;
    return;
  }
  pool->sealCount = count;
  platform::WakeOneWaiting(pool->workReady);
}

// Retires the finished tasks at the head, a run at a time (the stop check,
// the seal handed to a worker, then, once it has returned, the claims and
// the retires); called and returning with the lock held, which is released
// around the calls. `oneRun`: only the run that is finished now, not the
// few that finish meanwhile (each run costs a flush of its files and of its
// directories, so a batch is not chased by small ones), sealed once at least
// `fewest` wait.
void RetireFinishedLocked(ConversionPool* pool, bool oneRun = false, size_t fewest = 1) {
  for (bool first = true; pool->head && pool->head->done && (first || !oneRun); first = false) {
    if (pool->head->sealing && !pool->head->sealDone) return;  // its seal is in flight
    // A sealed run was checked before its seal went out, and is claimed as
    // it was then, as one checked, sealed and claimed at once would be.
    if (!pool->stopped && !pool->head->sealing) {
      platform::ReleaseLock(pool->lock);
      StopSeen(pool);
      platform::AcquireLock(pool->lock);
    }
    if (pool->stopped) {
      // The lock was released on the way: more may have finished since.
      DropFinishedLocked(pool);
      continue;
    }
    if (!pool->head->sealing) {
      // A batch seals once half the waiting limit is ready, so that each
      // directory is flushed once for many names; the walk that has to
      // wait seals what there is.
      StartSealLocked(pool, fewest);
      if (pool->head->sealing) continue;  // claimed once the seal returns
    }
    PoolTask* run = nullptr;
    PoolTask** end = &run;
    bool barrier = false;
    // The run: the sealed tasks at the head (and those with nothing to
    // seal); it ends before a task whose seal has not returned.
    while (!barrier && pool->head && pool->head->done &&
           (!pool->head->seal || pool->head->sealDone)) {
      PoolTask* task = pool->head;
      pool->head = task->next;
      if (!pool->head) pool->tail = nullptr;
      pool->unretired -= 1;
      pool->held -= task->memory;
      task->next = nullptr;
      *end = task;
      end = &task->next;
      platform::ReleaseLock(pool->lock);
      if (task->claim && !task->claim(task)) barrier = true;
      platform::AcquireLock(pool->lock);
    }
    platform::ReleaseLock(pool->lock);
    pool->retiring = 1;
    while (run) {
      PoolTask* task = run;
      run = task->next;
      task->retire(task);
    }
    pool->retiring = 0;
    platform::AcquireLock(pool->lock);
  }
}

void StopWorkers(ConversionPool* pool) {
  platform::AcquireLock(pool->lock);
  pool->ending = 1;
  platform::WakeAllWaiting(pool->workReady);
  platform::ReleaseLock(pool->lock);
  for (uint32_t i = 0; i < pool->workers; ++i) platform::JoinThread(pool->threads[i]);
  pool->workers = 0;
}

void FreePool(ConversionPool* pool) {
  platform::DestroyCondition(pool->workReady);
  platform::DestroyCondition(pool->workDone);
  platform::DestroyLock(pool->lock);
  FreeRecord(pool);
}

}  // namespace

ConversionPool* CreateConversionPool(uint32_t workers, JobContext* jobContext) {
  if (workers > MOST_POOL_WORKERS) workers = MOST_POOL_WORKERS;
  if (workers < 2) return nullptr;
  ConversionPool* pool = AllocRecord<ConversionPool>();
  if (!pool) return nullptr;
  pool->jobContext = jobContext;
  // Before the workers start: see MostUnretired.
  (void)platform::TemporariesOpenAtOnce();
  pool->lock = platform::CreateLock();
  pool->workReady = platform::CreateCondition();
  pool->workDone = platform::CreateCondition();
  if (!pool->lock || !pool->workReady || !pool->workDone) {
    FreePool(pool);
    return nullptr;
  }
  for (uint32_t i = 0; i < workers; ++i) {
    pool->threads[i] = platform::StartJoinableThread(RunWorker, pool);
    if (!pool->threads[i]) break;
    pool->workers += 1;
  }
  if (pool->workers < 2) {
    StopWorkers(pool);
    FreePool(pool);
    return nullptr;
  }
  return pool;
}

void DestroyConversionPool(ConversionPool* pool) {
  if (!pool) return;
  FinishConversions(pool);
  StopWorkers(pool);
  FreePool(pool);
}

uint32_t ConversionPoolWorkers(const ConversionPool* pool) { return pool ? pool->workers : 1; }

void ReserveConversionSlot(ConversionPool* pool, uint64_t memory, uint64_t entryBytes) {
  if (!pool || pool->retiring) return;
  platform::AcquireLock(pool->lock);
  pool->held -= pool->reserved;  // a reservation that no task took
  pool->reserved = 0;
  if (entryBytes > pool->largestEntry) pool->largestEntry = entryBytes;
  for (;;) {
    const uint32_t most = MostUnretired(pool);
    auto room = [&] {
      return pool->inWork < pool->workers && pool->unretired < most && FitsBudgetLocked(pool, memory);
    };
    // Retiring frees room only when the waiting limit or the budget is
    // what the walk waits for; otherwise a batch is retired once half the
    // waiting limit is reached, or what has waited long enough.
    const bool retiringFreesRoom = pool->unretired >= most || !FitsBudgetLocked(pool, memory);
    if (retiringFreesRoom) {
      RetireFinishedLocked(pool);
    } else if (pool->unretired >= most / 2) {
      RetireFinishedLocked(pool, true, most / 2);
    } else if (HeadWaitedLongLocked(pool)) {
      RetireFinishedLocked(pool, true);
    }
    if (room()) break;
    WakeForUnwokenLocked(pool);
    platform::WaitCondition(pool->workDone, pool->lock);
  }
  pool->held += memory;
  pool->reserved = memory;
  platform::ReleaseLock(pool->lock);
}

void CancelConversionSlot(ConversionPool* pool) {
  if (!pool) return;
  platform::AcquireLock(pool->lock);
  pool->held -= pool->reserved;
  pool->reserved = 0;
  platform::WakeAllWaiting(pool->workDone);
  platform::ReleaseLock(pool->lock);
}

void SubmitConversion(ConversionPool* pool, PoolTask* task) {
  if (!pool || !task) return;
  task->next = nullptr;
  task->done = task->work ? 0 : 1;
  task->sealing = 0;
  task->sealDone = 0;
  task->sealed = 0;
  task->finishedAt = task->done ? platform::MonotonicMilliseconds() : 0;
  platform::AcquireLock(pool->lock);
  task->memory = pool->reserved;
  pool->reserved = 0;
  if (pool->stopped) {
    pool->held -= task->memory;
    platform::ReleaseLock(pool->lock);
    task->drop(task);  // not submitted: its entry ends with the caller
    if (pool->jobContext) pool->jobContext->itemsStopped += 1;
    return;
  }
  if (pool->tail) pool->tail->next = task;
  else pool->head = task;
  pool->tail = task;
  pool->unretired += 1;
  pool->submitted += 1;
  if (task->work) {
    if (!pool->waiting) pool->waiting = task;
    pool->inWork += 1;
    // One task, one worker: waking them all for it costs each a futex round.
    if (task->memory > kSmallTaskMemory || ++pool->unwoken >= kSmallTasksPerWake) {
      pool->unwoken = 0;
      platform::WakeOneWaiting(pool->workReady);
    }
  }
  platform::ReleaseLock(pool->lock);
}

void FinishConversionsMeeting(ConversionPool* pool, const OutputFile* file) {
  if (!pool || pool->retiring) return;
  OutputFile* pending[kMostUnretired + MOST_POOL_WORKERS];
  size_t count = 0;
  bool all = true;
  platform::AcquireLock(pool->lock);
  for (PoolTask* task = pool->head; task; task = task->next) {
    if (!task->output) continue;
    if (count == sizeof pending / sizeof pending[0]) {
      all = false;
      break;
    }
    pending[count++] = task->output;
  }
  platform::ReleaseLock(pool->lock);
  // The outputs' names do not change before their claims, which happen on
  // this thread: they are read without the lock.
  if (!all || OutputsMeetNewDirectories(pending, count, file)) FinishConversions(pool);
}

void FinishConversionWork(ConversionPool* pool) {
  if (!pool) return;
  platform::AcquireLock(pool->lock);
  WakeForUnwokenLocked(pool);
  while (pool->inWork > 0) platform::WaitCondition(pool->workDone, pool->lock);
  platform::ReleaseLock(pool->lock);
}

uint32_t ConversionsSubmitted(const ConversionPool* pool) { return pool ? pool->submitted : 0; }

int RetiringConversion(const ConversionPool* pool) { return pool && pool->retiring ? 1 : 0; }

void RunSplit(ConversionPool* pool, PoolSplit* split) {
  if (!split) return;
  split->taken = 0;
  split->finished = 0;
  split->next = nullptr;
  if (!pool || pool->workers == 0 || split->parts < 2) {
    for (uint32_t i = 0; i < split->parts; ++i) split->part(split, i);
    split->taken = split->finished = split->parts;
    return;
  }
  platform::AcquireLock(pool->lock);
  PoolSplit** end = &pool->splits;
  while (*end) end = &(*end)->next;
  *end = split;
  pool->unwoken = 0;
  platform::WakeAllWaiting(pool->workReady);
  // The caller works on its own split only, so it never waits behind
  // another image's parts.
  while (split->taken < split->parts) {
    const uint32_t index = split->taken++;
    if (split->taken == split->parts) {
      PoolSplit** at = &pool->splits;
      while (*at != split) at = &(*at)->next;
      *at = split->next;
    }
    platform::ReleaseLock(pool->lock);
    split->part(split, index);
    platform::AcquireLock(pool->lock);
    split->finished += 1;
  }
  while (split->finished < split->parts) platform::WaitCondition(pool->workDone, pool->lock);
  platform::ReleaseLock(pool->lock);
}


void StopConversions(ConversionPool* pool) {
  if (!pool) return;
  pool->stopped = 1;
  FinishConversions(pool);  // now drops every task as its work returns
}

int ConversionsStopped(const ConversionPool* pool) { return pool && pool->stopped ? 1 : 0; }

int DropEntryAfterStop(ConversionPool* pool) {
  if (!ConversionsStopped(pool)) return 0;
  if (pool->jobContext) pool->jobContext->itemsStopped += 1;
  return 1;
}

void FinishConversions(ConversionPool* pool) {
  // Within a retire everything earlier is done already; retiring later
  // tasks there would put them before the rest of this one.
  if (!pool || pool->retiring) return;
  platform::AcquireLock(pool->lock);
  for (;;) {
    RetireFinishedLocked(pool);
    if (!pool->head) break;
    WakeForUnwokenLocked(pool);
    platform::WaitCondition(pool->workDone, pool->lock);
  }
  platform::ReleaseLock(pool->lock);
}

}  // namespace tova
