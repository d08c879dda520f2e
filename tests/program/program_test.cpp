// The quillmere program end to end: generated audio in, videos and PNGs out,
// checked with ffprobe and by decoding them with ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "program_support.h"

namespace fs = std::filesystem;

namespace {

// Small frames and short clips keep the suite quick.
const std::string kSize = "160x120";

} // namespace

// Every input format decodes to the same clock: 2 s of audio is 60 calls at
// 30 fps, whatever the file's rate, channels or codec.
TEST(Render, EveryAudioFormatGivesTheVideoItsLength) {
  struct Case {
    std::string name;
    std::vector<std::string> convert; // ffmpeg arguments; empty: the WAV as made
    int frameSlack;                   // lossy codecs pad or trim a little
  };
  // The lossless formats have slack 0 and must give exactly 60 frames, while a slack of 2 accepts
  // 58 to 62. The six-channel case fills its 5.1 layout by repeating the two source channels.
  const std::vector<Case> cases = {
      {"track.wav", {}, 0},
      {"mono22k.wav", {"-ac", "1", "-ar", "22050"}, 0},
      {"six.wav", {"-af", "pan=5.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1"}, 0},
      {"track.flac", {}, 0},
      {"track.mp3", {}, 2},
      {"track.ogg", {"-c:a", "libvorbis"}, 2},
      {"track.opus", {}, 2},
      {"track.m4a", {}, 2},
  };
  TempFolder dir;
  const fs::path wav = dir / "track.wav";
  MakeTrack(wav, 2.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir / c.name;
    // The first case is the source file itself; converting it would make ffmpeg read and write the
    // same path.
    if (input != wav) {
      Convert(wav, input, c.convert);
    }
    // The suffix is appended to the whole input name, giving track.flac.mp4 and track.mp3.mp4.
    // Replacing the extension would send several cases to the same track.mp4.
    const fs::path output = dir / (c.name + ".mp4");
    const ProcessResult run =
        Quillmere({"render", input.string(), "-o", output.string(), "--size", kSize});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const VideoFacts facts = Probe(output);
    EXPECT_EQ(facts.width, 160);
    EXPECT_EQ(facts.height, 120);
    EXPECT_EQ(facts.frameRate, "30/1");
    EXPECT_NEAR(facts.frames, 60, c.frameSlack);
    EXPECT_NEAR(facts.audioSeconds, 2.0, 0.05);
  }
}

