// A stream that takes every byte written to it and keeps none: the sink of
// a listing, which converts what a real run would and only measures it. Its
// keeping form holds the bytes in one growing block instead, for a listing
// that hands every output's bytes on (to standard output).
#include "runtime/byte_stream.h"
#include "runtime/memory.h"

namespace tova {
namespace {

struct DiscardStream {
  ByteStream base;
  uint64_t position;
  uint64_t size;  // the furthest byte written
  bool keeps;
  uint8_t* data;      // keeping: the bytes up to `size`
  uint64_t capacity;  // keeping: bytes allocated at `data`
};

// What a keeping stream may hold: one output of the game's data is far
// below it, and a block beyond it is refused rather than attempted.
constexpr uint64_t kMostKept = uint64_t{1} << 32;

DiscardStream* Self(ByteStream* stream) { return reinterpret_cast<DiscardStream*>(stream); }

int DiscardOpen(ByteStream*, const char*, uint32_t, uint32_t) { return 0; }
void DiscardClose(ByteStream*) {}
uint32_t DiscardRead(ByteStream*, void*, uint32_t) { return 0; }

uint32_t DiscardWrite(ByteStream* stream, const void* buffer, uint32_t count) {
  if (!stream || !buffer) return 0;
  DiscardStream* self = Self(stream);
  if (self->position > UINT64_MAX / 2) return 0;
  if (self->keeps && count) {
    if (self->position > kMostKept || count > kMostKept - self->position) return 0;
    const uint64_t end = self->position + count;
    if (end > self->capacity) {
      uint64_t grown = self->capacity + self->capacity / 2;
      if (grown < 65536) grown = 65536;
      if (grown < end) grown = end;
      if (grown > kMostKept) grown = kMostKept;
      auto* larger = static_cast<uint8_t*>(MemRealloc(self->data, static_cast<size_t>(grown)));
      if (!larger) return 0;
      self->data = larger;
      self->capacity = grown;
    }
    // A gap left by a seek past the end reads as zeros.
    if (self->position > self->size) MemFill(self->data + self->size, 0, self->position - self->size);
    MemCopy(self->data + self->position, buffer, count);
  }
  self->position += count;
  if (self->position > self->size) self->size = self->position;
  return count;
}

int DiscardTell(ByteStream* stream, uint64_t* position) {
  if (!stream || !position) return 0;
  *position = Self(stream)->position;
  return 1;
}

int DiscardSeek(ByteStream* stream, int64_t offset, uint32_t origin) {
  if (!stream) return 0;
  DiscardStream* self = Self(stream);
  int64_t base;
  switch (origin) {
    case SEEK_FROM_START: base = 0; break;
    case SEEK_FROM_CURRENT: base = static_cast<int64_t>(self->position); break;
    case SEEK_FROM_END: base = static_cast<int64_t>(self->size); break;
    default: return 0;
  }
  if (offset < -base || offset > INT64_MAX / 2) return 0;
  self->position = static_cast<uint64_t>(base + offset);
  return 1;
}

int DiscardSize(ByteStream* stream, uint64_t* size) {
  if (!stream || !size) return 0;
  *size = Self(stream)->size;
  return 1;
}

int DiscardFlush(ByteStream* stream) { return stream ? 1 : 0; }
const char* DiscardName(ByteStream*) { return nullptr; }
void DiscardDestroy(ByteStream* stream) {
  if (!stream) return;
  MemFree(Self(stream)->data);
  FreeRecord(Self(stream));
}

const ByteStreamOps kDiscardStreamOps = {
    .open = DiscardOpen,
    .close = DiscardClose,
    .read = DiscardRead,
    .write = DiscardWrite,
    .tell = DiscardTell,
    .seek = DiscardSeek,
    .size = DiscardSize,
    .flush = DiscardFlush,
    .name = DiscardName,
    .destroy = DiscardDestroy,
};

}  // namespace

ByteStream* CreateDiscardStream() {
  DiscardStream* self = AllocRecord<DiscardStream>();
  if (!self) return nullptr;
  self->base.ops = &kDiscardStreamOps;
  return &self->base;
}

ByteStream* CreateKeepingStream() {
  ByteStream* stream = CreateDiscardStream();
  if (stream) Self(stream)->keeps = true;
  return stream;
}

int KeptBytes(ByteStream* stream, const uint8_t** data, uint64_t* length) {
  if (!stream || stream->ops != &kDiscardStreamOps || !Self(stream)->keeps || !data || !length) {
    return 0;
  }
  *data = Self(stream)->data;
  *length = Self(stream)->size;
  return 1;
}

}  // namespace tova
