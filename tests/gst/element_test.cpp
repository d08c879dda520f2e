// The quillmere element through GstHarness: its pacing against buffer
// sizes, its frames against the module driven through the host's offline
// clock, two elements at once, a seek, and its errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include "analysis/audio_source.h"
#include "gain_texts.h"
#include "gst/gstquillmere.h"
#include "hosting/canvas.h"
#include "hosting/frame_loop.h"
#include "hosting/module_copies.h"
#include "judged_texts.h"
#include "record_cases.h"

namespace fs = std::filesystem;

namespace {

// Larger than 256 both ways, so the module takes its stretched path, as at
// the element's usual sizes, and every switch makes a difference.
constexpr int kWidth = 320;
constexpr int kHeight = 272;
constexpr int kFps = 30;
constexpr float kGain = 2.0f;
constexpr const char *kVideoCaps = "video/x-raw, format=BGRx, width=320, height=272, "
                                   "framerate=30/1, pixel-aspect-ratio=1/1";

class GstEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    // The element linked in here, never a plug-in of the same name that a
    // GST_PLUGIN_PATH of the caller's would bring.
    g_unsetenv("GST_PLUGIN_PATH");
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gst_quillmere_register(nullptr));
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// Interleaved stereo at 44.1 kHz: a bass thump twice a second over a chord,
// loud enough for the module to change its drawing.
std::vector<float> Beat(int64_t frames) {
  std::vector<float> out(2 * static_cast<std::size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double thump =
        std::exp(-std::fmod(t, 0.5) * 9.0) * std::sin(2 * std::numbers::pi * 55 * t);
    const double chord = 0.15 * std::sin(2 * std::numbers::pi * 440 * t);
    out[2 * i] = static_cast<float>(0.7 * thump + chord);
    out[2 * i + 1] =
        static_cast<float>(0.7 * thump + 0.15 * std::sin(2 * std::numbers::pi * 330 * t));
  }
  return out;
}

class VectorSource final : public AudioSource {
public:
  explicit VectorSource(const std::vector<float> &samples) : samples_(samples) {}
  std::size_t Read(float *dst, std::size_t frames) override {
    const std::size_t left = samples_.size() / 2 - at_;
    const std::size_t take = std::min(frames, left);
    std::memcpy(dst, samples_.data() + 2 * at_, take * 2 * sizeof(float));
    at_ += take;
    return take;
  }

private:
  const std::vector<float> &samples_;
  std::size_t at_ = 0;
};

// The frames of an offline run of the module, fresh from loading, through
// the host's offline clock (hosting/frame_loop.h).
std::vector<std::string> CoreFrames(const std::vector<float> &stereo, Fit fit = Fit::Stretch,
                                    const std::optional<fs::path> &settings = std::nullopt) {
  ModuleCopies copies(QUILLMERE_MODULE_FILE, settings);
  const VisualModule module = copies.Load();
  VectorSource source(stereo);
  FrameLoopSettings loop;
  loop.width = kWidth;
  loop.height = kHeight;
  loop.fps = kFps;
  loop.gain = kGain;
  loop.fit = fit;
  std::vector<std::string> frames;
  FrameLoopHooks hooks;
  hooks.frame = [&](int64_t, const Pixel *pixels) {
    frames.emplace_back(reinterpret_cast<const char *>(pixels), kWidth * kHeight * sizeof(Pixel));
    return true;
  };
  RunFrames(source, module, loop, hooks);
  return frames;
}

struct Frame {
  GstClockTime pts;
  GstClockTime duration;
  bool discont;
  std::string pixels;
};

// A quillmere element with properties "name=value ..." (no blanks in values).
GstElement *Made(const std::string &properties) {
  GstElement *element = gst_element_factory_make("quillmere", nullptr);
  std::size_t at = 0;
  while (at < properties.size()) {
    std::size_t end = properties.find(' ', at);
    end = end == std::string::npos ? properties.size() : end;
    const std::string pair = properties.substr(at, end - at);
    if (const std::size_t equals = pair.find('='); equals != std::string::npos) {
      gst_util_set_object_arg(G_OBJECT(element), pair.substr(0, equals).c_str(),
                              pair.substr(equals + 1).c_str());
    }
    at = end + 1;
  }
  return element;
}

