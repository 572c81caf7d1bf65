// Fuzz target: the format tests of file output (PNG, Ogg, WAVE, bitmap) on a
// memory stream, from two start positions and with two limits, and the PNG
// block test. Every test must leave the stream where it found it.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "media/bitmap_reader.h"
#include "media/sniffing.h"

namespace {

using tova::ByteStream;

void RunStreamTests(ByteStream* stream, uint64_t start, uint32_t limit, bool behindEnd) {
  using Test = int (*)(ByteStream*, uint32_t);
  static const Test kTests[] = {tova::IsPngStream, tova::IsOggStream, tova::IsWaveStream,
                                tova::IsBitmapStream};
  for (Test test : kTests) {
    FUZZ_CHECK(tova::StreamSeek(stream, static_cast<int64_t>(start), tova::SEEK_FROM_START));
    const int answer = test(stream, limit);
    FUZZ_CHECK(answer == 0 || answer == 1);
    if (behindEnd) FUZZ_CHECK(answer == 0);
    uint64_t position = ~uint64_t{0};
    FUZZ_CHECK(tova::StreamTell(stream, &position));
    FUZZ_CHECK(position == start);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tova::fuzz::SlowestInputTimer timer(data, size);
  tova::fuzz::InputCopy input(data, size);
  const int block = tova::IsPngBlock(input.data(), input.size());
  FUZZ_CHECK(block == 0 || block == 1);

  ByteStream* stream = tova::CreateMemoryStream(input.data(), input.size(), tova::STREAM_READ);
  FUZZ_CHECK(stream != nullptr);
  const uint32_t n = input.size();
  const uint64_t starts[] = {0, n > 0 ? 1u : 0u};
  const uint32_t limits[] = {tova::STREAM_NO_LIMIT, n / 2};
  for (uint64_t start : starts) {
    for (uint32_t limit : limits) RunStreamTests(stream, start, limit, false);
  }
  // A position behind the end, where the stream allows one, is never data.
  if (tova::StreamSeek(stream, int64_t{n} + 3, tova::SEEK_FROM_START)) {
    RunStreamTests(stream, uint64_t{n} + 3, tova::STREAM_NO_LIMIT, true);
  }
  tova::StreamDestroy(stream);
  return 0;
}
