// The flash check at the edges of its rule, on frames made here, and the
// limiter making the failing ones pass while leaving the passing ones alone,
// as drawn and once a lossy encoder has coded them.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "flashes/flash_check.h"
#include "media/video_frames.h"
#include "media/video_output.h"
#include "render/video_flashes.h"
#include "temp_folder.h"

namespace {

constexpr int kSide = 100; // a 100 x 100 frame: every pixel is a point of the grid
constexpr int kFps = 24;

Pixel Rgb(int r, int g, int b) { return static_cast<Pixel>(r << 16 | g << 8 | b); }
Pixel Grey(int level) { return Rgb(level, level, level); }

using Frame = std::vector<Pixel>;

// A frame of `background` with `area` pixels (whole rows first) of `colour`.
Frame Patch(Pixel background, Pixel colour, int area) {
  Frame frame(kSide * kSide, background);
  std::fill(frame.begin(), frame.begin() + area, colour);
  return frame;
}

// `seconds` of frames alternating between a and b every `hold` frames.
std::vector<Frame> Alternating(const Frame &a, const Frame &b, int hold, double seconds) {
  std::vector<Frame> frames;
  for (int i = 0; i < static_cast<int>(seconds * kFps); ++i) {
    frames.push_back((i / hold) % 2 == 0 ? a : b);
  }
  return frames;
}

FlashCheck Check(const std::vector<Frame> &frames) {
  FlashCheck check(kSide, kSide);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    check.Add(frames[i].data(), kSide, static_cast<double>(i) / kFps);
  }
  return check;
}

struct Case {
  std::string name;
  std::function<std::vector<Frame>()> frames;
  bool passes;
  FlashKind kind; // of the failure
  // Whether the limiter leaves the frames as they are: those that pass by
  // a margin (FlashRule kLimiterRule).
  bool untouched = false;
};

const Frame kBlack = Patch(Grey(0), Grey(0), 0);
const Frame kWhite = Patch(Grey(255), Grey(255), 0);

const std::vector<Case> &Cases() {
  static const std::vector<Case> cases = {
      // 24 fps: a change every 4 frames is 3 flashes a second, every 3 is 4.
      {"three flashes a second", [] { return Alternating(kBlack, kWhite, 4, 3); }, true,
       FlashKind::Luminance, true},
      {"four flashes a second", [] { return Alternating(kBlack, kWhite, 3, 3); }, false,
       FlashKind::Luminance},
      // Twelve flashes a second over part of the frame.
      {"24% of the area", [] { return Alternating(kBlack, Patch(Grey(0), Grey(255), 2400), 1, 2); },
       true, FlashKind::Luminance},
      {"26% of the area", [] { return Alternating(kBlack, Patch(Grey(0), Grey(255), 2600), 1, 2); },
       false, FlashKind::Luminance},
      // Greys 100 and 131 differ by 0.0995 in relative luminance, 100 and
      // 132 by 0.1033.
      {"a swing just under 10%",
       [] {
         return Alternating(Patch(Grey(100), Grey(100), 0), Patch(Grey(131), Grey(131), 0), 1, 2);
       },
       true, FlashKind::Luminance},
      {"a swing just over 10%",
       [] {
         return Alternating(Patch(Grey(100), Grey(100), 0), Patch(Grey(132), Grey(132), 0), 1, 2);
       },
       false, FlashKind::Luminance},
      // Greys 235 and 255: a swing of 0.17, but the darker state is 0.83.
      {"bright states only",
       [] { return Alternating(Patch(Grey(235), Grey(235), 0), kWhite, 1, 2); }, true,
       FlashKind::Luminance},
      // Red 255 and red 200: 0.09 apart in luminance, 135 in the red measure.
      {"a saturated red flash",
       [] {
         return Alternating(Patch(Rgb(255, 0, 0), Rgb(255, 0, 0), 0),
                            Patch(Rgb(200, 0, 0), Rgb(200, 0, 0), 0), 2, 2);
       },
       false, FlashKind::Red},
      // The same swing in a pink that is not saturated red.
      {"an unsaturated red swing",
       [] {
         return Alternating(Patch(Rgb(255, 120, 120), Rgb(255, 120, 120), 0),
                            Patch(Rgb(200, 120, 120), Rgb(200, 120, 120), 0), 2, 2);
       },
       true, FlashKind::Red},
      // Up in steps of under 0.05 (greys 0, 60, 85, 105: 0.14 in all), down
      // again at once: each ramp is one transition, twelve a second.
      {"ramps count as their whole swing",
       [] {
         std::vector<Frame> frames;
         for (int i = 0; i < 2 * kFps; ++i) {
           frames.push_back(Patch(Grey(std::array{0, 60, 85, 105}[i % 4]), Grey(0), 0));
         }
         return frames;
       },
       false, FlashKind::Luminance},
  };
  return cases;
}

} // namespace

TEST(FlashCheck, MeasuresAtTheEdgesOfTheRule) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    const FlashCheck check = Check(c.frames());
    EXPECT_EQ(check.Passes(), c.passes);
    for (const FlashStretch &stretch : check.Stretches()) {
      EXPECT_EQ(stretch.kind, c.kind);
      EXPECT_GT(stretch.mostTransitions, kMaxTransitionsPerSecond);
    }
  }
}