// One element in a harness, fed audio in buffers of one size.
class Element {
public:
  explicit Element(const std::string &properties,
                   const std::string &audioCaps = "audio/x-raw, format=F32LE, rate=44100, "
                                                  "channels=2, layout=interleaved",
                   const std::string &videoCaps = kVideoCaps) {
    harness_ = gst_harness_new_with_element(
        Made(std::string("module=") + QUILLMERE_MODULE_FILE + " gain=2 " + properties), "sink",
        "src");
    gst_harness_set_sink_caps_str(harness_, videoCaps.c_str());
    gst_harness_set_src_caps_str(harness_, audioCaps.c_str());
  }
  ~Element() { gst_harness_teardown(harness_); }
  Element(const Element &) = delete;
  Element &operator=(const Element &) = delete;

  GstHarness *Harness() const { return harness_; }
  GstElement *Get() const { return harness_->element; }

  // Pushes bytes of audio, `block` sample frames a buffer, stamped from
  // `start` on.
  void Push(const std::string &bytes, std::size_t bytesPerFrame, std::size_t block,
            GstClockTime start = 0, bool discont = false) {
    const std::size_t frames = bytes.size() / bytesPerFrame;
    for (std::size_t at = 0; at < frames; at += block) {
      const std::size_t count = std::min(block, frames - at);
      GstBuffer *buffer =
          gst_buffer_new_memdup(bytes.data() + at * bytesPerFrame, count * bytesPerFrame);
      GST_BUFFER_PTS(buffer) = start + gst_util_uint64_scale(at, GST_SECOND, kSampleRate);
      GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(count, GST_SECOND, kSampleRate);
      if (discont && at == 0) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
      }
      ASSERT_EQ(gst_harness_push(harness_, buffer), GST_FLOW_OK);
    }
  }
  void Push(const std::vector<float> &stereo, std::size_t block, GstClockTime start = 0,
            bool discont = false) {
    Push(std::string(reinterpret_cast<const char *>(stereo.data()), stereo.size() * sizeof(float)),
         2 * sizeof(float), block, start, discont);
  }
  void End() { ASSERT_TRUE(gst_harness_push_event(harness_, gst_event_new_eos())); }

  // Every frame out so far.
  std::vector<Frame> Frames() {
    std::vector<Frame> frames;
    while (GstBuffer *buffer = gst_harness_try_pull(harness_)) {
      GstMapInfo map;
      EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
      frames.push_back({GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer),
                        GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT),
                        std::string(reinterpret_cast<const char *>(map.data), map.size)});
      gst_buffer_unmap(buffer, &map);
      gst_buffer_unref(buffer);
    }
    return frames;
  }

  guint64 Calls() const {
    guint64 calls = 0;
    g_object_get(Get(), "calls", &calls, nullptr);
    return calls;
  }

private:
  GstHarness *harness_ = nullptr;
};

GstClockTime CallTime(int64_t call) {
  return gst_util_uint64_scale(static_cast<guint64>(call), GST_SECOND, kFps);
}

// Compares frame by frame, naming the first that differs.
void ExpectSameFrames(const std::vector<Frame> &actual, const std::vector<std::string> &expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t k = 0; k < actual.size(); ++k) {
    ASSERT_EQ(actual[k].pixels.size(), expected[k].size()) << "frame " << k;
    ASSERT_TRUE(actual[k].pixels == expected[k]) << "frame " << k << " differs";
  }
}

// 4.64 s of audio: 139.2 frames' time, so 140 calls, the last over a
// partial frame.
constexpr int64_t kLength = 204624;
constexpr std::size_t kCalls = 140;

TEST(GstElement, CallsOncePerFrameOfAudioWhateverTheBufferSize) {
  const std::vector<float> audio = Beat(kLength);
  for (const std::size_t block : {441u, 1024u, 1470u, 4096u, 48000u}) {
    SCOPED_TRACE(block);
    Element element("");
    element.Push(audio, block);
    element.End();
    const std::vector<Frame> frames = element.Frames();
    ASSERT_EQ(frames.size(), kCalls);
    EXPECT_EQ(element.Calls(), kCalls);
    for (std::size_t k = 0; k < frames.size(); ++k) {
      ASSERT_EQ(frames[k].pts, CallTime(static_cast<int64_t>(k))) << "frame " << k;
      ASSERT_EQ(frames[k].pts + frames[k].duration, CallTime(static_cast<int64_t>(k) + 1));
    }
    EXPECT_TRUE(frames[0].discont);
  }
}

