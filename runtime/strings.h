// String helpers for the system's texts: code page 932 (Shift-JIS) byte
// strings ending in a zero byte. A character search never matches inside a
// two-byte character, so the trail byte 0x5C of ソ (83 5C) is never taken for
// a backslash, and a dot or slash inside a two-byte character never counts.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tova {

// The separator of output paths on this platform, and the one that names
// from the game's archives may use instead.
inline constexpr char kPathSeparator = platform::kPathSeparator;
inline constexpr char kForeignSeparator = kPathSeparator == '/' ? '\\' : '/';

// Index of the first / last occurrence of the single-byte character, or -1.
int32_t StrFindChar(const char* text, char character);
int32_t StrFindLastChar(const char* text, char character);

// Native paths (platform/platform.h) are searched byte by byte: in them no
// byte of a multi-byte character is ASCII, and their bytes need not be code
// page 932 at all, so the character walk above would mis-step on them.
int32_t PathFindChar(const char* path, char character);
int32_t PathFindLastChar(const char* path, char character);

// The helpers below work on native paths, byte by byte.

// Finds the last separator of the path and, after it, the last dot; from that
// dot on the path is replaced by `extension` (which carries its own dot).
// Without a dot in the last component the extension is appended; none cuts
// the extension off. The caller provides the room.
void ReplaceExtension(char* path, const char* extension);

// Turns every foreign separator into the platform's (on Windows '/' into
// '\', here '\' into '/'), so that names from game data become
// subdirectories of the output directory. Only for names from game data,
// after their conversion to the native form.
void ToPlatformSeparators(char* path);

// True when one component of the path (a part between separators) is "..".
bool HasParentComponent(const char* path);

// Copies the text for a message, with control bytes (00-1F, 7F) and bytes
// that form no code page 932 character written as %XX (upper-case hex), so
// that a name from the data can be shown whatever it holds. `out` has room
// for three times the text's length plus the terminating zero.
void EscapeForMessage(const char* text, char* out);

}  // namespace tova
