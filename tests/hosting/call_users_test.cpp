// Every user of the call pacing against the same rule: the offline loop,
// the gain's first pass and the pacer fed whole, in blocks of random sizes
// and on a clock make the same calls, each seeing the samples before its
// position. It sits with the hosting, which holds the offline loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/call_pacer.h"
#include "analysis/gain.h"
#include "hosting/frame_loop.h"

namespace {

// Every sample its own value, so a call that saw its window one sample off
// would see other waveform bytes.
std::vector<float> Ramp(int64_t frames) {
  std::vector<float> samples(2 * static_cast<std::size_t>(frames));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(static_cast<int>((i * 7919) % 251) - 125) / 128.0f;
  }
  return samples;
}

uint64_t FrameHash(const AudioFrame &frame) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&frame);
  uint64_t hash = 1469598103934665603u;
  for (std::size_t i = 0; i < sizeof frame; ++i) {
    hash = (hash ^ bytes[i]) * 1099511628211u;
  }
  return hash;
}

// What call `call` must see: its window alone, after silence.
uint64_t ExpectedFrame(const std::vector<float> &samples, int64_t call, int fps) {
  const int64_t position = FrameSamplePosition(call, fps);
  const int64_t from = std::max<int64_t>(0, position - kWaveformSamples);
  FrameAnalyser analyser;
  analyser.Push(samples.data() + 2 * from, static_cast<std::size_t>(position - from));
  AudioFrame frame{};
  analyser.Fill(frame, 1.0f);
  return FrameHash(frame);
}

class VectorSource final : public AudioSource {
public:
  explicit VectorSource(const std::vector<float> &samples) : samples_(samples) {}
  std::size_t Read(float *dst, std::size_t frames) override {
    const std::size_t take = std::min(samples_.size() / 2 - position_, frames);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(2 * position_), 2 * take, dst);
    position_ += take;
    return take;
  }

private:
  const std::vector<float> &samples_;
  std::size_t position_ = 0;
};

// A module that keeps what each render call saw.
std::vector<uint64_t> &Recorded() {
  static std::vector<uint64_t> frames;
  return frames;
}
void QM_CALL RecorderInit() {}
int32_t QM_CALL RecorderRender(Pixel *, int32_t, int32_t, int32_t, const AudioFrame *frame) {
  Recorded().push_back(FrameHash(*frame));
  return 1;
}
int32_t QM_CALL RecorderSettings(const char *) { return 1; }
const ModuleInfo *QM_CALL QueryRecorder() {
  static const ModuleInfo record = {
      0, "Recorder", 3, RecorderInit, RecorderRender, RecorderSettings, RecorderSettings, {}};
  return &record;
}

// The frames each user's calls saw, in call order.
using User = std::vector<uint64_t> (*)(const std::vector<float> &samples, int fps);

std::vector<uint64_t> PacedFrames(CallPacer &pacer, FrameAnalyser &analyser, const float *samples,
                                  std::size_t frames, std::vector<uint64_t> &seen) {
  pacer.Push(
      samples, frames, [&](const float *piece, std::size_t count) { analyser.Push(piece, count); },
      [&](int64_t call) {
        EXPECT_EQ(call, static_cast<int64_t>(seen.size()));
        AudioFrame frame{};
        analyser.Fill(frame, 1.0f);
        seen.push_back(FrameHash(frame));
        return true;
      });
  return seen;
}

std::vector<uint64_t> OfflineLoop(const std::vector<float> &samples, int fps) {
  const VisualModule module = VisualModule::Linked(QueryRecorder);
  VectorSource source(samples);
  FrameLoopSettings settings;
  settings.width = 2;
  settings.height = 2;
  settings.fps = fps;
  Recorded().clear();
  int64_t heard = 0;
  FrameLoopHooks hooks;
  hooks.audio = [&](const float *, std::size_t frames) { heard += static_cast<int64_t>(frames); };
  const int64_t shown = RunFrames(source, module, settings, hooks);
  EXPECT_EQ(shown, static_cast<int64_t>(Recorded().size()));
  EXPECT_EQ(heard, static_cast<int64_t>(samples.size() / 2)); // every sample, once
  return Recorded();
}

