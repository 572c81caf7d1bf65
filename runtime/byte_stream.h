// Byte streams: one object shape with ten operations, implemented over an
// operating-system file (FileStream) and over a caller's memory block
// (MemoryStream). Every byte the system reads or writes passes through one.
//
// An operation returns 1 for success and 0 for failure (or a byte count, or
// nothing). A missing stream or pointer argument gives 0. A stream never
// retries a short transfer: a result below the count asked for is how the end
// of the data and failures show.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tova {

// Access bits (only the low two count; neither bit counts as STREAM_READ).
inline constexpr uint32_t STREAM_READ = 1;
inline constexpr uint32_t STREAM_WRITE = 2;

// Open flags (only the low four count; with none of the low three set,
// STREAM_OPEN_EXISTING is added).
inline constexpr uint32_t STREAM_OPEN_EXISTING = 1;    // must exist; wins over the next two
inline constexpr uint32_t STREAM_CREATE_ALWAYS = 2;    // create or truncate; wins over OPEN_ALWAYS
inline constexpr uint32_t STREAM_OPEN_ALWAYS = 4;      // open, creating when missing
inline constexpr uint32_t STREAM_DELETE_ON_CLOSE = 8;  // close deletes the file

// Seek origins; any other value makes seek fail.
inline constexpr uint32_t SEEK_FROM_START = 0;
inline constexpr uint32_t SEEK_FROM_CURRENT = 1;
inline constexpr uint32_t SEEK_FROM_END = 2;

struct ByteStream;

// The operation table, in its fixed order. Positions and sizes are 64-bit.
struct ByteStreamOps {
  int (*open)(ByteStream* stream, const char* path, uint32_t access, uint32_t flags);
  void (*close)(ByteStream* stream);
  uint32_t (*read)(ByteStream* stream, void* buffer, uint32_t count);
  uint32_t (*write)(ByteStream* stream, const void* buffer, uint32_t count);
  int (*tell)(ByteStream* stream, uint64_t* position);
  int (*seek)(ByteStream* stream, int64_t offset, uint32_t origin);
  int (*size)(ByteStream* stream, uint64_t* size);
  int (*flush)(ByteStream* stream);
  const char* (*name)(ByteStream* stream);  // owned by the stream; none while closed
  void (*destroy)(ByteStream* stream);      // closes and frees the object
};

// Every stream starts with its table; the private state follows.
struct ByteStream {
  const ByteStreamOps* ops;
};

// A new, closed FileStream, or none when memory runs out.
ByteStream* CreateFileStream();

// Attaches a FileStream to a file that someone else opened for writing and
// keeps: the stream writes, seeks and measures through `handle`, flush does
// nothing (the owner makes the data durable), and close only detaches.
// `name` is copied as the stream's name. 1/0.
int AttachFileStream(ByteStream* stream, platform::FileHandle handle, const char* name);

// A MemoryStream over `length` bytes at `data` (borrowed: never copied, moved,
// grown or freed by the stream), position 0, no name. `access` is reduced to
// its low two bits; 0 becomes STREAM_READ. None when memory runs out.
ByteStream* CreateMemoryStream(void* data, uint32_t length, uint32_t access);
// A stream that accepts every write and keeps nothing: tell, seek and size
// follow what was written, read gives nothing, open fails, no name. None
// when memory runs out.
ByteStream* CreateDiscardStream();
// The same stream keeping what is written (at most 4 GiB; a write beyond
// fails), and the bytes it holds: borrowed, valid until the next write or
// its destruction. KeptBytes is 0 for any other stream.
ByteStream* CreateKeepingStream();
int KeptBytes(ByteStream* stream, const uint8_t** data, uint64_t* length);

// Null-safe calls through the table.
inline int StreamOpen(ByteStream* s, const char* path, uint32_t access, uint32_t flags) {
  return s ? s->ops->open(s, path, access, flags) : 0;
}
inline void StreamClose(ByteStream* s) {
  if (s) s->ops->close(s);
}
inline uint32_t StreamRead(ByteStream* s, void* buffer, uint32_t count) {
  return s ? s->ops->read(s, buffer, count) : 0;
}
inline uint32_t StreamWrite(ByteStream* s, const void* buffer, uint32_t count) {
  return s ? s->ops->write(s, buffer, count) : 0;
}
inline int StreamTell(ByteStream* s, uint64_t* position) {
  return s ? s->ops->tell(s, position) : 0;
}
inline int StreamSeek(ByteStream* s, int64_t offset, uint32_t origin) {
  return s ? s->ops->seek(s, offset, origin) : 0;
}
inline int StreamSize(ByteStream* s, uint64_t* size) {
  return s ? s->ops->size(s, size) : 0;
}
inline int StreamFlush(ByteStream* s) {
  return s ? s->ops->flush(s) : 0;
}
inline const char* StreamName(ByteStream* s) {
  return s ? s->ops->name(s) : nullptr;
}
inline void StreamDestroy(ByteStream* s) {
  if (s) s->ops->destroy(s);
}

}  // namespace tova
