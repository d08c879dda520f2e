// Odd windows inside guard zones, and a long run across all of them.
#include "checker/checks.h"

#include <cstdint>

#include <fmt/format.h>

namespace modulecheck {

// Window sizes a host may pass, the odd ones first: nothing to draw, a single
// pixel, single rows and columns, a pitch wider than the window and an
// upward (negative) pitch, and sizes either side of common thresholds.
const std::vector<Geometry> &OddGeometries() {
  static const std::vector<Geometry> geometries = {
      {0, 0, 0},       {-1, -1, -1},    {-7, 5, -7},      {5, -7, 5},         {1, 1, 1},
      {1, 1, 9},       {2, 300, 2},     {300, 2, 300},    {100, 90, 100},     {100, 90, 131},
      {100, 90, -100}, {128, 300, 128}, {129, 129, -140}, {256, 256, 256},    {257, 100, 257},
      {300, 280, 320}, {640, 480, 640}, {640, 480, -704}, {1920, 1080, 1920},
  };
  return geometries;
}

void CheckGeometry(CheckSession &s, const Geometry &geometry) {
  AudioMaker audio;
  GuardedBuffer buffer(geometry);
  if (!s.Render(buffer, audio, "before init") || !s.Init("first")) {
    return;
  }
  const int frames = int64_t{geometry.width} * geometry.height > 1000000 ? 4 : 24;
  for (int i = 0; i < frames; ++i) {
    if (!s.Render(buffer, audio, fmt::format("frame {}", i + 1))) {
      return;
    }
  }
  s.probe.Note(fmt::format("{} frames", frames + 1));
}

void CheckLongRun(CheckSession &s) {
  AudioMaker audio;
  if (!s.Init("first")) {
    return;
  }
  const auto &geometries = OddGeometries();
  int frames = 0;
  for (int round = 0; round < 4; ++round) {
    for (const Geometry &g : geometries) {
      const int count = int64_t{g.width} * g.height > 1000000 ? 1 : 12;
      if (!s.Frames(g, audio, count, fmt::format("round {}", round + 1))) {
        return;
      }
      frames += count;
    }
    if (!s.Settings(true, s.File("-saved.ini")) || !s.Settings(false, s.File("-saved.ini")) ||
        !s.Init("between rounds")) {
      return;
    }
  }
  s.probe.Note(fmt::format("{} frames across {} sizes, settings and init between rounds", frames,
                           geometries.size()));
}

} // namespace modulecheck