TEST(GstElement, ShowsTheModulesName) {
  Element element("");
  gchar *name = nullptr;
  g_object_get(element.Get(), "display-name", &name, nullptr);
  EXPECT_STREQ(name, "Quillmere :: drelk (v1.0b) {lite}");
  g_free(name);
}

struct SameFramesCase {
  const char *name;
  const char *properties;
  Fit fit;
  bool mono16; // the audio as 16-bit mono instead of float stereo
  std::size_t block;
};

class GstElementFrames : public ::testing::TestWithParam<SameFramesCase> {};

TEST_P(GstElementFrames, AreTheCoreRunsFrames) {
  const SameFramesCase &c = GetParam();
  std::vector<float> audio = Beat(kLength / 2);
  std::string bytes;
  std::size_t bytesPerFrame = 2 * sizeof(float);
  if (c.mono16) {
    // Mono is shown on both channels, as the program shows it.
    std::vector<int16_t> mono(audio.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
      mono[i] = static_cast<int16_t>(std::lround(audio[2 * i] * 32000.0f));
      audio[2 * i] = audio[2 * i + 1] = static_cast<float>(mono[i]) / 32768.0f;
    }
    bytes.assign(reinterpret_cast<const char *>(mono.data()), mono.size() * sizeof(int16_t));
    bytesPerFrame = sizeof(int16_t);
  } else {
    bytes.assign(reinterpret_cast<const char *>(audio.data()), audio.size() * sizeof(float));
  }
  Element element(c.properties, c.mono16 ? "audio/x-raw, format=S16LE, rate=44100, channels=1, "
                                           "layout=interleaved"
                                         : "audio/x-raw, format=F32LE, rate=44100, channels=2, "
                                           "layout=interleaved");
  element.Push(bytes, bytesPerFrame, c.block);
  element.End();
  ExpectSameFrames(element.Frames(), CoreFrames(audio, c.fit));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GstElementFrames,
    ::testing::Values(SameFramesCase{"Stretch1024", "", Fit::Stretch, false, 1024},
                      SameFramesCase{"Stretch441", "", Fit::Stretch, false, 441},
                      SameFramesCase{"Pad", "fit=pad", Fit::Pad, false, 4096},
                      SameFramesCase{"Cover", "fit=cover", Fit::Cover, false, 1024},
                      SameFramesCase{"Mono16", "", Fit::Stretch, true, 1470}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GstElement, SwitchesGoThroughTheModulesOwnSettings) {
  // The same switch from a property and from a settings file: the frames
  // of a run that loads that file.
  const fs::path folder = fs::path(::testing::TempDir()) / "quillmere-gst-switches";
  fs::create_directories(folder);
  const fs::path ini = folder / "unstretched.ini";
  std::ofstream(ini) << "[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer=False\n";
  const std::vector<float> audio = Beat(kLength / 4);
  const std::vector<std::string> expected = CoreFrames(audio, Fit::Stretch, ini);
  ASSERT_NE(expected, CoreFrames(audio)); // the switch shows
  for (const std::string &properties :
       {std::string("resize-image-buffer=false"), "settings=" + ini.string()}) {
    SCOPED_TRACE(properties);
    Element element(properties);
    element.Push(audio, 1024);
    element.End();
    ExpectSameFrames(element.Frames(), expected);
    gboolean stretched = TRUE;
    g_object_get(element.Get(), "resize-image-buffer", &stretched, nullptr);
    EXPECT_FALSE(stretched);
  }
  fs::remove_all(folder);
}

// The element reads a settings file as every front end does, and says what
// the module will ignore in it.
TEST(GstElement, SaysWhatTheModuleIgnoresInTheSettingsFile) {
  const fs::path folder = fs::path(::testing::TempDir()) / "quillmere-gst-misspelt";
  fs::create_directories(folder);
  const fs::path ini = folder / "misspelt.ini";
  std::ofstream(ini) << "[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Bufer=False\n"
                        "Double The Unsized Buffer=yes\n";
  ::testing::internal::CaptureStderr();
  {
    Element element("settings=" + ini.string());
    element.Push(Beat(kLength / 4), 1024);
    element.End();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(ini.string() + ": \"Resize Image Bufer\" is not a key the module reads: "
                                    "did you mean \"Resize Image Buffer\"?"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(ini.string() + ": \"Double The Unsized Buffer=yes\" is ignored"),
            std::string::npos)
      << err;
  fs::remove_all(folder);
}

TEST(GstElement, ASwitchSetWhilePlayingTakesEffectAtTheNextFrame) {
  const std::vector<float> audio = Beat(kSampleRate);
  const std::vector<float> first(audio.begin(), audio.begin() + audio.size() / 2);
  const std::vector<float> second(audio.begin() + audio.size() / 2, audio.end());
  Element steady("");
  Element switched("");
  for (Element *element : {&steady, &switched}) {
    element->Push(first, 1024);
  }
  g_object_set(switched.Get(), "resize-image-buffer", FALSE, nullptr);
  for (Element *element : {&steady, &switched}) {
    element->Push(second, 1024, GST_SECOND / 2);
    element->End();
  }
  const std::vector<Frame> before = steady.Frames();
  const std::vector<Frame> after = switched.Frames();
  ASSERT_EQ(before.size(), 30u);
  ASSERT_EQ(after.size(), 30u);
  // Calls 0 .. 14 came with the first half; call 15 is the first after.
  for (std::size_t k = 0; k < 15; ++k) {
    ASSERT_TRUE(before[k].pixels == after[k].pixels) << "frame " << k;
  }
  EXPECT_FALSE(before[15].pixels == after[15].pixels);
}

TEST(GstElement, TwoElementsAtOnceDrawWhatEachDrawsAlone) {
  const std::vector<float> audio = Beat(kLength / 2);
  const std::vector<std::string> expected = CoreFrames(audio);
  Element first("");
  Element second("");
  std::thread one([&] { first.Push(audio, 1024); });
  std::thread two([&] { second.Push(audio, 1470); });
  one.join();
  two.join();
  first.End();
  second.End();
  ExpectSameFrames(first.Frames(), expected);
  ExpectSameFrames(second.Frames(), expected);
}

TEST(GstElement, FramesDroppedForLatenessStillCallTheModule) {
  // The call rate is the animation's speed: a frame the sink is too late
  // for is not shown, but its call is made, so the frames after it are the
  // ones a run without drops has. At fit cover a dropped call is drawn in
  // the square the shown ones are copied from.
  const std::vector<float> audio = Beat(2 * kSampleRate);
  for (const auto &[fit, properties] : {std::pair{Fit::Stretch, ""}, {Fit::Cover, "fit=cover"}}) {
    SCOPED_TRACE(properties);
    const std::vector<std::string> expected = CoreFrames(audio, fit);
    Element element(properties);
    const std::size_t half = audio.size() / 4; // 0.5 s
    element.Push(std::vector<float>(audio.begin(), audio.begin() + half), 1470);
    // The sink is a quarter second late at 0.5 s: frames up to 1 s go.
    ASSERT_TRUE(gst_harness_push_upstream_event(
        element.Harness(),
        gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 1.0, GST_SECOND / 4, GST_SECOND / 2)));
    element.Push(std::vector<float>(audio.begin() + half, audio.end()), 1470, GST_SECOND / 2);
    element.End();
    const std::vector<Frame> frames = element.Frames();
    EXPECT_EQ(element.Calls(), expected.size());
    ASSERT_LT(frames.size(), expected.size());
    ASSERT_GT(frames.size(), 15u);
    for (const Frame &frame : frames) {
      const auto call =
          static_cast<std::size_t>(gst_util_uint64_scale_round(frame.pts, kFps, GST_SECOND));
      ASSERT_LT(call, expected.size());
      ASSERT_TRUE(frame.pixels == expected[call]) << "frame " << call << " differs";
    }
  }
}

TEST(GstElement, ASeekStartsThePacingAgainAndKeepsTheModule) {
  Element element("");
  element.Push(Beat(2 * kSampleRate), 1024);
  ASSERT_EQ(element.Frames().size(), 60u);

  GstHarness *harness = element.Harness();
  ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_flush_start()));
  ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_flush_stop(TRUE)));
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  segment.start = segment.time = segment.position = 10 * GST_SECOND;
  ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_segment(&segment)));
  // The first buffer after the seek starts a little before the target, as
  // a decoder's often does.
  const GstClockTime resumed = 10 * GST_SECOND - 5 * GST_MSECOND;
  element.Push(Beat(kSampleRate), 1470, resumed);

  const std::vector<Frame> after = element.Frames();
  ASSERT_EQ(after.size(), 30u);
  EXPECT_TRUE(after[0].discont);
  for (std::size_t k = 0; k < after.size(); ++k) {
    EXPECT_EQ(after[k].pts, resumed + CallTime(static_cast<int64_t>(k))) << "frame " << k;
  }
  // One module all along: the calls add up.
  EXPECT_EQ(element.Calls(), 90u);
}

