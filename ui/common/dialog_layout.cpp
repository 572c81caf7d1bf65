/*
 * Computes pixel geometry for a resizable dialog without touching any window. FollowOf gives a
 * control's flags, which FollowResize applies to its template rectangle. MinimumWindowSize yields
 * the lower bound that OpeningWindowSize then takes as its minimum.
 */
#include "ui/common/dialog_layout.h"

#include <algorithm>

namespace tova {

unsigned FollowOf(TemplateControl control) {
  for (const TemplatePlace& place : kTemplatePlaces) {
    if (place.control == control) return place.follow;
  }
  return FOLLOW_NONE;
}

PixelRect FollowResize(PixelRect place, unsigned follow, int extraWidth, int extraHeight) {
  if (follow & FOLLOW_WIDEN) place.width = std::max(0, place.width + extraWidth);
  if (follow & FOLLOW_RIGHT) place.left += extraWidth;
  if (follow & FOLLOW_HEIGHTEN) place.height = std::max(0, place.height + extraHeight);
  if (follow & FOLLOW_DOWN) place.top += extraHeight;
  return place;
}

PixelSize MinimumWindowSize(PixelSize templateSize, PixelSize workArea, int logHeight,
                            int minimumLogHeight) {
  PixelSize minimum = templateSize;
  if (workArea.width > 0) minimum.width = std::min(minimum.width, workArea.width);
  if (workArea.height > 0 && workArea.height < minimum.height) {
    // Only the log's spare height can be given up. With a template height of 600, a log of 90 and
    // a least log of 40, lowest is 550, so a work area of 500 still gives 550.
    const int lowest = templateSize.height - std::max(0, logHeight - minimumLogHeight);
    minimum.height = std::max(workArea.height, lowest);
  }
  return minimum;
}

PixelSize OpeningWindowSize(PixelSize remembered, PixelSize minimum, PixelSize templateSize,
                            PixelSize workArea) {
  PixelSize size = remembered.width > 0 && remembered.height > 0 ? remembered : templateSize;
  if (workArea.width > 0) size.width = std::min(size.width, workArea.width);
  if (workArea.height > 0) size.height = std::min(size.height, workArea.height);
  // The minimum is applied after the work area cap so that it wins when the two conflict.
  size.width = std::max(size.width, minimum.width);
  size.height = std::max(size.height, minimum.height);
  return size;
}

}  // namespace tova
