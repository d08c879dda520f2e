// What a published video carries besides the module's frames: the sound as
// the source has it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "loopback_http.h"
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
      // Nine channels with no names: PCM keeps them, an encoder gets stereo.
      {"nine.wav", "i.mkv", {"--audio", "pcm"}, "pcm_s16le,44100,9"},
      {"nine.wav", "j.mp4", {}, "aac,44100,2"},
      {"nine.wav", "k.webm", {}, "opus,48000,2"},
  };
  TempFolder dir;
  MakeTone(dir / "mono48.wav", 48000, "", {"-ac", "1"});
  MakeTone(dir / "six.wav", 44100, "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0");
  MakeTone(dir / "hi96.flac", 96000, "", {"-ac", "2", "-sample_fmt", "s32"});
  // A plain PCM WAV of nine channels, which has no channel mask.
  MakeTone(dir / "nine.wav", 44100, "pan=9C|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0|c8=c0",
           {"-c:a", "pcm_s16le"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    const ProcessResult run = Render(dir / c.source, dir / c.output, kSize, c.options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(AudioStream(dir / c.output), c.stream);
    // ffmpeg cannot mix nine unnamed channels down to measure them.
    if (!c.stream.ends_with(",9")) {
      EXPECT_NEAR(Probe(dir / c.output).audioSeconds, 1.5, 0.05);
    }
  }
}

// An M4A's AAC is copied packet for packet, whole and as a clip; the
// module's frames are the same whatever becomes of the sound.
TEST(PublishedSound, CopyKeepsTheSourcesPackets) {
  TempFolder dir;
  MakeTone(dir / "song.m4a", 44100, "", {"-ac", "2", "-c:a", "aac", "-b:a", "128k"});
  const auto render = [&](const std::string &name, std::vector<std::string> extra) {
    extra.insert(extra.begin(), kExactFrames.begin(), kExactFrames.end());
    const ProcessResult run = Render(dir / "song.m4a", dir / name, kSize, extra);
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
      {"song.m4a",
       "a.webm",
       {"--audio", "copy"},
       "WebM does not carry here; use .mp4 or .mkv or .mov"},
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
    const ProcessResult run = Render(dir / c.source, dir / c.output, kSize, c.options);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(dir / c.output));
  }
}

namespace {

// Runs a shell command line (for pipes), with the program's path in $Q.
ProcessResult Shell(const std::string &line) {
  return RunProcess({"/bin/sh", "-c", line}, {{"Q", std::string(QUILLMERE_PROGRAM)}});
}

std::string Quoted(const fs::path &path) { return fmt::format("'{}'", path.string()); }

// Python's HTTP server over a folder on 127.0.0.1, on a port that was free,
// for as long as the object lives.
class LocalServer {
public:
  explicit LocalServer(const fs::path &folder) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    close(probe);
    const std::string portText = std::to_string(port_);
    const std::string folderText = folder.string();
    std::vector<const char *> argv{"python3", "-m",        "http.server", portText.c_str(),
                                   "--bind",  "127.0.0.1", "--directory", folderText.c_str(),
                                   nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char **>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Up once it takes a connection.
    for (int i = 0; i < 200; ++i) {
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      const bool up = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
      close(s);
      if (up) {
        return;
      }
      usleep(50000);
    }
    ADD_FAILURE() << "the HTTP server did not start";
  }
  ~LocalServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  LocalServer(const LocalServer &) = delete;
  LocalServer &operator=(const LocalServer &) = delete;
  std::string Url(const std::string &name) const {
    return fmt::format("http://127.0.0.1:{}/{}", port_, name);
  }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

} // namespace

// A track through a pipe is read once and kept: the gain's pass and the
// frames' see the same samples, so the video is the file's to the pixel.
TEST(Pipes, StandardInputIsReadOnceAndKept) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  const std::string exact = fmt::format(" --size {} --pixel-format rgb --lossless", kSize);
  const ProcessResult fromFile =
      Quillmere({"render", (dir / "track.wav").string(), "-o", (dir / "file.mkv").string(),
                 "--size", kSize, "--pixel-format", "rgb", "--lossless"});
  ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
  const ProcessResult piped =
      Shell(fmt::format("cat {} | \"$Q\" render - -o {}{}", Quoted(dir / "track.wav"),
                        Quoted(dir / "pipe.mkv"), exact));
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_TRUE(DecodeFramesRgb(dir / "pipe.mkv") == DecodeFramesRgb(dir / "file.mkv"));
  EXPECT_EQ(AudioStream(dir / "pipe.mkv"), "aac,48000,2");

