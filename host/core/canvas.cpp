/*
 * Chooses the part of a pixel buffer to draw in: the whole buffer, or its largest centred square.
 */
#include "core/canvas.h"

#include <algorithm>
#include <cstddef>

Canvas FitCanvas(Pixel *buffer, int width, int height, Fit fit) {
  if (fit == Fit::Stretch) {
    return Canvas{buffer, width, height, width};
  }
  const int side = std::min(width, height);
  const int left = (width - side) / 2;
  const int top = (height - side) / 2;
  // Rows stay width apart; 1920 x 1080 gives a square of 1080 at left 420, top 0.
  return Canvas{buffer + static_cast<std::ptrdiff_t>(top) * width + left, side, side, width};
}