TEST(Render, TheAudioTrackOfAVideoIsUsed) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  const fs::path clip = dir / "clip.mkv";
  // The clip's picture runs at 25 frames a second and its sound lasts 1 s, so the two possible
  // sources of timing can be told apart below.
  const ProcessResult made = RunProcess(
      {FFMPEG_PROGRAM, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=25:d=1", "-i",
       (dir / "track.wav").string(), "-c:v", "ffv1", "-c:a", "flac", clip.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const ProcessResult run =
      Quillmere({"render", clip.string(), "-o", (dir / "out.mp4").string(), "--size", kSize});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // One second of sound at 30 fps gives 30 frames; following the clip's own picture would give 25.
  EXPECT_EQ(Probe(dir / "out.mp4").frames, 30);
}

TEST(Render, EachContainerGetsItsCodecs) {
  struct Case {
    std::string output;
    std::vector<std::string> options;
    std::string video, pixels, audio, frameRate;
    // The track lasts 1.5 s, so the count is 1.5 times the frame rate: 45 at 30 fps, 36 at 24 and
    // 90 at 60.
    int frames;
  };
  const std::vector<Case> cases = {
      {"a.mp4", {}, "h264", "yuv420p", "aac", "30/1", 45},
      {"b.mkv", {}, "h264", "yuv420p", "aac", "30/1", 45},
      {"c.webm", {}, "vp9", "yuv420p", "opus", "30/1", 45},
      {"d.mp4", {"--pixel-format", "yuv444p"}, "h264", "yuv444p", "aac", "30/1", 45},
      {"e.webm",
       {"--pixel-format", "yuv444p", "--crf", "40"},
       "vp9",
       "yuv444p",
       "opus",
       "30/1",
       45},
      {"f.mkv", {"--fps", "24"}, "h264", "yuv420p", "aac", "24/1", 36},
      {"g.mp4", {"--fps", "60", "--size", "96x64"}, "h264", "yuv420p", "aac", "60/1", 90},
  };
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args{"render", (dir / "track.wav").string(), "-o",
                                  (dir / c.output).string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The common size is added just for cases that don't bring their own, so g.mp4 keeps 96x64 and
    // no command line carries the option twice.
    if (std::find(args.begin(), args.end(), "--size") == args.end()) {
      args.insert(args.end(), {"--size", kSize});
    }
    const ProcessResult run = Quillmere(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const VideoFacts facts = Probe(dir / c.output);
    EXPECT_EQ(facts.videoCodec, c.video);
    EXPECT_EQ(facts.pixelFormat, c.pixels);
    EXPECT_EQ(facts.audioCodec, c.audio);
    EXPECT_EQ(facts.frameRate, c.frameRate);
    EXPECT_EQ(facts.frames, c.frames);
    EXPECT_NEAR(facts.audioSeconds, 1.5, 0.05);
  }
}

// --quality names the encoder's speed and quality as a whole; --preset and
// --crf each override their part of it, so with both given the quality
// named no longer shows in the file.
TEST(Render, QualityChoosesTheEncodersSettingsAndPresetAndCrfOverrideThem) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  // The thread count is fixed at 2 because the H.264 bitstream depends on it; a difference in
  // bytes then comes from the options under test. The exit code is checked with EXPECT since
  // ASSERT returns without a value, which a lambda that returns the file's bytes can't do.
  const auto render = [&](const std::string &name, const std::vector<std::string> &options) {
    std::vector<std::string> args{"render",    (dir / "track.wav").string(),
                                  "-o",        (dir / name).string(),
                                  "--size",    kSize,
                                  "--threads", "2"};
    args.insert(args.end(), options.begin(), options.end());
    const ProcessResult run = Quillmere(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadFileBytes(dir / name);
  };
  const std::string publish = render("publish.mp4", {});
  // Naming publish must give the same bytes as naming no quality, which pins it as the default.
  EXPECT_EQ(render("named.mp4", {"--quality", "publish"}), publish);
  EXPECT_NE(render("draft.mp4", {"--quality", "draft"}), publish);
  // File size stands in for quality here: archive has to spend more bytes than publish on the same
  // track and frame size.
  EXPECT_GT(render("archive.mp4", {"--quality", "archive"}).size(), publish.size());
  // The two runs start from opposite qualities but share preset and CRF, so any setting still
  // taken from the quality would show up as differing bytes.
  EXPECT_EQ(render("a.mp4", {"--quality", "draft", "--preset", "faster", "--crf", "30"}),
            render("b.mp4", {"--quality", "archive", "--preset", "faster", "--crf", "30"}));
  EXPECT_GT(render("archive.webm", {"--quality", "archive"}).size(),
            render("publish.webm", {}).size());
}

TEST(Render, Mp4KeepsItsIndexAtTheFront) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  ASSERT_EQ(Quillmere({"render", (dir / "track.wav").string(), "-o", (dir / "out.mp4").string(),
                       "--size", kSize})
                .exitCode,
            0);
  const std::string bytes = ReadFileBytes(dir / "out.mp4");
  ASSERT_NE(bytes.find("moov"), std::string::npos);
  // In an MP4, moov is the index and mdat the media data. With moov first, a player can start
  // before it has the end of the file.
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

TEST(Render, StartAndDurationCutTheTrack) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 3.0);
  // The cut runs from 0.5 s to 2.0 s of a 3 s track. The duration is written as minutes and
  // seconds, so 0:01.5 is 1.5 s, or 45 frames at 30 fps; without it 75 would remain.
  const ProcessResult run =
      Quillmere({"render", (dir / "track.wav").string(), "-o", (dir / "out.mkv").string(), "--size",
                 kSize, "--start", "0.5", "--duration", "0:01.5"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const VideoFacts facts = Probe(dir / "out.mkv");
  EXPECT_EQ(facts.frames, 45);
  EXPECT_NEAR(facts.audioSeconds, 1.5, 0.05);
}

// A clip cut from the middle shows what the whole track's video shows there;
// --cold-start begins from the module's rest state instead, as a black frame.
TEST(Render, AClipFromTheMiddleEqualsThoseFramesOfTheWholeTrack) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 3.0);
  const auto render = [&](const std::string &name, std::vector<std::string> extra) {
    // The exact-frame options go in front of the case's own. The vector is taken by value, so
    // inserting here leaves the caller's list alone.
    extra.insert(extra.begin(), kExactFrames.begin(), kExactFrames.end());
    const ProcessResult run = Render(dir / "track.wav", dir / name, kSize, extra);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return DecodeFramesRgb(dir / name);
  };
  const std::vector<std::string> whole = render("whole.mkv", {});
  const std::vector<std::string> clip = render("clip.mkv", {"--start", "1.5", "--duration", "1"});
  const std::vector<std::string> cold =
      render("cold.mkv", {"--start", "1.5", "--duration", "1", "--cold-start"});
  // The sizes are asserted before the comparison because std::equal walks 30 frames of the whole
  // video from index 45 and would run past the end of a shorter one.
  ASSERT_EQ(whole.size(), 90u);
  ASSERT_EQ(clip.size(), 30u);
  // The clip starts at 1.5 s, which is frame 45 at 30 fps, so its frames 0 to 29 must equal frames
  // 45 to 74 of the whole. This holds only if the module reaches the state it would have had after
  // playing the first 1.5 s.
  EXPECT_TRUE(std::equal(clip.begin(), clip.end(), whole.begin() + 45));
  ASSERT_EQ(cold.size(), 30u);
  EXPECT_EQ(cold[0], whole[0]); // the rest state's first picture
  // Guards the check above: if frames 0 and 45 of the whole track looked alike, a cold start could
  // not be told from a warm one.
  EXPECT_NE(cold[0], whole[45]);
}

