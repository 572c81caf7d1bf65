// The main dialog's template as both dialogs lay it out: its size in dialog
// units, and how each control follows a window that the user has made
// larger (or, on a small screen, smaller) than the template.
#pragma once

namespace tova {

// The template: 215 x 368 dialog units. Below the format group sits the row
// of the check box 「同じ内容のファイルは出力しない」 (13, 189, 181, 14); what
// was below it moved down by 18 units. The bottom holds two rows of buttons:
// ログ保存, ログ消去 and 出力先を開く at y 318, and a second row at y 341 whose
// buttons take the x and size of the first two (25 and 87, 39 x 19).
inline constexpr int kTemplateWidth = 215;
inline constexpr int kTemplateHeight = 368;
inline constexpr int kSecondButtonRowY = 341;

// How a control follows the window's extra size (flags).
enum FollowWindow : unsigned {
  FOLLOW_NONE = 0,
  FOLLOW_WIDEN = 1,     // takes the extra width (the path rows, the bars, the log)
  FOLLOW_RIGHT = 2,     // moves right by it (参照...)
  FOLLOW_HEIGHTEN = 4,  // takes the extra height (the log)
  FOLLOW_DOWN = 8,      // moves down by it (the rows below the log)
};

struct PixelRect {
  int left, top, width, height;
};

// The place of a control whose template place (in pixels) is `place`, in a
// window `extraWidth` x `extraHeight` pixels larger than the template (less
// than 0: smaller). A width or height never goes below 0.
PixelRect FollowResize(PixelRect place, unsigned follow, int extraWidth, int extraHeight);

struct PixelSize {
  int width, height;
};

// The smallest size the window may take: the template's, or the work area's
// when that is smaller, but never so small that the log list (`logHeight`
// in the template) is lower than `minimumLogHeight`.
PixelSize MinimumWindowSize(PixelSize templateSize, PixelSize workArea, int logHeight,
                            int minimumLogHeight);

// The size to open with: the remembered one (0 x 0: none), at least the
// minimum and at most the work area (but never below the minimum).
PixelSize OpeningWindowSize(PixelSize remembered, PixelSize minimum, PixelSize templateSize,
                            PixelSize workArea);

}  // namespace tova