TEST(GstElement, AGapInTheStreamStartsThePacingAtItsTime) {
  Element element("");
  element.Push(Beat(kSampleRate), 1024);
  ASSERT_EQ(element.Frames().size(), 30u);
  // A discontinuity just where the samples lead: the calls go on.
  element.Push(Beat(kSampleRate / 2), 1024, GST_SECOND, true);
  const std::vector<Frame> onward = element.Frames();
  ASSERT_EQ(onward.size(), 15u);
  EXPECT_EQ(onward[0].pts, CallTime(30));
  EXPECT_FALSE(onward[0].discont);
  // Then a second of nothing: the next frame is stamped where the audio is.
  const GstClockTime resumed = 2 * GST_SECOND + GST_SECOND / 2;
  element.Push(Beat(kSampleRate / 2), 1024, resumed, true);
  const std::vector<Frame> after = element.Frames();
  ASSERT_EQ(after.size(), 15u);
  EXPECT_TRUE(after[0].discont);
  for (std::size_t k = 0; k < after.size(); ++k) {
    EXPECT_EQ(after[k].pts, resumed + CallTime(static_cast<int64_t>(k))) << "frame " << k;
  }
  EXPECT_EQ(element.Calls(), 60u);
}

struct Started {
  std::optional<std::string> failure; // the error's message, when it failed
  std::optional<std::string> warning; // the first warning's
};