// H.264's bitstream follows the encoder's thread count, which the file's
// comment records: the same options give the same file, at each quality and
// in WebM too, and the recorded count given back gives it again.
TEST(Render, TheSameOptionsGiveTheSameFile) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 2.0);
  const auto render = [&](const std::string &name, std::vector<std::string> extra) {
    std::vector<std::string> args{"render", (dir / "track.wav").string(),
                                  "-o",     (dir / name).string(),
                                  "--size", kSize,
                                  "--fit",  "pad"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult run = Quillmere(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadFileBytes(dir / name);
  };
  for (const std::string quality : {"draft", "archive"}) {
    SCOPED_TRACE(quality);
    // The two runs differ only in output name, so the name must not leak into the bytes. Comparing
    // inside EXPECT_TRUE keeps a mismatch from printing both files.
    EXPECT_TRUE(render(quality + "-1.mp4", {"--quality", quality}) ==
                render(quality + "-2.mp4", {"--quality", quality}));
  }
  EXPECT_TRUE(render("one.webm", {}) == render("two.webm", {}));
  const std::string first = render("one.mp4", {});
  EXPECT_EQ(render("two.mp4", {}), first);
  const ProcessResult comment =
      RunProcess({FFPROBE_PROGRAM, "-v", "error", "-show_entries", "format_tags=comment", "-of",
                  "default=nw=1:nk=1", (dir / "one.mp4").string()});
  const std::string prefix = "quillmere --threads ";
  // Searching backwards from position 0 can match only at the very start, so this is a starts-with
  // test. It must hold before the count is cut out by the prefix's length.
  ASSERT_EQ(comment.out.rfind(prefix, 0), 0u) << comment.out;
  // The count is what lies between the prefix and the end of the line: "quillmere --threads 8"
  // followed by a newline yields "8".
  const std::string count =
      comment.out.substr(prefix.size(), comment.out.find('\n') - prefix.size());
  // The first render was given no thread count, so this shows that the recorded number is the one
  // actually used and that passing it explicitly changes nothing in the file.
  EXPECT_EQ(render("three.mp4", {"--threads", count}), first);
  EXPECT_EQ(DecodeFramesRgb(dir / "one.mp4").size(), 60u);
}

// Lossless RGB decodes to the frames as drawn, whatever the thread count.
TEST(Render, ALosslessRenderIsTheDrawnFramesOnAnyThreads) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  ASSERT_EQ(Quillmere({"render", (dir / "track.wav").string(), "-o", (dir / "raw.bgr0").string(),
                       "--size", kSize, "--raw-frames"})
                .exitCode,
            0);
  const std::string raw = ReadFileBytes(dir / "raw.bgr0");
  std::vector<std::string> drawn;
  const std::size_t pixels = 160 * 120;
  // A raw frame is 160 x 120 pixels of 4 bytes, 76800 in all, with no header between frames. The
  // condition admits only whole frames, so the index never runs past the data.
  for (std::size_t at = 0; at + pixels * 4 <= raw.size(); at += pixels * 4) {
    std::string rgb(pixels * 3, '\0');
    for (std::size_t i = 0; i < pixels; ++i) {
      // Raw pixels are stored blue, green, red and a filler byte, while the decoded video is red,
      // green, blue. Pixel 1 is read from bytes 4 to 6 and written to bytes 3 to 5; the filler at
      // byte 7 is dropped.
      rgb[i * 3] = raw[at + i * 4 + 2];
      rgb[i * 3 + 1] = raw[at + i * 4 + 1];
      rgb[i * 3 + 2] = raw[at + i * 4];
    }
    drawn.push_back(rgb);
  }
  // Checking for 30 frames, 1 s at 30 fps, keeps the comparisons below from passing on an empty
  // list.
  ASSERT_EQ(drawn.size(), 30u);
  for (const std::string threads : {"1", "7"}) {
    SCOPED_TRACE(threads);
    const fs::path out = dir / ("exact-" + threads + ".mkv");
    const ProcessResult run =
        Quillmere({"render", (dir / "track.wav").string(), "-o", out.string(), "--size", kSize,
                   "--pixel-format", "rgb", "--lossless", "--threads", threads});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(DecodeFramesRgb(out) == drawn);
  }
}

