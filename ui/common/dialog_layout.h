// The main dialog's template as both dialogs lay it out: its size in dialog
// units, and how each control follows a window that the user has made
// larger (or, on a small screen, smaller) than the template.
#pragma once

namespace tova {

// The template: 215 x 368 dialog units. Below the format group sits the row
// of the check box 「同じ内容のファイルは出力しない」 (13, 189, 181, 14); what
// was below it moved down by 18 units. The bottom holds two rows of buttons:
// ログ保存, ログ消去 and 出力先を開く at y 318, and a second row at y 341 whose
// buttons, 再梱包... and 中身を見る..., take the x of the first two (25 and 87).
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

// The template's controls with an ID, by what they are (each dialog numbers
// its controls its own way and maps them onto these).
enum class TemplateControl {
  Status, Destination, OutputCount, ItemProgress, Source, FileCount, FileProgress,
  Convert, Stop, Pause, FormatBmp, FormatPng, FormatPngIfAlpha, SkipIdentical,
  OutputFolder, BrowseOutput, Log, SaveLog, ClearLog, OpenOutput, Repack, BrowseEntries,
};

// A control's place in the template (dialog units) and how it follows the
// window.
struct TemplatePlace {
  TemplateControl control;
  int x, y, width, height;
  unsigned follow;
};

// Every control of TemplateControl at its place, in the template's order
// (the compression level list, whose height is its drop-down's, is not
// among them: it never moves).
inline constexpr TemplatePlace kTemplatePlaces[] = {
    {TemplateControl::Status, 24, 7, 165, 16, FOLLOW_WIDEN},
    {TemplateControl::Destination, 50, 28, 158, 14, FOLLOW_WIDEN},
    {TemplateControl::OutputCount, 7, 44, 38, 13, FOLLOW_NONE},
    {TemplateControl::ItemProgress, 50, 47, 158, 8, FOLLOW_WIDEN},
    {TemplateControl::Source, 50, 62, 158, 14, FOLLOW_WIDEN},
    {TemplateControl::FileCount, 7, 78, 38, 13, FOLLOW_NONE},
    {TemplateControl::FileProgress, 50, 81, 158, 8, FOLLOW_WIDEN},
    {TemplateControl::Convert, 25, 95, 39, 19, FOLLOW_NONE},
    {TemplateControl::Stop, 87, 95, 39, 19, FOLLOW_NONE},
    {TemplateControl::Pause, 149, 95, 39, 19, FOLLOW_NONE},
    {TemplateControl::FormatBmp, 13, 134, 181, 14, FOLLOW_NONE},
    {TemplateControl::FormatPng, 13, 151, 180, 16, FOLLOW_NONE},
    {TemplateControl::FormatPngIfAlpha, 13, 168, 180, 16, FOLLOW_NONE},
    {TemplateControl::SkipIdentical, 13, 189, 181, 14, FOLLOW_NONE},
    {TemplateControl::OutputFolder, 50, 244, 120, 14, FOLLOW_WIDEN},
    {TemplateControl::BrowseOutput, 172, 242, 36, 16, FOLLOW_RIGHT},
    {TemplateControl::Log, 7, 262, 201, 52, FOLLOW_WIDEN | FOLLOW_HEIGHTEN},
    {TemplateControl::SaveLog, 25, 318, 39, 19, FOLLOW_DOWN},
    {TemplateControl::ClearLog, 87, 318, 39, 19, FOLLOW_DOWN},
    {TemplateControl::OpenOutput, 149, 318, 52, 19, FOLLOW_DOWN},
    {TemplateControl::Repack, 25, kSecondButtonRowY, 39, 19, FOLLOW_DOWN},
    {TemplateControl::BrowseEntries, 87, kSecondButtonRowY, 52, 19, FOLLOW_DOWN},
};

// How `control` follows the window.
unsigned FollowOf(TemplateControl control);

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
