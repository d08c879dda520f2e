// The Quillmere source run by libobs itself, with no window and no video:
// OBS's core with its audio only, the plug-in loaded as OBS loads it, and a
// source of the test's own that sends known planar samples at 48 kHz
// through OBS's audio path to the source that follows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <obs.h>
#include <util/platform.h>

#include "process.h"
#include "temp_folder.h"
#include "x_server.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kOutputRate = 48000;

// A kick every 0.4 s over two notes, its level rising and falling: enough
// to move the spectrum, the waveform and the mode changes.
std::vector<float> Track(int channel, uint32_t frames) {
  std::vector<float> samples(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kOutputRate;
    const double beat = std::fmod(t, 0.4);
    const double kick = 0.8 * std::sin(2 * M_PI * 50 * beat) * std::exp(-8 * beat);
    const double note = 0.25 * std::sin(2 * M_PI * (channel == 0 ? 330.0 : 495.0) * t);
    samples[i] = static_cast<float>((kick + note) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t)));
  }
  return samples;
}

// A 48 kHz two-channel 32-bit float WAV of the planes.
void WriteWav(const fs::path &file, const std::vector<float> &left,
              const std::vector<float> &right) {
  std::ofstream out(file, std::ios::binary);
  const auto put32 = [&](uint32_t value) { out.write(reinterpret_cast<char *>(&value), 4); };
  const auto put16 = [&](uint16_t value) { out.write(reinterpret_cast<char *>(&value), 2); };
  const auto bytes = static_cast<uint32_t>(left.size() * 2 * sizeof(float));
  out.write("RIFF", 4);
  put32(36 + bytes);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(3); // IEEE float
  put16(2);
  put32(kOutputRate);
  put32(kOutputRate * 2 * sizeof(float));
  put16(2 * sizeof(float));
  put16(32);
  out.write("data", 4);
  put32(bytes);
  for (std::size_t i = 0; i < left.size(); ++i) {
    out.write(reinterpret_cast<const char *>(&left[i]), sizeof(float));
    out.write(reinterpret_cast<const char *>(&right[i]), sizeof(float));
  }
}

