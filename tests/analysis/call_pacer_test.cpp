// The pacing of render calls: which call sees which samples, whole, in
// blocks, on a clock, when a player falls behind and when it skips ahead.
// Every user of it is held to the same calls in tests/hosting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/call_pacer.h"
#include "analysis/gain.h"

namespace {

TEST(CallPacing, CountsCallsInATrackAndOnAClock) {
  for (const int fps : {1, 7, 24, 30, 240}) {
    const CallPacer pacer(fps);
    EXPECT_EQ(pacer.CallsIn(0), 0) << fps;
    EXPECT_EQ(pacer.CallsDueAt(-1), 0) << fps;
    for (int64_t call = 0; call < 3 * fps; ++call) {
      const int64_t at = FrameSamplePosition(call, fps);
      ASSERT_EQ(pacer.CallPosition(call), at);
      // Due once its position is heard, there once its sample is.
      ASSERT_EQ(pacer.CallsDueAt(at), call + 1) << "fps " << fps << ", call " << call;
      ASSERT_EQ(pacer.CallsDueAt(at - 1), call) << "fps " << fps << ", call " << call;
      ASSERT_EQ(pacer.CallsIn(at + 1), call + 1) << "fps " << fps << ", call " << call;
      ASSERT_EQ(pacer.CallsIn(at), call) << "fps " << fps << ", call " << call;
    }
  }
}

struct Seen {
  std::vector<int64_t> callPositions; // samples fed before each call
  int64_t fed = 0;
};

Seen PushAll(CallPacer &pacer, int64_t total, int64_t block) {
  const std::vector<float> samples(2 * static_cast<std::size_t>(block), 0.25f);
  Seen seen;
  for (int64_t done = 0; done < total; done += block) {
    const auto frames = static_cast<std::size_t>(std::min(block, total - done));
    pacer.Push(
        samples.data(), frames,
        [&](const float *, std::size_t count) { seen.fed += static_cast<int64_t>(count); },
        [&](int64_t) {
          seen.callPositions.push_back(seen.fed);
          return true;
        });
  }
  return seen;
}

TEST(CallPacer, MakesTheOfflineCallsWhateverTheBlockSize) {
  // 4.64 s at 30 calls a second: 139.2 frames' time, so 140 calls, the last
  // one over a partial frame, as an offline run draws it.
  constexpr int64_t kTotal = 204624;
  for (const int64_t block :
       {int64_t{1}, int64_t{441}, int64_t{1024}, int64_t{1470}, int64_t{4096}, kTotal}) {
    SCOPED_TRACE(block);
    CallPacer pacer(30);
    const Seen seen = PushAll(pacer, kTotal, block);
    ASSERT_EQ(seen.callPositions.size(), 140u);
    for (std::size_t k = 0; k < seen.callPositions.size(); ++k) {
      EXPECT_EQ(seen.callPositions[k], FrameSamplePosition(static_cast<int64_t>(k), 30));
    }
    EXPECT_EQ(seen.fed, kTotal);
  }
}

TEST(CallPacer, MakesACallOnlyOnceItsFirstSampleIsHere) {
  // Exactly one frame's worth: call 1 waits for the next sample.
  CallPacer pacer(30);
  EXPECT_EQ(PushAll(pacer, 1470, 1470).callPositions.size(), 1u);
  EXPECT_EQ(pacer.NextDue(), 1471);
  EXPECT_EQ(PushAll(pacer, 1, 1).callPositions.size(), 1u);
  EXPECT_EQ(pacer.Calls(), 2);
}

TEST(CallPacer, StopsWhereTheCallSaysSo) {
  CallPacer pacer(30);
  const std::vector<float> samples(2 * 4410, 0.0f);
  int64_t fed = 0;
  const std::size_t taken = pacer.Push(
      samples.data(), 4410, [&](const float *, std::size_t count) { fed += count; },
      [](int64_t call) { return call < 1; });
  EXPECT_EQ(taken, 1470u); // up to call 1's position, nothing past it
  EXPECT_EQ(fed, 1470);
  EXPECT_EQ(pacer.Calls(), 2);
}

TEST(CallPacer, FollowsFractionalRatesAndRestarts) {
  CallPacer pacer(30000, 1001);
  const Seen seen = PushAll(pacer, 44100, 500);
  ASSERT_EQ(seen.callPositions.size(), 30u); // 29.97 calls in a second
  EXPECT_EQ(seen.callPositions[29], 29 * 44100 * 1001 / 30000);
  EXPECT_EQ(pacer.CallsIn(44100), 30);
  pacer.Restart();
  EXPECT_EQ(pacer.Position(), 0);
  EXPECT_EQ(PushAll(pacer, 10, 10).callPositions, std::vector<int64_t>{0});
}

// A rate's terms may each be as large as an int holds (GStreamer's caps
// allow 2147483647/2147483629, about one call a second), and positions and
// counts stay exact long after their products pass 64 bits.
TEST(CallPacer, StaysExactAtRatesOfLargeTerms) {
  struct Case {
    int num;
    int den;
    int64_t call;
    int64_t position; // floor(call x 44100 x den / num), worked out apart
  };
  for (const Case c : {Case{2147483647, 2147483629, 97000, 4277699964},
                       Case{2147483647, 2147483629, 1000000, 44099999630},
                       Case{2147483647, 2147483629, 1000000000, 44099999630358},
                       Case{240, 1, 1000000000, 183750000000}}) {
    const CallPacer pacer(c.num, c.den);
    EXPECT_EQ(pacer.CallPosition(c.call), c.position) << c.num << "/" << c.den << ", " << c.call;
    // The calls a track makes end where the positions say.
    for (const int64_t samples : {c.position, c.position + 1}) {
      const int64_t calls = pacer.CallsIn(samples);
      EXPECT_LT(pacer.CallPosition(calls - 1), samples) << samples;
      EXPECT_GE(pacer.CallPosition(calls), samples) << samples;
    }
  }
}

TEST(CallPacer, CatchesUpOnTheLatestCallsAndTheirWindows) {
  CallPacer pacer(30);
  PushAll(pacer, 100, 100); // call 0 made
  // Ten seconds heard at once: the last three calls of them, from the
  // first one's window on.
  pacer.CatchUp(441000, 3);
  EXPECT_EQ(pacer.Calls(), 297);
  EXPECT_EQ(pacer.Position(), pacer.CallPosition(297) - kWaveformSamples);
  // Not behind: nothing passes.
  pacer.CatchUp(pacer.CallPosition(299) + 1, 3);
  EXPECT_EQ(pacer.Calls(), 297);
  // Never back: at 240 calls a second the windows overlap, and one
  // already fed stays fed.
  CallPacer fast(240);
  PushAll(fast, 400, 400); // calls 0 .. 2, at 0, 183 and 367
  fast.CatchUp(fast.CallPosition(4) + 1, 1);
  EXPECT_EQ(fast.Calls(), 4);
  EXPECT_EQ(fast.Position(), 400);
}

TEST(CallPacer, PassesOverWhatNoCallSees) {
  CallPacer pacer(30);
  PushAll(pacer, 1, 1); // call 0 made
  pacer.SkipToWindow(100);
  EXPECT_EQ(pacer.Position(), 100); // no further than asked
  pacer.SkipToWindow(INT64_MAX);
  EXPECT_EQ(pacer.Position(), 1470 - kWaveformSamples);
  pacer.SkipToWindow(0);
  EXPECT_EQ(pacer.Position(), 1470 - kWaveformSamples); // never back
}

} // namespace