  // Past what is kept: one line, and nothing written.
  const ProcessResult tooMuch =
      Shell(fmt::format("cat {} | \"$Q\" render - --pipe-limit 100000 -o {}{}",
                        Quoted(dir / "track.wav"), Quoted(dir / "big.mkv"), exact));
  EXPECT_EQ(tooMuch.exitCode, 1);
  EXPECT_NE(tooMuch.err.find("standard input: more than 100000 bytes; only that much of a pipe "
                             "is kept"),
            std::string::npos)
      << tooMuch.err;
  EXPECT_EQ(std::count(tooMuch.err.begin(), tooMuch.err.end(), '\n'), 1) << tooMuch.err;
  EXPECT_FALSE(fs::exists(dir / "big.mkv"));
}

// -o - streams the video to standard output: MKV unless --format says WebM;
// the report goes to standard error, and MP4 cannot stream.
TEST(Pipes, StandardOutputCarriesAStreamableVideo) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  struct Case {
    std::string format; // --format's value, or none
    std::string video;
  };
  for (const Case &c : {Case{"", "h264"}, Case{"webm", "vp9"}}) {
    SCOPED_TRACE(c.format);
    const fs::path out = dir / fmt::format("out{}", c.format);
    const ProcessResult run = Shell(fmt::format(
        "\"$Q\" render {} -o - --size {} {} | cat > {}", Quoted(dir / "track.wav"), kSize,
        c.format.empty() ? std::string() : fmt::format("--format {}", c.format), Quoted(out)));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("Wrote standard output: 30 frames"), std::string::npos) << run.err;
    const VideoFacts facts = Probe(out);
    EXPECT_EQ(facts.videoCodec, c.video);
    EXPECT_EQ(facts.frames, 30);
    EXPECT_NEAR(facts.audioSeconds, 1.0, 0.05);
  }
  const ProcessResult mp4 = Quillmere(
      {"render", (dir / "track.wav").string(), "-o", "-", "--format", "mp4", "--size", kSize});
  EXPECT_EQ(mp4.exitCode, 2);
  EXPECT_NE(mp4.err.find("-o -: MP4"), std::string::npos) << mp4.err;
}

// A reader of -o - that closes it early ends the render with one line and
// an error, not silently by SIGPIPE: an encoded video and raw frames alike.
TEST(Pipes, AReaderThatClosesStandardOutputEarlyIsOneLine) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 2.0);
  for (const std::string options : {"", "--raw-frames"}) {
    SCOPED_TRACE(options);
    const ProcessResult run = Shell(fmt::format(
        "{{ \"$Q\" render {} -o - --size {} {}; echo \"exit $?\" >&2; }} | head -c 1000 "
        ">/dev/null",
        Quoted(dir / "track.wav"), kSize, options));
    EXPECT_NE(run.err.find("quillmere: standard output: its reader closed it before the video "
                           "ended\nexit 1\n"),
              std::string::npos)
        << run.err;
  }
}

