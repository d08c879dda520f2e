/*
 * Works out by integer arithmetic which pixels of a buffer the module draws and which are shown.
 * Only CopyCoverFrame touches pixels; the rest return pointers and offsets.
 */
#include "hosting/canvas.h"

#include <algorithm>
#include <cstddef>

Canvas FitCanvas(Pixel *buffer, int width, int height, Fit fit) {
  return FitCanvas(buffer, width, height, width, fit);
}

CoverLayout CoverFor(int width, int height) {
  const int side = std::max(width, height);
  // One offset is always 0: 1280 x 720 gives side 1280, left 0, top 280.
  return CoverLayout{side, (side - width) / 2, (side - height) / 2};
}

void CopyCoverFrame(const Pixel *square, int width, int height, Pixel *frame, int pitch) {
  const CoverLayout layout = CoverFor(width, height);
  for (int y = 0; y < height; ++y) {
    // Steps by side in the square but by pitch in the frame; pixels past width in a frame row stay
    // untouched.
    std::copy_n(square + static_cast<std::ptrdiff_t>(y + layout.top) * layout.side + layout.left,
                width, frame + static_cast<std::ptrdiff_t>(y) * pitch);
  }
}

Canvas FitCanvas(Pixel *buffer, int width, int height, int pitch, Fit fit) {
  if (fit == Fit::Stretch || fit == Fit::Cover) {
    return Canvas{buffer, width, height, pitch};
  }
  // 1280 x 720 gives side 720, left 280, top 0. The bars are not cleared here, so they keep what
  // the buffer held.
  const int side = std::min(width, height);
  const int left = (width - side) / 2;
  const int top = (height - side) / 2;
  return Canvas{buffer + static_cast<std::ptrdiff_t>(top) * pitch + left, side, side, pitch};
}
