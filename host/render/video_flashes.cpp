#include "render/video_flashes.h"

#include <vector>

std::optional<FlashCheck> CheckVideoFlashes(VideoFrameReader &reader,
                                            const std::function<bool(double seconds)> &keepGoing) {
  FlashCheck check(reader.Width(), reader.Height());
  std::vector<Pixel> pixels;
  double seconds = 0.0;
  // The check reads a grid of points: only their rows are converted.
  while (reader.Next(pixels, seconds, &check.Rows())) {
    check.Add(pixels.data(), reader.Width(), seconds);
    if (check.Frames() % 64 == 0 && !keepGoing(seconds)) {
      return std::nullopt;
    }
  }
  return check;
}