// The first Ctrl-C stops a render at once while FFmpeg waits on a server
// that drips a byte at a time (each byte restarting its read's timeout):
// the stop reaches into the wait. The time limit only catches a hang.
TEST(Pipes, AStopReachesARenderWaitingOnAURL) {
  TempFolder dir;
  LoopbackHttp server(LoopbackHttp::Body::Drip);
  const ProcessResult run = RunProcess(
      {"/bin/sh", "-c",
       fmt::format("\"$Q\" render {} -o {} --size 32x24 & pid=$!; sleep 1; kill -INT $pid; "
                   "wait $pid; echo \"exit $?\" >&2",
                   server.Url("drip.wav"), Quoted(dir / "out.mkv"))},
      {{"Q", std::string(QUILLMERE_PROGRAM)}}, 20.0);
  EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("exit 130\n"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "out.mkv"));
}

// An http:// input is read through FFmpeg like a file; what it leads to is
// read only through HTTP: a playlist's file:// entry is not opened, though
// the same playlist with the entry on the server plays.
TEST(Pipes, AnHttpInputIsReadLikeAFileAndLeadsNowhereElse) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  Convert(dir / "track.wav", dir / "part.ts", {"-c:a", "aac", "-f", "mpegts"});
  LocalServer server(dir.Path());
  const auto playlist = [&](const std::string &name, const std::string &entry) {
    std::ofstream(dir / name) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n"
                              << entry << "\n#EXT-X-ENDLIST\n";
  };
  playlist("served.m3u8", server.Url("part.ts"));
  playlist("local.m3u8", fmt::format("file://{}", (dir / "part.ts").string()));
  struct Case {
    std::string input;
    int exitCode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {server.Url("track.wav"), 0, ""},
      {server.Url("served.m3u8"), 0, ""},
      {server.Url("local.m3u8"), 1, "local.m3u8: not an audio file FFmpeg can read"},
      {server.Url("missing.wav"), 1, "missing.wav: the server answered HTTP 404 Not Found\n"},
      {fmt::format("file:{}", (dir / "track.wav").string()), 1, "no such file"},
      {fmt::format("concat:{}", (dir / "track.wav").string()), 1, "no such file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    const fs::path out = dir / "out.mkv";
    fs::remove(out);
    const ProcessResult run = Quillmere({"render", c.input, "-o", out.string(), "--size", kSize});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.exitCode == 0) {
      EXPECT_NEAR(Probe(out).frames, 30, 2);
    }
  }
}

// An output is a local file whatever its name: a colon makes no protocol of
// it (FFmpeg took "a:" and "12:" for ones it did not know, and a folder
// named "http:" for the web), and check-flashes reads such a file back.
TEST(Pipes, AnOutputNamedLikeAUrlIsALocalFile) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 0.5);
  fs::create_directories(dir / "http:" / "127.0.0.1:9");
  struct Case {
    std::string command; // run in dir
    fs::path written;
  };
  const std::vector<Case> cases = {
      {"render track.wav -o a:b.mkv --size 32x24", "a:b.mkv"},
      {"snapshot track.wav --at 0.2 -o 12:30.png --size 32x24", "12:30.png"},
      {"render track.wav -o http://127.0.0.1:9/x.mp4 --size 32x24",
       fs::path("http:") / "127.0.0.1:9" / "x.mp4"},
      {"check-flashes a:b.mkv", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    const ProcessResult run =
        Shell(fmt::format("cd {} && \"$Q\" {}", Quoted(dir.Path()), c.command));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (!c.written.empty()) {
      EXPECT_TRUE(fs::is_regular_file(dir / c.written));
    }
  }
}

