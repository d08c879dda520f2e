// Measures how the module looks in the quiet passages of the
// generated fixtures (passage_fixtures.h) under each automatic gain, and
// prints a table: the share of frames flooded white (mean luma 150 of 255
// or more), mode and colour-scheme changes per minute, in the quiet stretch
// and over the whole track, and the flash check's findings.
//   build/<preset>/tools/quiet_passages [MODULE]
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/gain.h"
#include "flashes/flash_check.h"
#include "hosting/frame_loop.h"
#include "hosting/module_copies.h"
#include "module_choices.h"
#include "passage_fixtures.h"

namespace {

// One picture size and rate serve the render loop, the luma mean, the flash check and the
// conversion of frames to seconds, so the figures of all runs compare like for like.
constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFps = 30;
constexpr double kFloodedLuma = 150.0;

// Tallies over one span of frames. Time comes from the frame count: at 30 frames a second, 1800
// frames make one minute.
struct Counts {
  int64_t frames = 0;
  int64_t flooded = 0;
  int64_t modeChanges = 0;
  int64_t schemeChanges = 0;
  double Minutes() const { return static_cast<double>(frames) / kFps / 60.0; }
};

// One table row's figures. The quiet frames are counted in whole as well, so the two overlap.
struct Result {
  Counts quiet, whole;
  std::string flashes;
  float trackGain = 0.0f;
  float highestGain = 0.0f;
};

// Weighs red, green and blue by 0.299, 0.587 and 0.114, which add up to 1, so the mean stays
// within 0 to 255. A picture of pure green gives 0.587 * 255 = 149.7, just under the flooded
// threshold.
double MeanLuma(const Pixel *pixels) {
  double sum = 0.0;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const Pixel p = pixels[i];
    sum += 0.299 * ((p >> 16) & 0xff) + 0.587 * ((p >> 8) & 0xff) + 0.114 * (p & 0xff);
  }
  return sum / (kWidth * kHeight);
}

// Runs the fixture through the gain measurement, then the track gain, then the render, each with a
// FixtureSource of its own so that it starts from the beginning.
Result Measure(const VisualModule &module, const PassageFixture &fixture, GainMeasure measure) {
  Result result;
  FixtureSource firstPass(fixture);
  PassageGainSettings passages;
  // Each variable that is set replaces one setting; the others keep their defaults. They bear on
  // the Passages curve only.
  if (const char *attack = std::getenv("PASSAGE_ATTACK")) {
    passages.attackSeconds = std::stof(attack);
  }
  if (const char *hold = std::getenv("PASSAGE_HOLD")) {
    passages.holdSeconds = std::stof(hold);
  }
  if (const char *release = std::getenv("PASSAGE_RELEASE")) {
    passages.releaseSeconds = std::stof(release);
  }
  const GainCurve curve = measure == GainMeasure::Passages
                              ? *MeasurePassageGain(
                                    firstPass, kFps, [] { return true; }, passages)
                              : GainCurve(MeasureTrackGain(firstPass, kFps));
  // Measured for Passages runs too, since the gain range in the table starts from it.
  FixtureSource trackPass(fixture);
  result.trackGain = MeasureTrackGain(trackPass, kFps);

  FrameLoopSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.fps = kFps;
  settings.gainCurve = curve;
  FrameAnalyser analyser;
  // Starts where a freshly loaded module on a new thread starts; on a used thread the two
  // sequences would part.
  ModuleChoices choices;
  FlashCheck flashes(kWidth, kHeight);
  FrameLoopHooks hooks;
  hooks.audio = [&](const float *samples, std::size_t frames) { analyser.Push(samples, frames); };
  hooks.frame = [&](int64_t index, const Pixel *pixels) {
    const float gain = curve.At(index);
    result.highestGain = std::max(result.highestGain, gain);
    AudioFrame audio;
    analyser.Fill(audio, gain); // the frame RunFrames just gave the module
    // Has to run once for every frame, quiet or not: each call moves the countdown and perhaps the
    // generator, so a skipped one would put all later choices out of step.
    const ModuleChoice choice = choices.Follow(BassSum(audio));
    const double seconds = static_cast<double>(index) / kFps;
    const bool flooded = MeanLuma(pixels) >= kFloodedLuma;
    for (Counts *counts : {&result.whole, &result.quiet}) {
      // The stretch includes its start and excludes its end: from 10 s to 20 s it takes frames 300
      // to 599.
      if (counts == &result.quiet && (seconds < fixture.quietFrom || seconds >= fixture.quietTo)) {
        continue;
      }
      ++counts->frames;
      counts->flooded += flooded;
      counts->modeChanges += choice.modeChanged;
      counts->schemeChanges += choice.schemeChanged;
    }
    // Fed every frame, so the findings cover the whole track, not the quiet stretch alone.
    flashes.Add(pixels, kWidth, seconds);
    return true;
  };
  FixtureSource track(fixture);
  RunFrames(track, module, settings, hooks);
  const std::vector<FlashStretch> stretches = flashes.Stretches();
  // A flash is a pair of opposing transitions, hence the halving: 5 transitions print as 2.5/s.
  // The worse of luminance and red is shown.
  result.flashes = stretches.empty()
                       ? fmt::format("pass ({:g}/s at most)",
                                     std::max(flashes.MostTransitions(FlashKind::Luminance),
                                              flashes.MostTransitions(FlashKind::Red)) /
                                         2.0)
                       : fmt::format("{} failing", stretches.size());
  return result;
}

// Rates are per minute of the span itself: 4 changes in 900 frames, half a minute, print as 8.0.
std::string Row(const Counts &c) {
  return fmt::format("{:5.1f}% | {:5.1f} | {:5.1f}",
                     100.0 * c.flooded / std::max<int64_t>(1, c.frames),
                     c.modeChanges / c.Minutes(), c.schemeChanges / c.Minutes());
}

} // namespace

int main(int argc, char **argv) {
  try {
    // Each run as a separate render would make it: a module fresh from
    // loading, on a thread of its own (its random numbers are per thread).
    ModuleCopies modules(argc > 1 ? argv[1] : QUILLMERE_MODULE_FILE, std::nullopt);
    fmt::print("| fixture (quiet stretch) | gain | quiet: white | modes/min | schemes/min | "
               "whole: white | modes/min | schemes/min | flashes | gain range |\n");
    fmt::print("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const PassageFixture &fixture : passage_fixtures::All()) {
      for (const GainMeasure measure : {GainMeasure::Track, GainMeasure::Passages}) {
        Result r;
        std::thread run([&] {
          const VisualModule module = modules.Load();
          r = Measure(module, fixture, measure);
        });
        // Waiting here keeps the runs one after another and makes r complete before it is printed.
        run.join();
        // The gain range runs from the track gain, not the run's lowest gain, to the highest gain
        // used.
        fmt::print("| {} ({:g}-{:g} s) | {} | {} | {} | {} | {:.2f} .. {:.2f} |\n", fixture.name,
                   fixture.quietFrom, fixture.quietTo,
                   measure == GainMeasure::Track ? "track" : "passages", Row(r.quiet), Row(r.whole),
                   r.flashes, r.trackGain, r.highestGain);
        // Shows each row as soon as its run ends, even when the output goes to a file or pipe.
        std::fflush(stdout);
      }
    }
  } catch (const std::exception &error) {
    fmt::print(stderr, "quiet_passages: {}\n", error.what());
    return 1;
  }
  return 0;
}
