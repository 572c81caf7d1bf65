// Image output: one bitmap found in a stream, written as BMP or PNG as the
// job context's format query says, under a free name, counted.
#pragma once

#include <cstdint>

#include "job/error_text.h"
#include "job/job_context.h"
#include "job/path_manager.h"
#include "runtime/byte_stream.h"

namespace tova {

// 1 when the file was written completely, else 0 with the message in
// errorText. `input` stands at the bitmap; `limit` is its usable length.
int WriteImageFile(const PathManager* pathManager, const char* name, ByteStream* input,
                   uint32_t limit, JobContext* jobContext, ErrorText* errorText);

}  // namespace tova
