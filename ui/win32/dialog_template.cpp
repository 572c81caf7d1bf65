#include "ui/win32/dialog_template.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace tova::win32 {
namespace {

// The template's face, and the name under which Windows without the
// Japanese language lists the same font.
const wchar_t* const kTemplateFaces[] = {L"ＭＳ Ｐゴシック", L"MS PGothic"};
const wchar_t* const kFallbackFaces[] = {L"Yu Gothic UI", L"MS UI Gothic", L"Meiryo UI"};

int CALLBACK NoteFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one match is enough
}

bool IsFaceInstalled(HDC dc, const wchar_t* face) {
  LOGFONTW font{};
  font.lfCharSet = DEFAULT_CHARSET;
  wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
  bool found = false;
  EnumFontFamiliesExW(dc, &font, NoteFace, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

// Skips a zero-terminated UTF-16 string or an 0xFFFF-and-ordinal pair, as
// the template's menu, class and title fields are stored; 0 when it runs past
// the end.
size_t SkipNameOrOrdinal(const BYTE* data, size_t size, size_t at) {
  if (at + 2 > size) return 0;
  uint16_t first;
  std::memcpy(&first, data + at, 2);
  if (first == 0xFFFF) return at + 4 <= size ? at + 4 : 0;
  for (; at + 2 <= size; at += 2) {
    uint16_t unit;
    std::memcpy(&unit, data + at, 2);
    if (unit == 0) return at + 2;
  }
  return 0;
}

}  // namespace

const wchar_t* ReplacementDialogFace() {
  HDC dc = GetDC(nullptr);
  if (!dc) return nullptr;
  const wchar_t* chosen = nullptr;
  if (!IsFaceInstalled(dc, kTemplateFaces[0]) && !IsFaceInstalled(dc, kTemplateFaces[1])) {
    for (const wchar_t* face : kFallbackFaces) {
      if (IsFaceInstalled(dc, face)) {
        chosen = face;
        break;
      }
    }
  }
  ReleaseDC(nullptr, dc);
  return chosen;
}

std::vector<BYTE> TemplateWithFace(HINSTANCE instance, int id, const wchar_t* face) {
  std::vector<BYTE> copy;
  HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
  HGLOBAL loaded = resource ? LoadResource(instance, resource) : nullptr;
  const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  const size_t size = resource ? SizeofResource(instance, resource) : 0;
  // DLGTEMPLATEEX: version 1, signature 0xFFFF, then help ID, extended
  // style, style, item count and the window's position and size (26 bytes).
  constexpr size_t kHeader = 26;
  if (!data || size < kHeader || data[0] != 1 || data[1] != 0 || data[2] != 0xFF ||
      data[3] != 0xFF) {
    return copy;
  }
  DWORD style;
  std::memcpy(&style, data + 12, 4);
  if (!(style & DS_SETFONT)) return copy;
  size_t at = kHeader;
  for (int field = 0; field < 3 && at; ++field) at = SkipNameOrOrdinal(data, size, at);  // menu, class, title
  // Point size, weight, italic and character set, then the typeface.
  if (!at || at + 6 > size) return copy;
  const size_t faceAt = at + 6;
  const size_t faceEnd = SkipNameOrOrdinal(data, size, faceAt);
  if (!faceEnd) return copy;
  // The items start at the next 4-byte boundary; keeping that rule for the
  // new face keeps every item's own alignment.
  const size_t itemsAt = (faceEnd + 3) & ~size_t{3};
  if (itemsAt > size) return copy;

  copy.assign(data, data + faceAt);
  const size_t faceBytes = (std::wcslen(face) + 1) * sizeof(wchar_t);
  const BYTE* faceData = reinterpret_cast<const BYTE*>(face);
  copy.insert(copy.end(), faceData, faceData + faceBytes);
  copy.resize((copy.size() + 3) & ~size_t{3}, 0);
  copy.insert(copy.end(), data + itemsAt, data + size);
  return copy;
}

}  // namespace tova::win32
