// Reading Windows bitmaps: the header check, the stream test, loading into a
// BitmapImage, run-length expansion and conversion to 32-bit rows.
#pragma once

#include <cstdint>

#include "runtime/byte_stream.h"

namespace tova {

// 1 when the stream holds a complete accepted bitmap at its current position
// within `limit` bytes (0xFFFFFFFF: up to the end); the position is unchanged.
int IsBitmapStream(ByteStream* stream, uint32_t limit);

}  // namespace tova
