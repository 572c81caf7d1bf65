// A stream over a caller's memory block. The block is borrowed: the stream
// never copies, grows, moves or frees it; open and close only attach and
// detach a name.
#include "runtime/byte_stream.h"
#include "runtime/memory.h"
#include "runtime/stream_path.h"

namespace tova {
namespace {

struct MemoryStream {
  ByteStream base;
  unsigned char* data;
  uint32_t position;
  uint32_t length;
  char* path;
  uint32_t access;
};

MemoryStream* Self(ByteStream* stream) { return reinterpret_cast<MemoryStream*>(stream); }

void MemoryClose(ByteStream* stream) {
  if (!stream) return;
  MemoryStream* self = Self(stream);
  MemFree(self->path);
  self->path = nullptr;
}

int MemoryOpen(ByteStream* stream, const char* path, uint32_t access, uint32_t flags) {
  if (!stream || !path) return 0;
  MemoryStream* self = Self(stream);
  // The path may be this stream's own name, which the close frees: resolve
  // it first.
  char* resolved = nullptr;
  const int ok = ResolveStreamPath(path, 0, &resolved);
  MemoryClose(stream);
  if (!ok) {
    MemFree(resolved);
    return 0;
  }
  self->path = resolved;
  return 1;
}

uint32_t Available(const MemoryStream* self) {
  return self->position < self->length ? self->length - self->position : 0;
}

uint32_t MemoryRead(ByteStream* stream, void* buffer, uint32_t count) {
  if (!stream || !buffer || count == 0) return 0;
  MemoryStream* self = Self(stream);
  if (!(self->access & STREAM_READ)) return 0;
  uint32_t available = Available(self);
  uint32_t n = count < available ? count : available;
  MemCopy(buffer, self->data + self->position, n);
  self->position += n;
  return n;
}

uint32_t MemoryWrite(ByteStream* stream, const void* buffer, uint32_t count) {
  if (!stream || !buffer || count == 0) return 0;
  MemoryStream* self = Self(stream);
  if (!(self->access & STREAM_WRITE)) return 0;
  uint32_t available = Available(self);
  uint32_t n = count < available ? count : available;
  MemCopy(self->data + self->position, buffer, n);
  self->position += n;
  return n;
}

int MemoryTell(ByteStream* stream, uint64_t* position) {
  if (!stream || !position) return 0;
  *position = Self(stream)->position;
  return 1;
}

int MemorySeek(ByteStream* stream, int64_t offset, uint32_t origin) {
  if (!stream) return 0;
  MemoryStream* self = Self(stream);
  int64_t base;
  switch (origin) {
    case SEEK_FROM_START: base = 0; break;
    case SEEK_FROM_CURRENT: base = self->position; break;
    case SEEK_FROM_END: base = self->length; break;
    default: return 0;
  }
  // base is at most 2^32 - 1, so the bound checks below cannot wrap.
  if (offset < -base || offset > static_cast<int64_t>(self->length) - base) return 0;
  self->position = static_cast<uint32_t>(base + offset);
  return 1;
}

int MemorySize(ByteStream* stream, uint64_t* size) {
  if (!stream || !size) return 0;
  *size = Self(stream)->length;
  return 1;
}

int MemoryFlush(ByteStream* stream) { return stream ? 1 : 0; }

const char* MemoryName(ByteStream* stream) { return stream ? Self(stream)->path : nullptr; }

void MemoryDestroy(ByteStream* stream) {
  if (!stream) return;
  MemoryClose(stream);
  FreeRecord(Self(stream));
}

const ByteStreamOps kMemoryStreamOps = {
    .open = MemoryOpen,
    .close = MemoryClose,
    .read = MemoryRead,
    .write = MemoryWrite,
    .tell = MemoryTell,
    .seek = MemorySeek,
    .size = MemorySize,
    .flush = MemoryFlush,
    .name = MemoryName,
    .destroy = MemoryDestroy,
};

}  // namespace

ByteStream* CreateMemoryStream(void* data, uint32_t length, uint32_t access) {
  MemoryStream* self = AllocRecord<MemoryStream>();
  if (!self) return nullptr;
  self->base.ops = &kMemoryStreamOps;
  self->data = static_cast<unsigned char*>(data);
  // No block holds no bytes: a read never reports bytes it did not copy.
  self->length = data ? length : 0;
  self->access = access & 3 ? access & 3 : STREAM_READ;
  return &self->base;
}

}  // namespace tova
