// The presentation: the level guard, the doubled image, the blur, the choice
// of path with the placement and clipping of each, the stretch mapping, and
// the host's pitch. Fixtures write the grid and the colour table directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "checker/guarded_buffer.h"
#include "module_state.h"
#include "present/present.h"
#include "reference.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

namespace {

// A host's buffer: a width x height window at pitch (in pixels, negative for
// rows that run backwards in memory), with canaries around it and in the gap
// between a row's end and the next row's start.
using modulecheck::GuardedBuffer;
constexpr Pixel canary = modulecheck::kSentinel;

// What window pixel (c, r) must hold, or nothing when it must keep its canary.
using ExpectedPixel = std::optional<Pixel>;

// Compares every window pixel with expected, and counts the canaries of the
// whole storage to show that nothing outside the window was touched.
template <typename Expected> void ExpectWindow(const GuardedBuffer &buffer, Expected expected) {
  int64_t mismatches = 0;
  int64_t untouched = 0;
  std::ostringstream first;
  const modulecheck::Geometry &g = buffer.Window();
  for (int32_t r = 0; r < g.height; ++r) {
    for (int32_t c = 0; c < g.width; ++c) {
      const ExpectedPixel want = expected(c, r);
      const Pixel got = buffer.At(c, r);
      if (!want) {
        ++untouched;
      }
      if (got != want.value_or(canary)) {
        if (mismatches++ == 0) {
          first << "window (" << c << ", " << r << ") holds 0x" << std::hex << got << ", want 0x"
                << want.value_or(canary);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << first.str();
  int64_t canaries = 0;
  for (Pixel p : buffer.Storage()) {
    canaries += p == canary;
  }
  const int64_t windowPixels =
      static_cast<int64_t>(g.width > 0 ? g.width : 0) * (g.height > 0 ? g.height : 0);
  EXPECT_EQ(canaries, static_cast<int64_t>(buffer.Storage().size()) - windowPixels + untouched)
      << "pixels outside the window were written";
}

// Colour of entry e: the entry can be read back from R and G, and B varies
// fast, so a blur shows in every channel. The rest entry stays black.
Pixel TestColour(int32_t entry) {
  return static_cast<Pixel>(entry >> 8) << 16 | static_cast<Pixel>(entry & 0xFF) << 8 |
         static_cast<Pixel>((entry * 7) & 0xFF);
}

// The doubled image as a path must show it, blurred or not.
std::vector<Pixel> ExpectedImage(bool blurred) {
  BuildDoubledImage();
  if (blurred) {
    BlurImage();
  }
  return std::vector<Pixel>(ScratchImage(), ScratchImage() + imagePixels);
}

// Stores the buffer's geometry and presents, with the centring offsets as the
// frame driver computes them.
void Present(GuardedBuffer &buffer) {
  const modulecheck::Geometry &g = buffer.Window();
  visualState.screenWidth = g.width;
  visualState.screenHeight = g.height;
  visualState.screenPitch = g.pitch;
  PresentField(buffer.Origin(), g.width / 2 - gridSize / 2, g.height / 2 - gridSize / 2);
}

class Presentation : public ::testing::Test {
protected:
  void SetUp() override {
    ResetModuleState();
    for (int32_t e = 0; e < restLevel; ++e) {
      visualState.paletteTable[e] = TestColour(e);
    }
    // Every cell its own level, rows 0, 126 and 127 included, so that a row
    // drawn where it should not be shows; a few cells outside 1..1785.
    for (int32_t y = 0; y < gridSize; ++y) {
      for (int32_t x = 0; x < gridSize; ++x) {
        visualState.heightField[x + y * gridSize] = 1 + (x + gridSize * y) % (restLevel - 1);
      }
    }
    const int32_t unusual[] = {0, -5, 1786, 5000, restLevel, INT32_MIN};
    for (int32_t i = 0; i < 6; ++i) {
      visualState.heightField[40 + i + 60 * gridSize] = unusual[i];
    }
  }

  static Pixel CellColour(int32_t x, int32_t y) {
    return LevelColour(visualState.heightField[x + y * gridSize]);
  }
};

TEST_F(Presentation, LevelGuard) {
  struct Case {
    int32_t level;
    int32_t entry;
  };
  const Case cases[] = {
      {1, 1},       {0, 1},     {1000, 1000}, {1784, 1784},      {1785, 1785},     {1786, 1785},
      {5000, 1785}, {-1, 1785}, {-5, 1785},   {INT32_MIN, 1785}, {INT32_MAX, 1785}};
  visualState.paletteTable[restLevel] = 0;
  for (const Case &c : cases) {
    EXPECT_EQ(LevelColour(c.level), visualState.paletteTable[c.entry]) << "level " << c.level;
  }
  EXPECT_EQ(LevelColour(-5), 0u) << "black";
}

TEST_F(Presentation, DoubledImageMakesEachCellATwoByTwoBlock) {
  BuildDoubledImage();
  for (int32_t y = 0; y < imageSide; ++y) {
    for (int32_t x = 0; x < imageSide; ++x) {
      ASSERT_EQ(ScratchImage()[x + imageSide * y], CellColour(x / 2, y / 2))
          << "image (" << x << ", " << y << ")";
    }
  }
}

// --- The blur ---------------------------------------------------------------

void FillImage(Pixel value) {
  for (int32_t i = 0; i < imagePixels; ++i) {
    ScratchImage()[i] = value;
  }
}

TEST_F(Presentation, BlurPixel) {
  struct Case {
    const char *name;
    Pixel centre;
    Pixel neighbours; // right, left, below and above
    float factor;
    Pixel expected;
  };
  const Case cases[] = {
      {"white stays white", 0xFFFFFF, 0xFFFFFF, 0.2f, 0xFFFFFF},
      {"a flat colour keeps it", 0x336699, 0x336699, 0.2f, 0x336699},
      {"a lone channel spreads a fifth", 0xFF0000, 0, 0.2f, 0x330000},
      {"each channel on its own", 0x0A141E, 0x010203, 0.2f, 0x020508},
      {"bits 24..31 are ignored", 0xFF102030, 0xFF102030, 0.2f, 0x102030},
      {"a channel over 255 is held there", 0x808080, 0x808080, 1.0f, 0xFFFFFF},
  };
  const int32_t index = 100 + imageSide * 100;
  const int32_t neighbours[] = {index + 1, index - 1, index + imageSide, index - imageSide};
  for (const Case &c : cases) {
    FillImage(0xFFFFFF); // nothing beyond the five may take part
    Pixel *image = ScratchImage();
    image[index] = c.centre;
    for (int32_t n : neighbours) {
      image[n] = c.neighbours;
    }
    for (int32_t far : {index + 2, index - 2, index + 257, index - 257, index + 512}) {
      image[far] = 0;
    }
    EXPECT_EQ(reference::BlurPixel(index, c.factor, image), c.expected) << c.name;
  }
}

TEST_F(Presentation, BlurPixelDividesEverySumByFive) {
  Pixel *image = ScratchImage();
  const int32_t index = 1000;
  const int32_t five[] = {index, index + 1, index - 1, index + imageSide, index - imageSide};
  for (uint32_t sum = 0; sum <= 5 * 255; ++sum) {
    // The sum spread over the five pixels, in B; R and G hold 255 - B.
    uint32_t left = sum;
    for (int32_t at : five) {
      const uint32_t b = left > 255 ? 255 : left;
      left -= b;
      image[at] = (255 - b) << 16 | (255 - b) << 8 | b;
    }
    const uint32_t other = (5 * 255 - sum) / 5;
    ASSERT_EQ(reference::BlurPixel(index, 0.2f, image), other << 16 | other << 8 | sum / 5)
        << "sum " << sum;
  }
}

TEST_F(Presentation, BlurOfALoneWhitePixelSmearsRightAndDown) {
  FillImage(0);
  ScratchImage()[100 + imageSide * 100] = 0xFFFFFF;
  BlurImage();
  const uint32_t block[4][4] = {{0, 51, 10, 2}, {51, 71, 16, 3}, {10, 16, 6, 1}, {2, 3, 1, 0}};
  for (int32_t y = 0; y < imageSide; ++y) {
    for (int32_t x = 0; x < imageSide; ++x) {
      const bool inBlock = x >= 99 && x <= 102 && y >= 99 && y <= 102;
      const uint32_t level = inBlock ? block[y - 99][x - 99] : 0;
      ASSERT_EQ(ScratchImage()[x + imageSide * y], level * 0x010101u)
          << "image (" << x << ", " << y << ")";
    }
  }
}

TEST_F(Presentation, BlurSeesBlackBeyondTheImageAndNeverWritesThere) {
  // What lies before the scratch storage (the colour table) and around it must
  // not be what the blur reads beyond the image.
  for (Pixel &p : visualState.paletteTable) {
    p = 0xFFFFFF;
  }
  FillImage(0xFFFFFF);
  const Pixel *image = ScratchImage();
  // The first pixel lacks its left and upper neighbour, the last its right
  // and lower one: three whites of five.
  EXPECT_EQ(reference::BlurPixel(0, 0.2f, image), 0x999999u);
  EXPECT_EQ(reference::BlurPixel(imagePixels - 1, 0.2f, image), 0x999999u);
  EXPECT_EQ(reference::BlurPixel(imageSide - 1, 0.2f, image), 0xCCCCCCu)
      << "row 0 sees black above";
  EXPECT_EQ(reference::BlurPixel(imagePixels - imageSide, 0.2f, image), 0xCCCCCCu)
      << "row 255 sees black below";

  BlurImage();
  EXPECT_EQ(ScratchImage()[0], 0x999999u);
  for (int32_t i = 0; i < imageSide; ++i) {
    ASSERT_EQ(visualState.scratchStorage[i], 0u) << "guard before the image, pixel " << i;
    ASSERT_EQ(visualState.scratchStorage[imageSide + imagePixels + i], 0u)
        << "guard after the image, pixel " << i;
  }
}

// --- Paths, placement and clipping --------------------------------------------

enum class Path { stretched, doubled, direct };

struct PathCase {
  const char *name;
  int32_t width;
  int32_t height;
  int32_t resize;
  int32_t doubling;
  int32_t blendResized;
  int32_t blendUnresized;
  Path path;
  bool blurred;
  int32_t originX; // doubled: image (0, 0); direct: grid (0, 0)
  int32_t originY;
  int32_t pitch = 0; // the host's, in pixels; 0: the width (8 for an empty window)
};

// Window pixel (c, r) as the given path shows it, from the image it draws.
ExpectedPixel PathPixel(const PathCase &p, const std::vector<Pixel> &image, int32_t c, int32_t r) {
  const int32_t x = c - p.originX;
  const int32_t y = r - p.originY;
  switch (p.path) {
  case Path::stretched: {
    const int64_t sx = (static_cast<int64_t>(c) * (16777215 / p.width)) >> 16;
    const int64_t sy = (static_cast<int64_t>(r) * (16777215 / p.height)) >> 16;
    return image[sx + imageSide * sy];
  }
  case Path::doubled:
    if (x >= 0 && x < imageSide && y >= 1 && y <= 253) {
      return image[x + imageSide * y];
    }
    return std::nullopt;
  case Path::direct:
    if (x >= 0 && x < gridSize && y >= 1 && y <= 125) {
      return LevelColour(visualState.heightField[x + y * gridSize]);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void RunPathCase(const PathCase &p, GuardedBuffer &buffer) {
  visualState.resizeImageBuffer = p.resize;
  visualState.doubleUnsizedBuffer = p.doubling;
  visualState.blendResized = p.blendResized;
  visualState.blendUnresized = p.blendUnresized;
  const std::vector<Pixel> image = ExpectedImage(p.blurred);
  FillImage(0); // the path must build its own image
  Present(buffer);
  ExpectWindow(buffer, [&](int32_t c, int32_t r) { return PathPixel(p, image, c, r); });
}

TEST_F(Presentation, PathChoicePlacementAndClipping) {
  using enum Path;
  const PathCase cases[] = {
      {"defaults, 640 x 480: stretched and blurred", 640, 480, 1, 1, 1, 0, stretched, true, 0, 0},
      {"257 x 257 is just large enough to stretch", 257, 257, 1, 1, 1, 0, stretched, true, 0, 0},
      {"stretched without blur", 640, 480, 1, 1, 0, 1, stretched, false, 0, 0},
      {"stretching needs no doubling", 300, 280, 1, 0, 2, 0, stretched, false, 0, 0},
      {"256 x 256 is not over 256: doubled", 256, 256, 1, 1, 1, 0, doubled, false, 0, 0},
      {"256 x 300 doubled", 256, 300, 1, 1, 1, 0, doubled, false, 0, 22},
      {"300 x 256 doubled", 300, 256, 1, 1, 1, 0, doubled, false, 22, 0},
      {"doubled and blurred", 256, 300, 1, 1, 0, 1, doubled, true, 0, 22},
      {"129 x 129 doubled and clipped", 129, 129, 1, 1, 1, 0, doubled, false, -64, -64},
      {"640 x 480 without resizing: doubled", 640, 480, 0, 1, 1, 0, doubled, false, 192, 112},
      {"a setting of 2 is off", 640, 480, 2, 1, 1, 2, doubled, false, 192, 112},
      {"128 x 300 is not over 128: direct", 128, 300, 1, 1, 1, 1, direct, false, 0, 86},
      {"300 x 128 direct", 300, 128, 1, 1, 1, 1, direct, false, 86, 0},
      {"257 x 100 direct", 257, 100, 1, 1, 1, 1, direct, false, 64, -14},
      {"100 x 200 direct", 100, 200, 1, 1, 1, 1, direct, false, -14, 36},
      {"100 x 90 direct and clipped", 100, 90, 1, 1, 1, 1, direct, false, -14, -19},
      {"640 x 480 with neither: direct", 640, 480, 0, 0, 1, 1, direct, false, 256, 176},
      {"129 x 1 without doubling: direct", 129, 1, 1, 0, 1, 1, direct, false, 0, -64},
      {"1 x 1 direct", 1, 1, 1, 1, 1, 1, direct, false, -64, -64},
      {"an empty window gets nothing", 0, 0, 1, 1, 1, 1, direct, false, -64, -64},
      {"a negative width gets nothing", -5, 300, 1, 1, 1, 1, direct, false, -67, 86},
      {"a negative height gets nothing", 300, -300, 1, 1, 1, 1, direct, false, 86, -214},
      // The host's pitch: a gap after each row, or rows upwards.
      {"stretched, gap after each row", 300, 280, 1, 1, 1, 0, stretched, true, 0, 0, 307},
      {"stretched, rows upwards", 300, 280, 1, 1, 1, 0, stretched, true, 0, 0, -300},
      {"doubled, gap after each row", 256, 300, 1, 1, 1, 0, doubled, false, 0, 22, 263},
      {"doubled, rows upwards with a gap", 129, 129, 1, 1, 1, 0, doubled, false, -64, -64, -140},
      {"direct, gap after each row", 100, 90, 1, 1, 1, 1, direct, false, -14, -19, 131},
      {"direct, rows upwards", 128, 300, 1, 1, 1, 1, direct, false, 0, 86, -128},
  };
  for (const PathCase &p : cases) {
    SCOPED_TRACE(p.name);
    GuardedBuffer buffer({p.width, p.height, p.pitch != 0 ? p.pitch : p.width > 0 ? p.width : 8});
    RunPathCase(p, buffer);
  }
}

TEST_F(Presentation, StretchMapping) {
  struct Sample {
    int32_t window;
    int32_t source;
  };
  struct StretchCase {
    int32_t width;
    int32_t height;
    int32_t xStep;
    int32_t yStep;
    std::vector<Sample> columns;
    std::vector<Sample> rows;
  };
  const StretchCase cases[] = {
      {300, 280, 55924, 59918, {{0, 0}, {1, 0}, {2, 1}, {299, 255}}, {{0, 0}, {1, 0}, {279, 255}}},
      {640, 480, 26214, 34952, {{0, 0}, {3, 1}, {638, 255}, {639, 255}}, {{479, 255}}},
      {257, 300, 65280, 55924, {{0, 0}, {1, 0}, {2, 1}, {128, 127}, {256, 255}}, {{299, 255}}},
      // A width that divides 2^24 shows the dividend is one less.
      {512, 1024, 32767, 16383, {{2, 0}, {3, 1}, {511, 255}}, {{4, 0}, {5, 1}, {1023, 255}}},
  };
  visualState.blendResized = 1; // the blur makes neighbouring image columns differ
  const std::vector<Pixel> image = ExpectedImage(true);
  for (const StretchCase &s : cases) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
    GuardedBuffer buffer({s.width, s.height, s.width});
    Present(buffer);
    ExpectWindow(buffer, [&](int32_t c, int32_t r) -> ExpectedPixel {
      return image[((static_cast<int64_t>(c) * s.xStep) >> 16) +
                   imageSide * ((static_cast<int64_t>(r) * s.yStep) >> 16)];
    });
    const int32_t row = 150;
    for (const Sample &col : s.columns) {
      const int32_t sy = static_cast<int32_t>((static_cast<int64_t>(row) * s.yStep) >> 16);
      EXPECT_EQ(buffer.At(col.window, row), image[col.source + imageSide * sy])
          << "window column " << col.window;
      const int32_t neighbour = col.source == 255 ? 254 : col.source + 1;
      EXPECT_NE(image[col.source + imageSide * sy], image[neighbour + imageSide * sy])
          << "the fixture tells source columns apart";
    }
    for (const Sample &r : s.rows) {
      EXPECT_EQ(buffer.At(200, r.window),
                image[((static_cast<int64_t>(200) * s.xStep) >> 16) + imageSide * r.source])
          << "window row " << r.window;
    }
  }
}

TEST_F(Presentation, PutPixelClipsToThisFramesWindow) {
  struct Case {
    int32_t x;
    int32_t y;
    bool inside;
  };
  const Case cases[] = {{0, 0, true},
                        {9, 7, true},
                        {4, 3, true},
                        {10, 0, false},
                        {0, 8, false},
                        {-1, 0, false},
                        {0, -1, false},
                        {-1, 8, false},
                        {INT32_MIN, 0, false},
                        {0, INT32_MAX, false},
                        {INT32_MAX, INT32_MAX, false}};
  for (int32_t pitch : {12, -10}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") at pitch " << pitch);
      GuardedBuffer buffer({10, 8, pitch});
      visualState.screenWidth = 10;
      visualState.screenHeight = 8;
      visualState.screenPitch = pitch;
      reference::PutPixel(c.x, c.y, 0x123456, buffer.Origin());
      ExpectWindow(buffer, [&](int32_t px, int32_t py) -> ExpectedPixel {
        if (c.inside && px == c.x && py == c.y) {
          return 0x123456u;
        }
        return std::nullopt;
      });
    }
  }
}

#if !defined(_WIN32)
// Rows far into a host buffer larger than 2^31 pixels: the row offset must not
// wrap in 32 bits. Only the pages written to are ever backed.
TEST_F(Presentation, RowsBeyondTwoToTheThirtyOnePixels) {
  if (sizeof(void *) < 8) {
    GTEST_SKIP() << "a 32-bit process cannot hold such a buffer";
  }
  using enum Path;
  const int32_t height = 70000;
  const int32_t pitch = 100000;
  const size_t bytes = static_cast<size_t>(height) * pitch * sizeof(Pixel);
  const PathCase cases[] = {
      {"direct", 128, height, 1, 1, 1, 1, direct, false, 0, height / 2 - 64},
      {"doubled", 256, height, 1, 1, 1, 0, doubled, false, 0, height / 2 - 128},
  };
  for (bool upwards : {false, true}) {
    for (const PathCase &p : cases) {
      SCOPED_TRACE(testing::Message() << p.name << (upwards ? ", rows upwards" : ""));
      void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (memory == MAP_FAILED) {
        GTEST_SKIP() << "no room for a " << bytes << "-byte mapping";
      }
      auto *pixels = static_cast<Pixel *>(memory);
      visualState.resizeImageBuffer = p.resize;
      visualState.doubleUnsizedBuffer = p.doubling;
      visualState.blendUnresized = p.blendUnresized;
      const std::vector<Pixel> image = ExpectedImage(false);
      Pixel *origin = upwards ? pixels + static_cast<size_t>(height - 1) * pitch : pixels;
      const int32_t step = upwards ? -pitch : pitch;
      visualState.screenWidth = p.width;
      visualState.screenHeight = height;
      visualState.screenPitch = step;
      PresentField(origin, p.width / 2 - 64, height / 2 - 64);
      // Fresh anonymous pages read 0, so the rows around the picture show
      // what was not written.
      for (int32_t r = p.originY - 2; r < p.originY + 258; ++r) {
        for (int32_t c = 0; c < p.width; ++c) {
          const ExpectedPixel want = PathPixel(p, image, c, r);
          ASSERT_EQ(*PixelAt(origin, c, r, step), want.value_or(0u))
              << "window (" << c << ", " << r << ")";
        }
      }
      munmap(memory, bytes);
    }
  }
}
#endif

} // namespace
