// The preview's picture: a child window that shows a preview's pixels
// scaled to fit (drawn with StretchDIBits), a CHR frame outlined on its
// sheet.
#pragma once

#include "platform/win32/windows_api.h"

#include "ui/common/entry_preview.h"

namespace tova::win32 {

inline constexpr wchar_t kPreviewPictureClass[] = L"TovaconvPreviewPicture";

// Registers the window class kPreviewPictureClass; true when it can be used.
bool RegisterPreviewPicture(HINSTANCE instance);

// Shows `preview` (its picture, when it is one) in the window made of that
// class; none empties it. The preview must stay as it is while it is
// shown.
void ShowPreviewPicture(HWND picture, const EntryPreview* preview);

// Transparent pixels put over a checkerboard, as image viewers show them
// (StretchDIBits draws no alpha); every pixel is opaque afterwards.
void BlendOverCheckerboard(BgraImage* image);

}  // namespace tova::win32
