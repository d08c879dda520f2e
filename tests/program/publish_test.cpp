// What a published video carries besides the module's frames: the sound as
// the source has it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "program_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kSize = "160x120";

// A test tone made by ffmpeg's lavfi at this rate with these audio filters.
void MakeTone(const fs::path &file, int rate, const std::string &filters,
              const std::vector<std::string> &extra = {}) {
  std::vector<std::string> argv{
      FFMPEG_PROGRAM, "-v",    "error", "-y",
      "-f",           "lavfi", "-i",    fmt::format("sine=f=220:r={}:d=1.5,volume=0.5", rate)};
  if (!filters.empty()) {
    argv.insert(argv.end(), {"-af", filters});
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(file.string());
  const ProcessResult made = RunProcess(argv);
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

// The first audio stream's codec, rate and channel count, as
// "codec,rate,channels".
std::string AudioStream(const fs::path &video) {
  const ProcessResult probe =
      RunProcess({FFPROBE_PROGRAM, "-v", "error", "-select_streams", "a:0", "-show_entries",
                  "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", video.string()});
  std::string line = probe.out.substr(0, probe.out.find('\n'));
  return line;
}

// The MD5 of the first audio stream's packets, as FFmpeg copies them.
std::string AudioPacketsHash(const fs::path &file) {
  const ProcessResult hash =
      RunProcess({FFMPEG_PROGRAM, "-v", "error", "-i", file.string(), "-map", "0:a:0", "-c", "copy",
                  "-f", "streamhash", "-hash", "md5", "-"});
  EXPECT_EQ(hash.exitCode, 0) << hash.err;
  return hash.out;
}

// The first audio stream decoded to 16-bit mono samples at its own rate.
std::vector<int16_t> DecodeAudio(const fs::path &video) {
  TempFolder scratch;
  const fs::path raw = scratch / "audio.raw";
  const ProcessResult decoded =
      RunProcess({FFMPEG_PROGRAM, "-v", "error", "-i", video.string(), "-map", "0:a:0", "-f",
                  "s16le", "-ac", "1", raw.string()});
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  const std::string bytes = ReadFileBytes(raw);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

} // namespace

// The source's rate and channels reach the file: only Opus, which runs at
// 48 kHz, changes a rate.
TEST(PublishedSound, KeepsTheSourcesRateAndChannels) {
  struct Case {
    std::string source;
    std::string output;
    std::vector<std::string> options;
    std::string stream; // codec,rate,channels
  };
  const std::vector<Case> cases = {
      {"mono48.wav", "a.mp4", {}, "aac,48000,1"},
      {"mono48.wav", "b.webm", {}, "opus,48000,1"},
      {"mono48.wav", "c.mkv", {"--audio", "flac"}, "flac,48000,1"},
      {"six.wav", "d.mkv", {}, "aac,44100,6"},
      {"six.wav", "e.webm", {}, "opus,48000,6"},
      {"six.wav", "f.mkv", {"--audio", "pcm"}, "pcm_s16le,44100,6"},
      {"six.wav", "g.mp4", {"--audio", "aac", "--audio-bitrate", "384k"}, "aac,44100,6"},
      {"hi96.flac", "h.mkv", {"--audio", "flac"}, "flac,96000,2"},
  };
  TempFolder dir;
  MakeTone(dir / "mono48.wav", 48000, "", {"-ac", "1"});
  MakeTone(dir / "six.wav", 44100, "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0");
  MakeTone(dir / "hi96.flac", 96000, "", {"-ac", "2", "-sample_fmt", "s32"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args{
        "render", (dir / c.source).string(), "-o", (dir / c.output).string(), "--size", kSize};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult run = Quillmere(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(AudioStream(dir / c.output), c.stream);
    EXPECT_NEAR(Probe(dir / c.output).audioSeconds, 1.5, 0.05);
  }
}

// An M4A's AAC is copied packet for packet, whole and as a clip; the
// module's frames are the same whatever becomes of the sound.
TEST(PublishedSound, CopyKeepsTheSourcesPackets) {
  TempFolder dir;
  MakeTone(dir / "song.m4a", 44100, "", {"-ac", "2", "-c:a", "aac", "-b:a", "128k"});
  const auto render = [&](const std::string &name, const std::vector<std::string> &extra) {
    std::vector<std::string> args{"render",
                                  (dir / "song.m4a").string(),
                                  "-o",
                                  (dir / name).string(),
                                  "--size",
                                  kSize,
                                  "--pixel-format",
                                  "rgb",
                                  "--lossless"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult run = Quillmere(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
  };
  render("copy.mp4", {"--audio", "copy"});
  render("copy.mkv", {"--audio", "copy"});
  render("encoded.mkv", {});
  EXPECT_EQ(AudioPacketsHash(dir / "copy.mp4"), AudioPacketsHash(dir / "song.m4a"));
  EXPECT_EQ(AudioPacketsHash(dir / "copy.mkv"), AudioPacketsHash(dir / "song.m4a"));
  EXPECT_NE(AudioPacketsHash(dir / "encoded.mkv"), AudioPacketsHash(dir / "song.m4a"));
  EXPECT_TRUE(DecodeFramesRgb(dir / "copy.mkv") == DecodeFramesRgb(dir / "encoded.mkv"));

  render("clip.mp4", {"--audio", "copy", "--start", "0.5", "--duration", "0.5"});
  EXPECT_NEAR(Probe(dir / "clip.mp4").audioSeconds, 0.5, 0.05);
}

// A clip's sound starts where its picture does, to the sample: a click one
// second into a 48 kHz source is half a second into a clip from 0.5 s.
TEST(PublishedSound, AClipsSoundStartsWithItsPicture) {
  TempFolder dir;
  const ProcessResult made =
      RunProcess({FFMPEG_PROGRAM, "-v", "error", "-f", "lavfi", "-i",
                  "aevalsrc='if(eq(n,48000),0.9,0)':s=48000:d=2", (dir / "click.wav").string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  for (const std::string cold : {"", "--cold-start"}) {
    SCOPED_TRACE(cold);
    std::vector<std::string> args{"render",     (dir / "click.wav").string(),
                                  "-o",         (dir / "clip.mkv").string(),
                                  "--size",     kSize,
                                  "--audio",    "pcm",
                                  "--start",    "0.5",
                                  "--duration", "1",
                                  "-f"};
    if (!cold.empty()) {
      args.push_back(cold);
    }
    const ProcessResult run = Quillmere(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<int16_t> samples = DecodeAudio(dir / "clip.mkv");
    ASSERT_EQ(samples.size(), 48000u);
    const auto loudest = std::max_element(samples.begin(), samples.end());
    EXPECT_EQ(loudest - samples.begin(), 24000);
    EXPECT_GT(*loudest, 20000);
  }
}

// What the container cannot carry is refused before anything is written,
// with one line saying what to use instead.
TEST(PublishedSound, RefusedCombinationsAreUsageErrors) {
  struct Case {
    std::string source;
    std::string output;
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"song.m4a", "a.webm", {"--audio", "copy"}, "WebM does not carry here; use .mkv or .mp4"},
      {"tone.wav", "b.mp4", {"--audio", "pcm"}, "--audio pcm: MP4 has no PCM here; use .mkv"},
      {"tone.wav", "c.mp4", {"--audio", "flac"}, "FLAC in MP4 is experimental"},
      {"tone.wav", "d.webm", {"--audio", "aac"}, "WebM carries Opus"},
      {"tone.wav", "e.mkv", {"--audio", "flac", "--audio-bitrate", "320k"}, "applies to aac"},
      {"tone.wav", "f.mkv", {"--audio-bitrate", "loud"}, "'loud' is not a bit rate"},
      {"tone.wav", "g.mkv", {"--audio-bitrate", "8k"}, "is not a bit rate 16k .. 1536k"},
      {"tone.wav", "h.mkv", {"--audio", "mp3"}, "--audio"},
  };
  TempFolder dir;
  MakeTone(dir / "tone.wav", 44100, "");
  MakeTone(dir / "song.m4a", 44100, "", {"-c:a", "aac"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args{
        "render", (dir / c.source).string(), "-o", (dir / c.output).string(), "--size", kSize};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult run = Quillmere(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(dir / c.output));
  }
}
