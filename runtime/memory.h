// Memory helpers. All memory of the system comes from the process heap
// through these; records are zero-filled before they are freed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tova {

// A new block; a count of 0 allocates 1 byte. None when memory runs out.
void* MemAlloc(size_t count);
// Grows or shrinks the block, keeping its contents; with no block it is
// MemAlloc; 0 means 1 byte. None on failure, and the old block stays valid.
void* MemRealloc(void* block, size_t count);
// Frees the block; none is ignored.
void MemFree(void* block);
// Sets count bytes to value; returns the destination (none when missing).
void* MemFill(void* destination, int value, size_t count);
// Copies count bytes, correct for overlapping blocks. Does nothing when a
// pointer is missing or count is 0.
void MemCopy(void* destination, const void* source, size_t count);
// 0 when equal; else 1 or -1 by the first differing byte, compared unsigned.
// Also 0 when a pointer is missing, both are the same, or count is 0.
int MemCompare(const void* first, const void* second, size_t count);

// A zero-filled record of type T from the heap, or none.
template <class T>
T* AllocRecord() {
  void* block = MemAlloc(sizeof(T));
  if (!block) return nullptr;
  MemFill(block, 0, sizeof(T));
  return static_cast<T*>(block);
}

// Zero-fills and frees a record made by AllocRecord.
template <class T>
void FreeRecord(T* record) {
  if (!record) return;
  MemFill(record, 0, sizeof(T));
  MemFree(record);
}

// A heap copy of a zero-terminated text, or none (also for a none text).
char* StrDuplicate(const char* text);
// Length of a zero-terminated text; 0 for none.
uint32_t StrLength(const char* text);

}  // namespace tova