// Starts an element with these properties (and, when given, this gain text,
// which may hold blanks) and says what it posted.
Started Start(const std::string &properties, const char *gain = nullptr) {
  auto *element = static_cast<GstElement *>(gst_object_ref_sink(Made(properties)));
  if (gain != nullptr) {
    g_object_set(element, "gain", gain, nullptr);
  }
  GstBus *bus = gst_bus_new();
  gst_element_set_bus(element, bus);
  Started started;
  if (gst_element_set_state(element, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    started.failure = "(no error posted)";
  }
  // Popping one type drops the others before it: both at once.
  while (GstMessage *message = gst_bus_pop_filtered(
             bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
    GError *error = nullptr;
    const bool failed = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (failed) {
      gst_message_parse_error(message, &error, nullptr);
    } else {
      gst_message_parse_warning(message, &error, nullptr);
    }
    std::optional<std::string> &text = failed ? started.failure : started.warning;
    if (!text || failed) {
      text = error->message;
    }
    g_error_free(error);
    gst_message_unref(message);
  }
  gst_element_set_state(element, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(element);
  return started;
}

// What a start posted when it failed: the error's message; nothing when the
// element started.
std::optional<std::string> StartFailure(const std::string &properties) {
  return Start(properties).failure;
}

std::string StartError(const std::string &properties) {
  const std::optional<std::string> failure = StartFailure(properties);
  EXPECT_TRUE(failure) << "the element started";
  return failure.value_or("(started)");
}

// What the settings file holds in vain, and a gain that would measure the
// track ahead, are said as a warning, once in the element's life however
// often it starts, as `render` says them once.
TEST(GstElement, WarnsOnceAboutSettingsItCannotFollow) {
  const fs::path folder = fs::path(::testing::TempDir()) / "quillmere-gst-ignored";
  fs::create_directories(folder);
  struct Case {
    std::string name;
    std::string properties;
    std::string file; // a settings file of this text, when given
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"other.ini", "", "other.ini", "[Another Module]\nResize Image Buffer=False\n",
       "other.ini: no [Quillmere :: drelk (v1.0b) {lite}] section"},
      {"yes.ini", "", "yes.ini", "[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer=yes\n",
       "yes.ini: \"Resize Image Buffer=yes\" is ignored"},
      {"gain=track", "gain=track", "", "", "gain: 'track' needs the whole track ahead"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string properties = std::string("module=") + QUILLMERE_MODULE_FILE + " " + c.properties;
    if (!c.file.empty()) {
      std::ofstream(folder / c.file) << c.text;
      properties += " settings=" + (folder / c.file).string();
    }
    auto *element = static_cast<GstElement *>(gst_object_ref_sink(Made(properties)));
    GstBus *bus = gst_bus_new();
    gst_element_set_bus(element, bus);
    for (int start = 0; start < 2; ++start) {
      ASSERT_EQ(gst_element_set_state(element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
      gst_element_set_state(element, GST_STATE_NULL);
    }
    std::vector<std::string> warnings;
    while (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING)) {
      GError *error = nullptr;
      gst_message_parse_warning(message, &error, nullptr);
      warnings.emplace_back(error->message);
      g_error_free(error);
      gst_message_unref(message);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(c.expected), std::string::npos) << warnings[0];
    gst_object_unref(bus);
    gst_object_unref(element);
  }
  fs::remove_all(folder);
}

struct ErrorCase {
  const char *name;
  std::string properties;
  std::string expected; // in the message
};

class GstElementErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GstElementErrors, NameTheFileAndTheProblem) {
  const std::string message = StartError(GetParam().properties);
  EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
}

const std::string kModule = QUILLMERE_MODULE_FILE;

INSTANTIATE_TEST_SUITE_P(
    Cases, GstElementErrors,
    ::testing::Values(ErrorCase{"MissingModule", "module=/nonexistent/libquillmere.so",
                                "/nonexistent/libquillmere.so: module not found"},
                      ErrorCase{"NotALibrary", "module=" __FILE__, __FILE__ ": cannot load module"},
                      ErrorCase{"EndlessDevice", "module=/dev/zero",
                                "/dev/zero: cannot load module: not a regular file"},
                      ErrorCase{"NoExport", "module=" NOT_A_MODULE_FILE,
                                NOT_A_MODULE_FILE
                                ": not a visual module: it has no QueryModule export"},
                      ErrorCase{"IncompleteRecord", "module=" INCOMPLETE_MODULE_FILE,
                                INCOMPLETE_MODULE_FILE ": not a usable visual module"},
                      ErrorCase{"ReservedWordSet", "module=" BAD_RECORD_FILE,
                                BAD_RECORD_FILE ": not a usable visual module: reserved word 2"},
                      ErrorCase{"MissingSettings",
                                "module=" + kModule + " settings=/nonexistent/q.ini",
                                "/nonexistent/q.ini: settings file not found"},
                      ErrorCase{"SettingsFolder", "module=" + kModule + " settings=/tmp",
                                "/tmp: settings file not found"},
                      ErrorCase{"Gain", "module=" + kModule + " gain=loud",
                                "gain: 'loud' is neither auto, passages, track nor a number"}),
    [](const auto &info) { return std::string(info.param.name); });

// The element on every gain text of the table the program and the page
// share (gain_texts.txt): it starts on those they take and refuses the
// others in their words. A stream has no track to measure ahead, so the
// measures it is asked for are taken with a warning that says so.
TEST(GstElement, TakesOrRefusesEveryGainTextAsTheOtherFrontEndsDo) {
  const GainTexts texts = ReadGainTexts();
  for (const GainText &c : texts.cases) {
    SCOPED_TRACE("'" + c.text + "'");
    const Started started = Start("module=" + kModule, c.text.c_str());
    if (c.taken == "refused") {
      EXPECT_EQ(started.failure, "gain: " + texts.Refusal(c.text));
      continue;
    }
    EXPECT_FALSE(started.failure) << *started.failure;
    if (c.text == "track" || c.text == "passages") {
      ASSERT_TRUE(started.warning);
      EXPECT_EQ(started.warning->rfind("gain: '" + c.text + "' needs the whole track ahead", 0), 0u)
          << *started.warning;
    } else {
      EXPECT_FALSE(started.warning) << *started.warning;
    }
  }
}

// The element's fit on every text of the table the program and the page
// share (fit_texts.txt): gst-launch and gst_util_set_object_arg read it by
// its enum's nicks, which are the table's words and no others, each for the
// fit the program takes it as.
TEST(GstElement, TakesOrRefusesEveryFitTextAsTheOtherFrontEndsDo) {
  const JudgedTexts texts = ReadJudgedTexts(QUILLMERE_FIT_TEXTS);
  GstElement *element = gst_element_factory_make("quillmere", nullptr);
  auto *fits = G_PARAM_SPEC_ENUM(g_object_class_find_property(G_OBJECT_GET_CLASS(element), "fit"))
                   ->enum_class;
  for (const JudgedText &c : texts.cases) {
    SCOPED_TRACE("'" + c.text + "'");
    const GEnumValue *value = g_enum_get_value_by_nick(fits, c.text.c_str());
    if (c.taken == "refused") {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(c.taken, std::string("taken:") + value->value_nick);
      EXPECT_EQ(value->value, static_cast<gint>(*kFitWords.Parse(c.text)));
    }
  }
  gst_object_unref(element);
}

// The element on every record of the table (record_cases.h): it starts on
// the sound ones and refuses the others with the record check's words.
class GstElementRecords : public ::testing::TestWithParam<recordcases::RecordCase> {};

TEST_P(GstElementRecords, TakesOrRefusesTheRecordAsTheTableSays) {
  const recordcases::RecordCase &c = GetParam();
  setenv(recordcases::kVariable, c.name, 1);
  const std::optional<std::string> failure = StartFailure(std::string("module=") + RECORD_CASES);
  if (c.verdict == nullptr) {
    EXPECT_FALSE(failure) << *failure;
  } else {
    ASSERT_TRUE(failure) << "the element started";
    EXPECT_NE(failure->find(std::string(RECORD_CASES) + ": not a usable visual module: "),
              std::string::npos)
        << *failure;
    EXPECT_NE(failure->find(c.verdict), std::string::npos) << *failure;
  }
}

INSTANTIATE_TEST_SUITE_P(Records, GstElementRecords, ::testing::ValuesIn(recordcases::kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A frame rate whose terms are as large as an int holds, about one call a
// second: paced as any other rate (in the sanitised build, with no
// overflow on the way).
TEST(GstElement, PacesARateOfTheLargestTerms) {
  Element element("", "audio/x-raw, format=F32LE, rate=44100, channels=2, layout=interleaved",
                  "video/x-raw, format=BGRx, width=320, height=272, "
                  "framerate=2147483647/2147483629, pixel-aspect-ratio=1/1");
  element.Push(Beat(2 * kSampleRate), 4096);
  element.End();
  const std::vector<Frame> frames = element.Frames();
  // Calls at samples 0, 44099 and 88199 of 88200.
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    EXPECT_EQ(frames[k].pts, gst_util_uint64_scale(k, GST_SECOND * 2147483629ull, 2147483647ull))
        << "frame " << k;
  }
}

// Downstream asks for another rate while the stream runs: the base class
// renegotiates as it pushes a frame, and the calls of the buffer under way
// are made and stamped at the rate they were paced at, those of the next
// at the new one from its time (the last at the old rate may run past it
// by less than its own length).
TEST(GstElement, ARateChangedMidStreamKeepsTheFramesInOrder) {
  Element element("");
  const std::vector<float> audio = Beat(2 * kSampleRate);
  const std::vector<float> first(audio.begin(), audio.begin() + 2 * kSampleRate);
  const std::vector<float> second(audio.begin() + 2 * kSampleRate, audio.end());
  element.Push(first, 4096);
  gst_harness_set_sink_caps_str(element.Harness(),
                                "video/x-raw, format=BGRx, width=320, height=272, "
                                "framerate=60/1, pixel-aspect-ratio=1/1");
  element.Push(second, 4096, GST_SECOND);
  element.End();
  const std::vector<Frame> frames = element.Frames();
  ASSERT_GT(frames.size(), 60u);
  for (std::size_t k = 1; k < frames.size(); ++k) {
    ASSERT_LT(frames[k - 1].pts, frames[k].pts) << "frame " << k;
  }
  // The second second at the new rate: frames a 60th of a second long.
  EXPECT_EQ(frames.back().duration, gst_util_uint64_scale(1, GST_SECOND, 60));
}

TEST(GstElement, RefusesOtherRatesSayingWhatToDo) {
  GstHarness *harness = gst_harness_new_with_element(
      Made(std::string("module=") + QUILLMERE_MODULE_FILE), "sink", "src");
  GstBus *bus = gst_bus_new();
  gst_element_set_bus(harness->element, bus);
  gst_harness_set_sink_caps_str(harness, kVideoCaps);
  gst_harness_set_src_caps_str(harness, "audio/x-raw, format=F32LE, rate=48000, channels=2, "
                                        "layout=interleaved");
  GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  ASSERT_NE(message, nullptr);
  GError *error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  EXPECT_STREQ(
      error->message,
      "audio at 48000 Hz: quillmere takes 44100 Hz only; put audioresample in front of it");
  g_error_free(error);
  gst_message_unref(message);
  gst_object_unref(bus);
  gst_harness_teardown(harness);
}

} // namespace
