// The frame driver: chance, the audio analysis, the mode choice, the palette
// countdown and the blanking of large windows.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "module_state.h"

namespace {

// The tests rely on the reset giving mode 3, a palette countdown of 5000 and generator state 1.
// Without it each test would start from whatever the one before it left behind.
class FrameDriver : public ::testing::Test {
protected:
  void SetUp() override { ResetModuleState(); }
};

TEST_F(FrameDriver, RandomSequenceFromStateOne) {
  const int32_t expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int32_t r : expected) {
    EXPECT_EQ(RandomBelow(32768), r);
  }
  // Rewinding to 1 makes both tables cover the same ten draws. Each small value is the large one
  // modulo 10: 41 gives 1, 18467 gives 7.
  StoreRandomState(1);
  const int32_t belowTen[] = {1, 7, 4, 0, 9, 4, 8, 8, 2, 4};
  for (int32_t r : belowTen) {
    EXPECT_EQ(RandomBelow(10), r);
  }
}

TEST_F(FrameDriver, EveryThreadDrawsItsOwnSequenceFromOne) {
  EXPECT_EQ(RandomBelow(10), 1);
  EXPECT_EQ(RandomBelow(10), 7);
  std::vector<int32_t> other;
  std::thread worker([&other] {
    for (int i = 0; i < 3; ++i) {
      other.push_back(RandomBelow(10));
    }
  });
  // The join has to come before other is read. It ends the worker's writes to the vector, and it
  // ensures the worker's draws are over before this thread draws again.
  worker.join();
  EXPECT_EQ(other, (std::vector<int32_t>{1, 7, 4}));
  EXPECT_EQ(RandomBelow(10), 4) << "the other thread left this one's state alone";
}

struct EnergyCase {
  const char *name;
  int firstBin;
  int lastBin;
  uint8_t left;
  uint8_t right;
  BandEnergies expected;
};

// Each bin counts as the mean of its two channels, truncated before summing: 255 and 0 give 127,
// so the bass is 40 x 127 = 5080, where halving the total would give 5100. The mid level at full
// scale is 85 x 255 / 20 = 1083.75, cut to 1083.
TEST_F(FrameDriver, BandEnergies) {
  const EnergyCase cases[] = {
      {"silence", 0, -1, 0, 0, {0, 0, 0}},
      {"full scale", 0, 255, 255, 255, {10200, 510, 1083}},
      {"odd sums truncate per bin", 0, 255, 255, 0, {40 * 127, 20 * 127 / 10, 85 * 127 / 20}},
      {"only bins 0..39 are bass", 40, 84, 255, 255, {0, 0, 0}},
      {"low band is bins 0..19", 20, 39, 200, 200, {20 * 200, 0, 0}},
      {"mid band is bins 85..169", 85, 169, 100, 100, {0, 0, 85 * 100 / 20}},
      {"bins beyond 169 are not read", 170, 255, 255, 255, {0, 0, 0}},
      {"a single odd bin", 3, 3, 1, 0, {0, 0, 0}},
  };
  for (const EnergyCase &c : cases) {
    AudioFrame frame = SilentFrame();
    // Bins outside the range keep the zero of the silent frame. The silence case uses 0 to -1, so
    // this loop does not run at all.
    for (int bin = c.firstBin; bin <= c.lastBin; ++bin) {
      frame.spectrum[0][bin] = c.left;
      frame.spectrum[1][bin] = c.right;
    }
    BandEnergies got = AnalyseSpectrum(&frame);
    EXPECT_EQ(got.bassSum, c.expected.bassSum) << c.name;
    EXPECT_EQ(got.lowLevel, c.expected.lowLevel) << c.name;
    EXPECT_EQ(got.midLevel, c.expected.midLevel) << c.name;
  }
}