std::string ReadBytes(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An audio source of the test's own: it only passes on what the test
// gives it.
obs_source_info ToneInfo() {
  obs_source_info info{};
  info.id = "quillmere_test_tone";
  info.type = OBS_SOURCE_TYPE_INPUT;
  info.output_flags = OBS_SOURCE_AUDIO;
  info.get_name = [](void *) { return "test tone"; };
  info.create = [](obs_data_t *, obs_source_t *) -> void * { return new int(0); };
  info.destroy = [](void *data) { delete static_cast<int *>(data); };
  return info;
}

// The frames the source drew, by call, as its frame_drawn signal gives them.
struct DrawnFrames {
  std::mutex lock;
  std::map<int64_t, std::string> frames;

  static void Record(void *param, calldata_t *data) {
    auto &drawn = *static_cast<DrawnFrames *>(param);
    const auto width = calldata_int(data, "width");
    const auto height = calldata_int(data, "height");
    const auto *pixels = static_cast<const char *>(calldata_ptr(data, "pixels"));
    std::lock_guard guard(drawn.lock);
    drawn.frames[calldata_int(data, "call")] =
        std::string(pixels, static_cast<std::size_t>(width * height * 4));
  }
  std::size_t Count() {
    std::lock_guard guard(lock);
    return frames.size();
  }
};

// OBS's core, started once for the process with audio at 48 kHz and no
// video, and the plug-in loaded from the build tree.
class ObsCore : public testing::Test {
protected:
  static void SetUpTestSuite() {
    // libobs starts only with an X display, even with no window: one of
    // the test's own.
    display_ = new XServer();
    if (display_->Display().empty()) {
      return;
    }
    setenv("DISPLAY", display_->Display().c_str(), 1);
    // No settings file of the user's: render reads none either.
    setenv("XDG_CONFIG_HOME", "/nonexistent/quillmere-test-config", 1);
    ASSERT_TRUE(obs_startup("en-US", nullptr, nullptr));
    const obs_audio_info audio{kOutputRate, SPEAKERS_STEREO};
    ASSERT_TRUE(obs_reset_audio(&audio));
    obs_module_t *module = nullptr;
    ASSERT_EQ(obs_open_module(&module, QUILLMERE_OBS_PLUGIN, QUILLMERE_OBS_DATA), MODULE_SUCCESS);
    ASSERT_TRUE(obs_init_module(module));
    const obs_source_info tone = ToneInfo();
    obs_register_source(&tone);
  }
  static void TearDownTestSuite() {
    if (obs_initialized()) {
      obs_shutdown();
    }
    delete display_;
  }

  void SetUp() override {
    if (display_->Display().empty()) {
      GTEST_SKIP() << "OBS cannot start: " << display_->Problem();
    }
  }
  void TearDown() override { Release(); }

  void Release() {
    // OBS destroys a source on a thread of its own, maybe after this
    // fixture: it tells drawn_ of no more frames once disconnected.
    if (source_ != nullptr) {
      signal_handler_disconnect(obs_source_get_signal_handler(source_), "frame_drawn",
                                DrawnFrames::Record, &drawn_);
    }
    obs_source_release(source_);
    obs_source_release(tone_);
    source_ = nullptr;
    tone_ = nullptr;
  }

  // A Quillmere source following the tone, its settings given as JSON.
  void MakeSource(const std::string &json) {
    obs_data_t *settings = obs_data_create_from_json(json.c_str());
    source_ = obs_source_create("quillmere_source", "quillmere", settings, nullptr);
    obs_data_release(settings);
    ASSERT_NE(source_, nullptr);
    signal_handler_connect(obs_source_get_signal_handler(source_), "frame_drawn",
                           DrawnFrames::Record, &drawn_);
  }

  // Sends the planes through the tone in blocks of `block` frames, as a
  // capture device would.
  static void Send(obs_source_t *tone, const std::vector<float> &left,
                   const std::vector<float> &right, uint32_t block) {
    const uint64_t start = os_gettime_ns();
    for (std::size_t at = 0; at < left.size(); at += block) {
      obs_source_audio audio{};
      audio.data[0] = reinterpret_cast<const uint8_t *>(left.data() + at);
      audio.data[1] = reinterpret_cast<const uint8_t *>(right.data() + at);
      audio.frames = static_cast<uint32_t>(std::min<std::size_t>(block, left.size() - at));
      audio.speakers = SPEAKERS_STEREO;
      audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
      audio.samples_per_sec = kOutputRate;
      audio.timestamp = start + at * 1000000000ull / kOutputRate;
      obs_source_output_audio(tone, &audio);
    }
  }

  // Waits until the source has drawn `want` frames, or has drawn nothing
  // new for a while.
  void WaitForFrames(std::size_t want) {
    std::size_t seen = 0;
    auto still = std::chrono::steady_clock::now();
    while (drawn_.Count() < want) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (drawn_.Count() != seen) {
        seen = drawn_.Count();
        still = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - still > std::chrono::seconds(5)) {
        return;
      }
    }
  }

  // Whether the source has drawn `count` calls within `limit`.
  bool DrawnWithin(std::size_t count, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (drawn_.Count() < count) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  static XServer *display_;
  obs_source_t *tone_ = nullptr;
  obs_source_t *source_ = nullptr;
  DrawnFrames drawn_;
};

XServer *ObsCore::display_ = nullptr;

// The same with OBS's video running too, on Mesa's software OpenGL: the
// source's ticks and drawing, and its settings' updates, which OBS makes
// from the video thread.
class ObsVideo : public ObsCore {
protected:
  static void SetUpTestSuite() {
    ObsCore::SetUpTestSuite();
    if (!obs_initialized()) {
      return;
    }
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    obs_video_info video{};
    video.graphics_module = "libobs-opengl";
    video.fps_num = 30;
    video.fps_den = 1;
    video.base_width = video.output_width = 320;
    video.base_height = video.output_height = 200;
    video.output_format = VIDEO_FORMAT_NV12;
    video.gpu_conversion = true;
    video.colorspace = VIDEO_CS_709;
    video.range = VIDEO_RANGE_PARTIAL;
    video.scale_type = OBS_SCALE_BICUBIC;
    ASSERT_EQ(obs_reset_video(&video), OBS_VIDEO_SUCCESS);
  }

  // Updates the source; the video thread applies it at its next tick.
  void Update(const std::string &json) {
    obs_data_t *settings = obs_data_create_from_json(json.c_str());
    obs_source_update(source_, settings);
    obs_data_release(settings);
  }
  // Whether done() comes true within a few seconds.
  static bool Eventually(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

TEST_F(ObsCore, DrawsTheFramesRenderDrawsOfTheSameSamples) {
  // The module's section of a settings file.
  const std::string section = "[Quillmere :: drelk (v1.0b) {lite}]\n";
  struct Case {
    std::string fit;
    int width;
    int height;
    int fps;
    uint32_t block; // frames a block through OBS
    bool limit = false;
    std::string settings = {};       // render's --settings, none when empty
    std::string sourceSettings = {}; // the source's settings_file, none when empty
    std::string switches = {};       // the source's switch settings, JSON members
  };
  const std::vector<Case> cases = {
      {"stretch", 96, 64, 30, 480},
      {"pad", 96, 64, 24, 1024},
      {"cover", 96, 64, 60, 441},
      {"cover", 64, 96, 24, 4096},
      {"stretch", 80, 60, 60, 1000, true},
      // Large enough for the switches to show: below the module's own
      // picture size, each draws the same.
      {"stretch", 400, 260, 30, 480, false,
       section + "Resize Image Buffer=False\nSecondary Blending On None Resized Buffer=True\n",
       section + "Resize Image Buffer=False\nSecondary Blending On None Resized Buffer=True\n"},
      {"pad", 400, 260, 30, 480, false,
       section + "Resize Image Buffer=False\nDouble The Unsized Buffer=False\n",
       section + "Resize Image Buffer=False\n", R"(, "double_unsized_buffer": false)"},
  };
  constexpr uint32_t kFrames = kOutputRate * 4 / 5;
  const std::vector<float> left = Track(0, kFrames);
  const std::vector<float> right = Track(1, kFrames);
  TempFolder work;
  const fs::path wav = work / "track.wav";
  WriteWav(wav, left, right);
  for (const Case &c : cases) {
    SCOPED_TRACE(fmt::format("{} {}x{} at {} calls a second, blocks of {}{}{}{}", c.fit, c.width,
                             c.height, c.fps, c.block, c.limit ? ", limited" : "",
                             c.sourceSettings.empty() ? "" : ", a settings file", c.switches));
    const fs::path raw = work / "render.raw";
    std::vector<std::string> args = {QUILLMERE_PROGRAM,
                                     "render",
                                     wav.string(),
                                     "--raw-frames",
                                     "-o",
                                     raw.string(),
                                     "--size",
                                     fmt::format("{}x{}", c.width, c.height),
                                     "--fps",
                                     std::to_string(c.fps),
                                     "--gain",
                                     "3",
                                     "--fit",
                                     c.fit,
                                     "--module",
                                     QUILLMERE_MODULE_FILE,
                                     "--force"};
    if (c.limit) {
      args.push_back("--limit-flashes");
    }
    if (!c.settings.empty()) {
      std::ofstream(work / "render.ini") << c.settings;
      args.insert(args.end(), {"--settings", (work / "render.ini").string()});
    }
    std::string sourceSettings;
    if (!c.sourceSettings.empty()) {
      std::ofstream(work / "source.ini") << c.sourceSettings;
      sourceSettings = fmt::format(R"(, "settings_file": "{}")", (work / "source.ini").string());
    }
    const ProcessResult render = RunProcess(args, {{"XDG_CONFIG_HOME", work.Path().string()}});
    ASSERT_EQ(render.exitCode, 0) << render.err;
    const std::string expected = ReadBytes(raw);
    const std::size_t frameBytes = static_cast<std::size_t>(c.width) * c.height * 4;
    const std::size_t calls = expected.size() / frameBytes;

    // A tone and a source of the case's own: OBS keeps no more than a
    // second of a source's audio that nothing has mixed yet.
    Release();
    tone_ = obs_source_create("quillmere_test_tone", "tone", nullptr, nullptr);
    ASSERT_NE(tone_, nullptr);
    drawn_.frames.clear();
    MakeSource(fmt::format(R"({{"audio_source": "tone", "width": {}, "height": {}, "fit": "{}",
                            "fps": {}, "gain": "3", "limit_flashes": {}{}{}}})",
                           c.width, c.height, c.fit, c.fps, c.limit ? "true" : "false",
                           sourceSettings, c.switches));
    Send(tone_, left, right, c.block);
    // The resampler holds back a few samples a file's end would flush: the
    // last call may wait for audio yet to come.
    WaitForFrames(calls);
    std::lock_guard guard(drawn_.lock);
    ASSERT_GE(drawn_.frames.size() + 1, calls);
    ASSERT_LE(drawn_.frames.size(), calls);
    for (const auto &[call, frame] : drawn_.frames) {
      ASSERT_LT(static_cast<std::size_t>(call), calls);
      ASSERT_TRUE(expected.compare(call * frameBytes, frameBytes, frame) == 0)
          << "call " << call << " differs";
    }
  }
}

