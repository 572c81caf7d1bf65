/*
 * Runs an input through a probe and its extract loop, checks where the output went and keeps the
 * slowest input. RunGameFormat ties the parts together: it copies the input, wraps the copy in a
 * memory stream, extracts below the scratch base, then inspects the tree and empties it. Two
 * function-local statics outlast a single input, the scratch directory and the slowest-input
 * record, and both do their last work in destructors at normal exit. The memory sink stands apart,
 * a table of stream functions over a growing vector.
 */
#include "fuzz/fuzz_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "job/error_text.h"
#include "job/job_context.h"
#include "job/path_manager.h"

namespace tova::fuzz {

void CheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", what, file, line);
  // abort runs no static destructors, so after a failed check the scratch directory stays and no
  // slowest input is written.
  std::abort();
}

// malloc(0) may return null, so an empty input asks for one byte and null can only mean failure.
InputCopy::InputCopy(const uint8_t* data, size_t size)
    : data_(static_cast<uint8_t*>(std::malloc(size ? size : 1))),
      size_(static_cast<uint32_t>(size)) {
  FUZZ_CHECK(data_ != nullptr);
  if (size) std::memcpy(data_, data, size);
}

InputCopy::~InputCopy() { std::free(data_); }

namespace {

namespace fs = std::filesystem;

// The process's own scratch directory, removed when the process exits
// normally (a crash leaves it for inspection).
struct ScratchRoot {
  fs::path root;
  fs::path output;
  std::string base;

