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

// The stretches a run names, "0.27 s to 2.87 s (0:00.2): up to ...", each
// line's text after "flashes at ", without the track's time in brackets.
std::vector<std::string> Stretches(const std::string &text) {
  std::vector<std::string> stretches;
  std::size_t at = 0;
  while ((at = text.find("flashes at ", at)) != std::string::npos) {
    at += 11;
    std::string line = text.substr(at, text.find('\n', at) - at);
    if (const std::size_t bracket = line.find(" ["); bracket != std::string::npos) {
      line.erase(bracket, line.find(']') + 1 - bracket);
    }
    stretches.push_back(line);
  }
  return stretches;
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
  EXPECT_TRUE(Has(checkDrawn.err, "drawn.mkv: fails the flash guideline")) << checkDrawn.err;
  EXPECT_EQ(Stretches(drawn.err), Stretches(checkDrawn.out));

  // One report: what the drawn frames held, then what the limiter did.
  const ProcessResult limited = render("limited.mkv", true);
  ASSERT_EQ(limited.exitCode, 0) << limited.err;
  EXPECT_FALSE(Has(limited.err, "warning")) << limited.err;
  EXPECT_TRUE(Has(limited.out, "as drawn, the video fails the flash guideline")) << limited.out;
  EXPECT_EQ(Stretches(limited.out), Stretches(checkDrawn.out));
  EXPECT_TRUE(Has(limited.out, "--limit-flashes changed")) << limited.out;
  EXPECT_TRUE(Has(limited.out, "the written video passes the flash guideline")) << limited.out;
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
}

// With --limit-flashes, what render says of the video it wrote is what
// check-flashes says of the file, in the format it was written in: a lossy
// encoder's changes are judged, not the frames as they left the limiter.
// Without it, render judges the frames as drawn and says so; a lossy file
// can split or join stretches where the encoder moved a transition, so only
// the verdict must agree on this track. A clip's stretches are in the file's time, as
// check-flashes gives them, the track's in brackets.
TEST(FlashCheck, RenderSaysWhatItJudgedAndTheLimitedFileIsWhatCheckFlashesSays) {
  TempFolder dir;
  MakePulses(dir / "pulses.wav", 6.0);
  struct Case {
    std::string output;
    bool limit;
  };
  const std::vector<Case> cases = {
      {"clip.mp4", false}, {"clip.webm", false}, {"limited.mp4", true}, {"limited.webm", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {"render",  (dir / "pulses.wav").string(),
                                     "-o",      (dir / c.output).string(),
                                     "--size",  "160x120",
                                     "--gain",  "400",
                                     "--start", "2"};
    if (c.limit) {
      args.push_back("--limit-flashes");
    }
    const ProcessResult render = Quillmere(args);
    ASSERT_EQ(render.exitCode, 0) << render.err;
    const ProcessResult check = Quillmere({"check-flashes", (dir / c.output).string()});
    const bool renderSaysItPasses =
        Has(render.out, c.limit ? "the written video passes" : "as drawn, the video passes");
    EXPECT_EQ(renderSaysItPasses, check.exitCode == 0) << render.out << check.out;
    if (c.limit) {
      EXPECT_TRUE(renderSaysItPasses) << render.out;
      EXPECT_TRUE(Has(render.out, "(0:00.") && Has(render.out, " in the track]")) << render.out;
    } else {
      EXPECT_TRUE(Has(render.out, "Flash check: as drawn, the video fails")) << render.out;
      EXPECT_FALSE(Stretches(render.err).empty());
      EXPECT_TRUE(Has(render.err, "[0:02.")) << render.err;
    }
  }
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
