// The live player's call sequence against the offline one: every render call
// that play makes, seeks included, must draw what `render` draws for that
// call index, and the sound must continue from where a seek lands.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <string>
#include <vector>

#include "hosting/frame_loop.h"
#include "hosting/module_copies.h"
#include "live/play_timeline.h"
#include "play_support.h"

namespace {

constexpr int kFps = 30;
constexpr float kGain = 3.0f;
constexpr int kWidth = 64;
constexpr int kHeight = 48;

class VectorSource final : public AudioSource {
public:
  explicit VectorSource(const std::vector<float> &samples) : samples_(samples) {}
  std::size_t Read(float *dst, std::size_t frames) override {
    const std::size_t left = samples_.size() / 2 - position_;
    const std::size_t take = std::min(left, frames);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_ * 2), take * 2, dst);
    position_ += take;
    return take;
  }

private:
  const std::vector<float> &samples_;
  std::size_t position_ = 0;
};

// Each run of the program starts from a module right after loading; so
// does each run here, on a private copy of its file.
VisualModule FreshModule() {
  static ModuleCopies modules(QUILLMERE_MODULE_FILE, std::nullopt);
  return modules.Load();
}

const std::vector<float> &Track() {
  static const std::vector<float> samples = BeatSamples(3.0);
  return samples;
}

// The offline loop's frames at `fps`, hashed, by call index.
std::vector<uint64_t> OfflineHashesAt(int fps) {
  std::vector<uint64_t> result;
  const VisualModule module = FreshModule();
  VectorSource source(Track());
  FrameLoopSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.fps = fps;
  settings.gain = kGain;
  FrameLoopHooks hooks;
  hooks.frame = [&](int64_t, const Pixel *pixels) {
    result.push_back(PixelHash(pixels, static_cast<std::size_t>(kWidth) * kHeight));
    return true;
  };
  RunFrames(source, module, settings, hooks);
  return result;
}

const std::vector<uint64_t> &OfflineHashes() {
  static const std::vector<uint64_t> hashes = OfflineHashesAt(kFps);
  return hashes;
}

// A step of a case: make `calls` render calls (all that are left when
// negative), or seek to call `seekTo`.
struct Step {
  int calls = 0;
  int seekTo = -1;
};

struct SeekCase {
  const char *name;
  std::vector<Step> steps;
  bool endsOver = true; // the track is over after the last step
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SeekCase &c, std::ostream *os) { *os << c.name; }

const SeekCase kSeekCases[] = {
    {"straight_through", {{-1}}},
    {"back_into_cached_calls", {{40}, {0, 10}, {-1}}},
    {"forward_past_the_calls_made", {{5}, {0, 60}, {-1}}},
    {"to_the_start_before_any_call", {{0, 0}, {-1}}},
    {"back_and_forth", {{30}, {0, 20}, {5}, {0, 70}, {3}, {0, 2}, {-1}}},
    {"to_the_last_call", {{10}, {0, 89}, {-1}}},
    {"past_the_end", {{5}, {0, 1000}}},
    {"stop_midway_after_seek", {{20}, {0, 7}, {4}}, false},
};

class PlayTimelineSeek : public testing::TestWithParam<SeekCase> {};

