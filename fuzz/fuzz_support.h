// Shared pieces of the fuzz targets: an exact-size copy of the input (so that
// the sanitizers see every read past its end), a scratch output tree that is
// emptied after every input, a growing memory sink, and the record of the
// slowest input of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/extractor.h"
#include "runtime/byte_stream.h"

namespace tova::fuzz {

// Stops the process when a promise of the code under test is broken; the
// fuzzer and the replay treat it as a crash.
#define FUZZ_CHECK(condition)                                             \
  do {                                                                    \
    if (!(condition)) ::tova::fuzz::CheckFailed(#condition, __FILE__, __LINE__); \
  } while (0)
[[noreturn]] void CheckFailed(const char* what, const char* file, int line);

// A heap copy of the input of exactly `size` bytes (one byte for an empty
// input, which the stream never reads).
class InputCopy {
 public:
  InputCopy(const uint8_t* data, size_t size);
  ~InputCopy();
  InputCopy(const InputCopy&) = delete;
  InputCopy& operator=(const InputCopy&) = delete;
  uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }

 private:
  uint8_t* data_;
  uint32_t size_;
};

// The directory below which one input's output tree is written (ends with the
// separator). It lives on a memory file system when there is one and is
// created once per process; EmptyScratchOutput removes what an input left.
const std::string& ScratchOutputBase();
void EmptyScratchOutput();
// Fails unless everything written lies below the base, in the relative
// directory (its '.' turned into '_') or one of its numbered siblings.
void CheckOutputConfined(const char* relativeDirectory);

// A write-only stream that appends to a memory block up to `capacity` bytes
// and then writes short. The bytes stay valid until the sink is destroyed.
ByteStream* CreateMemorySink(uint32_t capacity);
const std::vector<uint8_t>& MemorySinkBytes(ByteStream* sink);

// Runs one game-format probe over the input the way the job driver does for
// an input file: error-file-name stack with the input's name, a relative
// output directory, the probe, and on success the extract loop into the
// scratch tree. Checks the probe's promises (stream position put back, the
// three answers) and the extract loop's (a clear error text and every
// announced entry done afterwards, nothing written outside the relative
// directory). The image format, and whether the job is stopped part-way, are
// chosen from the input's length so that every path is reached.
void RunGameFormat(const uint8_t* data, size_t size, ProbeFunction probe, const char* name,
                   const char* relativeDirectory);

// Measures one call of the target; the slowest input is written at exit to
// the file named by TOVACONV_FUZZ_SLOWEST (when set) and its time printed.
class SlowestInputTimer {
 public:
  SlowestInputTimer(const uint8_t* data, size_t size);
  ~SlowestInputTimer();

 private:
  const uint8_t* data_;
  size_t size_;
  int64_t start_;
};

}  // namespace tova::fuzz
