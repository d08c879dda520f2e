// `quillmere play` end to end: the built program in a real window on a
// virtual X server, with SDL's dummy audio driver (or its disk driver, which
// records from a file), driven by key presses it is told to make before
// given render calls.
#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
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
#include <thread>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

// The top-level windows on a display with their titles, as the two
// properties hold them: the bytes of _NET_WM_NAME and of WM_NAME. Without a
// window manager, the program's window is a child of the root. One
// connection for the watcher's life, asked as often as the test likes; it
// can also do to a window what a user does.
struct WindowTitle {
  std::string netName;
  std::string name;
  ::Window window = 0;
};

class WindowWatcher {
public:
  explicit WindowWatcher(const std::string &display) : x_(XOpenDisplay(display.c_str())) {
    // A window that closes while it is read is no error here.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  }
  ~WindowWatcher() {
    if (x_ != nullptr) {
      XCloseDisplay(x_);
    }
  }
  WindowWatcher(const WindowWatcher &) = delete;
  WindowWatcher &operator=(const WindowWatcher &) = delete;

  std::vector<WindowTitle> Titles() const {
    std::vector<WindowTitle> titles;
    if (x_ == nullptr) {
      return titles;
    }
    const Atom netName = XInternAtom(x_, "_NET_WM_NAME", False);
    ::Window root = DefaultRootWindow(x_), parent = 0;
    ::Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x_, root, &root, &parent, &children, &count) != 0) {
      for (unsigned int i = 0; i < count; ++i) {
        titles.push_back(
            {Property(children[i], netName), Property(children[i], XA_WM_NAME), children[i]});
      }
      XFree(children);
    }
    return titles;
  }

  // The window whose _NET_WM_NAME holds `part`, or 0.
  ::Window Find(const std::string &part) const {
    for (const WindowTitle &title : Titles()) {
      if (title.netName.find(part) != std::string::npos) {
        return title.window;
      }
    }
    return 0;
  }

  // As dragging its border would.
  void Resize(::Window window, int width, int height) const {
    XResizeWindow(x_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(x_);
  }

  // As its close button would: the window manager's request to close.
  void Close(::Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, window, False, NoEventMask, &event);
    XFlush(x_);
  }

private:
  std::string Property(::Window window, Atom atom) const {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    std::string text;
    if (XGetWindowProperty(x_, window, atom, 0, 4096, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      text.assign(reinterpret_cast<const char *>(data), items * (format / 8));
    }
    if (data != nullptr) {
      XFree(data);
    }
    return text;
  }

  Display *x_;
};

