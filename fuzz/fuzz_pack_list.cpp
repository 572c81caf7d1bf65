// Fuzz target: the frame-list parser that repacking a CHR sheet reads back.
// Whatever it accepts must be consistent: one record per line, each record
// the same when written out again and read back, and a refusal must name a
// line whose predecessors read on their own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/pack_job.h"
#include "fuzz/fuzz_support.h"

namespace {

using Frames = std::vector<std::array<uint16_t, 4>>;

// The shortest line that reads: ", x:0, y:0, width:0, height:0".
constexpr size_t kShortestLine = 29;

// The records written out as a list with the given line break.
std::string WriteList(const Frames& frames, const char* lineBreak) {
  std::string text;
  for (const auto& f : frames) {
    text += "frame, x:" + std::to_string(f[0]) + ", y:" + std::to_string(f[1]) +
            ", width:" + std::to_string(f[2]) + ", height:" + std::to_string(f[3]) + lineBreak;
  }
  return text;
}

void CheckReadsBack(const Frames& frames, const char* lineBreak) {
  const std::string text = WriteList(frames, lineBreak);
  Frames again;
  uint32_t badLine = 0;
  FUZZ_CHECK(tova::ParseFrameList(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                  &again, &badLine));
  FUZZ_CHECK(again == frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tova::fuzz::SlowestInputTimer timer(data, size);
  tova::fuzz::InputCopy input(data, size);
  size_t breaks = 0;
  for (size_t i = 0; i < size; ++i) breaks += input.data()[i] == '\n';

  Frames frames;
  uint32_t badLine = 0;
  if (tova::ParseFrameList(input.data(), size, &frames, &badLine)) {
    // Every line but a last empty one is a record; memory follows the input.
    FUZZ_CHECK(frames.size() <= breaks + 1 && frames.size() + 1 >= breaks);
    FUZZ_CHECK(frames.size() * kShortestLine <= size);
    CheckReadsBack(frames, "\n");
    CheckReadsBack(frames, "\r\n");
  } else {
    FUZZ_CHECK(badLine >= 1 && badLine <= breaks + 1);
    // The lines before the bad one read alone, one record each.
    size_t prefix = 0;
    for (uint32_t line = 1; line < badLine; ++line) {
      while (input.data()[prefix] != '\n') ++prefix;
      ++prefix;
    }
    Frames before;
    uint32_t unused = 0;
    FUZZ_CHECK(tova::ParseFrameList(input.data(), prefix, &before, &unused));
    FUZZ_CHECK(before.size() == badLine - 1);
    FUZZ_CHECK(frames == before);  // what was appended before the refusal
  }
  return 0;
}
