#include "hosting/canvas.h"

#include <algorithm>
#include <cstddef>

Canvas FitCanvas(Pixel *buffer, int width, int height, Fit fit) {
  return FitCanvas(buffer, width, height, width, fit);
}

Canvas FitCanvas(Pixel *buffer, int width, int height, int pitch, Fit fit) {
  if (fit == Fit::Stretch) {
    return Canvas{buffer, width, height, pitch};
  }
  const int side = std::min(width, height);
  const int left = (width - side) / 2;
  const int top = (height - side) / 2;
  return Canvas{buffer + static_cast<std::ptrdiff_t>(top) * pitch + left, side, side, pitch};
}