// Makes the German locale (',' is its decimal point) in `folder`, for
// LOCPATH; false when the locale's sources are not installed.
bool MakeGermanLocale(const fs::path &folder) {
  const ProcessResult made = RunProcess(
      {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", (folder / "de_DE.UTF-8").string()}, {},
      60.0);
  return made.exitCode == 0 && fs::is_directory(folder / "de_DE.UTF-8");
}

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
                     std::map<std::string, std::optional<std::string>> changes = {},
                     const std::function<bool()> &watch = {}) const {
    args.insert(args.begin(), {QUILLMERE_PROGRAM, "play"});
    std::map<std::string, std::optional<std::string>> env = Environment();
    for (auto &[name, value] : changes) {
      env[name] = value;
    }
    return RunProcess(args, env, 60.0, watch);
  }

  // The frames `quillmere render` makes of the track at the window's size,
  // losslessly (or as raw frames), hashed as the frame log hashes.
  std::vector<std::string> RenderedHashes(std::vector<std::string> extra = {},
                                          bool rawFrames = false) const {
    const fs::path video = folder_ / "render.mkv", raw = folder_ / "render.raw";
    std::vector<std::string> args = {QUILLMERE_PROGRAM, "render",  track_.string(),
                                     "--size",          "512x512", "-f"};
    if (rawFrames) {
      args.insert(args.end(), {"--raw-frames", "-o", raw.string()});
    } else {
      args.insert(args.end(), {"-o", video.string(), "--lossless", "--pixel-format", "rgb"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult render = RunProcess(args, Environment(), 60.0);
    EXPECT_EQ(render.exitCode, 0) << render.err;
    if (!rawFrames) {
      const ProcessResult decode =
          RunProcess({FFMPEG_PROGRAM, "-v", "error", "-i", video.string(), "-fps_mode",
                      "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr0", "-y", raw.string()},
                     Environment(), 60.0);
      EXPECT_EQ(decode.exitCode, 0) << decode.err;
    }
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

  // SDL's disk driver as the capture device: it records from a file, the
  // beat as float samples.
  EnvironmentChanges RecordingDevice() const {
    const fs::path recording = folder_ / "recording.raw";
    const std::vector<float> samples = BeatSamples(3.0);
    std::ofstream(recording, std::ios::binary)
        .write(reinterpret_cast<const char *>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return {{"SDL_AUDIODRIVER", "disk"},
            {"SDL_DISKAUDIOFILEIN", recording.string()},
            {"SDL_DISKAUDIOFILE", (folder_ / "played.raw").string()}};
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

// A track that flashes at a high gain (60 Hz pulsing four times a second):
// the window damps it as `render --limit-flashes` does, frame for frame,
// into a lossless video or as raw frames: a lossy video alone is limited
// further.
TEST_F(PlayWindow, LimitsFlashesAsRenderDoes) {
  const ProcessResult made =
      RunProcess({FFMPEG_PROGRAM, "-v", "error", "-y", "-f", "lavfi", "-i",
                  "sine=f=60:d=2,volume='if(lt(mod(t,0.25),0.125),1,0)':eval=frame", "-ac", "2",
                  track_.string()},
                 Environment(), 60.0);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const fs::path log = folder_ / "calls.log";
  const ProcessResult run =
      Play({track_.string(), "--gain", "400", "--limit-flashes", "--test-frame-log", log.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<LoggedCall> calls = ReadFrameLog(log);
  std::vector<std::string> limited;
  for (const bool rawFrames : {false, true}) {
    SCOPED_TRACE(rawFrames ? "raw frames" : "lossless video");
    limited = RenderedHashes({"--gain", "400", "--limit-flashes"}, rawFrames);
    ASSERT_EQ(calls.size(), limited.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].hash, limited[i]) << "call " << i;
    }
  }
  EXPECT_NE(RenderedHashes({"--gain", "400"}), limited) << "the limiter changed nothing";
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
  // ALSA without any configuration has no device at all, on any machine,
  // and would say so itself in many lines.
  const fs::path shot = folder_ / "shot.ppm", log = folder_ / "calls.log";
  const ProcessResult run =
      Play({track_.string(), "--test-screenshot", shot.string(), "--test-frame-log", log.string()},
           {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", (folder_ / "absent.conf").string()}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.rfind("quillmere: warning: no audio output", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(ReadFrameLog(log).size(), 60u);
  EXPECT_GT(ReadPpm(shot).LitPixels(), 512u * 512u / 10u);
}

TEST_F(PlayWindow, PassesOverWhatCannotBePlayedAndPlaysTheRest) {
  const fs::path cover = folder_ / "cover.png", second = folder_ / "second.wav",
                 log = folder_ / "calls.log";
  std::ofstream(cover) << "\x89PNG not audio";
  WriteBeatWav(second, 1.0);
  const ProcessResult run = Play({track_.string(), cover.string(), second.string(),
                                  "--test-frame-log", log.string(), "--test-keys", "10:n"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.rfind("quillmere: warning: " + cover.string() + ": ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  const std::vector<LoggedCall> calls = ReadFrameLog(log);
  ASSERT_EQ(calls.size(), 10u + 30u);
  EXPECT_EQ(calls.back().track, 1);
}

// A file that played at start-up but is replaced or deleted before its
// turn: passed over with a warning when it comes, and the next one plays.
class PlayLaterFault : public PlayWindow, public testing::WithParamInterface<bool> {};

TEST_P(PlayLaterFault, PassesOverAFileThatFailsAtItsTurn) {
  const bool deleted = GetParam();
  const fs::path second = folder_ / "second.wav", third = folder_ / "third.wav",
                 log = folder_ / "calls.log";
  WriteBeatWav(track_, 1.5);
  WriteBeatWav(second, 1.0);
  WriteBeatWav(third, 1.0);
  const WindowWatcher watcher(VirtualDisplay::Get().Name());
  const ProcessResult run =
      Play({track_.string(), second.string(), third.string(), "--test-frame-log", log.string()}, {},
           [&] {
             if (watcher.Find("beat.wav") == 0) {
               return false;
             }
             if (deleted) {
               fs::remove(second);
             } else {
               std::ofstream(second, std::ios::trunc) << "no longer audio";
             }
             return true;
           });
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.rfind("quillmere: warning: " + second.string(), 0), 0u) << run.err;
  EXPECT_NE(run.err.find(": skipped\n"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  const std::vector<LoggedCall> calls = ReadFrameLog(log);
  ASSERT_EQ(calls.size(), 45u + 30u);
  EXPECT_EQ(calls[44].track, 0);
  EXPECT_EQ(calls[45].track, 2);
  EXPECT_EQ(calls[45].call, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, PlayLaterFault, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "deleted" : "overwritten"; });

struct TitleCase {
  const char *name;
  const char *file;  // the file's name, as bytes
  const char *shown; // how the title begins
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TitleCase &c, std::ostream *os) { *os << c.name; }

const TitleCase kTitleCases[] = {
    {"utf8", "my track — ünïcødé.wav", "my track — ünïcødé.wav - "},
    // An old name in Latin-1: the byte that is no UTF-8 shows as U+FFFD.
    {"not_utf8", "caf\xe9.wav", "caf\xef\xbf\xbd.wav - "},
};

class PlayTitle : public PlayWindow, public testing::WithParamInterface<TitleCase> {};

TEST_P(PlayTitle, ShowsTheFilesNameAsWrittenAndReadsNumbersInAnyLocale) {
  // A UTF-8 locale whose decimal point is ',' (when its sources are
  // installed, else plain UTF-8): the window's title shows the file's name
  // as written, and "1.5" is still one and a half.
  const fs::path locales = folder_ / "locales";
  fs::create_directories(locales);
  const bool german = MakeGermanLocale(locales);
  const fs::path named = folder_ / GetParam().file;
  fs::copy_file(track_, named);
  const std::string expected = GetParam().shown;
  const WindowWatcher watcher(VirtualDisplay::Get().Name());
  std::vector<WindowTitle> seen;
  const ProcessResult run =
      Play({named.string(), "--gain", "1.5", "--av-offset", "12.5", "--test-keys", "40:q"},
           {{"LC_ALL", std::nullopt},
            {"LANG", german ? "de_DE.UTF-8" : "C.UTF-8"},
            {"LOCPATH", locales.string()}},
           [&] {
             for (const WindowTitle &title : watcher.Titles()) {
               if (title.netName.find(" - quillmere") != std::string::npos) {
                 seen.push_back(title);
                 return true;
               }
             }
             return false;
           });
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_FALSE(seen.empty()) << "no window titled after the track";
  EXPECT_EQ(seen[0].netName.substr(0, expected.size()), expected);
  EXPECT_EQ(seen[0].name.substr(0, expected.size()), expected);
  if (!german) {
    GTEST_SKIP() << "the de_DE locale cannot be made here (the locales package is missing)";
  }
}

INSTANTIATE_TEST_SUITE_P(Names, PlayTitle, testing::ValuesIn(kTitleCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlayWindow, ShowsACaptureDevice) {
  const EnvironmentChanges disk = RecordingDevice();
  const fs::path shot = folder_ / "shot.ppm";
  const ProcessResult list = Play({"--list-devices"}, disk);
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_FALSE(list.out.empty());
  const ProcessResult run =
      Play({"--capture", "--test-keys", "60:q", "--test-screenshot", shot.string()}, disk);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_GT(ReadPpm(shot).LitPixels(), 512u * 512u / 10u);
}

// A capture has no track to measure ahead: a gain that asks for one is
// followed by the level, and play says so once, in the element's words.
TEST_F(PlayWindow, ACaptureWarnsOnceThatItCannotMeasureTheTrack) {
  const EnvironmentChanges disk = RecordingDevice();
  for (const std::string gain : {"track", "passages", "auto", "2"}) {
    SCOPED_TRACE(gain);
    const ProcessResult run = Play({"--capture", "--gain", gain, "--test-keys", "5:q"}, disk);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string warning =
        "quillmere: warning: --gain: '" + gain +
        "' needs the whole track ahead, which a stream does not give; the gain follows the "
        "level as with auto\n";
    const bool measured = gain == "track" || gain == "passages";
    const std::size_t at = run.err.find(warning);
    EXPECT_EQ(at != std::string::npos, measured) << run.err;
    if (measured) {
      EXPECT_EQ(run.err.find(warning, at + 1), std::string::npos) << "said twice: " << run.err;
    }
  }
}

// A program that runs in the background for one test, its output in a log
// file, stopped (SIGTERM) when the object goes.
class Background {
public:
  Background(const std::vector<std::string> &args, const EnvironmentChanges &changes,
             const fs::path &log) {
    std::map<std::string, std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
      const std::string item = *entry;
      const std::size_t equals = item.find('=');
      env[item.substr(0, equals)] = equals == std::string::npos ? "" : item.substr(equals + 1);
    }
    for (const auto &[name, value] : changes) {
      if (value) {
        env[name] = *value;
      } else {
        env.erase(name);
      }
    }
    std::vector<std::string> items;
    for (const auto &[name, value] : env) {
      items.push_back(name + "=" + value);
    }
    std::vector<char *> envp, argv;
    for (std::string &item : items) {
      envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> copy = args;
    for (std::string &arg : copy) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background &) = delete;
  Background &operator=(const Background &) = delete;
  bool Started() const { return pid_ > 0; }

private:
  pid_t pid_ = 0;
};

// A real PulseAudio server of the test's own, in its folder: one output
// ("Speakers", a null sink, which ffmpeg plays the beat into) and one
// microphone (a null source, silent) that is the default capture device, as
// on a desktop. What the computer plays reaches `play --capture` only
// through the output's monitor.
struct CaptureCase {
  const char *name;
  const char *device; // empty: --capture alone
  bool hearsTheOutput;
};

void PrintTo(const CaptureCase &c, std::ostream *os) { *os << c.name; }

class PlayPulseCapture : public PlayWindow, public testing::WithParamInterface<CaptureCase> {
protected:
  void SetUp() override {
    PlayWindow::SetUp();
    if (IsSkipped()) {
      return;
    }
    const std::string program = PULSEAUDIO_PROGRAM;
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "PulseAudio is not installed (scripts/install-deps installs it)";
    }
    const fs::path pulse = folder_ / "pulse";
    fs::create_directories(pulse);
    socket_ = pulse / "native";
    std::ofstream(pulse / "server.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_.string()
        << "\nload-module module-null-sink sink_name=speakers "
           "sink_properties=device.description=Speakers\n"
           "load-module module-null-source source_name=microphone\n"
           "set-default-sink speakers\nset-default-source microphone\n";
    const EnvironmentChanges env = {{"HOME", pulse.string()},
                                    {"XDG_RUNTIME_DIR", pulse.string()},
                                    {"PULSE_RUNTIME_PATH", (pulse / "run").string()},
                                    {"PULSE_STATE_PATH", (pulse / "state").string()},
                                    {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                    {"DISPLAY", std::nullopt}};
    server_.emplace(std::vector<std::string>{program, "-n", "-F", (pulse / "server.pa").string(),
                                             "--daemonize=no", "--exit-idle-time=-1",
                                             "--use-pid-file=no", "--disable-shm=1",
                                             "--log-target=stderr"},
                    env, pulse / "server.log");
    for (int i = 0; i < 200 && !fs::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(fs::exists(socket_)) << ReadFileBytes(pulse / "server.log");
    WriteBeatWav(track_, 4.0);
    player_.emplace(std::vector<std::string>{FFMPEG_PROGRAM, "-v", "error", "-re", "-stream_loop",
                                             "-1", "-i", track_.string(), "-f", "pulse", "-device",
                                             "speakers", "beat"},
                    Pulse(), pulse / "player.log");
  }

  // What every program of the test needs to reach the server.
  EnvironmentChanges Pulse() const {
    return {{"PULSE_SERVER", "unix:" + socket_.string()},
            {"SDL_AUDIODRIVER", "pulseaudio"},
            {"PULSE_SOURCE", std::nullopt},
            {"HOME", (folder_ / "pulse").string()}};
  }

  fs::path socket_;
  std::optional<Background> server_;
  std::optional<Background> player_;
};

TEST_P(PlayPulseCapture, ShowsWhatTheComputerPlaysThroughTheOutputsMonitor) {
  const auto [name, device, hearsTheOutput] = GetParam();
  const ProcessResult list = Play({"--list-devices"}, Pulse());
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("Monitor of Speakers\n"), std::string::npos) << list.out;
  const fs::path shot = folder_ / "shot.ppm";
  std::vector<std::string> args = {"--capture", "--test-keys", "45:q", "--test-screenshot",
                                   shot.string()};
  if (*device != '\0') {
    args.insert(args.begin() + 1, device);
  }
  const ProcessResult run = Play(args, Pulse());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The beat lights well over a tenth of the window; silence a few rings.
  EXPECT_EQ(ReadPpm(shot).LitPixels() > 512u * 512u / 10u, hearsTheOutput);
}

INSTANTIATE_TEST_SUITE_P(Devices, PlayPulseCapture,
                         testing::Values(CaptureCase{"output", "output", true},
                                         CaptureCase{"servers_name", "speakers.monitor", true},
                                         CaptureCase{"listed_name", "Monitor of Speakers", true},
                                         CaptureCase{"default_is_the_microphone", "", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Paused, no call draws again, so only the redraw on a resize can fill the
// window at its new size: the last picture, scaled. Files and capture share
// it. The user's close button then ends the run as q does.
class PlayRedraw : public PlayWindow, public testing::WithParamInterface<bool> {};

TEST_P(PlayRedraw, ShowsTheLastPictureAgainWhenTheWindowIsResized) {
  const bool capture = GetParam();
  const fs::path shot = folder_ / "shot.ppm";
  WriteBeatWav(track_, 4.0);
  std::vector<std::string> args = {"--test-keys", "20:Space", "--test-screenshot", shot.string()};
  args.insert(args.begin(), capture ? "--capture" : track_.string());
  const WindowWatcher watcher(VirtualDisplay::Get().Name());
  ::Window window = 0;
  std::chrono::steady_clock::time_point resized;
  const ProcessResult run = Play(args, capture ? RecordingDevice() : EnvironmentChanges{}, [&] {
    if (window == 0) {
      window = watcher.Find("(paused)");
      if (window != 0) {
        watcher.Resize(window, 320, 200);
        resized = std::chrono::steady_clock::now();
      }
      return false;
    }
    if (std::chrono::steady_clock::now() - resized < std::chrono::milliseconds(500)) {
      return false;
    }
    watcher.Close(window);
    return true;
  });
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_NE(window, 0u) << "the window's title never said it was paused";
  const Picture picture = ReadPpm(shot);
  EXPECT_EQ(picture.width, 320);
  EXPECT_EQ(picture.height, 200);
  EXPECT_GT(picture.LitPixels(), 320u * 200u / 10u);
}

INSTANTIATE_TEST_SUITE_P(Loops, PlayRedraw, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "capture" : "file"; });

struct ErrorCase {
  const char *name;
  std::vector<std::string> args; // "TRACK" stands for the test's track
  std::map<std::string, std::optional<std::string>> env;
  int exitCode;
  std::vector<std::string> messageHas;
  int warnings = 0; // lines before the error, each a warning
  const char *command = "play";
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

const ErrorCase kErrorCases[] = {
    // Wayland's own complaint about the missing session would come first.
    {"no_display",
     {"TRACK"},
     {{"DISPLAY", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}},
     1,
     {"no display available", "quillmere render"}},
    {"file_that_does_not_decode", {"FOLDER/junk.wav"}, {}, 1, {"junk.wav", "not an audio file"}},
    {"missing_file", {"FOLDER/absent.flac"}, {}, 1, {"absent.flac"}},
    {"no_file_can_be_played",
     {"FOLDER/junk.wav", "FOLDER/absent.flac"},
     {},
     1,
     {"none of the 2 files"},
     2},
    {"no_input", {}, {}, 2, {"name the files to play"}},
    {"files_and_capture", {"TRACK", "--capture"}, {}, 2, {"--capture"}},
    {"display_that_does_not_exist", {"TRACK", "--display", "7"}, {}, 2, {"--display: 7"}},
    {"fps_out_of_range", {"TRACK", "--fps", "0"}, {}, 2, {"--fps"}},
    {"av_offset_not_a_number", {"TRACK", "--av-offset", "nan"}, {}, 2, {"--av-offset: 'nan'"}},
    {"av_offset_infinite", {"TRACK", "--av-offset", "inf"}, {}, 2, {"--av-offset: 'inf'"}},
    {"av_offset_too_late", {"TRACK", "--av-offset", "1e9"}, {}, 2, {"-1000 .. 5000"}},
    {"av_offset_too_early", {"TRACK", "--av-offset", "-1000.5"}, {}, 2, {"-1000 .. 5000"}},
    {"output_monitor_without_a_sound_server",
     {"--capture", "output"},
     {},
     1,
     {"the output's monitor", "no monitor of the default output"}},
    {"capture_device_that_does_not_exist",
     {"--capture", "no such microphone"},
     {},
     1,
     {"no such microphone", "--list-devices"}},
    {"demo_window_with_a_video_file",
     {"--play", "-o", "FOLDER/demo.mp4"},
     {},
     2,
     {"-o"},
     0,
     "demo"},
    {"demo_video_with_a_window_option",
     {"-o", "FOLDER/demo.mp4", "--av-offset", "200"},
     {},
     2,
     {"--play"},
     0,
     "demo"},
};

class PlayErrors : public PlayWindow, public testing::WithParamInterface<ErrorCase> {};

TEST_P(PlayErrors, SayWhatAndWhereOnOneLine) {
  const ErrorCase &c = GetParam();
  std::ofstream(folder_ / "junk.wav") << "not audio at all";
  std::vector<std::string> args = {QUILLMERE_PROGRAM, c.command};
  for (const std::string &arg : c.args) {
    if (arg == "TRACK") {
      args.push_back(track_.string());
    } else if (arg.rfind("FOLDER/", 0) == 0) {
      args.push_back((folder_ / arg.substr(7)).string());
    } else {
      args.push_back(arg);
    }
  }
  std::map<std::string, std::optional<std::string>> env = Environment();
  for (const auto &[name, value] : c.env) {
    env[name] = value;
  }
  const ProcessResult run = RunProcess(args, env, 60.0);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  // Nothing but the warnings and the error: no library's own lines.
  std::vector<std::string> lines;
  std::istringstream text(run.err);
  for (std::string line; std::getline(text, line);) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.warnings) + 1) << run.err;
  for (int i = 0; i < c.warnings; ++i) {
    EXPECT_EQ(lines[i].rfind("quillmere: warning: ", 0), 0u) << run.err;
  }
  EXPECT_EQ(lines.back().rfind("quillmere: ", 0), 0u) << run.err;
  for (const std::string &part : c.messageHas) {
    EXPECT_NE(lines.back().find(part), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(folder_ / "demo.mp4"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayErrors, testing::ValuesIn(kErrorCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
