// What the command line's values become: times, sizes, fits and containers,
// and the canvas a fit gives the module.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/options.h"
#include "hosting/canvas.h"
#include "media/video_output.h"
#include "report/errors.h"
#include "report/time_text.h"

// The core reads every time (time_texts.txt judges it); an option refuses in
// its own name.
TEST(Options, TimesAreTheCoresAndARefusalNamesTheOption) {
  // Times come back in microseconds: 3600 + 120 + 3.5 seconds is 3723.5 s, or 3723500000.
  EXPECT_EQ(ParseTime("1:02:03.5", "--at"), 3723500000);
  try {
    ParseTime("1e3", "--start");
    // Reached only when nothing was thrown. An exception of another type passes the catch below
    // and fails the test too.
    ADD_FAILURE() << "1e3 was taken";
  } catch (const UsageError &error) {
    EXPECT_STREQ(error.what(), "--start: '1e3' is not a time such as 12.5, 1:30 or 1:02:03");
  }
}

TEST(Options, SizesAreWidthByHeightWithinBounds) {
  struct Case {
    std::string text;
    int width = 0; // 0: refused
    int height = 0;
  };
  // The x may be a capital, but spaces, signs and missing numbers are refused, and so is a side of
  // 1 or 0. The twenty nines exceed even 64 bits, so an overflow has to be refused rather than
  // wrap into some usable width.
  const std::vector<Case> cases = {
      {"1280x720", 1280, 720}, {"2X2", 2, 2},
      {"640x", 0, 0},          {"x480", 0, 0},
      {"1x100", 0, 0},         {"0x0", 0, 0},
      {"12 x 8", 0, 0},        {"-2x4", 0, 0},
      {"abc", 0, 0},           {"99999999999999999999x2", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    if (c.width > 0) {
      const FrameSize size = ParseFrameSize(c.text);
      EXPECT_EQ(size.width, c.width);
      EXPECT_EQ(size.height, c.height);
    } else {
      EXPECT_THROW(ParseFrameSize(c.text), UsageError);
    }
  }
}

TEST(Options, TheOutputsExtensionChoosesTheContainer) {
  struct Case {
    std::string file;
    std::optional<Container> container;
  };
  // Case doesn't matter, and only the file name's own extension counts: the dot in dir.x is passed
  // over, and a bare "mp4" has no extension at all.
  const std::vector<Case> cases = {
      {"a.mp4", Container::Mp4},   {"a.M4V", Container::Mp4}, {"dir.x/a.mkv", Container::Mkv},
      {"a.webm", Container::WebM}, {"a.avi", std::nullopt},   {"mp4", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    if (c.container) {
      EXPECT_EQ(ContainerFor(c.file), *c.container);
    } else {
      EXPECT_THROW(ContainerFor(c.file), UsageError);
    }
  }
}

// An option the job would go without is said once, and only then.
TEST(Options, OptionsThatWouldDoNothingAreNamed) {
  struct Case {
    std::string output;
    std::string preset;
    int64_t startMicros;
    bool coldStart;
    std::vector<std::string> said; // the start of each line
    // Last and with a default, so that only the rows about quality need to name it.
    std::string quality = "publish";
  };
  // The rows come in contrasts: the same option with an output that uses it and one that doesn't.
  // A default quality draws no line even for MOV, where draft does. The last row fixes the order
  // when two options are ignored: preset first, then cold start.
  const std::vector<Case> cases = {
      {"a.webm", "slow", 0, false, {"--preset slow: ignored for WebM"}},
      {"a.mov", "", 0, false, {"--quality draft: ignored for MOV"}, "draft"},
      {"a.mov", "", 0, false, {}},
      {"a.webm", "", 0, false, {}, "archive"},
      {"a.mp4", "slow", 0, false, {}},
      {"a.webm", "", 0, false, {}},
      {"a.mp4", "", 0, true, {"--cold-start: ignored without --start"}},
      {"a.mp4", "", 5000000, true, {}},
      {"a.webm", "fast", 0, true, {"--preset fast", "--cold-start"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output + " " + c.preset);
    VideoOptions video;
    video.output = c.output;
    video.preset = c.preset;
    video.quality = c.quality;
    // Only the video options go through parsing; the start and the cold start are set on the
    // finished request, since IgnoredOptions reads them from there.
    RenderRequest request = ParseRenderRequest(VisualOptions{}, video);
    request.startMicros = c.startMicros;
    request.coldStart = c.coldStart;
    const std::vector<std::string> said = IgnoredOptions(request);
    // An ASSERT, because the loop indexes c.said by the length of said and would run past its end
    // if there were more lines than expected.
    ASSERT_EQ(said.size(), c.said.size());
    for (std::size_t i = 0; i < said.size(); ++i) {
      EXPECT_TRUE(said[i].starts_with(c.said[i])) << said[i];
    }
  }
}

TEST(Canvas, PadCentresTheLargestSquareAndStretchTakesTheFrame) {
  struct Case {
    int width, height;
    Fit fit;
    // Stretch rows leave side at 0, as their canvas is compared with the frame's own width and
    // height.
    int left, top, side; // the canvas, in the frame
    int pitch = 0;       // rows apart in the buffer; 0: the width
  };
  // Pad halves the spare length and rounds down: 1280 - 720 leaves 560, so left is 280; 103 - 100
  // leaves 3, so left is 1; 101 - 100 leaves 1, so left is 0.
  const std::vector<Case> cases = {
      {1280, 720, Fit::Pad, 280, 0, 720},
      {720, 1280, Fit::Pad, 0, 280, 720},
      {101, 100, Fit::Pad, 0, 0, 100},
      {103, 100, Fit::Pad, 1, 0, 100},
      {64, 64, Fit::Pad, 0, 0, 64},
      {1280, 720, Fit::Stretch, 0, 0, 0},
      {720, 1280, Fit::Pad, 0, 280, 720, 736},
      {1280, 720, Fit::Stretch, 0, 0, 0, 1296},
  };
  // Large enough for every row: the widest pitch, 1296, times the tallest frame, 1280.
  std::vector<Pixel> frame(1296 * 1280);
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " pitch " << c.pitch);
    const int pitch = c.pitch != 0 ? c.pitch : c.width;
    // Rows without a pitch go through the shorter overload, which has to take the width as the
    // pitch.
    const Canvas canvas = c.pitch != 0 ? FitCanvas(frame.data(), c.width, c.height, c.pitch, c.fit)
                                       : FitCanvas(frame.data(), c.width, c.height, c.fit);
    EXPECT_EQ(canvas.pitch, pitch);
    // The offset counts in pitches, not widths: 280 rows down at pitch 736 is 206080 pixels, where
    // the width of 720 would give 201600.
    EXPECT_EQ(canvas.pixels - frame.data(), c.top * pitch + c.left);
    if (c.fit == Fit::Pad) {
      EXPECT_EQ(canvas.width, c.side);
      EXPECT_EQ(canvas.height, c.side);
    } else {
      EXPECT_EQ(canvas.width, c.width);
      EXPECT_EQ(canvas.height, c.height);
    }
  }
}

TEST(TimeText, ClocksReadAsMinutesAndFromAnHourOnAsHours) {
  struct Case {
    double seconds;
    std::string clock;
    std::string tenths;
  };
  // Both forms cut off rather than round, so 59.99 stays at 0:59 and 0:59.9 and never shows sixty
  // seconds. Negative times read as zero, and the hours appear from exactly 3600 seconds, with the
  // minutes then padded to two digits.
  const std::vector<Case> cases = {
      {0.0, "0:00", "0:00.0"},
      {-3.0, "0:00", "0:00.0"},
      {59.99, "0:59", "0:59.9"},
      {61.25, "1:01", "1:01.2"},
      {3599.9, "59:59", "59:59.9"},
      {3600.0, "1:00:00", "1:00:00.0"},
      {36000.5, "10:00:00", "10:00:00.5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FormatClock(c.seconds), c.clock);
    EXPECT_EQ(FormatClockTenths(c.seconds), c.tenths);
  }
}