// A second of calm, a second of flashing, a second of calm: one stretch,
// from the frame before the first transition to the last.
TEST(FlashCheck, ReportsTheFailingStretchWithItsTimes) {
  std::vector<Frame> frames(kFps, kBlack);
  const std::vector<Frame> burst = Alternating(kWhite, kBlack, 2, 1);
  frames.insert(frames.end(), burst.begin(), burst.end());
  frames.insert(frames.end(), kFps, kBlack);
  const FlashCheck check = Check(frames);
  const std::vector<FlashStretch> stretches = check.Stretches();
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_NEAR(stretches[0].begin, (kFps - 1.0) / kFps, 1e-9);
  EXPECT_NEAR(stretches[0].end, (2.0 * kFps - 2) / kFps, 1e-9);
  EXPECT_EQ(check.MostTransitions(FlashKind::Luminance), 12);
}

// A passing verdict counts whole flashes, each a pair of transitions.
TEST(FlashCheck, APassingVerdictCountsWholeFlashes) {
  struct Verdict {
    int transitions; // in one second
    std::string line;
  };
  for (const Verdict &c : {
           Verdict{0, "passes the flash guideline: no flash in any second"},
           Verdict{1, "passes the flash guideline: no flash in any second"},
           Verdict{2, "passes the flash guideline: at most 1 flash in any second"},
           Verdict{5, "passes the flash guideline: at most 2 flashes in any second"},
           Verdict{6, "passes the flash guideline: at most 3 flashes in any second"},
       }) {
    SCOPED_TRACE(c.transitions);
    std::vector<Frame> frames(kFps, kBlack);
    for (int t = 0; t < c.transitions; ++t) {
      std::fill(frames.begin() + 2 + 3 * t, frames.end(), t % 2 == 0 ? kWhite : kBlack);
    }
    const FlashCheck check = Check(frames);
    EXPECT_EQ(check.MostTransitions(FlashKind::Luminance), c.transitions);
    EXPECT_EQ(DescribeFlashCheck(check), c.line);
  }
}

TEST(FlashLimiter, MakesTheFailingPassAndLeavesThoseWellWithinAlone) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<Frame> frames = c.frames();
    FlashLimiter limiter(kSide, kSide);
    std::vector<Frame> shown;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Pixel *out = limiter.Limit(frames[i].data(), static_cast<double>(i) / kFps);
      shown.emplace_back(out, out + kSide * kSide);
    }
    EXPECT_TRUE(Check(shown).Passes());
    if (c.untouched) {
      EXPECT_EQ(limiter.FramesChanged(), 0);
      EXPECT_TRUE(shown == frames);
    } else {
      EXPECT_GT(limiter.FramesChanged(), 0);
      EXPECT_LT(limiter.FramesChanged(), static_cast<int64_t>(frames.size()));
    }
  }
}

namespace {

// Frames that flash at random, a new grey each frame under a fixed pattern
// of stripes, bands and a redder half, all made from a seed: the limiter
// damps most of them to the edge of a threshold, where the encoders'
// changes push some over it.
std::vector<Frame> RandomFlashes(uint32_t seed, int count, int width, int height) {
  std::vector<Frame> frames;
  for (int i = 0; i < count; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    const int level = static_cast<int>(seed % 256);
    Frame frame(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int v = std::clamp(
            level + (x * 7 + y * 13 + i * 3) % 32 - 16 + (y > height / 2 ? 20 : -20), 0, 255);
        frame[static_cast<std::size_t>(y) * width + x] =
            Rgb(std::clamp(v + (x > width / 2 ? 30 : -30), 0, 255), v, std::max(v - 10, 0));
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The frames limited under `rule`, encoded at the container's default
// quality and decoded again: the check of what a viewer sees.
FlashCheck LimitEncodeAndCheck(const std::vector<Frame> &frames, int width, int height,
                               Container container, const FlashRule &rule) {
  TempFolder dir;
  const std::filesystem::path file = dir / (container == Container::WebM ? "v.webm" : "v.mp4");
  VideoSettings video;
  video.width = width;
  video.height = height;
  video.fps = kFps;
  video.threads = 1; // the same bytes on every machine
  {
    FlashLimiter limiter(width, height, rule);
    VideoWriter writer(file, container, video, file.string());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      writer.WriteVideo(limiter.Limit(frames[i].data(), static_cast<double>(i) / kFps), width);
    }
    writer.Finish();
  }
  VideoFrameReader reader(file);
  return *CheckVideoFlashes(reader, [](double) { return true; });
}

} // namespace

// The limiter's margin for frames shown as they are does not survive an
// encoder: the decoded frames fail. The rules for encoded frames, tried
// round after round as the render job does until the written video passes,
// make it pass.
TEST(FlashLimiter, EncodedFramesPassWithTheEncodersMarginWhereThePlainOneFails) {
  constexpr int kWidth = 160, kHeight = 120;
  struct EncodedCase {
    std::string name;
    Container container;
    uint32_t seed;
  };
  const std::vector<EncodedCase> cases = {
      {"H.264", Container::Mp4, 3},
      {"VP9", Container::WebM, 1},
      {"VP9, in the third round", Container::WebM, 5},
  };
  for (const EncodedCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Frame> frames = RandomFlashes(c.seed, 6 * kFps, kWidth, kHeight);
    EXPECT_FALSE(
        LimitEncodeAndCheck(frames, kWidth, kHeight, c.container, LimiterRule(0, 1.0 / kFps))
            .Passes());
    int step = 1;
    while (step < kLimiterSteps &&
           !LimitEncodeAndCheck(frames, kWidth, kHeight, c.container, LimiterRule(step, 1.0 / kFps))
                .Passes()) {
      ++step;
    }
    EXPECT_LT(step, kLimiterSteps);
  }
}
