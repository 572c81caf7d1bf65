/*
 * Serves small reads by copying from a buffer that is refilled only once it is used up. Both the
 * refill and the direct path for large requests draw on one budget, `unfetched`, and stop at one
 * latch, `failed`. StartBufferedReader must therefore set up the record before its first read.
 */
#include "runtime/buffered_reader.h"

#include "runtime/memory.h"

namespace tova {

namespace {

// Asks the stream for up to `count` bytes of the limit; a short answer ends
// the reading for good, as it would have ended an unbuffered parser.
uint32_t Fetch(BufferedReader* reader, uint8_t* destination, uint32_t count) {
  if (reader->failed || reader->unfetched == 0 || count == 0) return 0;
  if (count > reader->unfetched) count = static_cast<uint32_t>(reader->unfetched);
  const uint32_t got = StreamRead(reader->stream, destination, count);
  reader->unfetched -= got;
  if (got < count) reader->failed = true;
  return got;
}

}  // namespace

void StartBufferedReader(BufferedReader* reader, ByteStream* stream, uint64_t limit) {
  if (!reader) return;
  reader->stream = stream;
  reader->unfetched = stream ? limit : 0;
  reader->next = 0;
  reader->filled = 0;
  reader->failed = false;
}

uint32_t ReadBuffered(BufferedReader* reader, void* destination, uint32_t count) {
  if (!reader || !destination) return 0;
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t delivered = 0;
  while (delivered < count) {
    if (reader->next == reader->filled) {
      const uint32_t wanted = count - delivered;
      // Tested only while the buffer is empty, which keeps the bytes in order: with 100 bytes
      // buffered, a request for 20000 copies those 100 first, then fetches the other 19900
      // directly, since 19900 is at least 16384.
      if (wanted >= BUFFERED_READER_BYTES) {
        delivered += Fetch(reader, out + delivered, wanted);
        break;
      }
      reader->next = 0;
      reader->filled = Fetch(reader, reader->buffer, BUFFERED_READER_BYTES);
      if (reader->filled == 0) break;
    }
    uint32_t piece = reader->filled - reader->next;
    if (piece > count - delivered) piece = count - delivered;
    MemCopy(out + delivered, reader->buffer + reader->next, piece);
    reader->next += piece;
    delivered += piece;
  }
  return delivered;
}

}  // namespace tova
