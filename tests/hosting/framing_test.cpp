// The framing every front end draws the module through: the canvas each
// fit gives, the frame shown after a call, in the framing's own buffer or
// in a frame of another library's with rows further apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosting/canvas.h"
#include "hosting/framing.h"

namespace {

// Draws as a module would: every pixel of the canvas, each naming its own
// place in it (row above, column below), none beyond it.
void Draw(const Canvas &canvas) {
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      canvas.pixels[static_cast<std::ptrdiff_t>(y) * canvas.pitch + x] =
          static_cast<Pixel>((y + 1) << 16 | (x + 1));
    }
  }
}

// The frame's pixel (x, y) once drawn: what the canvas had at the place
// the frame shows there, or black outside the canvas.
Pixel Expected(int x, int y, int left, int top, int width, int height) {
  const int cx = x - left;
  const int cy = y - top;
  if (cx < 0 || cy < 0 || cx >= width || cy >= height) {
    return 0;
  }
  return static_cast<Pixel>((cy + 1) << 16 | (cx + 1));
}

struct FramingCase {
  const char *name;
  int width, height;
  Fit fit;
  int canvasWidth, canvasHeight;
  // Where canvas pixel (0, 0) falls in the frame: at pad inside it, at
  // cover before its start.
  int left, top;
};

class Framings : public ::testing::TestWithParam<FramingCase> {
protected:
  void ExpectFrame(const Pixel *frame, int pitch) const {
    const FramingCase &c = GetParam();
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const Pixel want = Expected(x, y, c.left, c.top, c.canvasWidth, c.canvasHeight);
        ASSERT_EQ(frame[static_cast<std::ptrdiff_t>(y) * pitch + x], want)
            << "at " << x << ", " << y;
      }
    }
  }
};

TEST_P(Framings, DrawTheCanvasAndShowItsFrame) {
  const FramingCase &c = GetParam();
  Framing framing(c.width, c.height, c.fit);
  const Canvas canvas = framing.ModuleCanvas();
  EXPECT_EQ(canvas.width, c.canvasWidth);
  EXPECT_EQ(canvas.height, c.canvasHeight);
  Draw(canvas);
  ExpectFrame(framing.Frame(), c.width);
}

TEST_P(Framings, DrawIntoAFrameWithRowsFurtherApart) {
  const FramingCase &c = GetParam();
  Framing framing(c.width, c.height, c.fit);
  const int pitch = c.width + 3;
  constexpr Pixel kCanary = 0xFFABCDEF; // no colour the module writes
  std::vector<Pixel> frame(static_cast<std::size_t>(pitch) * c.height, kCanary);
  for (int y = 0; y < c.height; ++y) {
    std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(y) * pitch, c.width, Pixel{0});
  }
  Draw(framing.ModuleCanvasIn(frame.data(), pitch));
  framing.FinishIn(frame.data(), pitch);
  ExpectFrame(frame.data(), pitch);
  for (int y = 0; y < c.height; ++y) {
    for (int x = c.width; x < pitch; ++x) {
      ASSERT_EQ(frame[static_cast<std::size_t>(y) * pitch + x], kCanary) << x << ", " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fits, Framings,
    ::testing::Values(FramingCase{"StretchWide", 12, 5, Fit::Stretch, 12, 5, 0, 0},
                      FramingCase{"PadWide", 12, 5, Fit::Pad, 5, 5, 3, 0},
                      FramingCase{"PadTall", 5, 12, Fit::Pad, 5, 5, 0, 3},
                      FramingCase{"PadOddMargin", 8, 5, Fit::Pad, 5, 5, 1, 0},
                      FramingCase{"CoverWide", 12, 5, Fit::Cover, 12, 12, 0, -3},
                      FramingCase{"CoverTall", 5, 12, Fit::Cover, 12, 12, -3, 0},
                      FramingCase{"CoverSquare", 6, 6, Fit::Cover, 6, 6, 0, 0},
                      FramingCase{"CoverOddMargin", 8, 5, Fit::Cover, 8, 8, 0, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// What the module does not draw stays black, and is kept between calls.
TEST(Framing, KeepsWhatTheModuleLeavesBetweenCalls) {
  Framing framing(9, 4, Fit::Pad);
  Draw(framing.ModuleCanvas());
  Canvas smaller = framing.ModuleCanvas();
  smaller.width = smaller.height = 2;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      smaller.pixels[y * smaller.pitch + x] = 7;
    }
  }
  const Pixel *frame = framing.Frame();
  EXPECT_EQ(frame[0], 0u);                         // a bar
  EXPECT_EQ(frame[2], 7u);                         // drawn again
  EXPECT_EQ(frame[3 * 9 + 5], Pixel{4 << 16 | 4}); // from the call before
}

TEST(Framing, FitCanvasRefusesTheCoverItCannotDraw) {
  std::vector<Pixel> frame(12 * 5);
  EXPECT_THROW(FitCanvas(frame.data(), 12, 5, Fit::Cover), std::invalid_argument);
  EXPECT_THROW(FitCanvas(frame.data(), 12, 5, 12, Fit::Cover), std::invalid_argument);
}

} // namespace
