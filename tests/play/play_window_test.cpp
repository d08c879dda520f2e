// `quillmere play` end to end: the built program in a real window on a
// virtual X server, with SDL's dummy audio driver (or its disk driver, which
// records from a file), driven by key presses it is told to make before
// given render calls.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "play_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kSection = "[Quillmere :: drelk (v1.0b) {lite}]";

// One virtual X server for the whole program, on a display number it picks
// itself (-displayfd), so parallel runs never collide.
class VirtualDisplay {
public:
  static VirtualDisplay &Get() {
    static VirtualDisplay display;
    return display;
  }
  bool Running() const { return !name_.empty(); }
  const std::string &Name() const { return name_; }
  const std::string &Why() const { return why_; }

  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

private:
  VirtualDisplay() {
    const std::string program = XVFB_PROGRAM;
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
      why_ = "Xvfb is not installed (scripts/install-deps installs it)";
      return;
    }
    int pipe[2];
    if (::pipe(pipe) != 0) {
      why_ = "no pipe for Xvfb";
      return;
    }
    const std::string fd = std::to_string(pipe[1]);
    std::vector<std::string> args = {program, "-displayfd",  fd,          "-screen",
                                     "0",     "1024x768x24", "-nolisten", "tcp"};
    std::vector<char *> argv;
    for (std::string &arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe[1]);
    if (spawned != 0) {
      why_ = "Xvfb did not start";
      close(pipe[0]);
      pid_ = 0;
      return;
    }
    std::string number;
    pollfd wait{pipe[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 10000) > 0 && read(pipe[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    close(pipe[0]);
    if (number.empty()) {
      why_ = "Xvfb gave no display number";
      return;
    }
    name_ = ":" + number;
  }

  pid_t pid_ = 0;
  std::string name_;
  std::string why_;
};

struct Picture {
  int width = 0;
  int height = 0;
  std::string rgb;
  std::size_t LitPixels() const {
    std::size_t lit = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
      lit += (rgb[i] | rgb[i + 1] | rgb[i + 2]) != 0 ? 1 : 0;
    }
    return lit;
  }
};

Picture ReadPpm(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int max = 0;
  Picture picture;
  in >> magic >> picture.width >> picture.height >> max;
  in.get();
  picture.rgb.assign(std::istreambuf_iterator<char>(in), {});
  if (magic != "P6" || max != 255 ||
      picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) {
    picture = Picture{};
  }
  return picture;
}

struct LoggedCall {
  int track = 0;
  int64_t call = 0;
  int width = 0;
  int height = 0;
  std::string hash;
};

std::vector<LoggedCall> ReadFrameLog(const fs::path &file) {
  std::ifstream in(file);
  std::vector<LoggedCall> calls;
  LoggedCall call;
  while (in >> call.track >> call.call >> call.width >> call.height >> call.hash) {
    calls.push_back(call);
  }
  return calls;
}

std::string Hex(uint64_t value) { return fmt::format("{:016x}", value); }

class PlayWindow : public testing::Test {
protected:
  void SetUp() override {
    VirtualDisplay &display = VirtualDisplay::Get();
    if (!display.Running()) {
      GTEST_SKIP() << "no virtual display: " << display.Why();
    }
    track_ = folder_ / "beat.wav";
    WriteBeatWav(track_, 2.0);
  }

  // The environment every run gets: the virtual display, silent audio, a
  // settings folder of the test's own.
  std::map<std::string, std::optional<std::string>> Environment() const {
    return {{"DISPLAY", VirtualDisplay::Get().Name()},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::nullopt},
            {"SDL_AUDIODRIVER", "dummy"},
            {"XDG_CONFIG_HOME", (folder_ / "config").string()}};
  }

  ProcessResult Play(std::vector<std::string> args,
                     std::map<std::string, std::optional<std::string>> changes = {}) const {
    args.insert(args.begin(), {QUILLMERE_PROGRAM, "play"});
    std::map<std::string, std::optional<std::string>> env = Environment();
    for (auto &[name, value] : changes) {
      env[name] = value;
    }
    return RunProcess(args, env, 60.0);
  }

  // The frames `quillmere render` makes of the track at the window's size,
  // losslessly, hashed as the frame log hashes.
  std::vector<std::string> RenderedHashes(std::vector<std::string> extra = {}) const {
    const fs::path video = folder_ / "render.mkv";
    std::vector<std::string> args = {QUILLMERE_PROGRAM,
                                     "render",
                                     track_.string(),
                                     "-o",
                                     video.string(),
                                     "--size",
                                     "512x512",
                                     "--lossless",
                                     "--pixel-format",
                                     "rgb",
                                     "-f"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult render = RunProcess(args, Environment(), 60.0);
    EXPECT_EQ(render.exitCode, 0) << render.err;
    const fs::path raw = folder_ / "render.raw";
    const ProcessResult decode =
        RunProcess({FFMPEG_PROGRAM, "-v", "error", "-i", video.string(), "-fps_mode", "passthrough",
                    "-f", "rawvideo", "-pix_fmt", "bgr0", "-y", raw.string()},
                   Environment(), 60.0);
    EXPECT_EQ(decode.exitCode, 0) << decode.err;
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    const std::size_t frameBytes = 512 * 512 * 4;
    std::vector<std::string> hashes;
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
      std::vector<uint32_t> pixels(512 * 512);
      std::memcpy(pixels.data(), bytes.data() + at, frameBytes);
      for (uint32_t &pixel : pixels) {
        pixel &= 0x00ffffffu; // FFmpeg's filler byte, which the module keeps at zero
      }
      hashes.push_back(Hex(PixelHash(pixels.data(), pixels.size())));
    }
    return hashes;
  }

