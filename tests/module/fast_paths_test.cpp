// The fast forms of the hot loops against the straightforward forms they
// replace: the relaxation, the doubled image, the blur, the stretch and whole
// frames, on random inputs. Any difference in any cell, pixel or byte of the
// state is a fault, however small.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "checker/guarded_buffer.h"
#include "field/field.h"
#include "module_state.h"
#include "present/present.h"
#include "reference.h"

namespace {

using Random = std::mt19937;

int32_t Uniform(Random &random, int32_t low, int32_t high) {
  return std::uniform_int_distribution<int32_t>(low, high)(random);
}

// A grid as a frame's drawings leave it: mostly at rest, with carvings of
// every depth, cells below 1 and below 0 from the unfloored drawings, cells
// raised above rest by the erasing spokes, and a few far outside.
void RandomGrid(Random &random) {
  for (int32_t &cell : visualState.heightField) {
    const int32_t kind = Uniform(random, 0, 99);
    if (kind < 40) {
      cell = restLevel;
    } else if (kind < 80) {
      cell = Uniform(random, 1, restLevel);
    } else if (kind < 90) {
      cell = Uniform(random, -6000, 0);
    } else if (kind < 98) {
      cell = Uniform(random, restLevel, 4000);
    } else {
      cell = Uniform(random, -400000, 400000);
    }
  }
}

// A colour table with every bit of every entry random, top byte included,
// as the guard must pass on whatever the table holds.
void RandomPalette(Random &random) {
  for (Pixel &entry : visualState.paletteTable) {
    entry = static_cast<Pixel>(Uniform(random, INT32_MIN, INT32_MAX));
  }
}

std::vector<uint8_t> StateBytes() {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&visualState);
  return std::vector<uint8_t>(bytes, bytes + sizeof visualState);
}

// Runs fast and reference from the same state and compares the whole state
// afterwards, byte by byte, reporting the first field that differs.
template <typename Fast, typename Reference>
void ExpectSameState(const char *what, Fast fast, Reference reference) {
  const auto start = std::make_unique<VisualState>(visualState);
  fast();
  const std::vector<uint8_t> fastState = StateBytes();
  visualState = *start;
  reference();
  const std::vector<uint8_t> referenceState = StateBytes();
  ASSERT_EQ(fastState.size(), referenceState.size());
  for (size_t i = 0; i < fastState.size(); ++i) {
    ASSERT_EQ(fastState[i], referenceState[i]) << what << ": state differs at byte " << i;
  }
}

class FastPaths : public ::testing::Test {
protected:
  void SetUp() override { ResetModuleState(); }
};

TEST_F(FastPaths, RelaxationMatchesCellByCell) {
  Random random(17);
  const int32_t lowLevels[] = {0, 1, 99, 100, 199, 200, 299, 300, 399, 400, 499, 500, 510};
  for (int32_t mode = 0; mode <= 9; ++mode) {
    for (int32_t lowLevel : lowLevels) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", lowLevel " << lowLevel);
      RandomGrid(random);
      ResetBorder();
      ExpectSameState(
          "relaxation", [&] { RelaxField(mode, lowLevel); },
          [&] { reference::RelaxField(mode, lowLevel); });
    }
  }
}

// Every deficit sum from far above rest to far below the floor, under every
// coefficient. Each grid holds lone carved cells three apart, so that every
// one and each of its four neighbours sees the carving's depth as its sum.
TEST_F(FastPaths, RelaxationOverEveryDeficit) {
  struct Coefficient {
    int32_t mode;
    int32_t lowLevel;
  };
  const Coefficient coefficients[] = {{4, 0},   {3, 0},   {0, 0},   {0, 100},
                                      {0, 200}, {0, 300}, {0, 400}, {0, 500}};
  constexpr int32_t lowest = -30000;
  constexpr int32_t highest = 30000;
  for (const Coefficient &c : coefficients) {
    int32_t deficit = lowest;
    while (deficit <= highest) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", lowLevel " << c.lowLevel
                                      << ", deficits from " << deficit);
      for (int32_t &cell : visualState.heightField) {
        cell = restLevel;
      }
      for (int32_t y = 3; y < gridSize - 3 && deficit <= highest; y += 3) {
        for (int32_t x = 3; x < gridSize - 2 && deficit <= highest; x += 3) {
          visualState.heightField[x + y * gridSize] = restLevel - deficit;
          ++deficit;
        }
      }
      ExpectSameState(
          "relaxation", [&] { RelaxField(c.mode, c.lowLevel); },
          [&] { reference::RelaxField(c.mode, c.lowLevel); });
    }
  }
}

TEST_F(FastPaths, DoubledImageMatchesPixelByPixel) {
  Random random(23);
  for (int round = 0; round < 20; ++round) {
    RandomGrid(random);
    RandomPalette(random);
    ExpectSameState(
        "doubled image", [] { BuildDoubledImage(); }, [] { reference::BuildDoubledImage(); });
  }
}

// Images of every texture the blur must carry exactly: random bits (top
// byte included), each channel at 0 or 255 only, one channel saturated
// beside random others, every channel near white (the largest sums the
// blur's four-pixel steps carry), and flat white.
void RandomImage(Random &random, int texture) {
  Pixel *image = ScratchImage();
  for (int32_t i = 0; i < imagePixels; ++i) {
    const auto bits = static_cast<Pixel>(Uniform(random, INT32_MIN, INT32_MAX));
    switch (texture) {
    case 0:
      image[i] = bits;
      break;
    case 1:
      image[i] = (bits & 0x01010101u) * 0xFFu;
      break;
    case 2:
      image[i] = bits | 0x00FF00FFu;
      break;
    case 3:
      image[i] = bits | 0xF8F8F8u;
      break;
    default:
      image[i] = 0xFFFFFFu;
      break;
    }
  }
}

