// Callback orders a host may use: render before any init, init again and again.
#include "checker/checks.h"

#include <fmt/format.h>

namespace modulecheck {

void CheckRenderBeforeInit(CheckSession &s) {
  AudioMaker audio;
  // Six frames at each size make the 12 in the note; the larger size is tried only when the
  // smaller one passes.
  if (s.Frames({64, 64, 64}, audio, 6, "before any init") &&
      s.Frames({640, 480, 640}, audio, 6, "before any init")) {
    s.probe.Note("12 frames");
  }
}

void CheckInitRepeated(CheckSession &s) {
  AudioMaker audio;
  GuardedBuffer buffer({200, 150, 200});
  // Three inits and three frames here, plus six of each in the loop, give the nine and nine that
  // the note states as fixed text.
  if (!s.Init("1") || !s.Init("2, straight after") || !s.Render(buffer, audio) ||
      !s.Init("3, between frames") || !s.Render(buffer, audio) || !s.Render(buffer, audio)) {
    return;
  }
  for (int i = 0; i < 6; ++i) {
    if (!s.Init("between every frame") || !s.Render(buffer, audio)) {
      return;
    }
  }
  s.probe.Note("9 inits, twice in a row and between frames; 9 frames");
}

} // namespace modulecheck
