// Reading a stream in large pieces for parsers that take a few bytes at a
// time (archive indexes: a length byte, a name, two 4-byte values). Each
// small read would otherwise be one system call.
//
// The reader owns the stream's position while it is in use: the stream
// stands ahead of what was delivered, and whoever uses the reader moves the
// stream where it needs it afterwards. It never asks the stream for bytes
// beyond its limit, so the bytes it fetches are the bytes an unbuffered
// parser would have read.
#pragma once

#include <cstdint>

#include "runtime/byte_stream.h"

namespace tova {

inline constexpr uint32_t BUFFERED_READER_BYTES = 16 * 1024;

// A plain record, kept by its user (on the stack: it allocates nothing).
struct BufferedReader {
  ByteStream* stream;  // borrowed
  uint64_t unfetched;  // bytes of the limit not yet asked of the stream
  uint32_t next;       // first undelivered byte of the buffer
  uint32_t filled;     // bytes in the buffer
  bool failed;         // the stream delivered less than asked: nothing more follows
  uint8_t buffer[BUFFERED_READER_BYTES];
};

// Starts reading at the stream's current position; at most `limit` bytes.
void StartBufferedReader(BufferedReader* reader, ByteStream* stream, uint64_t limit);

// Delivers up to `count` bytes; fewer only at the limit or when the stream
// delivered less than asked. Requests larger than the buffer go to the
// stream directly, after what the buffer holds.
uint32_t ReadBuffered(BufferedReader* reader, void* destination, uint32_t count);

// 1 when exactly `count` bytes were delivered. Most index fields lie inside
// the buffer: those take no call.
inline int ReadBufferedExact(BufferedReader* reader, void* destination, uint32_t count) {
  if (reader && destination && reader->filled - reader->next >= count) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint8_t* in = reader->buffer + reader->next;
    for (uint32_t i = 0; i < count; ++i) out[i] = in[i];
    reader->next += count;
    return 1;
  }
  return ReadBuffered(reader, destination, count) == count;
}

}  // namespace tova