TEST_P(PlayTimelineSeek, EveryCallDrawsWhatTheOfflineLoopDraws) {
  const std::vector<uint64_t> &expected = OfflineHashes();
  ASSERT_EQ(expected.size(), 90u); // 3 s at 30 calls per second
  {
    PlayTimeline timeline(
        FreshModule, [] { return std::make_unique<VectorSource>(Track()); }, kFps, kGain, true);
    // Kept from call to call, as the window keeps its picture.
    std::vector<Pixel> buffer(static_cast<std::size_t>(kWidth) * kHeight);
    const Canvas canvas = FitCanvas(buffer.data(), kWidth, kHeight, Fit::Stretch);
    for (const Step &step : GetParam().steps) {
      if (step.seekTo >= 0) {
        timeline.Seek(step.seekTo);
        if (static_cast<std::size_t>(step.seekTo) < expected.size()) {
          EXPECT_EQ(timeline.NextCall(), step.seekTo);
        }
        // The sound continues from the seek's position.
        const int64_t from = timeline.SoundPosition();
        std::vector<float> heard(2 * 1000);
        const std::size_t got = timeline.ReadSound(heard.data(), 1000);
        const auto available = static_cast<std::size_t>(
            std::max<int64_t>(0, static_cast<int64_t>(Track().size() / 2) - from));
        ASSERT_EQ(got, std::min<std::size_t>(1000, available));
        EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(got * 2),
                               Track().begin() + from * 2))
            << "sound after seeking to " << step.seekTo;
        continue;
      }
      for (int made = 0; step.calls < 0 || made < step.calls; ++made) {
        const int64_t call = timeline.NextCall();
        if (!timeline.RenderNext(canvas)) {
          ASSERT_LT(step.calls, 0) << "the track ended early at call " << call;
          break;
        }
        ASSERT_LT(call, static_cast<int64_t>(expected.size()));
        ASSERT_EQ(PixelHash(buffer.data(), buffer.size()), expected[call]) << "call " << call;
      }
    }
    EXPECT_EQ(!timeline.HasNextCall(), GetParam().endsOver);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayTimelineSeek, testing::ValuesIn(kSeekCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The timeline reads the track for its calls on its own: at every rate they
// see what the offline loop's see, after a seek's replay too.
TEST(PlayTimelineRates, EveryCallDrawsWhatTheOfflineLoopDrawsAtThatRate) {
  for (const int fps : {1, 7, 24, 240}) {
    SCOPED_TRACE(testing::Message() << fps << " calls a second");
    const std::vector<uint64_t> expected = OfflineHashesAt(fps);
    PlayTimeline timeline(
        FreshModule, [] { return std::make_unique<VectorSource>(Track()); }, fps, kGain, false);
    std::vector<Pixel> buffer(static_cast<std::size_t>(kWidth) * kHeight);
    const Canvas canvas = FitCanvas(buffer.data(), kWidth, kHeight, Fit::Stretch);
    const auto renderTo = [&](int64_t end) {
      while (timeline.NextCall() < end) {
        const int64_t call = timeline.NextCall();
        ASSERT_TRUE(timeline.RenderNext(canvas)) << "the track ended early at call " << call;
        ASSERT_LT(call, static_cast<int64_t>(expected.size()));
        ASSERT_EQ(PixelHash(buffer.data(), buffer.size()), expected[call]) << "call " << call;
      }
    };
    const auto calls = static_cast<int64_t>(expected.size());
    renderTo(calls / 2 + 1);
    timeline.Seek(calls / 3);
    renderTo(calls);
    EXPECT_FALSE(timeline.HasNextCall());
  }
}

// Rendering takes samples for the pictures while the sound output reads the
// same track ahead of them; neither may disturb the other.
TEST(PlayTimelineSound, TheWholeTrackComesOutInOrderWhileCallsAreMade) {
  {
    PlayTimeline timeline(
        FreshModule, [] { return std::make_unique<VectorSource>(Track()); }, kFps, kGain, true);
    std::vector<float> heard;
    std::vector<float> block(2 * 3000);
    std::vector<Pixel> buffer(static_cast<std::size_t>(kWidth) * kHeight);
    const Canvas canvas = FitCanvas(buffer.data(), kWidth, kHeight, Fit::Stretch);
    for (;;) {
      const std::size_t got = timeline.ReadSound(block.data(), 3000);
      heard.insert(heard.end(), block.begin(),
                   block.begin() + static_cast<std::ptrdiff_t>(got * 2));
      // Pictures lag the sound, as they do behind a device's queue.
      while (timeline.CallPosition(timeline.NextCall()) + 6000 <
                 static_cast<int64_t>(heard.size() / 2) &&
             timeline.RenderNext(canvas)) {
      }
      if (got == 0) {
        break;
      }
    }
    while (timeline.RenderNext(canvas)) {
    }
    EXPECT_EQ(timeline.NextCall(), 90);
    EXPECT_EQ(heard, Track());
    EXPECT_EQ(timeline.KnownLength(), static_cast<int64_t>(Track().size() / 2));
  }
}

} // namespace