// --fit cover shows the middle of the square at the frame's longer side:
// each frame, wide or tall, is exactly that square's picture cut, so every
// shape keeps the proportions it has in the square (a circle's width and
// height agree to the pixel), where stretch squeezes them.
TEST(FitCover, ShowsTheMiddleOfTheSquareAtTheLongerSide) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  const auto render = [&](const std::string &name, const std::string &size,
                          const std::string &fit) {
    const ProcessResult run =
        Quillmere({"render", (dir / "track.wav").string(), "-o", (dir / name).string(), "--size",
                   size, "--fit", fit, "--pixel-format", "rgb", "--lossless"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return DecodeFramesRgb(dir / name);
  };
  const std::vector<std::string> square = render("square.mkv", "320x320", "stretch");
  const std::vector<std::string> wide = render("wide.mkv", "320x180", "cover");
  const std::vector<std::string> tall = render("tall.mkv", "180x320", "cover");
  ASSERT_EQ(square.size(), 30u);
  ASSERT_EQ(wide.size(), 30u);
  ASSERT_EQ(tall.size(), 30u);
  for (std::size_t f = 0; f < square.size(); ++f) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(wide[f] == square[f].substr(70 * 320 * 3, 180 * 320 * 3));
    std::string middle;
    for (int y = 0; y < 320; ++y) {
      middle += square[f].substr((static_cast<std::size_t>(y) * 320 + 70) * 3, 180 * 3);
    }
    EXPECT_TRUE(tall[f] == middle);
  }
}

namespace {

struct Rgb {
  int r, g, b;
};

Rgb PixelAt(const std::string &rgb, int width, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  return {static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
          static_cast<unsigned char>(rgb[at + 2])};
}

} // namespace

// The card sits in the bottom-left corner of a 640 x 360 frame: its band
// from (14, 289), 57 pixels high; the cover 43 pixels square inside it at
// (21, 296); the title's white to the right of the cover. Outside the band
// the frame is the module's, and the band darkens what it covers.
TEST(TitleCard, TextAndCoverSitInTheCorner) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.5);
  const ProcessResult red =
      RunProcess({FFMPEG_PROGRAM, "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=50x30",
                  "-frames:v", "1", (dir / "red.png").string()});
  ASSERT_EQ(red.exitCode, 0) << red.err;
  // A tagged MP3 with the picture inside, and non-Latin names.
  const ProcessResult tagged = RunProcess(
      {FFMPEG_PROGRAM,
       "-v",
       "error",
       "-i",
       (dir / "track.wav").string(),
       "-i",
       (dir / "red.png").string(),
       "-map",
       "0",
       "-map",
       "1",
       "-c:a",
       "libmp3lame",
       "-c:v",
       "png",
       "-disposition:v",
       "attached_pic",
       "-metadata",
       "title=\xD0\x9D\xD0\xBE\xD1\x87\xD1\x8C \xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE\xE5\xA4\x9C",
       "-metadata",
       "artist=\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
       (dir / "song.mp3").string()});
  ASSERT_EQ(tagged.exitCode, 0) << tagged.err;
  const auto snapshot = [&](const std::string &input, const std::string &name,
                            const std::vector<std::string> &card) {
    std::vector<std::string> args{"snapshot", (dir / input).string(), "--at",   "1",
                                  "-o",       (dir / name).string(),  "--size", "640x360"};
    args.insert(args.end(), card.begin(), card.end());
    const ProcessResult run = Quillmere(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return DecodePngRgb(dir / name);
  };
  const std::string plain = snapshot("song.mp3", "plain.png", {});
  const std::vector<std::pair<std::string, std::vector<std::string>>> cards = {
      {"given",
       {"--title", "Night Drive", "--artist", "Someone", "--cover", (dir / "red.png").string()}},
      {"auto", {"--title", "auto", "--artist", "auto", "--cover", "auto"}},
  };
  for (const auto &[name, options] : cards) {
    SCOPED_TRACE(name);
    const std::string card = snapshot("song.mp3", name + ".png", options);
    ASSERT_EQ(card.size(), plain.size());
    int white = 0;
    for (int y = 0; y < 360; ++y) {
      for (int x = 0; x < 640; ++x) {
        const bool inBand = x >= 14 && y >= 289 && y < 346;
        const Rgb p = PixelAt(card, 640, x, y), under = PixelAt(plain, 640, x, y);
        if (!inBand) {
          ASSERT_TRUE(p.r == under.r && p.g == under.g && p.b == under.b) << x << "," << y;
        } else if (x >= 21 && x < 64 && y >= 296 && y < 339) {
          ASSERT_TRUE(p.r > 248 && p.g < 4 && p.b < 4) << "cover " << x << "," << y;
        } else if (x >= 71 && p.r > 200 && p.g > 200 && p.b > 200) {
          ++white;
        }
      }
    }
    EXPECT_GT(white, 100); // the title and artist, drawn
    // Between the cover and the text: the band, 40% of what is under it.
    const Rgb gap = PixelAt(card, 640, 66, 340), under = PixelAt(plain, 640, 66, 340);
    EXPECT_LE(gap.b, under.b * 41 / 100 + 1);
  }
}

