// Small helpers over a control: its text, its font, the size of a text in
// that font.
#pragma once

#include "platform/win32/windows_api.h"

#include <string>

namespace tova::win32 {

inline std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

inline HFONT ControlFont(HWND control) {
  return reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
}

// The extent of `text` drawn in the control's font; 0 x 0 when the control
// cannot be drawn on.
inline SIZE TextExtent(HWND control, const std::wstring& text) {
  SIZE size{};
  HDC dc = GetDC(control);
  if (!dc) return size;
  HGDIOBJ old = SelectObject(dc, ControlFont(control));
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size;
}

}  // namespace tova::win32
