// The dialog template as the program creates its window from it: the
// resource itself, or a copy whose font is replaced when the template's
// font is not installed.
#pragma once

#include "platform/win32/windows_api.h"

#include <vector>

namespace tova::win32 {

// The face to put in place of the template's "ＭＳ Ｐゴシック" when that is
// not installed: the first installed of "Yu Gothic UI", "MS UI Gothic" and
// "Meiryo UI" (one of them, with Japanese glyphs, is on every Windows).
// None when the template's font is installed, or none of them is: the
// template then stays as it is.
const wchar_t* ReplacementDialogFace();

// A copy of the DIALOGEX template `id` with its typeface replaced by `face`.
// Empty when the resource is missing or is not an extended template with a
// font.
std::vector<BYTE> TemplateWithFace(HINSTANCE instance, int id, const wchar_t* face);

}  // namespace tova::win32
