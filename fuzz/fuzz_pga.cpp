// Fuzz target: the PGA probe and extraction over a memory stream, writing into
// a scratch output tree that is emptied after every input.
#include <cstddef>
#include <cstdint>

#include "formats/pga.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tova::fuzz::SlowestInputTimer timer(data, size);
  tova::fuzz::RunGameFormat(data, size, tova::CreatePgaExtractor, "image.pga", "convert");
  return 0;
}
