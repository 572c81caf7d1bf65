/*
 * Searches and edits zero-terminated byte strings by two routes. The Str functions go through
 * Find, which steps over two-byte characters as a unit, while the Path functions compare single
 * bytes and serve the path editing helpers. Searches return -1 for a null text or no match, and
 * callers build on that value. The editing functions write in place or into the caller's buffer
 * and allocate nothing.
 */
#include "runtime/strings.h"

namespace tova {
namespace {

// The gap between the ranges, A0 to DF, holds the one-byte katakana, which must count as single
// characters.
bool IsLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
bool IsTrailByte(unsigned char byte) { return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC); }

// Walks the text by characters; returns the first match, or with `last` the
// last one; -1 when there is none. Bytes of two-byte characters never match.
int32_t Find(const char* text, char character, bool last) {
  if (!text) return -1;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  int32_t found = -1;
  int32_t i = 0;
  while (bytes[i]) {
    if (IsLeadByte(bytes[i])) {
      // A zero byte is no trail byte, so a lead byte at the very end advances by one and the loop
      // still meets the terminator.
      i += IsTrailByte(bytes[i + 1]) ? 2 : 1;
      continue;
    }
    if (bytes[i] == static_cast<unsigned char>(character)) {
      if (!last) return i;
      found = i;
    }
    ++i;
  }
  return found;
}

}  // namespace

int32_t StrFindChar(const char* text, char character) { return Find(text, character, false); }

int32_t StrFindLastChar(const char* text, char character) { return Find(text, character, true); }

int32_t PathFindChar(const char* path, char character) {
  if (!path) return -1;
  for (int32_t i = 0; path[i]; ++i) {
    if (path[i] == character) return i;
  }
  return -1;
}

int32_t PathFindLastChar(const char* path, char character) {
  if (!path) return -1;
  int32_t found = -1;
  for (int32_t i = 0; path[i]; ++i) {
    if (path[i] == character) found = i;
  }
  return found;
}

void ReplaceExtension(char* path, const char* extension) {
  if (!path) return;
  // With no separator the search gives -1, and adding 1 makes the name start at the path itself.
  // Searching for the dot from here keeps "a.b/c" from being cut inside its directory: with ".png"
  // it becomes "a.b/c.png".
  char* name = path + (PathFindLastChar(path, kPathSeparator) + 1);
  int32_t dot = PathFindLastChar(name, '.');
  char* end = dot >= 0 ? name + dot : name;
  if (dot < 0) {
    while (*end) ++end;
  }
  if (extension) {
    while (*extension) *end++ = *extension++;
  }
  *end = '\0';
}

void ToPlatformSeparators(char* path) {
  if (!path) return;
  for (;;) {
    int32_t found = PathFindChar(path, kForeignSeparator);
    if (found < 0) return;
    path[found] = kPathSeparator;
    path += found + 1;
  }
}

bool HasParentComponent(const char* path) {
  if (!path) return false;
  for (;;) {
    int32_t end = PathFindChar(path, kPathSeparator);
    int32_t length = end;
    if (end < 0) {
      length = 0;
      while (path[length]) ++length;
    }
    if (length == 2 && path[0] == '.' && path[1] == '.') return true;
    if (end < 0) return false;
    path += end + 1;
  }
}

void EscapeForMessage(const char* text, char* out) {
  if (!out) return;
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text ? text : "");
  auto escape = [&](unsigned char byte) {
    *out++ = '%';
    *out++ = kHex[byte >> 4];
    *out++ = kHex[byte & 0x0F];
  };
  for (size_t i = 0; bytes[i];) {
    const unsigned char byte = bytes[i];
    // The bytes 83 5C are copied as a pair; a lone 83 at the end fails the trail test and becomes
    // "%83".
    if (IsLeadByte(byte) && IsTrailByte(bytes[i + 1])) {
      *out++ = static_cast<char>(byte);
      *out++ = static_cast<char>(bytes[i + 1]);
      i += 2;
      continue;
    }
    // Printable ASCII and the one-byte katakana stay; everything else is
    // shown by its value.
    if ((byte >= 0x20 && byte < 0x7F) || (byte >= 0xA1 && byte <= 0xDF)) {
      *out++ = static_cast<char>(byte);
    } else {
      escape(byte);
    }
    ++i;
  }
  *out = '\0';
}

}  // namespace tova