// The names the audio_source property offers, in order.
std::vector<std::string> AudioSourceChoices(obs_source_t *source) {
  obs_properties_t *props = obs_source_properties(source);
  std::vector<std::string> names;
  obs_property_t *list = obs_properties_get(props, "audio_source");
  for (std::size_t i = 0; list != nullptr && i < obs_property_list_item_count(list); ++i) {
    names.emplace_back(obs_property_list_item_string(list, i));
  }
  obs_properties_destroy(props);
  return names;
}

TEST_F(ObsCore, ListsDesktopAudioFirstThenTheSourcesWithSoundAsTheyCome) {
  tone_ = obs_source_create("quillmere_test_tone", "tone", nullptr, nullptr);
  MakeSource(R"({"audio_source": "tone"})");
  // Another Quillmere has no sound: it is not offered.
  obs_source_t *other = obs_source_create("quillmere_source", "other", nullptr, nullptr);
  EXPECT_EQ(AudioSourceChoices(source_), (std::vector<std::string>{"Desktop Audio", "tone"}));
  // An open dialog hears that the list changed, and lists it anew.
  int told = 0;
  const auto count = [](void *param, calldata_t *) { ++*static_cast<int *>(param); };
  signal_handler_connect(obs_source_get_signal_handler(source_), "update_properties", count, &told);
  obs_source_t *more = obs_source_create("quillmere_test_tone", "microphone", nullptr, nullptr);
  EXPECT_GE(told, 1);
  EXPECT_EQ(AudioSourceChoices(source_),
            (std::vector<std::string>{"Desktop Audio", "microphone", "tone"}));
  signal_handler_disconnect(obs_source_get_signal_handler(source_), "update_properties", count,
                            &told);
  obs_source_release(more);
  obs_source_release(other);
}

