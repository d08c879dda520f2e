#include "hosting/frame_loop.h"

#include <algorithm>

#include "analysis/call_pacer.h"
#include "hosting/framing.h"

int64_t RunFrames(AudioSource &source, const VisualModule &module,
                  const FrameLoopSettings &settings, const FrameLoopHooks &hooks) {
  FrameAnalyser analyser;
  CallPacer pacer(settings.fps);
  const int64_t first = std::max<int64_t>(settings.warmUpCalls, 0);
  const int64_t shownFrom = pacer.CallPosition(first);
  std::optional<int64_t> limit;
  if (settings.sampleLimit) {
    limit = shownFrom + *settings.sampleLimit;
  }
  Framing framing(settings.width, settings.height, settings.fit);
  const Canvas canvas = framing.ModuleCanvas();
  AudioFrame audio{};
  const auto around = [&](const char *name) {
    if (hooks.moduleCall) {
      hooks.moduleCall(name);
    }
  };
  around("init");
  module.Init();
  around(nullptr);

  // The audio before the first shown call goes to the analysis alone. The
  // pacer cuts the audio at call positions, so no piece straddles it.
  const auto feed = [&](const float *samples, std::size_t frames) {
    analyser.Push(samples, frames);
    if (hooks.audio && pacer.Position() >= shownFrom) {
      hooks.audio(samples, frames);
    }
  };
  std::optional<int64_t> stoppedAt; // the frames shown when a hook stopped the run
  const auto call = [&](int64_t index) {
    analyser.Fill(audio, settings.gainCurve ? settings.gainCurve->At(index) : settings.gain);
    // The framing's buffers are kept between calls, as a player keeps its
    // window.
    if (index < first) {
      // Its state is the same whatever the canvas (only the presentation
      // reads the size), and one pixel costs next to nothing to present.
      Pixel pixel = 0;
      around("render");
      module.Render(Canvas{&pixel, 1, 1, 1}, audio);
      around(nullptr);
      if (hooks.warmUp && index % 64 == 0 && !hooks.warmUp(index)) {
        stoppedAt = 0;
        return false;
      }
      return true;
    }
    around("render");
    module.Render(canvas, audio);
    around(nullptr);
    if (hooks.frame && !hooks.frame(index - first, framing.Frame())) {
      stoppedAt = index - first + 1;
      return false;
    }
    return true;
  };
  // Every sample reaches the audio hook, the ones after the last frame's
  // position under the last frame.
  if (!PaceSource(source, pacer, limit, feed, call)) {
    return *stoppedAt;
  }
  return std::max<int64_t>(pacer.Calls() - first, 0);
}
