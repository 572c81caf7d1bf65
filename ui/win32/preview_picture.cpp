/*
 * Draws a preview's image in a child window. ShowPreviewPicture stores the caller's pointer in the
 * window's user data and invalidates the window; the window procedure reads that pointer back at
 * WM_PAINT, so the pixels are not copied and must outlive the display. The window class has to be
 * registered before such a window can be created. BlendOverCheckerboard is a separate pass over
 * the pixels, meant to run before the picture is shown, since painting ignores alpha.
 */
#include "ui/win32/preview_picture.h"

#include <algorithm>
#include <cstdint>

namespace tova::win32 {
namespace {

// The picture scaled to fit its pane, a small one enlarged by whole steps
// (at most 8) with its pixels kept square; a CHR frame outlined on it.
void PaintPicture(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT room{};
  GetClientRect(window, &room);
  FillRect(dc, &room, GetSysColorBrush(COLOR_BTNFACE));
  // The user data is zero until ShowPreviewPicture has been called, which reads here as no
  // preview: the pane then shows just the button-face background.
  const auto* preview = reinterpret_cast<const EntryPreview*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  const BgraImage* image = preview && preview->kind == PreviewKind::Image ? &preview->image : nullptr;
  const int roomWidth = room.right, roomHeight = room.bottom;
  // The size test keeps StretchDIBits from reading past the pixels, 4 bytes each with no row
  // padding. The zero tests guard the divisions below.
  if (image && image->width && image->height && roomWidth > 0 && roomHeight > 0 &&
      image->pixels.size() >= static_cast<size_t>(image->width) * image->height * 4) {
    const int64_t width = image->width, height = image->height;
    int64_t shownWidth = width, shownHeight = height;
    const bool shrink = width > roomWidth || height > roomHeight;
    if (shrink) {
      // Cross-multiplying compares the two aspect ratios without dividing. A 400x100 picture in a
      // 200x100 pane gives 40000 > 20000, so the width decides and 200x50 is shown. The minimum of
      // 1 keeps a very thin picture from vanishing.
      if (width * roomHeight > height * roomWidth) {
        shownWidth = roomWidth;
        shownHeight = std::max<int64_t>(1, height * roomWidth / width);
      } else {
        shownHeight = roomHeight;
        shownWidth = std::max<int64_t>(1, width * roomHeight / height);
      }
    } else {
      // A 32x24 picture in a 200x100 pane allows 6 steps across and 4 down, so 4 is taken: 128x96,
      // placed at left 36, top 2.
      const int64_t step = std::clamp<int64_t>(std::min(roomWidth / width, roomHeight / height), 1, 8);
      shownWidth *= step;
      shownHeight *= step;
    }
    const int left = static_cast<int>((roomWidth - shownWidth) / 2);
    const int top = static_cast<int>((roomHeight - shownHeight) / 2);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // HALFTONE averages source pixels, so fine detail survives shrinking; COLORONCOLOR repeats
    // them unblended, which keeps enlarged pixels sharp. The brush origin has to be set again
    // after HALFTONE is chosen.
    SetStretchBltMode(dc, shrink ? HALFTONE : COLORONCOLOR);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, left, top, static_cast<int>(shownWidth), static_cast<int>(shownHeight), 0, 0,
                  static_cast<int>(width), static_cast<int>(height), image->pixels.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
    if (preview->hasFrame) {
      // The frame's rectangle scaled with the picture and cut to it (the
      // list may place a frame past the sheet's edges); black under white
      // dots, so that it shows on any sheet.
      const FrameRectangle& frame = preview->frame;
      // Both edges are scaled, not the width, so frames that touch on the sheet still touch when
      // scaled. On a 256-pixel sheet shown at 128, x 10 and width 5 give offsets 5 and 7. The cast
      // widens the sum before it could overflow.
      const int64_t x0 = left + frame.x * shownWidth / width;
      const int64_t y0 = top + frame.y * shownHeight / height;
      const int64_t x1 = left + (static_cast<int64_t>(frame.x) + frame.width) * shownWidth / width;
      const int64_t y1 = top + (static_cast<int64_t>(frame.y) + frame.height) * shownHeight / height;
      // A frame scaled down to nothing still gets one pixel across and down. One wholly outside
      // the picture comes out empty or reversed after the cut, and the test below drops it.
      RECT outline{static_cast<LONG>(std::max<int64_t>(x0, left)), static_cast<LONG>(std::max<int64_t>(y0, top)),
                   static_cast<LONG>(std::min<int64_t>(std::max(x1, x0 + 1), left + shownWidth)),
                   static_cast<LONG>(std::min<int64_t>(std::max(y1, y0 + 1), top + shownHeight))};
      if (outline.left < outline.right && outline.top < outline.bottom) {
        FrameRect(dc, &outline, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        HPEN dots = CreatePen(PS_DOT, 1, RGB(255, 255, 255));
        HGDIOBJ oldPen = SelectObject(dc, dots);
        // The null brush leaves the picture inside the outline untouched, and the transparent mode
        // lets the black line show between the white dots.
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        SetBkMode(dc, TRANSPARENT);
        Rectangle(dc, outline.left, outline.top, outline.right, outline.bottom);
        // The old objects go back first, because a pen must not be deleted while it is selected
        // into a device context.
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(dots);
      }
    }
  }
  EndPaint(window, &paint);
}

LRESULT CALLBACK PictureProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: PaintPicture(window); return 0;
    case WM_ERASEBKGND: return 1;  // painted whole in WM_PAINT
    // The scale and position depend on the whole pane, so a resize must repaint all of it, not
    // just the newly uncovered strip.
    case WM_SIZE: InvalidateRect(window, nullptr, FALSE); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

bool RegisterPreviewPicture(HINSTANCE instance) {
  // No background brush is set, as PaintPicture fills the pane itself.
  WNDCLASSEXW picture{};
  picture.cbSize = sizeof(picture);
  picture.lpfnWndProc = PictureProcedure;
  picture.hInstance = instance;
  picture.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  picture.lpszClassName = kPreviewPictureClass;
  return RegisterClassExW(&picture) != 0;
}

void ShowPreviewPicture(HWND picture, const EntryPreview* preview) {
  // Call this again after changing the preview's contents: the pointer alone causes no repaint.
  SetWindowLongPtrW(picture, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(preview));
  InvalidateRect(picture, nullptr, FALSE);
}

void BlendOverCheckerboard(BgraImage* image) {
  for (uint32_t y = 0; y < image->height; ++y) {
    uint8_t* pixel = image->pixels.data() + static_cast<size_t>(y) * image->width * 4;
    for (uint32_t x = 0; x < image->width; ++x, pixel += 4) {
      const unsigned alpha = pixel[3];
      if (alpha == 255) continue;
      // Squares are 8 pixels wide: the one at (0,0) is grey 0xCC, the next at x = 8 white.
      const unsigned back = ((x / 8 + y / 8) & 1) ? 0xFF : 0xCC;
      // Adding 127 rounds to the nearest value. Colour 0 with alpha 128 over 204 gives (0 + 204 *
      // 127 + 127) / 255 = 102.
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>((pixel[c] * alpha + back * (255 - alpha) + 127) / 255);
      pixel[3] = 255;
    }
  }
}

}  // namespace tova::win32