// A spectrum whose bass sum is exactly the given value.
AudioFrame BassFrame(int32_t bassSum) {
  AudioFrame frame = SilentFrame();
  // The sum is filled from bin 0 upwards, at most 255 a bin: 500 becomes 255 and 245. Equal bytes
  // in both channels make each bin's mean exact. Forty full bins reach 10200, and a larger request
  // is cut to that.
  for (int bin = 0; bin < 40 && bassSum > 0; ++bin) {
    int32_t value = bassSum < 255 ? bassSum : 255;
    frame.spectrum[0][bin] = static_cast<uint8_t>(value);
    frame.spectrum[1][bin] = static_cast<uint8_t>(value);
    bassSum -= value;
  }
  return frame;
}

void RenderOnce(const AudioFrame &frame, int32_t width = 64, int32_t height = 64) {
  std::vector<Pixel> pixels(static_cast<size_t>(width) * height);
  EXPECT_EQ(RenderVisual(pixels.data(), width, height, width, &frame), 1);
}

TEST_F(FrameDriver, OnlyABassSumAbove500DrawsANewMode) {
  AudioFrame at500 = BassFrame(500);
  ASSERT_EQ(AnalyseSpectrum(&at500).bassSum, 500);
  RenderOnce(at500);
  EXPECT_EQ(visualState.mode, 3);
  EXPECT_EQ(LoadRandomState(), 1u) << "no draw at 500";

  // The frame at 500 drew nothing, so this one still gets the sequence's first value, 41, and 41
  // modulo 10 is mode 1.
  AudioFrame at501 = BassFrame(501);
  ASSERT_EQ(AnalyseSpectrum(&at501).bassSum, 501);
  RenderOnce(at501);
  EXPECT_EQ(visualState.mode, 1) << "first draw on this thread";
}

TEST_F(FrameDriver, FirstLoudFrameAfterInitDrawsMode7) {
  InitVisual(); // takes r = 41 for its scheme
  // The loud frame takes the second value, 18467, which gives 7. The countdown is not yet below
  // zero, so no palette draw comes between.
  RenderOnce(SpectrumFrame(255));
  EXPECT_EQ(visualState.mode, 7);
}

TEST_F(FrameDriver, CountdownUnderFullScaleChangesTheSchemeEverySixthFrame) {
  const AudioFrame loud = SpectrumFrame(255);
  // A frame takes a tenth of its bass sum off the countdown, here 10200 / 10 = 1020. The fifth
  // frame ends at -100, and the sixth finds it negative and restores 5000 without subtracting
  // anything.
  const int32_t expected[] = {3980, 2960, 1940, 920, -100, 5000, 3980, 2960, 1940, 920, -100, 5000};
  for (int32_t countdown : expected) {
    // Count the frame's draws by replaying the generator from its state.
    uint32_t state = LoadRandomState();
    RenderOnce(loud);
    EXPECT_EQ(visualState.paletteCountdown, countdown);
    int draws = 0;
    // The limit of three ends the replay when the state cannot be reached in the expected one or
    // two draws. Otherwise a failure could step through the generator's whole period.
    while (state != LoadRandomState() && draws < 3) {
      state = state * 214013u + 2531011u;
      ++draws;
    }
    EXPECT_EQ(draws, countdown == 5000 ? 2 : 1) << "mode draw, and the palette's on a change";
  }
}

TEST_F(FrameDriver, ACountdownOfExactlyZeroDoesNotChangeTheScheme) {
  visualState.paletteCountdown = 0;
  RenderOnce(SilentFrame());
  EXPECT_EQ(visualState.paletteCountdown, 0);
  EXPECT_EQ(LoadRandomState(), 1u);
  // A bass sum of 10 takes off exactly 1, which moves the countdown from 0 to -1. The change of
  // scheme then waits for the next frame, even a silent one.
  RenderOnce(BassFrame(10));
  EXPECT_EQ(visualState.paletteCountdown, -1);
  RenderOnce(SilentFrame());
  EXPECT_EQ(visualState.paletteCountdown, 5000);
}

TEST_F(FrameDriver, SilenceHoldsModeCountdownAndScheme) {
  for (int i = 0; i < 50; ++i) {
    RenderOnce(SilentFrame());
  }
  EXPECT_EQ(visualState.mode, 3);
  EXPECT_EQ(visualState.paletteCountdown, 5000);
  EXPECT_EQ(LoadRandomState(), 1u);
}

