/*
 * Turns a frame size and fit into plain geometry: a canvas pointing into the caller's buffer, or a
 * cover square's offsets, with no pixel touched.
 */
#include "hosting/canvas.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

Canvas FitCanvas(Pixel *buffer, int width, int height, Fit fit) {
  return FitCanvas(buffer, width, height, width, fit);
}

CoverLayout CoverFor(int width, int height) {
  const int side = std::max(width, height);
  // One offset is always 0: 1280 x 720 gives side 1280, left 0, top 280.
  return CoverLayout{side, (side - width) / 2, (side - height) / 2};
}

Canvas FitCanvas(Pixel *buffer, int width, int height, int pitch, Fit fit) {
  if (fit == Fit::Cover) {
    throw std::invalid_argument("FitCanvas: cover draws on a square larger than the frame; "
                                "frame it with a Framing");
  }
  if (fit == Fit::Stretch) {
    return Canvas{buffer, width, height, pitch};
  }
  const int side = std::min(width, height);
  // An odd difference rounds down, leaving the right or bottom bar one pixel wider.
  const int left = (width - side) / 2;
  const int top = (height - side) / 2;
  return Canvas{buffer + static_cast<std::ptrdiff_t>(top) * pitch + left, side, side, pitch};
}
