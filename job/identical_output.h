// Whether an output that is about to be written is already on disk: the bytes
// this run would write against a file found under one of its names. Compared
// by content, never by size or time; two PNG files are compared without
// their tIME chunk and their "Created Time" text chunk, which hold the moment
// of encoding and nothing of the image.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tova {

// One side of a comparison: a file read from its current position, or a
// block of memory.
struct OutputBytes {
  platform::FileHandle file;  // kInvalidFileHandle: the block
  const uint8_t* block;
  uint64_t length;            // of the block
  uint64_t at;                // read so far from the block
};

OutputBytes FileBytes(platform::FileHandle file);
OutputBytes BlockBytes(const uint8_t* block, uint64_t length);

// 1 when both hold the same data (see above), 0 when not or when a read
// failed. Reads both to their ends at most, in pieces.
int HoldSameOutput(OutputBytes* ours, OutputBytes* theirs);

}  // namespace tova