// Lossless RGB H.264 decodes to exactly the pixels the module drew, so a
// snapshot must match its frame byte for byte.
TEST(Snapshot, EqualsTheFrameOfALosslessRender) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 2.0);
  const ProcessResult render =
      Quillmere({"render", (dir / "track.wav").string(), "-o", (dir / "exact.mkv").string(),
                 "--size", kSize, "--pixel-format", "rgb", "--lossless"});
  ASSERT_EQ(render.exitCode, 0) << render.err;
  const std::vector<std::string> frames = DecodeFramesRgb(dir / "exact.mkv");
  ASSERT_EQ(frames.size(), 60u);
  struct Case {
    std::string at;
    std::size_t frame;
  };
  // Times map to frames at 30 fps, rounding down: 1.5 s is frame 45, and 1.99 s is 59.7, so frame
  // 59, the last one. Rounding to nearest would ask for frame 60, past the end of the 2 s track.
  for (const Case &c : {Case{"0", 0}, Case{"1.5", 45}, Case{"0:01.99", 59}}) {
    SCOPED_TRACE(c.at);
    const fs::path png = dir / ("at" + std::to_string(c.frame) + ".png");
    const ProcessResult snap = Quillmere({"snapshot", (dir / "track.wav").string(), "--at", c.at,
                                          "-o", png.string(), "--size", kSize});
    ASSERT_EQ(snap.exitCode, 0) << snap.err;
    EXPECT_TRUE(DecodePngRgb(png) == frames[c.frame]);
    EXPECT_NE(snap.out.find("Wrote " + png.string()), std::string::npos) << snap.out;
  }
  // A .jpg gets a JPEG of the same frame: close, not exact.
  const fs::path jpeg = dir / "at45.jpg";
  const ProcessResult snap = Quillmere({"snapshot", (dir / "track.wav").string(), "--at", "1.5",
                                        "-o", jpeg.string(), "--size", kSize});
  ASSERT_EQ(snap.exitCode, 0) << snap.err;
  EXPECT_EQ(Probe(jpeg).videoCodec, "mjpeg");
  const std::string decoded = DecodePngRgb(jpeg);
  // Equal sizes must be established first, since the loop below uses one index for both pictures.
  ASSERT_EQ(decoded.size(), frames[45].size());
  double difference = 0.0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    // The casts matter where char is signed: bytes 200 and 100 would otherwise read as -56 and 100
    // and differ by 156 instead of 100.
    difference += std::abs(static_cast<unsigned char>(decoded[i]) -
                           static_cast<unsigned char>(frames[45][i]));
  }
  // The sum is averaged over all colour bytes, so the limit is a mean difference below 4 on the 0
  // to 255 scale, which allows for JPEG loss but not for a different picture.
  EXPECT_LT(difference / static_cast<double>(decoded.size()), 4.0);
}

