// Flushes issued together on Windows: FlushFileBuffers of every temporary on
// the system's thread pool, up to 64 at once, so that the device commits
// them as one group. There is no submission ring here: asking for one gives
// the threads.
#include <atomic>
#include <string>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::platform {
namespace {

constexpr size_t kMostFlushers = 64;

struct FlushBatch {
  const HANDLE* handles;
  DWORD* errors;
  size_t count;
  std::atomic<size_t> next{0};
  std::atomic<size_t> running{0};  // callbacks not yet returned
  HANDLE finished;                 // set by the last callback
};

DWORD FlushOne(HANDLE handle) { return FlushFileBuffers(handle) ? 0 : GetLastError(); }

void FlushSome(FlushBatch* batch) {
  for (size_t index; (index = batch->next.fetch_add(1)) < batch->count;)
    batch->errors[index] = FlushOne(batch->handles[index]);
}

VOID CALLBACK RunFlusher(PTP_CALLBACK_INSTANCE, PVOID argument) {
  FlushBatch* batch = static_cast<FlushBatch*>(argument);
  FlushSome(batch);
  if (batch->running.fetch_sub(1) == 1) ::SetEvent(batch->finished);
}

FlushMethod ChosenMethod() {
  std::string value;
  if (EnvironmentValue("TOVACONV_FLUSH", &value) && value == "serial") return FlushMethod::Serial;
  return FlushMethod::Threads;
}

}  // namespace

FlushMethod CurrentFlushMethod() {
  static const FlushMethod chosen = ChosenMethod();
  return chosen;
}

FlushMethod FileByFileFlushMethod() { return CurrentFlushMethod(); }

namespace win32 {

void FlushHandles(const HANDLE* handles, size_t count, DWORD* errors) {
  if (count == 0) return;
  FlushBatch batch;
  batch.handles = handles;
  batch.errors = errors;
  batch.count = count;
  batch.finished = nullptr;
  if (count > 1 && CurrentFlushMethod() == FlushMethod::Threads)
    batch.finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (batch.finished) {
    const size_t helpers = (count < kMostFlushers ? count : kMostFlushers) - 1;
    // Counted before any callback can end, so the event is set only once
    // all of those submitted have returned.
    batch.running.store(helpers + 1);
    size_t submitted = 0;
    for (; submitted < helpers; ++submitted)
      if (!TrySubmitThreadpoolCallback(RunFlusher, &batch, nullptr)) break;
    // The caller is a flusher too; callbacks that could not be submitted
    // are counted off here.
    FlushSome(&batch);
    if (batch.running.fetch_sub(1 + (helpers - submitted)) == 1 + (helpers - submitted))
      ::SetEvent(batch.finished);
    WaitForSingleObject(batch.finished, INFINITE);
    CloseHandle(batch.finished);
    return;
  }
  for (size_t i = 0; i < count; ++i) errors[i] = FlushOne(handles[i]);
}

}  // namespace win32
}  // namespace tova::platform