TEST_F(FrameDriver, StoresTheGeometryOfTheLatestCall) {
  // Width, height and pitch all differ, so two swapped fields would show. The buffer holds more
  // than the 200 x 90 pixels that the call spans.
  std::vector<Pixel> pixels(200 * 100);
  AudioFrame frame = SilentFrame();
  RenderVisual(pixels.data(), 100, 90, 200, &frame);
  EXPECT_EQ(visualState.screenWidth, 100);
  EXPECT_EQ(visualState.screenHeight, 90);
  EXPECT_EQ(visualState.screenPitch, 200);
}

struct BlankCase {
  int32_t doubling;
  int32_t width;
  int32_t height;
  int32_t probeX; // a pixel that no presentation path writes at this size
  int32_t probeY;
  bool blanked;
};

// Blanking is judged on a pixel that the presentation leaves alone, so only
// the blanking can have cleared it.
TEST_F(FrameDriver, BlanksOnlyWindowsLargerThanTheFixedLimits) {
  const BlankCase cases[] = {
      {1, 256, 256, 0, 0, false}, // doubled, image row 0 is never drawn
      {1, 257, 100, 0, 0, true},  // direct path starts at column 64
      {1, 100, 257, 0, 0, true},  // direct path starts at row 64 + 1
      {1, 100, 200, 0, 0, false}, // direct, not blanked though small
      {0, 128, 128, 0, 0, false}, // direct, grid row 0 is never drawn
      {0, 129, 1, 128, 0, true},  // column 128 lies right of the grid
      {0, 1, 129, 0, 0, true},    // grid row 0 lands on window row 0
  };
  for (const BlankCase &c : cases) {
    ResetModuleState();
    visualState.doubleUnsizedBuffer = c.doubling;
    InitVisual();
    std::vector<Pixel> pixels(static_cast<size_t>(c.width) * c.height, 0x00ABCDEFu);
    AudioFrame frame = SilentFrame();
    RenderVisual(pixels.data(), c.width, c.height, c.width, &frame);
    Pixel probe = pixels[static_cast<size_t>(c.probeY) * c.width + c.probeX];
    // The buffer starts at a nonzero colour, so a zero probe means that the pixel was cleared and
    // not merely left alone.
    EXPECT_EQ(probe == 0u, c.blanked) << c.width << " x " << c.height << " doubling " << c.doubling;
  }
}

TEST_F(FrameDriver, BlankingFollowsThePitchAndLeavesTheGapAlone) {
  const int32_t width = 300;
  const int32_t height = 4;
  const int32_t pitch = 310;
  visualState.resizeImageBuffer = 0; // keep the stretch from writing
  std::vector<Pixel> pixels(static_cast<size_t>(pitch) * height, 0x00ABCDEFu);
  AudioFrame frame = SilentFrame();
  RenderVisual(pixels.data(), width, height, pitch, &frame);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < pitch; ++x) {
      Pixel p = pixels[static_cast<size_t>(y) * pitch + x];
      EXPECT_EQ(p, x < width ? 0u : 0x00ABCDEFu) << x << ", " << y;
    }
  }
}

TEST_F(FrameDriver, NegativeSizesWriteNothing) {
  // The origin passed below lies eight pixels inside the vector, so a stray write just before or
  // after it lands on a checked pixel.
  std::vector<Pixel> pixels(16, 0x00ABCDEFu);
  AudioFrame frame = SilentFrame();
  // The last pair matters because its product is positive: a test on width times height alone
  // would accept -300 by -300.
  const int32_t sizes[][2] = {{0, 0}, {-1, 300}, {300, -1}, {-300, -300}};
  for (const auto &size : sizes) {
    EXPECT_EQ(RenderVisual(pixels.data() + 8, size[0], size[1], 4, &frame), 1);
  }
  for (Pixel p : pixels) {
    EXPECT_EQ(p, 0x00ABCDEFu);
  }
}

} // namespace
