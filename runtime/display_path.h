// The display form of an exact path: the code page 932 text under which a
// native path (platform/platform.h) appears in log lines, progress, the
// saved log and the CHR text list. The path itself is never changed; this
// text only shows it.
#pragma once

#include <string>

namespace tova {

// Decided per component (between the platform's separators, which stay; a
// backslash that is the trail byte of a code page 932 pair, as in ソ 83 5C,
// is part of its character, not a separator):
//   - bytes that are valid UTF-8 are decoded, and each character with a code
//     page 932 form takes it (also the JIS/Microsoft pairs: U+301C 〜 as
//     81 60, ‖ — ¢ £ ¬ − as their full-width counterparts); any other
//     character shows as %uXXXX, or %UXXXXXXXX beyond the BMP;
//   - else bytes that are valid code page 932 (a raw Shift-JIS name) stay
//     as they are;
//   - else every byte above ASCII shows as %XX.
// Nothing is refused. A none path gives an empty text.
std::string DisplayPath(const char* native);

}  // namespace tova
