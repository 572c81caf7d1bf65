// File output: a stretch of a stream written as a new file in the output
// tree. PNG, Ogg and WAVE data get their extension; bitmaps go to image
// output; everything else is copied under its own name.
#pragma once

#include <cstdint>

#include "job/error_text.h"
#include "job/job_context.h"
#include "job/path_manager.h"
#include "runtime/byte_stream.h"

namespace tova {

// 1 when the output file was written completely, else 0 with the message in
// errorText. `input` stands at the data; `sizeLimit` is its length, or
// 0xFFFFFFFF for the rest of the stream. After success the input is back at
// the position where it was found.
int WriteDataFile(const PathManager* pathManager, const char* name, ByteStream* input,
                  uint32_t sizeLimit, JobContext* jobContext, ErrorText* errorText);

}  // namespace tova
