// The error text: how a failure travels from the step that notices it to the
// loop that logs it. It keeps the first message since the last clear, so the
// innermost cause survives while the callers unwind, and it carries the stack
// of error file names (the input path, then "/" and the entry name for every
// archive level) that the log line names. The stack holds display forms
// (runtime/display_path.h): the pushes take exact paths and names.
#pragma once

#include <cstdint>

namespace tova {

inline constexpr uint32_t DEFAULT_MESSAGE_CAPACITY = 1024;
inline constexpr uint32_t NAME_SLOT_STEP = 256;

struct ErrorText {
  char* message;       // the current message; empty when none is set
  uint32_t capacity;   // bytes available in message
  char** names;        // the error-file-name stack; slot 0 never holds a name
  uint32_t top;        // index of the current top slot; 0: no name
  uint32_t slotCount;  // slots in names
  int32_t isSet;       // 1 once a message has been set since the last ClearError
};

// A new record with a message buffer of `capacity` bytes (0 means
// DEFAULT_MESSAGE_CAPACITY) and 256 empty name slots, or none.
ErrorText* CreateErrorText(uint16_t capacity);
void DestroyErrorText(ErrorText* errorText);

void ClearError(ErrorText* errorText);  // the names are untouched
int HasError(const ErrorText* errorText);
const char* ErrorMessage(const ErrorText* errorText);  // empty after a clear

// The setters do nothing once a message is set. They set the flag before they
// make room, so the first message wins even when it cannot be stored.
void SetError(ErrorText* errorText, const char* text);
// "%s%s"; a none text counts as empty; nothing when both are none.
void SetErrorPair(ErrorText* errorText, const char* first, const char* second);
// The message followed by the display form of a native path (a log line
// never shows a path's own bytes).
void SetErrorWithPath(ErrorText* errorText, const char* message, const char* path);
// "メモリの確保に失敗(用途: %s, size:%lu[Byte])"; a none use is "データ用領域".
void SetMemoryError(ErrorText* errorText, const char* use, uint32_t byteCount);

// 1/0; pushes the display form of the exact path or name.
int PushErrorName(ErrorText* errorText, const char* text);
// 1/0; pushes the current top (empty when none), "/" and the display form of
// the exact name.
int PushChildErrorName(ErrorText* errorText, const char* name);
int PopErrorName(ErrorText* errorText);
const char* TopErrorName(const ErrorText* errorText);  // none when the stack is empty
void ClearErrorNames(ErrorText* errorText);            // the message is untouched

}  // namespace tova
