// Format tests on a stretch of a stream (PNG, Ogg, RIFF WAVE) and on a memory
// block (PNG), and the rule that measures a stretch. The stream tests read
// headers only, skip bodies with seek, and leave the stream where they found
// it whatever the answer.
#pragma once

#include <cstdint>

#include "runtime/byte_stream.h"

namespace tova {

// The eight bytes every PNG file starts with.
inline constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Size limit meaning "up to the end of the stream".
inline constexpr uint32_t STREAM_NO_LIMIT = 0xFFFFFFFF;

// Where a stretch starts and how many of its bytes can be used.
struct StreamStretch {
  uint64_t position;  // the stream's position on entry
  uint32_t length;    // usable bytes from there (0 when behindEnd)
  int behindEnd;      // 1 when the position lies behind the end of the stream
};

// Asks the stream for its size and position. 0 when either fails (the stream
// is then not touched further). Otherwise 1 with the stretch filled in: the
// bytes remaining after the position, counted as 0xFFFFFFFF when they do not
// fit in 32 bits, cut to `limit` unless the limit is STREAM_NO_LIMIT or
// larger than that.
int MeasureStretch(ByteStream* stream, uint32_t limit, StreamStretch* stretch);

// 1 when the stretch is PNG data: the signature, then a walk over whole
// chunks (each with its data and CRC inside the stretch) up to an IEND of
// length 0, with exactly one IHDR of length 13 and at least one IDAT.
// Chunk order and CRCs are not checked; bytes after IEND are not looked at.
int IsPngStream(ByteStream* stream, uint32_t limit);

// 1 when the stretch is a sequence of whole Ogg pages (capture pattern
// "OggS", version 0), allowing a tail of fewer than 27 bytes after the last
// page. Checksums are not verified.
int IsOggStream(ByteStream* stream, uint32_t limit);

// 1 when the stretch holds a RIFF WAVE chunk (its size inside the stretch)
// whose sub-chunks, walked with the pad byte after odd sizes, include "fmt "
// and "data" in any order.
int IsWaveStream(ByteStream* stream, uint32_t limit);

// 1 when the block is PNG data: the signature and a chunk walk inside the
// block that sees one IHDR, an IDAT and an IEND. Chunk lengths of IHDR and
// IEND are not checked here. Needs at least 20 bytes.
int IsPngBlock(const void* data, uint32_t length);

}  // namespace tova
