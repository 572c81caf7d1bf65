// A stream over an operating-system file. No buffer of its own: each read
// or write is one system call.
#include "platform/platform.h"
#include "runtime/byte_stream.h"
#include "runtime/memory.h"
#include "runtime/stream_path.h"

namespace tova {
namespace {

// `handle` decides whether the stream counts as open. `path` is a heap block owned by the stream
// and released by FileClose. `base` must stay the first member, because Self casts between the two
// pointers.
struct FileStream {
  ByteStream base;
  platform::FileHandle handle;
  char* path;
  uint32_t access;
  uint32_t flags;
  bool attached;  // the handle is someone else's (AttachFileStream)
};

FileStream* Self(ByteStream* stream) { return reinterpret_cast<FileStream*>(stream); }

int FileFlush(ByteStream* stream);

// Also the cleanup for a failed FileOpen, so it copes with any half-set state: a path without a
// handle, or neither.
void FileClose(ByteStream* stream) {
  if (!stream) return;
  FileStream* self = Self(stream);
  bool wasOpen = false;
  // An attached handle is only forgotten, neither flushed nor closed. Clearing `attached` lets a
  // later FileOpen on this stream own its handle again.
  if (self->handle != platform::kInvalidFileHandle && self->attached) {
    self->handle = platform::kInvalidFileHandle;
    self->attached = false;
  } else if (self->handle != platform::kInvalidFileHandle) {
    // A file about to be deleted needs no trip to the device: nothing kept
    // depends on it, and candidate-name probes are frequent.
    if (!(self->flags & STREAM_DELETE_ON_CLOSE)) FileFlush(stream);
    platform::CloseFile(self->handle);
    self->handle = platform::kInvalidFileHandle;
    wasOpen = true;
  }
  if (self->path) {
    // FileOpen stores flags and path before it has a handle, so a failed open arrives here with
    // STREAM_DELETE_ON_CLOSE possibly set. `wasOpen` keeps that from deleting a file this stream
    // never opened. The deletion needs the path, so it precedes the free.
    if (wasOpen && (self->flags & STREAM_DELETE_ON_CLOSE)) platform::DeleteFile(self->path);
    MemFree(self->path);
    self->path = nullptr;
  }
  self->access = 0;
  self->flags = 0;
}

int FileOpen(ByteStream* stream, const char* path, uint32_t access, uint32_t flags) {
  if (!stream || !path) return 0;
  FileStream* self = Self(stream);
  access &= 3;
  if (access == 0) access = STREAM_READ;
  flags &= 15;
  // For example, flags 8 become 9: delete on close alone opens an existing file and creates none.
  if ((flags & 7) == 0) flags |= STREAM_OPEN_EXISTING;

  // The path may be this stream's own name, which the close below frees.
  char* requested = StrDuplicate(path);
  FileClose(stream);
  // Checked after the close, so the stream ends up closed even when the copy fails.
  if (!requested) return 0;
  self->access = access;
  self->flags = flags;

  // Missing directories are created only when the open itself may create the file; flags 3
  // (existing and create) make none.
  int createDirectories = (flags & (STREAM_CREATE_ALWAYS | STREAM_OPEN_ALWAYS)) && !(flags & STREAM_OPEN_EXISTING);
  int resolved = ResolveStreamPath(requested, createDirectories, &self->path);
  MemFree(requested);
  if (!resolved) {
    FileClose(stream);
    return 0;
  }

  // Tested in order of precedence: flags 6 give CreateAlways, flags 7 OpenExisting.
  platform::Disposition disposition = (flags & STREAM_OPEN_EXISTING)   ? platform::Disposition::OpenExisting
                                      : (flags & STREAM_CREATE_ALWAYS) ? platform::Disposition::CreateAlways
                                                                       : platform::Disposition::OpenAlways;
  self->handle = platform::OpenFile(self->path, access & STREAM_READ, access & STREAM_WRITE, disposition);
  if (self->handle == platform::kInvalidFileHandle) {
    FileClose(stream);
    return 0;
  }
  return 1;
}

uint32_t FileRead(ByteStream* stream, void* buffer, uint32_t count) {
  if (!stream || !buffer || count == 0) return 0;
  FileStream* self = Self(stream);
  if (self->handle == platform::kInvalidFileHandle || !(self->access & STREAM_READ)) return 0;
  int64_t result = platform::ReadFile(self->handle, buffer, count);
  // Zero and negative results both become 0, so a caller cannot tell the end of the file from an
  // error here.
  return result > 0 ? static_cast<uint32_t>(result) : 0;
}

uint32_t FileWrite(ByteStream* stream, const void* buffer, uint32_t count) {
  if (!stream || !buffer || count == 0) return 0;
  FileStream* self = Self(stream);
  if (self->handle == platform::kInvalidFileHandle || !(self->access & STREAM_WRITE)) return 0;
  int64_t result = platform::WriteFile(self->handle, buffer, count);
  return result > 0 ? static_cast<uint32_t>(result) : 0;
}

int FileTell(ByteStream* stream, uint64_t* position) {
  if (!stream || !position) return 0;
  FileStream* self = Self(stream);
  if (self->handle == platform::kInvalidFileHandle) return 0;
  return platform::TellFile(self->handle, position) ? 1 : 0;
}

int FileSeek(ByteStream* stream, int64_t offset, uint32_t origin) {
  if (!stream || origin > SEEK_FROM_END) return 0;
  FileStream* self = Self(stream);
  if (self->handle == platform::kInvalidFileHandle) return 0;
  // The origin is passed on as a plain number, so SeekFile has to read 0, 1 and 2 as the
  // SEEK_FROM_ constants do.
  return platform::SeekFile(self->handle, offset, static_cast<int>(origin), nullptr) ? 1 : 0;
}

int FileSize(ByteStream* stream, uint64_t* size) {
  if (!stream || !size) return 0;
  FileStream* self = Self(stream);
  if (self->handle == platform::kInvalidFileHandle) return 0;
  return platform::FileSize(self->handle, size) ? 1 : 0;
}

int FileFlush(ByteStream* stream) {
  if (!stream) return 0;
  FileStream* self = Self(stream);
  if (self->handle == platform::kInvalidFileHandle) return 0;
  // Nothing to flush counts as success, while a closed stream has already given 0.
  if (!(self->access & STREAM_WRITE) || self->attached) return 1;
  return platform::FlushFile(self->handle) ? 1 : 0;
}

const char* FileName(ByteStream* stream) { return stream ? Self(stream)->path : nullptr; }

void FileDestroy(ByteStream* stream) {
  if (!stream) return;
  // Must come before FreeRecord, which zero-fills the handle and path that the close needs.
  FileClose(stream);
  FreeRecord(Self(stream));
}

const ByteStreamOps kFileStreamOps = {
    .open = FileOpen,
    .close = FileClose,
    .read = FileRead,
    .write = FileWrite,
    .tell = FileTell,
    .seek = FileSeek,
    .size = FileSize,
    .flush = FileFlush,
    .name = FileName,
    .destroy = FileDestroy,
};

}  // namespace

ByteStream* CreateFileStream() {
  FileStream* self = AllocRecord<FileStream>();
  if (!self) return nullptr;
  self->base.ops = &kFileStreamOps;
  // The zero fill of AllocRecord is no substitute for this value: FileOpen closes first, and any
  // other handle value would be taken for an open file.
  self->handle = platform::kInvalidFileHandle;
  return &self->base;
}

int AttachFileStream(ByteStream* stream, platform::FileHandle handle, const char* name) {
  // Comparing the table proves that the object is a FileStream before Self casts it.
  if (!stream || stream->ops != &kFileStreamOps || handle == platform::kInvalidFileHandle || !name) {
    return 0;
  }
  // Copied before the close, as `name` may be this stream's own path; a failed copy leaves the
  // stream as it was.
  char* copy = StrDuplicate(name);
  if (!copy) return 0;
  FileClose(stream);
  FileStream* self = Self(stream);
  self->handle = handle;
  self->attached = true;
  self->path = copy;
  // Write access only, so FileRead gives 0 on an attached stream.
  self->access = STREAM_WRITE;
  self->flags = STREAM_CREATE_ALWAYS;
  return 1;
}

}  // namespace tova