// What OBS's log says, as its log handler hears it.
struct LogLines {
  static void Hear(int level, const char *format, va_list args, void *param) {
    auto &log = *static_cast<LogLines *>(param);
    char line[4096];
    vsnprintf(line, sizeof line, format, args);
    std::lock_guard guard(log.lock);
    log.lines.emplace_back(level, line);
  }
  // The error lines that name the plug-in.
  std::vector<std::string> Errors() {
    std::lock_guard guard(lock);
    std::vector<std::string> found;
    for (const auto &[level, line] : lines) {
      if (level == LOG_ERROR && line.find("[quillmere]") != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }
  std::mutex lock;
  std::vector<std::pair<int, std::string>> lines;
};

// The error line the source's properties show, empty when none.
std::string StatusLine(obs_source_t *source) {
  obs_properties_t *props = obs_source_properties(source);
  std::string line;
  if (obs_property_t *status = obs_properties_get(props, "status")) {
    EXPECT_EQ(obs_property_text_info_type(status), OBS_TEXT_INFO_ERROR);
    line = obs_property_description(status);
  }
  obs_properties_destroy(props);
  return line;
}

TEST_F(ObsCore, SaysWhatIsWrongWithItsSettingsInOneLine) {
  struct Case {
    std::string name;
    std::string settings; // JSON members
    std::string module;   // $QUILLMERE_MODULE, when not empty
    std::string line;     // the line, after "[quillmere] quillmere: " in the log
  };
  const std::vector<Case> cases = {
      {"a gain that is no gain", R"("gain": "4x")", "",
       "gain: '4x' is neither auto, passages, track nor a number 0 .. 400"},
      {"too wide", R"("width": 9000)", "", "width: 9000 is outside 2 .. 8192 pixels"},
      {"too low", R"("height": 1)", "", "height: 1 is outside 2 .. 8192 pixels"},
      {"no such fit", R"("fit": "zoom")", "", "fit: 'zoom' is not a fit: stretch, pad or cover"},
      {"no calls", R"("fps": 0)", "", "fps: 0 is outside 1 .. 240 calls a second"},
      {"a settings file that is not there", R"("settings_file": "/nonexistent/q.ini")", "",
       "/nonexistent/q.ini: settings file not found"},
      {"a file's name that breaks the line", R"("settings_file": "/nonexistent/a\nb.ini")", "",
       "/nonexistent/a\\x0ab.ini: settings file not found"},
      {"no module", R"("gain": "3")", "/nonexistent/libquillmere.so",
       "/nonexistent/libquillmere.so: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.module.empty()) {
      setenv("QUILLMERE_MODULE", c.module.c_str(), 1);
    }
    LogLines log;
    base_set_log_handler(LogLines::Hear, &log);
    MakeSource("{\"audio_source\": \"tone\", " + c.settings + "}");
    base_set_log_handler(nullptr, nullptr);
    unsetenv("QUILLMERE_MODULE");
    const std::string status = StatusLine(source_);
    EXPECT_EQ(status.rfind(c.line, 0), 0u) << status;
    EXPECT_EQ(status.find('\n'), std::string::npos) << status;
    const std::vector<std::string> errors = log.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "[quillmere] quillmere: " + status);
    Release();
  }
}

TEST_F(ObsVideo, KeepsItsPictureThroughBadSettingsAndRefusesSizesOutOfBounds) {
  MakeSource(R"({"audio_source": "tone", "width": 320, "height": 200})");
  EXPECT_EQ(StatusLine(source_), "");
  obs_properties_t *props = obs_source_properties(source_);
  for (const char *side : {"width", "height"}) {
    obs_property_t *p = obs_properties_get(props, side);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(obs_property_int_min(p), 2);
    EXPECT_EQ(obs_property_int_max(p), 8192);
  }
  obs_properties_destroy(props);
  Update(R"({"width": 100000})");
  ASSERT_TRUE(Eventually([&] { return !StatusLine(source_).empty(); }));
  EXPECT_EQ(obs_source_get_width(source_), 320u);
  EXPECT_EQ(StatusLine(source_), "width: 100000 is outside 2 .. 8192 pixels");
  // Put right, it is said no more.
  Update(R"({"width": 640})");
  ASSERT_TRUE(Eventually([&] { return obs_source_get_width(source_) == 640u; }));
  EXPECT_EQ(StatusLine(source_), "");
}

TEST_F(ObsVideo, GoesOnOverSilenceWhileTheFollowedSourceIsAway) {
  MakeSource(R"({"audio_source": "tone", "width": 64, "height": 48, "gain": "3"})");
  obs_set_output_source(0, source_);
  // A device that goes on sending while it is removed, then goes away.
  std::atomic<bool> stop{false};
  obs_source_t *device = obs_source_get_ref(tone_);
  std::thread sender([&] {
    const std::vector<float> left = Track(0, 480), right = Track(1, 480);
    while (!stop) {
      Send(device, left, right, 480);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_TRUE(DrawnWithin(6, std::chrono::seconds(5)));
  obs_source_remove(tone_);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  stop = true;
  sender.join();
  obs_source_release(device);
  obs_source_release(tone_);
  tone_ = nullptr;
  // Silence, about 30 calls a second of it.
  EXPECT_TRUE(DrawnWithin(drawn_.Count() + 10, std::chrono::seconds(5)));
  // A source of the same name is followed again, once the source looks
  // for it: 0.9 s sent at once are 27 calls at once, where silence makes
  // about one a tick.
  tone_ = obs_source_create("quillmere_test_tone", "tone", nullptr, nullptr);
  const std::vector<float> left = Track(0, kOutputRate * 9 / 10);
  const std::vector<float> right = Track(1, kOutputRate * 9 / 10);
  bool followed = false;
  for (int attempt = 0; attempt < 6 && !followed; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t before = drawn_.Count();
    Send(tone_, left, right, 960);
    followed = DrawnWithin(before + 25, std::chrono::milliseconds(400));
  }
  EXPECT_TRUE(followed);
  obs_set_output_source(0, nullptr);
}

} // namespace
