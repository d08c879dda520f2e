#include "hosting/frame_loop.h"

#include <algorithm>

namespace {

constexpr std::size_t kBlockFrames = 4096;

// Reads a source in blocks and hands out its samples up to a position.
class SampleCursor {
public:
  SampleCursor(AudioSource &source, std::optional<int64_t> limit)
      : source_(source), limit_(limit), block_(kBlockFrames * kChannels) {}

  int64_t Position() const { return position_; }

  // True when a sample exists at the current position.
  bool HasMore() { return Fill(); }

  // Passes the samples from here up to `target` to use(pointer, frames);
  // stops early at the end of the stream.
  template <typename Use> void AdvanceTo(int64_t target, Use &&use) {
    while (position_ < target && Fill()) {
      const auto take =
          static_cast<std::size_t>(std::min<int64_t>(target - position_, length_ - offset_));
      use(block_.data() + offset_ * kChannels, take);
      offset_ += take;
      position_ += static_cast<int64_t>(take);
    }
  }

private:
  bool Fill() {
    if (offset_ < length_) {
      return true;
    }
    if (limit_ && position_ >= *limit_) {
      return false;
    }
    std::size_t want = kBlockFrames;
    if (limit_) {
      want = static_cast<std::size_t>(std::min<int64_t>(*limit_ - position_, kBlockFrames));
    }
    length_ = source_.Read(block_.data(), want);
    offset_ = 0;
    return length_ > 0;
  }

  AudioSource &source_;
  std::optional<int64_t> limit_;
  std::vector<float> block_;
  std::size_t offset_ = 0;
  std::size_t length_ = 0;
  int64_t position_ = 0;
};

} // namespace

int64_t RunFrames(AudioSource &source, const VisualModule &module,
                  const FrameLoopSettings &settings, const FrameLoopHooks &hooks) {
  FrameAnalyser analyser;
  const int64_t first = std::max<int64_t>(settings.warmUpCalls, 0);
  const int64_t shownFrom = FrameSamplePosition(first, settings.fps);
  std::optional<int64_t> limit;
  if (settings.sampleLimit) {
    limit = shownFrom + *settings.sampleLimit;
  }
  SampleCursor cursor(source, limit);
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

  const auto feed = [&](const float *samples, std::size_t frames) {
    analyser.Push(samples, frames);
    if (hooks.audio) {
      hooks.audio(samples, frames);
    }
  };
  const auto analyseOnly = [&](const float *samples, std::size_t frames) {
    analyser.Push(samples, frames);
  };
  int64_t call = 0;
  for (;; ++call) {
    const int64_t position = FrameSamplePosition(call, settings.fps);
    if (call <= first) {
      cursor.AdvanceTo(position, analyseOnly); // the audio before the first shown call
    } else {
      cursor.AdvanceTo(position, feed);
    }
    if (cursor.Position() < position || !cursor.HasMore()) {
      break; // no audio at this frame's time: the run is over
    }
    analyser.Fill(audio, settings.gainCurve ? settings.gainCurve->At(call) : settings.gain);
    // The buffer is kept between calls, as a player keeps its window. For a
    // canvas of one size and one set of switches the module writes the same
    // pixels on every call, so what it never writes (the pad bars, the edge
    // of a small picture) stays the black the buffer started with.
    if (call < first) {
      // Its state is the same whatever the canvas (only the presentation
      // reads the size), and one pixel costs next to nothing to present.
      Pixel pixel = 0;
      around("render");
      module.Render(Canvas{&pixel, 1, 1, 1}, audio);
      around(nullptr);
      if (hooks.warmUp && call % 64 == 0 && !hooks.warmUp(call)) {
        return 0;
      }
      continue;
    }
    around("render");
    module.Render(canvas, audio);
    around(nullptr);
    if (!tallFrame.empty() && hooks.frame) {
      for (int y = 0; y < settings.height; ++y) {
        std::copy_n(buffer.data() + static_cast<std::ptrdiff_t>(y) * layout.side + layout.left,
                    settings.width,
                    tallFrame.data() + static_cast<std::ptrdiff_t>(y) * settings.width);
      }
      shown = tallFrame.data();
    }
    if (hooks.frame && !hooks.frame(call - first, shown)) {
      return call - first + 1;
    }
  }
  // The audio shown under the last frame.
  if (call >= first) {
    cursor.AdvanceTo(INT64_MAX, feed);
  }
  return std::max<int64_t>(call - first, 0);
}
