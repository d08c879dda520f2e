// The streaming pacer against the offline one: the same calls at the same
// sample positions, however the stream is cut into blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/stream_pacer.h"

namespace {

struct Seen {
  std::vector<int64_t> callPositions; // samples fed before each call
  int64_t fed = 0;
};

Seen PushAll(StreamPacer &pacer, int64_t total, int64_t block) {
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

TEST(StreamPacer, MakesTheOfflineCallsWhateverTheBlockSize) {
  // 4.64 s at 30 calls a second: 139.2 frames' time, so 140 calls, the last
  // one over a partial frame, as an offline run draws it.
  constexpr int64_t kTotal = 204624;
  for (const int64_t block :
       {int64_t{1}, int64_t{441}, int64_t{1024}, int64_t{1470}, int64_t{4096}, kTotal}) {
    SCOPED_TRACE(block);
    StreamPacer pacer(30);
    const Seen seen = PushAll(pacer, kTotal, block);
    ASSERT_EQ(seen.callPositions.size(), 140u);
    for (std::size_t k = 0; k < seen.callPositions.size(); ++k) {
      EXPECT_EQ(seen.callPositions[k], FrameSamplePosition(static_cast<int64_t>(k), 30));
    }
    EXPECT_EQ(seen.fed, kTotal);
  }
}

TEST(StreamPacer, MakesACallOnlyOnceItsFirstSampleIsHere) {
  // Exactly one frame's worth: call 1 waits for the next sample.
  StreamPacer pacer(30);
  EXPECT_EQ(PushAll(pacer, 1470, 1470).callPositions.size(), 1u);
  EXPECT_EQ(PushAll(pacer, 1, 1).callPositions.size(), 1u);
  EXPECT_EQ(pacer.Calls(), 2);
}

TEST(StreamPacer, StopsWhereTheCallSaysSo) {
  StreamPacer pacer(30);
  const std::vector<float> samples(2 * 4410, 0.0f);
  int64_t fed = 0;
  const bool finished = pacer.Push(
      samples.data(), 4410, [&](const float *, std::size_t count) { fed += count; },
      [](int64_t call) { return call < 1; });
  EXPECT_FALSE(finished);
  EXPECT_EQ(fed, 1470); // up to call 1's position, nothing past it
}

TEST(StreamPacer, FollowsFractionalRatesAndRestarts) {
  StreamPacer pacer(30000, 1001);
  const Seen seen = PushAll(pacer, 44100, 500);
  ASSERT_EQ(seen.callPositions.size(), 30u); // 29.97 calls in a second
  EXPECT_EQ(seen.callPositions[29], 29 * 44100 * 1001 / 30000);
  pacer.Restart();
  EXPECT_EQ(pacer.Position(), 0);
  EXPECT_EQ(PushAll(pacer, 10, 10).callPositions, std::vector<int64_t>{0});
}

} // namespace
