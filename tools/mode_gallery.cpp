// Makes the pictures of docs/: one PNG per drawing of the module, taken from
// a render of the demo track.
//
//   build/<preset>/tools/mode_gallery docs
//
// The module picks its drawing at random, but from a generator whose
// sequence is fixed, so the host follows which drawing is on screen from the
// AudioFrames alone (module_choices.h) and keeps, for each drawing, the
// frame where it has been running longest.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/demo_track.h"
#include "analysis/gain.h"
#include "hosting/frame_loop.h"
#include "hosting/module_loader.h"
#include "media/image_output.h"
#include "module_choices.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
// A run older than this shows the drawing well developed; no need to wait.
constexpr int kSettledFrames = 45;

struct Drawing {
  std::array<int, 2> modes;
  const char *name;
};
constexpr Drawing kDrawings[] = {
    {{0, 9}, "marked-spokes"}, {{1, 1}, "mirrored-wave"}, {{2, 2}, "fourfold-wave"},
    {{3, 3}, "spokes"},        {{4, 4}, "spectrum-bars"}, {{5, 5}, "spectrum-tips"},
    {{6, 6}, "swaying-wave"},  {{7, 8}, "stereo-waves"},
};

int DrawingOf(int mode) {
  for (int i = 0; i < static_cast<int>(std::size(kDrawings)); ++i) {
    if (kDrawings[i].modes[0] == mode || kDrawings[i].modes[1] == mode) {
      return i;
    }
  }
  return 0;
}

// The demo track, played as often as it takes for every drawing to show.
class RepeatedDemo final : public AudioSource {
public:
  explicit RepeatedDemo(int times) : left_(times) {}
  std::size_t Read(float *dst, std::size_t frames) override {
    std::size_t done = 0;
    while (done < frames && left_ > 0) {
      const std::size_t got = track_->Read(dst + 2 * done, frames - done);
      done += got;
      if (got == 0 && --left_ > 0) {
        track_ = std::make_unique<DemoTrack>();
      }
    }
    return done;
  }

private:
  int left_;
  std::unique_ptr<DemoTrack> track_ = std::make_unique<DemoTrack>();
};

} // namespace

int main(int argc, char **argv) {
  const fs::path folder = argc > 1 ? argv[1] : "docs";
  const fs::path modulePath = argc > 2 ? fs::path(argv[2]) : fs::path(QUILLMERE_MODULE_FILE);
  try {
    const VisualModule module = VisualModule::Load(modulePath);
    constexpr int kRepeats = 4;
    RepeatedDemo firstPass(kRepeats);
    FrameLoopSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.fps = kFps;
    settings.gain = MeasureTrackGain(firstPass, kFps);

    // Follow the module's decisions from the audio it is given.
    ModuleChoices choices;
    int age = 0;
    FrameAnalyser analyser;
    std::array<int, std::size(kDrawings)> bestAge{};
    bestAge.fill(-1);
    std::array<std::vector<Pixel>, std::size(kDrawings)> pictures;

    RepeatedDemo track(kRepeats);
    FrameLoopHooks hooks;
    hooks.audio = [&](const float *samples, std::size_t frames) { analyser.Push(samples, frames); };
    hooks.frame = [&](int64_t, const Pixel *pixels) {
      AudioFrame audio;
      analyser.Fill(audio, settings.gain); // the frame RunFrames just gave the module
      age = choices.Follow(BassSum(audio)).drawn ? 0 : age + 1;
      const int drawing = DrawingOf(choices.Mode());
      if (age > bestAge[drawing] && bestAge[drawing] < kSettledFrames) {
        bestAge[drawing] = age;
        pictures[drawing].assign(pixels, pixels + kWidth * kHeight);
      }
      return true;
    };
    RunFrames(track, module, settings, hooks);

    for (std::size_t i = 0; i < std::size(kDrawings); ++i) {
      if (pictures[i].empty()) {
        fmt::print(stderr, "mode {}: never shown in the demo track\n", kDrawings[i].modes[0]);
        continue;
      }
      const fs::path file =
          folder / fmt::format("mode-{}-{}.png", kDrawings[i].modes[0], kDrawings[i].name);
      WriteImage(file, ImageFormat::Png, pictures[i].data(), kWidth, kHeight, kWidth);
      fmt::print("{} ({} frames into the drawing)\n", file.string(), bestAge[i]);
    }
  } catch (const std::exception &error) {
    fmt::print(stderr, "mode_gallery: {}\n", error.what());
    return 1;
  }
  return 0;
}