  std::string ReadSettings() const {
    std::ifstream in(folder_ / "config/quillmere/quillmere.ini");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempFolder folder_;
  fs::path track_;
};

TEST_F(PlayWindow, ShowsAPictureOfTheWindowsSize) {
  const fs::path shot = folder_ / "shot.ppm";
  const ProcessResult run =
      Play({track_.string(), "--test-keys", "45:q", "--test-screenshot", shot.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Picture picture = ReadPpm(shot);
  EXPECT_EQ(picture.width, 512);
  EXPECT_EQ(picture.height, 512);
  // The beats carve the grid within the first second; well over a tenth of
  // the window is lit by then.
  EXPECT_GT(picture.LitPixels(), 512u * 512u / 10u);
}

TEST_F(PlayWindow, DrawsEveryCallAsRenderDrawsIt) {
  const fs::path log = folder_ / "calls.log";
  const ProcessResult run = Play({track_.string(), "--test-frame-log", log.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<LoggedCall> calls = ReadFrameLog(log);
  const std::vector<std::string> rendered = RenderedHashes();
  ASSERT_EQ(rendered.size(), 60u); // 2 s at 30 calls per second
  ASSERT_EQ(calls.size(), rendered.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(calls[i].call, static_cast<int64_t>(i));
    ASSERT_EQ(calls[i].width, 512);
    ASSERT_EQ(calls[i].height, 512);
    EXPECT_EQ(calls[i].hash, rendered[i]) << "call " << i;
  }
}

TEST_F(PlayWindow, SeeksReplayTheModuleToTheCallSoughtTo) {
  // At 10 calls per second a seek of 5 s is 50 calls; the track is 8 s, 80
  // calls. Forward from call 9 on screen to 59, then back from 69 to 19.
  WriteBeatWav(track_, 8.0);
  const fs::path straightLog = folder_ / "straight.log", seekLog = folder_ / "seek.log";
  ASSERT_EQ(
      Play({track_.string(), "--fps", "10", "--test-frame-log", straightLog.string()}).exitCode, 0);
  const ProcessResult run =
      Play({track_.string(), "--fps", "10", "--test-frame-log", seekLog.string(), "--test-keys",
            "10:Right", "--test-keys", "21:Left", "--test-keys", "35:q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<LoggedCall> straight = ReadFrameLog(straightLog);
  const std::vector<LoggedCall> seeking = ReadFrameLog(seekLog);
  ASSERT_EQ(straight.size(), 80u);
  std::vector<int64_t> order;
  for (const LoggedCall &call : seeking) {
    order.push_back(call.call);
    EXPECT_EQ(call.hash, straight[call.call].hash) << "call " << call.call;
  }
  std::vector<int64_t> expected;
  for (int64_t c = 0; c < 10; ++c)
    expected.push_back(c);
  for (int64_t c = 59; c < 70; ++c)
    expected.push_back(c);
  for (int64_t c = 19; c < 33; ++c)
    expected.push_back(c);
  EXPECT_EQ(order, expected);
}

TEST_F(PlayWindow, NextGoesOnToTheFollowingFile) {
  const fs::path second = folder_ / "second.wav", log = folder_ / "calls.log";
  WriteBeatWav(second, 1.0);
  const ProcessResult run = Play(
      {track_.string(), second.string(), "--test-frame-log", log.string(), "--test-keys", "10:n"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<LoggedCall> calls = ReadFrameLog(log);
  ASSERT_EQ(calls.size(), 10u + 30u);
  EXPECT_EQ(calls[9].track, 0);
  EXPECT_EQ(calls[10].track, 1);
  EXPECT_EQ(calls[10].call, 0);
  EXPECT_EQ(calls.back().call, 29);
}

TEST_F(PlayWindow, ToggledSwitchesPersistAndTheNextRunDrawsWithThem) {
  // A first run switches "Resize Image Buffer" off before call 20: the
  // picture stops being stretched over the 512 x 512 window.
  const fs::path firstLog = folder_ / "first.log", secondLog = folder_ / "second.log";
  ProcessResult run = Play({track_.string(), "--test-frame-log", firstLog.string(), "--test-keys",
                            "20:1", "--test-keys", "30:q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string settings = ReadSettings();
  EXPECT_NE(settings.find(kSection), std::string::npos) << settings;
  EXPECT_NE(settings.find("Resize Image Buffer=False"), std::string::npos) << settings;
  EXPECT_NE(settings.find("Double The Unsized Buffer=True"), std::string::npos) << settings;

  const std::vector<std::string> stretched = RenderedHashes();
  const std::vector<LoggedCall> first = ReadFrameLog(firstLog);
  ASSERT_EQ(first.size(), 30u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(first[i].hash, stretched[i]) << "call " << i << ", before the toggle";
  }
  for (std::size_t i = 20; i < 30; ++i) {
    EXPECT_NE(first[i].hash, stretched[i]) << "call " << i << ", after the toggle";
  }

  // The second run starts with the switch off, as `render` does with the
  // same file.
  run = Play({track_.string(), "--test-frame-log", secondLog.string(), "--test-keys", "30:q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> unstretched =
      RenderedHashes({"--settings", (folder_ / "config/quillmere/quillmere.ini").string()});
  const std::vector<LoggedCall> second = ReadFrameLog(secondLog);
  ASSERT_EQ(second.size(), 30u);
  for (std::size_t i = 0; i < second.size(); ++i) {
    EXPECT_EQ(second[i].hash, unstretched[i]) << "call " << i;
  }
  EXPECT_NE(ReadSettings().find("Resize Image Buffer=False"), std::string::npos);
}

TEST_F(PlayWindow, WithoutAnAudioDevicePlaysSilentlyOnTheClock) {
  const fs::path shot = folder_ / "shot.ppm", log = folder_ / "calls.log";
  const ProcessResult run =
      Play({track_.string(), "--test-screenshot", shot.string(), "--test-frame-log", log.string()},
           {{"SDL_AUDIODRIVER", "no-such-driver"}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("warning: no audio output"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFrameLog(log).size(), 60u);
  EXPECT_GT(ReadPpm(shot).LitPixels(), 512u * 512u / 10u);
}

TEST_F(PlayWindow, ShowsACaptureDevice) {
  // SDL's disk driver records from a file: the beat, as float samples.
  const fs::path recording = folder_ / "recording.raw", shot = folder_ / "shot.ppm";
  const std::vector<float> samples = BeatSamples(3.0);
  std::ofstream(recording, std::ios::binary)
      .write(reinterpret_cast<const char *>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  const std::map<std::string, std::optional<std::string>> disk = {
      {"SDL_AUDIODRIVER", "disk"},
      {"SDL_DISKAUDIOFILEIN", recording.string()},
      {"SDL_DISKAUDIOFILE", (folder_ / "played.raw").string()}};
  const ProcessResult list = Play({"--list-devices"}, disk);
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_FALSE(list.out.empty());
  const ProcessResult run =
      Play({"--capture", "--test-keys", "60:q", "--test-screenshot", shot.string()}, disk);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_GT(ReadPpm(shot).LitPixels(), 512u * 512u / 10u);
}

struct ErrorCase {
  const char *name;
  std::vector<std::string> args; // "TRACK" stands for the test's track
  std::map<std::string, std::optional<std::string>> env;
  int exitCode;
  std::vector<std::string> messageHas;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

const ErrorCase kErrorCases[] = {
    {"no_display",
     {"TRACK"},
     {{"DISPLAY", std::nullopt}, {"XDG_RUNTIME_DIR", "/nonexistent"}},
     1,
     {"no display available", "quillmere render"}},
    {"file_that_does_not_decode", {"FOLDER/junk.wav"}, {}, 1, {"junk.wav", "not an audio file"}},
    {"missing_file", {"FOLDER/absent.flac"}, {}, 1, {"absent.flac"}},
    {"no_input", {}, {}, 2, {"name the files to play"}},
    {"files_and_capture", {"TRACK", "--capture"}, {}, 2, {"--capture"}},
    {"display_that_does_not_exist", {"TRACK", "--display", "7"}, {}, 2, {"--display: 7"}},
    {"fps_out_of_range", {"TRACK", "--fps", "0"}, {}, 2, {"--fps"}},
    {"capture_device_that_does_not_exist",
     {"--capture", "no such microphone"},
     {},
     1,
     {"no such microphone", "--list-devices"}},
};

class PlayErrors : public PlayWindow, public testing::WithParamInterface<ErrorCase> {};

TEST_P(PlayErrors, SayWhatAndWhereOnOneLine) {
  std::ofstream(folder_ / "junk.wav") << "not audio at all";
  std::vector<std::string> args;
  for (const std::string &arg : GetParam().args) {
    if (arg == "TRACK") {
      args.push_back(track_.string());
    } else if (arg.rfind("FOLDER/", 0) == 0) {
      args.push_back((folder_ / arg.substr(7)).string());
    } else {
      args.push_back(arg);
    }
  }
  const ProcessResult run = Play(args, GetParam().env);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
  const std::string line = run.err.substr(
      run.err.rfind("quillmere: ") == std::string::npos ? 0 : run.err.rfind("quillmere: "));
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << run.err;
  for (const std::string &part : GetParam().messageHas) {
    EXPECT_NE(line.find(part), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayErrors, testing::ValuesIn(kErrorCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
