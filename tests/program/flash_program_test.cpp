// The flash check of every render, --limit-flashes and check-flashes, on a
// generated track that makes the module flash: 60 Hz bass pulsing four
// times a second at a gain far above the track's own.
#include <gtest/gtest.h>

#include "program_support.h"

namespace fs = std::filesystem;

namespace {

void MakePulses(const fs::path &file, double seconds) {
  const ProcessResult made = RunProcess({FFMPEG_PROGRAM, "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=f=60:d=" + std::to_string(seconds) +
                                             ",volume='if(lt(mod(t,0.25),0.125),1,0)':eval=frame",
                                         "-ac", "2", file.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

bool Has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

} // namespace

TEST(FlashCheck, ARenderThatFlashesIsFlaggedAndTheLimiterMakesItPass) {
  TempFolder dir;
  MakePulses(dir / "pulses.wav", 3.0);
  const auto render = [&](const std::string &name, bool limit) {
    std::vector<std::string> args = {"render", (dir / "pulses.wav").string(),
                                     "-o",     (dir / name).string(),
                                     "--size", "160x120",
                                     "--gain", "400"};
    if (name.ends_with(".mkv")) {
      args.insert(args.end(), {"--pixel-format", "rgb", "--lossless"});
    }
    if (limit) {
      args.push_back("--limit-flashes");
    }
    return Quillmere(args);
  };

  const ProcessResult drawn = render("drawn.mkv", false);
  ASSERT_EQ(drawn.exitCode, 0) << drawn.err; // a warning, not a failure
  EXPECT_TRUE(Has(drawn.err, "warning: flashes at 0.")) << drawn.err;
  EXPECT_TRUE(Has(drawn.out, "fails the flash guideline")) << drawn.out;
  const ProcessResult checkDrawn = Quillmere({"check-flashes", (dir / "drawn.mkv").string()});
  EXPECT_EQ(checkDrawn.exitCode, 1);
  EXPECT_TRUE(Has(checkDrawn.out, "flashes at 0.")) << checkDrawn.out;
  EXPECT_TRUE(Has(checkDrawn.err, "drawn.mkv: fails the flash guideline")) << checkDrawn.err;

  const ProcessResult limited = render("limited.mkv", true);
  ASSERT_EQ(limited.exitCode, 0) << limited.err;
  EXPECT_TRUE(Has(limited.out, "--limit-flashes changed")) << limited.out;
  EXPECT_TRUE(Has(limited.out, "the video passes the flash guideline")) << limited.out;
  const ProcessResult checkLimited = Quillmere({"check-flashes", (dir / "limited.mkv").string()});
  EXPECT_EQ(checkLimited.exitCode, 0) << checkLimited.err;
  EXPECT_TRUE(Has(checkLimited.out, "passes the flash guideline")) << checkLimited.out;

  // Only the flashing stretch changes: the frames before it are as drawn.
  const std::vector<std::string> drawnFrames = DecodeFramesRgb(dir / "drawn.mkv");
  const std::vector<std::string> limitedFrames = DecodeFramesRgb(dir / "limited.mkv");
  ASSERT_EQ(drawnFrames.size(), 90u);
  ASSERT_EQ(limitedFrames.size(), 90u);
  EXPECT_TRUE(std::equal(drawnFrames.begin(), drawnFrames.begin() + 8, limitedFrames.begin()));
  EXPECT_NE(drawnFrames, limitedFrames);

  // A lossy encoding of the limited frames still passes.
  ASSERT_EQ(render("limited.mp4", true).exitCode, 0);
  EXPECT_EQ(Quillmere({"check-flashes", (dir / "limited.mp4").string()}).exitCode, 0);
}

TEST(FlashCheck, CheckFlashesNamesAFileItCannotRead) {
  TempFolder dir;
  MakePulses(dir / "pulses.wav", 0.5);
  for (const std::string name : {"missing.mp4", "pulses.wav"}) {
    SCOPED_TRACE(name);
    const ProcessResult run = Quillmere({"check-flashes", (dir / name).string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Has(run.err, "quillmere: " + (dir / name).string() + ": ")) << run.err;
  }
}