TEST(Render, PadDrawsACentredSquareBetweenBlackBars) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  // The largest square in a 200x100 frame is 100 wide and, centred, covers columns 50 to 149,
  // leaving bars at 0 to 49 and 150 to 199.
  const ProcessResult run =
      Quillmere({"render", (dir / "track.wav").string(), "-o", (dir / "pad.mkv").string(), "--size",
                 "200x100", "--fit", "pad", "--pixel-format", "rgb", "--lossless"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> frames = DecodeFramesRgb(dir / "pad.mkv");
  ASSERT_EQ(frames.size(), 30u);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (int y = 0; y < 100; ++y) {
      // Each bar is sampled at its outer edge, its middle and the column touching the square.
      // Columns 49 and 150 would catch a square that is one pixel too wide or off centre.
      for (int x : {0, 25, 49, 150, 175, 199}) {
        const std::size_t at = (static_cast<std::size_t>(y) * 200 + x) * 3;
        ASSERT_EQ(frames[f].substr(at, 3), std::string(3, '\0'))
            << "frame " << f << " pixel " << x << "," << y;
      }
    }
  }
}

TEST(Demo, RendersThirtySecondsOfItsOwnTrack) {
  TempFolder dir;
  // No input file is given, as the demo brings its own sound. The small size and fastest preset
  // keep its 900 frames, 30 s at 30 fps, cheap to encode.
  const ProcessResult run = Quillmere(
      {"demo", "-o", (dir / "demo.mp4").string(), "--size", "128x72", "--preset", "ultrafast"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const VideoFacts facts = Probe(dir / "demo.mp4");
  EXPECT_EQ(facts.frames, 900);
  EXPECT_NEAR(facts.audioSeconds, 30.0, 0.05);
}

TEST(CommandLine, EverySubcommandHasHelpAndTheProgramAVersion) {
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"},
                                               {"render", "--help"},
                                               {"snapshot", "--help"},
                                               {"demo", "--help"},
                                               {"check-flashes", "--help"}}) {
    const ProcessResult run = Quillmere(args);
    EXPECT_EQ(run.exitCode, 0) << args[0];
    EXPECT_NE(run.out.find("Usage"), std::string::npos) << args[0];
  }
  const ProcessResult render = Quillmere({"render", "--help"});
  for (const std::string option :
       {"--size", "--fps", "--gain", "--module", "--settings", "--fit", "--start", "--cold-start",
        "--duration", "--crf", "--force", "--limit-flashes"}) {
    EXPECT_NE(render.out.find(option), std::string::npos) << option;
  }
  const ProcessResult version = Quillmere({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The trailing space requires something to follow the program's name, without tying the test to
  // a version number.
  EXPECT_NE(version.out.find("quillmere "), std::string::npos);
}

// Cut off in the middle of its data: what is there renders, and it says so.
TEST(Render, ATruncatedFileRendersWhatRemainsAndSaysSo) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 2.0);
  const std::string whole = ReadFileBytes(dir / "track.wav");
  // 48 kHz stereo 16-bit: 1 s of sound and half a sample past the header.
  const std::size_t header = whole.size() - 2 * 48000 * 4;
  {
    // The inner scope closes the stream, so the bytes are on disk before the program opens the
    // file.
    std::ofstream cut(dir / "cut.wav", std::ios::binary);
    // The header is copied unchanged and still describes the full 2 s. After it come 192000 bytes
    // of sound and 2 more, one channel's sample out of a 4-byte stereo pair, which is the damaged
    // piece the warning must mention.
    cut << whole.substr(0, header + 48000 * 4 + 2);
  }
  const ProcessResult run = Quillmere(
      {"render", (dir / "cut.wav").string(), "-o", (dir / "out.mp4").string(), "--size", kSize});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("cut.wav: skipped 1 damaged packet"), std::string::npos) << run.err;
  const VideoFacts facts = Probe(dir / "out.mp4");
  EXPECT_NEAR(facts.frames, 30, 1);
  EXPECT_NEAR(facts.audioSeconds, 1.0, 0.05);
}

