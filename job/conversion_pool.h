// The conversion pool: a bounded set of worker threads that convert a job's
// images while the driver keeps walking its files and entries in order.
// Workers only make, convert into, write and flush their own temporaries
// (a run's flushes together, on one of them); everything that the
// user sees or that other outputs depend on (claiming names, counters, log
// lines, the destination display) happens when a task is retired, on the
// driver's thread and in the order the tasks were submitted. So a job gives
// the same names, bytes, log lines and counts with any number of workers.
//
// Stops and pauses: before each run is sealed (and so before its claims)
// the pool waits while the job is paused and asks whether a stop was
// requested. Once a stop is seen
// (there, or told by StopConversions) nothing more is claimed: every task
// not yet retired is dropped (its temporary goes, nothing is counted as an
// output, its entry counts as done), and so is every task submitted later.
//
// Memory: one budget per run that every task draws from (see
// ReserveConversionSlot), so the memory in flight does not grow with the
// number of workers.
//
// A none pool is valid everywhere: nothing is ever in flight.
#pragma once

#include <cstdint>

namespace tova {

struct JobContext;

// The head of a caller's task record. Finished tasks are retired in runs:
// first their outputs sealed together, then each one's claim, in order, then
// each one's retire, in order, so that a run of outputs is made durable
// together (their data flushed at once, their names claimed, then each
// directory flushed once). A run's seal is handed to a worker, so the walk
// goes on while its flushes are in flight; its claims follow on the driver's
// thread. Runs are retired once half the waiting limit is reached, or when
// the walk has to wait.
struct OutputFile;

struct PoolTask {
  // On a worker; must not reach a front end. None: nothing to do there (the
  // task is finished when it is submitted).
  void (*work)(PoolTask* task);
  // On the driver's thread, after work, in order. 0: this task's retire
  // writes more (in line), so no later task may claim before it.
  int (*claim)(PoolTask* task);
  void (*retire)(PoolTask* task);  // on the driver's thread, after the run's claims; frees the record
  // On the driver's thread, after work, in place of claim and retire once a
  // stop is seen: frees the record and what it holds, shows nothing.
  void (*drop)(PoolTask* task);
  // An output to seal (SealOutputFile) after work, set by the submitter or
  // by work itself; the finished tasks' outputs are sealed together, their
  // flushes issued at once, before their claims. None: nothing to seal.
  OutputFile* seal;
  int sealed;                      // the pool's: the seal's result
  // The output this task will claim, set by the submitter: an output that
  // makes a new directory waits for this task's claim only when the two
  // names could meet. None: nothing to claim.
  OutputFile* output;
  PoolTask* next;                  // the pool's
  int done;                        // the pool's: work has returned
  int sealing;                     // the pool's: its output is in a seal handed to a worker
  int sealDone;                    // the pool's
  uint64_t finishedAt;             // the pool's: when work returned (platform::MonotonicMilliseconds)
  // Drawn from the budget at the task's reserve. Work may lower it to what
  // the task still holds afterwards: the rest goes back when work returns,
  // the remainder when the task is retired or dropped.
  uint64_t memory;
};

struct ConversionPool;

// The most workers a pool gets, whatever is asked for.
inline constexpr uint32_t MOST_POOL_WORKERS = 64;

// The run's memory budget: MEMORY_BUDGET_SLACK plus MEMORY_BUDGET_FACTOR
// times the largest entry reserved so far. That is the bound of a run's
// conversions at any number of workers (the one-image rule of the bitmap
// reader, applied to the run).
inline constexpr uint64_t MEMORY_BUDGET_SLACK = uint64_t{64} << 20;
inline constexpr uint64_t MEMORY_BUDGET_FACTOR = 3;

// A pool of `workers` threads (at most MOST_POOL_WORKERS), or none when
// fewer than two are asked for or could be started: then the caller
// converts in line, as a single worker would. The job context (borrowed,
// used on the driver's thread only) answers the stop and pause checks and
// counts dropped entries as done.
ConversionPool* CreateConversionPool(uint32_t workers, JobContext* jobContext);
// Finishes every task (see FinishConversions), ends the workers, frees the
// record.
void DestroyConversionPool(ConversionPool* pool);
uint32_t ConversionPoolWorkers(const ConversionPool* pool);

// Waits until one more task may be submitted: fewer tasks in work than
// workers, a bounded number waiting to be retired (each holds open files),
// and `memory` bytes left in the run's budget for the task's entry of
// `entryBytes` bytes. A task whose memory alone exceeds the budget waits
// until no other task holds any, then goes alone. Retires finished tasks
// meanwhile. Call it before preparing a task (before its entry is read);
// the memory is held for the task that SubmitConversion hands over next.
void ReserveConversionSlot(ConversionPool* pool, uint64_t memory = 0, uint64_t entryBytes = 0);
// Gives back the memory of the reservation when no task follows it.
void CancelConversionSlot(ConversionPool* pool);
// Hands a prepared task, with the memory of the last reservation, to the
// workers. After a stop it is dropped at once and does not count as
// submitted: its entry ends with its caller.
void SubmitConversion(ConversionPool* pool, PoolTask* task);
// The stop as the driver saw it at a check point: nothing more is claimed,
// every task not yet retired is dropped (after its work has returned).
void StopConversions(ConversionPool* pool);
// 1 once a stop was seen.
int ConversionsStopped(const ConversionPool* pool);
// For an entry that comes to be written after a stop the pool has seen: 1,
// and the entry, of which nothing is written, counts among those that the
// stop ended (JobContext::itemsStopped); 0 before a stop.
int DropEntryAfterStop(ConversionPool* pool);
// How many tasks were submitted so far: a caller learns by comparing
// whether a call below it handed its work to the pool.
uint32_t ConversionsSubmitted(const ConversionPool* pool);
// Waits for every task submitted and retires them all, in order. Called
// before anything else becomes visible, so that it comes after them. Within
// a retire (which may write a file in line) it does nothing.
void FinishConversions(ConversionPool* pool);
// Waits until the work of every task submitted has returned, retiring
// nothing: what the driver writes next comes after what the workers wrote
// before it, as in line (on a disk that fills up, the same entry fails).
void FinishConversionWork(ConversionPool* pool);
// Called before `file` is opened when its directory does not exist yet: a
// new directory could take the name of an output waiting to be claimed, so
// this waits for the earlier claims (FinishConversions) when one of the
// unretired tasks' outputs could meet it (OutputsMeetNewDirectories), and
// returns at once otherwise.
void FinishConversionsMeeting(ConversionPool* pool, const OutputFile* file);
// 1 while a task is being retired: what is written then is written in line.
int RetiringConversion(const ConversionPool* pool);

// Work that one caller divides into parts that may run at once (the row
// bands of one large image). The caller runs parts itself and idle workers
// join in; how the work is divided never depends on the number of workers,
// so the result is the same with any.
struct PoolSplit {
  void (*part)(PoolSplit* split, uint32_t index);  // any thread; must not block
  uint32_t parts;
  uint32_t taken;     // the pool's
  uint32_t finished;  // the pool's
  PoolSplit* next;    // the pool's
};
// Runs split->part for every index below split->parts and returns once all
// have returned. Without a pool (or from a pool that has ended) every part
// runs on the calling thread, in order.
void RunSplit(ConversionPool* pool, PoolSplit* split);

}  // namespace tova
