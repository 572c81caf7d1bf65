// A stream that takes every byte written to it and keeps none: the sink of
// a listing, which converts what a real run would and only measures it.
#include "runtime/byte_stream.h"
#include "runtime/memory.h"

namespace tova {
namespace {

struct DiscardStream {
  ByteStream base;
  uint64_t position;
  uint64_t size;  // the furthest byte written
};

DiscardStream* Self(ByteStream* stream) { return reinterpret_cast<DiscardStream*>(stream); }

int DiscardOpen(ByteStream*, const char*, uint32_t, uint32_t) { return 0; }
void DiscardClose(ByteStream*) {}
uint32_t DiscardRead(ByteStream*, void*, uint32_t) { return 0; }

uint32_t DiscardWrite(ByteStream* stream, const void* buffer, uint32_t count) {
  if (!stream || !buffer) return 0;
  DiscardStream* self = Self(stream);
  if (self->position > UINT64_MAX / 2) return 0;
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
  if (stream) FreeRecord(Self(stream));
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

}  // namespace tova
