#include "hosting/frame_loop.h"

#include <algorithm>

#include "analysis/call_pacer.h"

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
  const bool cover = settings.fit == Fit::Cover;
  const CoverLayout layout = CoverFor(settings.width, settings.height);
  const std::size_t framePixels = static_cast<std::size_t>(settings.width) * settings.height;
  std::vector<Pixel> buffer(cover ? static_cast<std::size_t>(layout.side) * layout.side
                                  : framePixels);
  const Canvas canvas =
      cover ? Canvas{buffer.data(), layout.side, layout.side, layout.side}
            : FitCanvas(buffer.data(), settings.width, settings.height, settings.fit);
  // The frame handed on: the buffer itself, or the middle of the square. A
  // wide frame's rows lie one after another there; a tall frame's columns
  // are copied out, row by row, into a frame of its own.
  const Pixel *shown = buffer.data();
  std::vector<Pixel> tallFrame;
  if (cover) {
    shown = buffer.data() + static_cast<std::ptrdiff_t>(layout.top) * layout.side;
    if (layout.left > 0) {
      tallFrame.resize(framePixels);
    }
  }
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
    // The buffer is kept between calls, as a player keeps its window. For a
    // canvas of one size and one set of switches the module writes the same
    // pixels on every call, so what it never writes (the pad bars, the edge
    // of a small picture) stays the black the buffer started with.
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
    if (!tallFrame.empty() && hooks.frame) {
      CopyCoverFrame(buffer.data(), settings.width, settings.height, tallFrame.data(),
                     settings.width);
      shown = tallFrame.data();
    }
    if (hooks.frame && !hooks.frame(index - first, shown)) {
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
