// The video reader that check-flashes uses, on pictures of sizes whose rows
// are no whole number of the scaler's SIMD blocks: every frame comes out
// whole, in the file's colour, and nothing is written past the pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "media/video_frames.h"
#include "process.h"
#include "temp_folder.h"

namespace {

struct SizeCase {
  int width;
  int height;
  // 4:2:0 for the even sizes, as most videos are; an odd size in 4:4:4, where
  // no chroma sample straddles the edge and the colour stays even.
  const char *pixelFormat;
};

int Channel(Pixel pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xff); }

} // namespace

TEST(VideoFrames, OddSizesComeOutWholeInTheFilesColour) {
  const SizeCase cases[] = {
      {2, 2, "yuv420p"},     {4, 4, "yuv420p"},   {6, 6, "yuv420p"},   {10, 10, "yuv420p"},
      {14, 14, "yuv420p"},   {30, 30, "yuv420p"}, {62, 62, "yuv420p"}, {170, 96, "yuv420p"},
      {318, 240, "yuv420p"}, {3, 5, "yuv444p"},   {33, 17, "yuv444p"}, {101, 3, "yuv444p"},
  };
  TempFolder dir;
  for (const SizeCase &c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size + " " + c.pixelFormat);
    const std::string file = (dir / (size + ".mkv")).string();
    const ProcessResult made =
        RunProcess({FFMPEG_PROGRAM, "-v", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=0x3366cc:s=" + size + ":d=0.2:r=25,format=rgb24", "-pix_fmt",
                    c.pixelFormat, "-c:v", "ffv1", file});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    VideoFrameReader reader(file);
    ASSERT_EQ(reader.Width(), c.width);
    ASSERT_EQ(reader.Height(), c.height);
    std::vector<Pixel> pixels;
    double seconds = 0.0;
    int frames = 0;
    while (reader.Next(pixels, seconds)) {
      ++frames;
      ASSERT_EQ(pixels.size(), static_cast<std::size_t>(c.width) * c.height);
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        // 4:2:0 and limited range round each channel by a few steps.
        ASSERT_LE(std::abs(Channel(pixels[i], 16) - 0x33), 4) << "pixel " << i;
        ASSERT_LE(std::abs(Channel(pixels[i], 8) - 0x66), 4) << "pixel " << i;
        ASSERT_LE(std::abs(Channel(pixels[i], 0) - 0xcc), 4) << "pixel " << i;
      }
    }
    EXPECT_EQ(frames, 5);
  }
}

// Asked for some rows only, the reader gives them exactly as a whole frame
// has them, whatever the format: converted alone where they can be (full
// chroma), from the whole frame where not. A moving test pattern, so that
// neighbouring rows and columns differ.
TEST(VideoFrames, TheRowsAskedForAreTheWholeFramesRows) {
  TempFolder dir;
  const std::vector<int> rows = {0, 1, 17, 50, 88, 89};
  for (const char *format : {"yuv444p", "yuvj444p", "yuv444p10le", "gbrp", "yuv422p", "yuv420p"}) {
    SCOPED_TRACE(format);
    const std::string file = (dir / (std::string(format) + ".mkv")).string();
    const ProcessResult made =
        RunProcess({FFMPEG_PROGRAM, "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=s=126x90:d=0.2:r=25", "-pix_fmt", format, "-c:v", "ffv1", file});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    VideoFrameReader whole(file);
    VideoFrameReader some(file);
    std::vector<Pixel> all, picked;
    double seconds = 0.0;
    int frames = 0;
    while (whole.Next(all, seconds)) {
      ASSERT_TRUE(some.Next(picked, seconds, &rows));
      ASSERT_EQ(picked.size(), all.size());
      for (const int y : rows) {
        for (int x = 0; x < whole.Width(); ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * whole.Width() + x;
          ASSERT_EQ(picked[i], all[i]) << "frame " << frames << " row " << y << " column " << x;
        }
      }
      ++frames;
    }
    EXPECT_EQ(frames, 5);
  }
}
