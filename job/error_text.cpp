/*
 * Keeps one failure message and a stack of names in heap buffers that belong to the record. The
 * setters share isSet as a latch: the first call stores its text through EnsureMessageCapacity,
 * and later ones return at once until ClearError. Names go through PushDisplayName into a table
 * indexed by top. The caller has to pair pushes with pops, because a child name is built from
 * whatever is on top.
 */
#include "job/error_text.h"

#include "platform/platform.h"
#include "runtime/display_path.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"

namespace tova {

namespace {

const SjisText kMemoryErrorFormat{u8"メモリの確保に失敗(用途: %s, size:%lu[Byte])"};
const SjisText kDefaultMemoryUse{u8"データ用領域"};

// Makes room for a message of `needed` bytes (the terminating zero
// included). The new size leaves 1024 bytes to spare. On failure the old
// buffer is kept but emptied, and capacity still describes it.
int EnsureMessageCapacity(ErrorText* errorText, uint64_t needed) {
  // The comparison is strict, so an exact fit grows too: with a capacity of 1024, 1023 bytes fit,
  // while 1024 bytes lead to a new size of 2048.
  if (errorText->message && needed < errorText->capacity) return 1;
  const uint64_t newSize = needed + 1024;
  if (newSize > 0xFFFFFFFFu) {  // capacity is 32-bit
    if (errorText->message) errorText->message[0] = '\0';
    return 0;
  }
  // The result goes into a local first, because on failure message must still point to the old
  // block.
  char* grown = static_cast<char*>(errorText->message
                                       ? MemRealloc(errorText->message, newSize)
                                       : MemAlloc(newSize));
  if (!grown) {
    if (errorText->message) errorText->message[0] = '\0';
    return 0;
  }
  if (!errorText->message) grown[0] = '\0';
  errorText->message = grown;
  errorText->capacity = static_cast<uint32_t>(newSize);
  return 1;
}

}  // namespace

ErrorText* CreateErrorText(uint16_t capacity) {
  const uint32_t bytes = capacity ? capacity : DEFAULT_MESSAGE_CAPACITY;
  // top and isSet are not assigned in this function, so an empty stack and a clear flag depend on
  // AllocRecord returning a zeroed record.
  ErrorText* errorText = AllocRecord<ErrorText>();
  if (!errorText) return nullptr;
  errorText->message = static_cast<char*>(MemAlloc(bytes));
  errorText->names = static_cast<char**>(MemAlloc(NAME_SLOT_STEP * sizeof(char*)));
  if (!errorText->message || !errorText->names) {
    MemFree(errorText->message);
    MemFree(errorText->names);
    FreeRecord(errorText);
    return nullptr;
  }
  errorText->message[0] = '\0';
  errorText->capacity = bytes;
  MemFill(errorText->names, 0, NAME_SLOT_STEP * sizeof(char*));
  errorText->slotCount = NAME_SLOT_STEP;
  return errorText;
}

void DestroyErrorText(ErrorText* errorText) {
  if (!errorText) return;
  ClearErrorNames(errorText);
  MemFree(errorText->names);
  MemFree(errorText->message);
  FreeRecord(errorText);
}

void ClearError(ErrorText* errorText) {
  if (!errorText) return;
  errorText->isSet = 0;
  if (errorText->message) errorText->message[0] = '\0';
}

int HasError(const ErrorText* errorText) { return errorText ? errorText->isSet : 0; }

// The pointer leads into the record, so a later setter can overwrite or move the text. Use
// HasError to detect a failure: a message that could not be stored reads as empty.
const char* ErrorMessage(const ErrorText* errorText) {
  if (!errorText) return nullptr;
  return errorText->message ? errorText->message : "";
}

void SetError(ErrorText* errorText, const char* text) {
  if (!errorText || !text || errorText->isSet) return;
  errorText->isSet = 1;
  const uint32_t length = StrLength(text);
  if (!EnsureMessageCapacity(errorText, uint64_t{length} + 1)) return;
  MemCopy(errorText->message, text, length);
  errorText->message[length] = '\0';
}

void SetErrorPair(ErrorText* errorText, const char* first, const char* second) {
  if (!errorText || (!first && !second) || errorText->isSet) return;
  errorText->isSet = 1;
  if (!first) first = "";
  if (!second) second = "";
  // Summed in 64 bits, so that two long texts cannot wrap to a small size.
  const uint64_t needed = uint64_t{StrLength(first)} + StrLength(second) + 1;
  if (!EnsureMessageCapacity(errorText, needed)) return;
  platform::FormatText(errorText->message, "%s%s", first, second);
}

void SetErrorWithPath(ErrorText* errorText, const char* message, const char* path) {
  // Checked before SetErrorPair does so again, to build no display form for a message that would
  // be dropped. The second text is never null here, so even a null message sets the error.
  if (!errorText || errorText->isSet) return;
  SetErrorPair(errorText, message, DisplayPath(path).c_str());
}

void SetMemoryError(ErrorText* errorText, const char* use, uint32_t byteCount) {
  if (!errorText || errorText->isSet) return;
  errorText->isSet = 1;
  if (!use) use = kDefaultMemoryUse;
  // Room for the use text, the format and the ten digits of the count.
  const uint64_t needed = uint64_t{StrLength(use)} + StrLength(kMemoryErrorFormat) + 12;
  if (!EnsureMessageCapacity(errorText, needed)) return;
  platform::FormatText(errorText->message, kMemoryErrorFormat, use, byteCount);
}

namespace {

// Pushes a copy of a text that is already a display form.
int PushDisplayName(ErrorText* errorText, const char* text) {
  if (!errorText || !text || errorText->top == 0xFFFFFFFFu) return 0;
  const uint32_t top = errorText->top + 1;
  // Slot 0 stays empty, so the first name goes to slot 1 and 256 slots hold 255 names; the 256th
  // push grows the table to 512.
  if (top >= errorText->slotCount) {
    if (top >= 0xFFFFFFFFu - NAME_SLOT_STEP + 1) return 0;  // top + 256 would not fit
    const uint32_t slots = errorText->slotCount + NAME_SLOT_STEP;
    char** grown =
        static_cast<char**>(MemRealloc(errorText->names, size_t{slots} * sizeof(char*)));
    if (!grown) return 0;
    MemFill(grown + errorText->slotCount, 0, size_t{NAME_SLOT_STEP} * sizeof(char*));
    errorText->names = grown;
    errorText->slotCount = slots;
  }
  // Copied before top moves, so a failed allocation leaves the names as they were, at most in a
  // larger table.
  char* copy = StrDuplicate(text);
  if (!copy) return 0;
  errorText->names[top] = copy;
  errorText->top = top;
  return 1;
}

}  // namespace

int PushErrorName(ErrorText* errorText, const char* text) {
  if (!errorText || !text) return 0;
  return PushDisplayName(errorText, DisplayPath(text).c_str());
}

int PushChildErrorName(ErrorText* errorText, const char* name) {
  if (!errorText || !name) return 0;
  // The parent is already a display form, so the joined text goes to PushDisplayName;
  // PushErrorName would convert it again. With "a.arc" on top and the name "b", 5 + 1 + 2 bytes
  // hold "a.arc/b" and its zero. On an empty stack the result is "/b".
  const char* parent = errorText->top ? errorText->names[errorText->top] : "";
  const std::string shown = DisplayPath(name);
  char* joined = static_cast<char*>(MemAlloc(size_t{StrLength(parent)} + shown.size() + 2));
  if (!joined) return 0;
  // The slash joins names for display only; it is not a path separator.
  // (Not the formatter: names may be longer than its limit.)
  const uint32_t parentLength = StrLength(parent);
  MemCopy(joined, parent, parentLength);
  joined[parentLength] = '/';
  MemCopy(joined + parentLength + 1, shown.data(), shown.size());
  joined[parentLength + 1 + shown.size()] = '\0';
  const int pushed = PushDisplayName(errorText, joined);
  MemFree(joined);
  return pushed;
}

int PopErrorName(ErrorText* errorText) {
  if (!errorText || errorText->top == 0) return 0;
  MemFree(errorText->names[errorText->top]);
  errorText->names[errorText->top] = nullptr;
  errorText->top -= 1;
  return 1;
}

// The record keeps the string, which is valid until this name is popped or cleared.
const char* TopErrorName(const ErrorText* errorText) {
  if (!errorText || errorText->top == 0) return nullptr;
  return errorText->names[errorText->top];
}

void ClearErrorNames(ErrorText* errorText) {
  if (!errorText) return;
  while (errorText->top > 0) {
    MemFree(errorText->names[errorText->top]);
    errorText->names[errorText->top] = nullptr;
    errorText->top -= 1;
  }
}

}  // namespace tova