TEST_F(FastPaths, BlurMatchesPixelByPixel) {
  Random random(29);
  for (int texture = 0; texture < 5; ++texture) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << "texture " << texture << ", round " << round);
      RandomImage(random, texture);
      ExpectSameState(
          "blur", [] { BlurImage(); }, [] { reference::BlurImage(); });
    }
  }
}

struct WindowCase {
  int32_t width;
  int32_t height;
  int32_t pitch;
};

// Sizes where source rows and columns repeat by different counts, widths
// that divide 2^24 and not, rows that run upwards, gaps after each row, and
// rows that overlap in memory, where the last row written must win.
const WindowCase stretchCases[] = {
    {257, 257, 257},   {300, 280, 300},   {640, 480, 640},    {641, 479, 700},
    {512, 1024, 512},  {1280, 720, 1280}, {1920, 1080, 1920}, {1920, 1080, -1920},
    {1366, 768, 1400}, {300, 280, -307},  {3840, 2160, 3840}, {5000, 300, 5000},
    {300, 5000, 300},  {400, 300, 200},   {400, 300, 0},      {400, 300, -150},
};

TEST_F(FastPaths, StretchMatchesPixelByPixel) {
  Random random(31);
  for (const WindowCase &w : stretchCases) {
    SCOPED_TRACE(testing::Message() << w.width << " x " << w.height << " at pitch " << w.pitch);
    RandomImage(random, 0);
    visualState.screenWidth = w.width;
    visualState.screenHeight = w.height;
    visualState.screenPitch = w.pitch;
    modulecheck::GuardedBuffer fast({w.width, w.height, w.pitch});
    modulecheck::GuardedBuffer slow({w.width, w.height, w.pitch});
    DrawStretched(fast.Origin());
    reference::DrawStretched(slow.Origin());
    ASSERT_EQ(fast.Storage().size(), slow.Storage().size());
    for (size_t i = 0; i < fast.Storage().size(); ++i) {
      ASSERT_EQ(fast.Storage()[i], slow.Storage()[i]) << "storage element " << i;
    }
  }
}

// Audio with loud bass often enough for the mode and the palette to change,
// and every other byte random.
AudioFrame RandomAudio(Random &random) {
  AudioFrame frame;
  for (uint8_t &byte : frame.headerBytes) {
    byte = static_cast<uint8_t>(Uniform(random, 0, 255));
  }
  const int32_t bassCeiling = Uniform(random, 0, 3) == 0 ? 255 : 40;
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < 512; ++i) {
      frame.waveform[c][i] = static_cast<uint8_t>(Uniform(random, 0, 255));
    }
    for (int32_t bin = 0; bin < 256; ++bin) {
      frame.spectrum[c][bin] =
          static_cast<uint8_t>(Uniform(random, 0, bin < 40 ? bassCeiling : 255));
    }
  }
  return frame;
}

struct FrameCase {
  const char *name;
  WindowCase window;
  int32_t resize;
  int32_t doubling;
  int32_t blendResized;
  int32_t blendUnresized;
};

// Every path, with and without the blur, blanked and not, at odd sizes and
// pitches, for a run of frames that passes through many modes.
const FrameCase frameCases[] = {
    {"stretched and blurred", {640, 480, 640}, 1, 1, 1, 0},
    {"stretched, rows upwards with gaps", {333, 444, -350}, 1, 1, 1, 1},
    {"stretched without blur", {1280, 720, 1280}, 1, 1, 0, 0},
    {"stretched, overlapping rows", {300, 300, 100}, 1, 0, 1, 0},
    {"doubled, not blanked", {256, 256, 256}, 1, 1, 1, 0},
    {"doubled and blurred, blanked", {640, 480, 640}, 0, 1, 0, 1},
    {"doubled and clipped", {129, 200, 150}, 1, 1, 1, 1},
    {"direct", {128, 128, 128}, 1, 1, 1, 1},
    {"direct and blanked", {300, 200, 300}, 1, 0, 1, 1},
};

TEST_F(FastPaths, WholeFramesMatch) {
  Random random(37);
  for (const FrameCase &c : frameCases) {
    SCOPED_TRACE(c.name);
    ResetModuleState();
    visualState.resizeImageBuffer = c.resize;
    visualState.doubleUnsizedBuffer = c.doubling;
    visualState.blendResized = c.blendResized;
    visualState.blendUnresized = c.blendUnresized;
    InitVisual();
    const WindowCase &w = c.window;
    modulecheck::GuardedBuffer fast({w.width, w.height, w.pitch});
    modulecheck::GuardedBuffer slow({w.width, w.height, w.pitch});
    for (int frame = 0; frame < 60; ++frame) {
      SCOPED_TRACE(testing::Message() << "frame " << frame << ", mode " << visualState.mode);
      const AudioFrame audio = RandomAudio(random);
      const auto start = std::make_unique<VisualState>(visualState);
      const uint32_t randomState = LoadRandomState();
      EXPECT_EQ(RenderVisual(fast.Origin(), w.width, w.height, w.pitch, &audio), 1);
      const std::vector<uint8_t> fastState = StateBytes();
      const uint32_t fastRandom = LoadRandomState();
      visualState = *start;
      StoreRandomState(randomState);
      EXPECT_EQ(reference::RenderVisual(slow.Origin(), w.width, w.height, w.pitch, &audio), 1);
      ASSERT_EQ(fastRandom, LoadRandomState());
      ASSERT_TRUE(fastState == StateBytes()) << "the state differs";
      for (size_t i = 0; i < fast.Storage().size(); ++i) {
        ASSERT_EQ(fast.Storage()[i], slow.Storage()[i]) << "storage element " << i;
      }
    }
  }
}

} // namespace