// The settings file reaches the module: with "Resize Image Buffer" off, a
// large frame shows the doubled 256 x 256 picture centred, black around it.
TEST(Snapshot, TheSettingsFileReachesTheModule) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  {
    // The scope closes the file before the program reads it. The section header names the module
    // whose setting follows.
    std::ofstream ini(dir / "settings.ini");
    ini << "[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer=False\n";
  }
  const ProcessResult run = Quillmere({"snapshot", (dir / "track.wav").string(), "--at", "0.9",
                                       "-o", (dir / "small.png").string(), "--size", "400x300",
                                       "--settings", (dir / "settings.ini").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string pixels = DecodePngRgb(dir / "small.png");
  // The exact size, 360000 bytes, is checked first so that the offsets below stay inside the
  // string; substr throws when it starts past the end.
  ASSERT_EQ(pixels.size(), 400u * 300 * 3);
  // The picture spans columns 72 .. 327 and rows 22 .. 277.
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      // The margins are (400 - 256) / 2 = 72 and (300 - 256) / 2 = 22, and the upper bounds are
      // exclusive. Pixels inside the picture are skipped, as they may have any colour.
      if (x >= 72 && x < 328 && y >= 22 && y < 278) {
        continue;
      }
      const std::size_t at = (static_cast<std::size_t>(y) * 400 + x) * 3;
      ASSERT_EQ(pixels.substr(at, 3), std::string(3, '\0')) << x << "," << y;
    }
  }
  // Without the file the module stretches its picture over the frame.
  const ProcessResult plain = Quillmere({"snapshot", (dir / "track.wav").string(), "--at", "0.9",
                                         "-o", (dir / "large.png").string(), "--size", "400x300"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  // Track, time and size are the same as before, so the settings file is the sole difference. If
  // it were ignored, the two pictures would be equal.
  EXPECT_NE(DecodePngRgb(dir / "large.png"), pixels);
}