// A cover that cannot be had, a picture whose header claims too much, and
// no font at all: one line each, and nothing written.
TEST(TitleCard, WhatCannotBeDrawnIsOneClearLine) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 0.5);
  std::ofstream(dir / "text.png") << "not a picture\n";
  {
    // A PNG signature and a header of 100000 x 100000 pixels, its CRC right.
    std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    const std::string body =
        std::string("IHDR") +
        std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x02\x00\x00\x00", 13);
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : body) {
      crc ^= static_cast<unsigned char>(c);
      for (int k = 0; k < 8; ++k) {
        crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
      }
    }
    crc ^= 0xFFFFFFFFu;
    header += body.substr(4);
    for (int shift = 24; shift >= 0; shift -= 8) {
      header.push_back(static_cast<char>((crc >> shift) & 0xFFu));
    }
    std::ofstream(dir / "huge.png", std::ios::binary) << header;
  }
  std::ofstream(dir / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  struct Case {
    std::vector<std::string> options;
    EnvironmentChanges environment;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--cover", (dir / "missing.png").string()}, {}, "missing.png: no such picture"},
      {{"--cover", (dir / "text.png").string()}, {}, "text.png: not a picture"},
      {{"--cover", (dir / "huge.png").string()},
       {},
       "huge.png: not a picture FFmpeg can decode within 8192x8192 pixels"},
      {{"--title", "Song"},
       {{"FONTCONFIG_FILE", (dir / "fonts.conf").string()}},
       "fontconfig finds no font"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    for (const std::string command : {"render", "snapshot"}) {
      const fs::path out = dir / (command == "render" ? "out.mkv" : "out.png");
      std::vector<std::string> args{
          QUILLMERE_PROGRAM, command, (dir / "track.wav").string(), "-o", out.string(),
          "--size",          kSize};
      if (command == "snapshot") {
        args.insert(args.end(), {"--at", "0.2"});
      }
      args.insert(args.end(), c.options.begin(), c.options.end());
      const ProcessResult run = RunProcess(args, c.environment);
      EXPECT_EQ(run.exitCode, 1) << command;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << command << ": " << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

namespace {

// Every frame decoded with this many bytes a pixel in an FFmpeg pixel
// format, the decoder chosen when given.
std::vector<std::string> DecodeFrames(const fs::path &video, const std::string &format,
                                      std::size_t pixelBytes, std::size_t framePixels,
                                      const std::string &decoder = "") {
  TempFolder scratch;
  const fs::path raw = scratch / "frames.raw";
  std::vector<std::string> argv{FFMPEG_PROGRAM, "-v", "error"};
  if (!decoder.empty()) {
    argv.insert(argv.end(), {"-c:v", decoder});
  }
  argv.insert(argv.end(), {"-i", video.string(), "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                           "rawvideo", "-pix_fmt", format, raw.string()});
  const ProcessResult decoded = RunProcess(argv);
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  const std::string bytes = ReadFileBytes(raw);
  std::vector<std::string> frames;
  const std::size_t frameBytes = framePixels * pixelBytes;
  for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
    frames.push_back(bytes.substr(at, frameBytes));
  }
  return frames;
}

} // namespace

// --alpha: a pixel is as opaque as its brightest channel, so black is
// clear and the brightest opaque, and over black the video is the frame as
// drawn. ProRes 4444 keeps its alpha exactly; VP9 codes it lossily, so
// there the typical pixel is judged.
TEST(Alpha, TheDarkPartsAreSeeThroughAndOverBlackTheFrameComesBack) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  const int width = 320, height = 180;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  const ProcessResult exact =
      Quillmere({"render", (dir / "track.wav").string(), "-o", (dir / "exact.mkv").string(),
                 "--size", "320x180", "--pixel-format", "rgb", "--lossless"});
  ASSERT_EQ(exact.exitCode, 0) << exact.err;
  const std::vector<std::string> drawn = DecodeFramesRgb(dir / "exact.mkv");
  ASSERT_EQ(drawn.size(), 30u);
  struct Case {
    std::string output;
    std::vector<std::string> options;
    std::string decoder; // libvpx's own decoder reads VP9's alpha; FFmpeg's drops it
    bool exactAlpha;
    double meanError; // of the frame over black, per channel
  };
  const std::vector<Case> cases = {
      {"alpha.mov", {}, "", true, 2.0},
      {"alpha.webm", {"--crf", "10"}, "libvpx-vp9", false, 3.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args{"render", (dir / "track.wav").string(),
                                  "-o",     (dir / c.output).string(),
                                  "--size", "320x180",
                                  "--alpha"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult run = Quillmere(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> rgba =
        DecodeFrames(dir / c.output, "rgba", 4, pixels, c.decoder);
    ASSERT_EQ(rgba.size(), drawn.size());
    for (const std::size_t f : {std::size_t{15}, std::size_t{29}}) {
      SCOPED_TRACE(f);
      std::vector<int> onBlack, onBrightest;
      double error = 0.0;
      for (std::size_t i = 0; i < pixels; ++i) {
        const auto channel = [&](const std::string &frame, std::size_t at) {
          return static_cast<int>(static_cast<unsigned char>(frame[at]));
        };
        const int r = channel(drawn[f], 3 * i), g = channel(drawn[f], 3 * i + 1),
                  b = channel(drawn[f], 3 * i + 2);
        const int alpha = channel(rgba[f], 4 * i + 3);
        (std::max({r, g, b}) == 0 ? onBlack : onBrightest).push_back(alpha);
        if (std::max({r, g, b}) != 0 && std::max({r, g, b}) != 255) {
          onBrightest.pop_back();
        }
        for (int k = 0; k < 3; ++k) {
          error +=
              std::abs(channel(rgba[f], 4 * i + k) * alpha / 255.0 - channel(drawn[f], 3 * i + k));
        }
      }
      ASSERT_FALSE(onBlack.empty());
      ASSERT_FALSE(onBrightest.empty());
      std::sort(onBlack.begin(), onBlack.end());
      std::sort(onBrightest.begin(), onBrightest.end());
      if (c.exactAlpha) {
        EXPECT_EQ(onBlack.back(), 0);
        EXPECT_EQ(onBrightest.front(), 255);
      } else {
        EXPECT_EQ(onBlack[onBlack.size() / 2], 0);
        EXPECT_GE(onBrightest[onBrightest.size() / 2], 240);
      }
      EXPECT_LT(error / static_cast<double>(pixels * 3), c.meanError);
    }
  }
  // Where transparency cannot go: one line each.
  for (const std::vector<std::string> &refused :
       {std::vector<std::string>{"-o", (dir / "a.mp4").string(), "--alpha"},
        std::vector<std::string>{"-o", (dir / "a.webm").string(), "--alpha", "--lossless"}}) {
    std::vector<std::string> args{"render", (dir / "track.wav").string(), "--size", kSize};
    args.insert(args.end(), refused.begin(), refused.end());
    const ProcessResult run = Quillmere(args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("--alpha"), std::string::npos) << run.err;
  }
}