  ScratchRoot() {
    std::error_code error;
    fs::path parent = "/dev/shm";
    if (!fs::is_directory(parent, error)) parent = fs::temp_directory_path();
    std::random_device random;
    for (;;) {
      root = parent / ("tovaconv-fuzz-" + std::to_string(random()) + std::to_string(random()));
      // An existing directory gives false without an error, which leads to another random name; a
      // real error ends the process instead of looping forever.
      if (fs::create_directory(root, error)) break;
      FUZZ_CHECK(!error);
    }
    // Only named here, not created, so its existence later shows that an input wrote something.
    output = root / "out";
    base = output.string() + "/";
  }
  ~ScratchRoot() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

ScratchRoot& Scratch() {
  static ScratchRoot scratch;
  return scratch;
}

}  // namespace

const std::string& ScratchOutputBase() { return Scratch().base; }

void CheckOutputConfined(const char* relativeDirectory) {
  std::error_code error;
  // Nothing beside the output base...
  for (const auto& entry : fs::directory_iterator(Scratch().root, error)) {
    FUZZ_CHECK(entry.path() == Scratch().output);
  }
  if (!fs::exists(Scratch().output, error)) return;
  // ...and below it only the relative directory and its numbered siblings.
  std::string prefix = relativeDirectory;
  // The same replacement that the expected directory name goes through: "a.b" is looked for as
  // "a_b".
  for (char& c : prefix) {
    if (c == '.') c = '_';
  }
  for (const auto& entry : fs::directory_iterator(Scratch().output, error)) {
    const std::string name = entry.path().filename().string();
    // Only the start of the name is compared, so for "convert" both "convert" and "convert_2"
    // pass.
    if (name.compare(0, prefix.size(), prefix) != 0) {
      std::fprintf(stderr, "output outside the relative directory: %s\n", entry.path().c_str());
      // A negated string literal is false, so this check fails whenever it is reached and its text
      // becomes the message.
      FUZZ_CHECK(!"output confined to the relative directory");
    }
  }
}

void EmptyScratchOutput() {
  std::error_code error;
  // Most inputs write nothing: one stat is all they cost.
  if (fs::exists(Scratch().output, error)) fs::remove_all(Scratch().output, error);
}

// ----------------------------------------------------------- memory sink

namespace {

// base must stay the first member: Sink() casts the stream pointer straight back to the whole
// struct. The sink owns bytes, which SinkDestroy deletes.
struct MemorySink {
  ByteStream base;
  std::vector<uint8_t>* bytes;
  uint32_t capacity;
  uint64_t position;
};

MemorySink* Sink(ByteStream* stream) { return reinterpret_cast<MemorySink*>(stream); }

int SinkOpen(ByteStream*, const char*, uint32_t, uint32_t) { return 0; }
void SinkClose(ByteStream*) {}
uint32_t SinkRead(ByteStream*, void*, uint32_t) { return 0; }

uint32_t SinkWrite(ByteStream* stream, const void* buffer, uint32_t count) {
  if (!stream || !buffer || count == 0) return 0;
  MemorySink* sink = Sink(stream);
  std::vector<uint8_t>& bytes = *sink->bytes;
  // With capacity 10 and position 8, a write of 5 has room for 2: two bytes are stored and 2 is
  // returned. At the capacity the result is 0.
  const uint64_t room = sink->capacity > sink->position ? sink->capacity - sink->position : 0;
  const uint32_t n = count < room ? count : static_cast<uint32_t>(room);
  // Grows only when the write passes the current end, so overwriting after a seek back keeps the
  // length. A gap left by a seek forward is filled with zeros.
  if (sink->position + n > bytes.size()) bytes.resize(sink->position + n);
  std::memcpy(bytes.data() + sink->position, buffer, n);
  sink->position += n;
  return n;
}

int SinkTell(ByteStream* stream, uint64_t* position) {
  if (!stream || !position) return 0;
  *position = Sink(stream)->position;
  return 1;
}

int SinkSeek(ByteStream* stream, int64_t offset, uint32_t origin) {
  if (!stream) return 0;
  MemorySink* sink = Sink(stream);
  int64_t base;
  switch (origin) {
    case SEEK_FROM_START: base = 0; break;
    case SEEK_FROM_CURRENT: base = static_cast<int64_t>(sink->position); break;
    case SEEK_FROM_END: base = static_cast<int64_t>(sink->bytes->size()); break;
    default: return 0;
  }
  // Keeps the position between 0 and the capacity, even beyond the bytes written so far. With base
  // 40 and capacity 100, offsets -40 to 60 are accepted, while -41 and 61 are refused.
  if (offset < -base || base + offset > static_cast<int64_t>(sink->capacity)) return 0;
  sink->position = static_cast<uint64_t>(base + offset);
  return 1;
}

int SinkSize(ByteStream* stream, uint64_t* size) {
  if (!stream || !size) return 0;
  *size = Sink(stream)->bytes->size();
  return 1;
}

int SinkFlush(ByteStream* stream) { return stream ? 1 : 0; }
const char* SinkName(ByteStream*) { return nullptr; }

void SinkDestroy(ByteStream* stream) {
  if (!stream) return;
  MemorySink* sink = Sink(stream);
  delete sink->bytes;
  delete sink;
}

const ByteStreamOps kSinkOps = {
    .open = SinkOpen,
    .close = SinkClose,
    .read = SinkRead,
    .write = SinkWrite,
    .tell = SinkTell,
    .seek = SinkSeek,
    .size = SinkSize,
    .flush = SinkFlush,
    .name = SinkName,
    .destroy = SinkDestroy,
};

}  // namespace

ByteStream* CreateMemorySink(uint32_t capacity) {
  MemorySink* sink = new MemorySink{{&kSinkOps}, new std::vector<uint8_t>, capacity, 0};
  return &sink->base;
}

const std::vector<uint8_t>& MemorySinkBytes(ByteStream* sink) { return *Sink(sink)->bytes; }

// ------------------------------------------------------------ game formats

namespace {

// The pointer itself carries the number and is never dereferenced.
int QueryFormat(void* userData) { return static_cast<int>(reinterpret_cast<intptr_t>(userData)); }
int QueryLevel(void*) { return 1; }

// A stop requested once this many entries are done.
struct StopAfter {
  JobContext* context;
  uint32_t entries;
};

int QueryStop(void* userData) {
  const StopAfter* stop = static_cast<const StopAfter*>(userData);
  return stop->context->itemsDone >= stop->entries;
}

uint64_t PositionOf(ByteStream* stream) {
  // Starts at an impossible position, so a tell that succeeds without storing anything cannot pass
  // for 0.
  uint64_t position = ~uint64_t{0};
  FUZZ_CHECK(StreamTell(stream, &position));
  return position;
}

}  // namespace

void RunGameFormat(const uint8_t* data, size_t size, ProbeFunction probe, const char* name,
                   const char* relativeDirectory) {
  InputCopy input(data, size);
  ByteStream* stream = CreateMemoryStream(input.data(), input.size(), STREAM_READ);
  ErrorText* errorText = CreateErrorText(0);
  JobContext* jobContext = CreateJobContext();
  PathManager pathManager;
  FUZZ_CHECK(stream && errorText && jobContext && InitPathManager(&pathManager));
  FUZZ_CHECK(SetBaseDirectory(&pathManager, ScratchOutputBase().c_str()));
  FUZZ_CHECK(PushRelativeDirectory(&pathManager, relativeDirectory));
  FUZZ_CHECK(PushErrorName(errorText, name));
  // Because 3 shares no factor with the 4 and 8 used below, each format value meets each stop
  // setting at some length. Length 23 gives format 2 and a stop after 5 entries (23 / 4 = 5);
  // length 35 gives a stop at 0 entries.
  SetImageFormatQuery(jobContext, QueryFormat, reinterpret_cast<void*>(intptr_t(size % 3)));
  SetCompressionLevelQuery(jobContext, QueryLevel, nullptr);
  // One input in four is stopped part-way.
  StopAfter stop{jobContext, static_cast<uint32_t>(size / 4 % 8)};
  if (size % 4 == 3) SetStopQuery(jobContext, QueryStop, &stop);

  Extractor* extractor = probe(name, stream, NO_SIZE_LIMIT, errorText, jobContext);
  // Holds for a refusal too. A null extractor is accepted with or without an error text.
  FUZZ_CHECK(PositionOf(stream) == 0);
  if (extractor) {
    FUZZ_CHECK(!HasError(errorText));
    // Also demanded of inputs with a stop query: stopping must not turn the result into a failure.
    FUZZ_CHECK(ExtractorExtract(extractor, &pathManager, jobContext, errorText) == 1);
    // A complete walk leaves the error text clear and every announced entry done.
    FUZZ_CHECK(!HasError(errorText));
    FUZZ_CHECK(jobContext->itemsDone == jobContext->itemTotal);
    ExtractorDestroy(extractor);
    FUZZ_CHECK(PositionOf(stream) == 0);
  }

  ReleasePathManager(&pathManager);
  DestroyJobContext(jobContext);
  DestroyErrorText(errorText);
  StreamDestroy(stream);
  // Must come before the emptying, which would remove what is to be inspected.
  CheckOutputConfined(relativeDirectory);
  EmptyScratchOutput();
}

// ------------------------------------------------------------ slowest input

namespace {

// The steady clock never runs backwards, so a difference of two readings is not negative.
int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct SlowestRecord {
  // -1 means nothing measured yet, so even a time of 0 replaces it.
  int64_t nanoseconds = -1;
  std::vector<uint8_t> bytes;
  uint64_t inputs = 0;

  ~SlowestRecord() {
    const char* path = std::getenv("TOVACONV_FUZZ_SLOWEST");
    if (!path || nanoseconds < 0) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::fprintf(stderr, "tovaconv-fuzz: slowest input %.3f ms, %zu bytes, of %llu inputs -> %s\n",
                 static_cast<double>(nanoseconds) / 1e6, bytes.size(),
                 static_cast<unsigned long long>(inputs), path);
  }
};

SlowestRecord& Slowest() {
  static SlowestRecord record;
  return record;
}

}  // namespace

SlowestInputTimer::SlowestInputTimer(const uint8_t* data, size_t size)
    : data_(data), size_(size), start_(NowNanoseconds()) {}

// The targets declare the timer first, so it is destroyed last and the time includes their other
// clean-up. The input is not copied at the start, so the caller's bytes must outlive the timer.
SlowestInputTimer::~SlowestInputTimer() {
  const int64_t elapsed = NowNanoseconds() - start_;
  SlowestRecord& record = Slowest();
  // The first input also pays for the process's one-time set-up.
  if (++record.inputs == 1) return;
  // On a tie the earlier input stays. The copy is made after the clock was read and does not count
  // towards the time.
  if (elapsed > record.nanoseconds) {
    record.nanoseconds = elapsed;
    record.bytes.assign(data_, data_ + size_);
  }
}

}  // namespace tova::fuzz