std::vector<uint64_t> GainPass(const std::vector<float> &samples, int fps) {
  VectorSource source(samples);
  std::vector<uint64_t> seen;
  EXPECT_TRUE(ForEachCall(source, fps, [&](FrameAnalyser &analyser, int64_t) {
    AudioFrame frame{};
    analyser.Fill(frame, 1.0f);
    seen.push_back(FrameHash(frame));
    return true;
  }));
  return seen;
}

std::vector<uint64_t> WholeTrack(const std::vector<float> &samples, int fps) {
  CallPacer pacer(fps);
  FrameAnalyser analyser;
  std::vector<uint64_t> seen;
  return PacedFrames(pacer, analyser, samples.data(), samples.size() / 2, seen);
}

std::vector<uint64_t> RandomBlocks(const std::vector<float> &samples, int fps) {
  std::mt19937 random(static_cast<unsigned>(fps * 1000003 + samples.size()));
  std::uniform_int_distribution<std::size_t> size(1, 3000);
  CallPacer pacer(fps);
  FrameAnalyser analyser;
  std::vector<uint64_t> seen;
  const std::size_t total = samples.size() / 2;
  for (std::size_t done = 0; done < total;) {
    const std::size_t block = std::min(size(random), total - done);
    PacedFrames(pacer, analyser, samples.data() + 2 * done, block, seen);
    done += block;
  }
  EXPECT_EQ(pacer.Position(), static_cast<int64_t>(total));
  return seen;
}

// A player on a clock: at each reading (the sample being heard, moving on
// by random steps) the calls due are made, none past the track's end.
std::vector<uint64_t> Clock(const std::vector<float> &samples, int fps) {
  std::mt19937 random(static_cast<unsigned>(fps + samples.size()));
  std::uniform_int_distribution<int64_t> step(0, 2500);
  CallPacer pacer(fps);
  FrameAnalyser analyser;
  std::vector<uint64_t> seen;
  const auto total = static_cast<int64_t>(samples.size() / 2);
  for (int64_t heard = -1; pacer.Position() < total; heard += step(random)) {
    const int64_t to = std::min(heard + 1, total);
    if (to > pacer.Position()) {
      PacedFrames(pacer, analyser, samples.data() + 2 * pacer.Position(),
                  static_cast<std::size_t>(to - pacer.Position()), seen);
    }
    EXPECT_EQ(pacer.Calls(), std::min(pacer.CallsDueAt(heard), pacer.CallsIn(total)));
  }
  return seen;
}

TEST(CallPacing, EveryUserMakesTheSameCallsOverTheSameSamples) {
  const struct {
    const char *name;
    User user;
  } users[] = {{"the offline loop", OfflineLoop},
               {"the gain's first pass", GainPass},
               {"a whole track", WholeTrack},
               {"blocks of random sizes", RandomBlocks},
               {"a clock", Clock}};
  // Nothing, one sample, a call's period at most rates, an exact second
  // and a sample more, and a ragged end.
  const int64_t lengths[] = {0, 1, 1470, 44100, 44101, 2 * 44100 + 1234};
  for (const int fps : {1, 7, 24, 30, 240}) {
    for (const int64_t length : lengths) {
      const std::vector<float> samples = Ramp(length);
      const int64_t calls = (length * fps + 44099) / 44100;
      std::vector<uint64_t> expected;
      for (int64_t call = 0; call < calls; ++call) {
        expected.push_back(ExpectedFrame(samples, call, fps));
      }
      for (const auto &user : users) {
        SCOPED_TRACE(testing::Message()
                     << user.name << ", fps " << fps << ", " << length << " samples");
        EXPECT_EQ(user.user(samples, fps), expected);
      }
    }
  }
}

} // namespace
