// The page's C interface (quillmere_web.h): the visualiser's state and the
// host's pieces behind each function.
#include "web/quillmere_web.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

#include "analysis/analysis.h"
#include "analysis/call_pacer.h"
#include "analysis/gain.h"
#include "containers/containers.h"
#include "flashes/flash_check.h"
#include "hosting/canvas.h"
#include "hosting/framing.h"
#include "hosting/module_loader.h"
#include "hosting/switch_settings.h"
#include "report/time_text.h"

namespace {

struct Visualiser {
  VisualModule module = VisualModule::Linked(QueryModule);
  FrameAnalyser analyser;
  CallPacer pacer;
  int fps = 30;
  std::vector<float> input; // interleaved stereo, written by the page
  AudioFrame audio{};
  // The frame, kept between calls as a window is; replaced (and black
  // again) when the size or fit changes, with the framing that draws it.
  std::vector<Pixel> pixels;
  Framing framing;
  std::vector<uint32_t> rgba; // the same picture as ImageData takes it
  int width = 0;
  int height = 0;
  Fit fit = Fit::Stretch;
  // The first pass over a track: one of the two measures, then its curve.
  std::optional<PassageGain> passages;
  std::optional<GainCalibration> calibration;
  GainCurve gains;
  // The paced calls' gains: by call, or following a live input's level.
  std::vector<float> gainRoom;
  GainCurve pacedGains;
  std::optional<AdaptiveGain> liveGain;
  GainChoice gainChoice;        // the latest qm_gain_parse accepted
  std::string gainError;        // the latest it refused
  int parsedFps = 30;           // the latest qm_fps_parse accepted
  std::string fpsError;         // the latest it refused
  int64_t parsedTime = 0;       // the latest qm_time_parse accepted, microseconds
  std::string timeError;        // the latest it refused
  std::string clockText;        // the latest qm_clock_tenths
  Fit parsedFit = Fit::Stretch; // the latest qm_fit_parse accepted
  std::string fitError;         // the latest it refused
  std::string containerError;   // the latest qm_container_parse refused
  std::string qualityError;     // the latest qm_quality_parse refused
  std::optional<SwitchSettings> switches;
  std::optional<FlashCheck> flashes;
  // The limiter, while on: started on the first picture shown, and again
  // on a new size or a call out of turn.
  bool limitFlashes = false;
  std::optional<FlashLimiter> limiter;
  int64_t limiterNext = 0;
  int64_t limitChanged = 0;     // by limiters before the one running
  const Pixel *shown = nullptr; // the picture to show

  std::string flashReport;
  // A picture from elsewhere to judge (a written video's frame), at the
  // check's size.
  std::vector<Pixel> flashRoom;
  int flashWidth = 0;
};

Visualiser &State() {
  static Visualiser visualiser;
  return visualiser;
}

} // namespace

QM_WEB_EXPORT void qm_init() { State().module.Init(); }

QM_WEB_EXPORT void qm_new_track() { State().analyser = FrameAnalyser(); }

QM_WEB_EXPORT float *qm_input(int frames) {
  Visualiser &v = State();
  v.input.resize(static_cast<std::size_t>(frames) * 2);
  return v.input.data();
}

QM_WEB_EXPORT void qm_push(int frames) {
  Visualiser &v = State();
  v.analyser.Push(v.input.data(), static_cast<std::size_t>(frames));
}

QM_WEB_EXPORT double qm_frame_position(double frame, int fps) {
  return static_cast<double>(CallPacer(fps).CallPosition(static_cast<int64_t>(frame)));
}

QM_WEB_EXPORT double qm_calls_in(double samples, int fps) {
  return static_cast<double>(CallPacer(fps).CallsIn(static_cast<int64_t>(samples)));
}

QM_WEB_EXPORT const Pixel *qm_render(int width, int height, int fit, float gain) {
  Visualiser &v = State();
  const auto wanted = static_cast<Fit>(fit);
  if (width != v.width || height != v.height || wanted != v.fit) {
    v.width = width;
    v.height = height;
    v.fit = wanted;
    v.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    v.framing = Framing(width, height, wanted);
    if (v.limiter) {
      v.limitChanged += v.limiter->FramesChanged();
      v.limiter.reset();
    }
  }
  v.analyser.Fill(v.audio, gain);
  // Drawn into pixels, or at fit cover copied into it, so that the limiter,
  // the flash check and the screen read one width x height frame whatever
  // the fit.
  v.module.Render(v.framing.ModuleCanvasIn(v.pixels.data(), width), v.audio);
  v.framing.FinishIn(v.pixels.data(), width);
  v.shown = v.pixels.data();
  return v.pixels.data();
}

QM_WEB_EXPORT const Pixel *qm_picture() {
  const Visualiser &v = State();
  return v.shown != nullptr ? v.shown : v.pixels.data();
}

QM_WEB_EXPORT void qm_pace_start(int fps) {
  Visualiser &v = State();
  v.fps = fps;
  v.pacer = CallPacer(fps);
  v.analyser = FrameAnalyser();
}

QM_WEB_EXPORT double qm_pace_position() { return static_cast<double>(State().pacer.Position()); }
QM_WEB_EXPORT double qm_pace_next_call() { return static_cast<double>(State().pacer.Calls()); }
QM_WEB_EXPORT double qm_pace_due() { return static_cast<double>(State().pacer.NextDue()); }

QM_WEB_EXPORT double qm_pace_skip(double limit) {
  CallPacer &pacer = State().pacer;
  pacer.SkipToWindow(static_cast<int64_t>(limit));
  return static_cast<double>(pacer.Position());
}

QM_WEB_EXPORT void qm_pace_catch_up(double samples, int most) {
  State().pacer.CatchUp(static_cast<int64_t>(samples), most);
}

QM_WEB_EXPORT float *qm_gain_room(int calls) {
  Visualiser &v = State();
  v.gainRoom.resize(static_cast<std::size_t>(std::max(calls, 1)));
  return v.gainRoom.data();
}

QM_WEB_EXPORT void qm_pace_gains(int calls) {
  Visualiser &v = State();
  v.liveGain.reset();
  const auto count = std::min(static_cast<std::size_t>(std::max(calls, 1)), v.gainRoom.size());
  v.pacedGains =
      count == 1
          ? GainCurve(v.gainRoom[0])
          : GainCurve(std::vector<float>(v.gainRoom.begin(),
                                         v.gainRoom.begin() + static_cast<std::ptrdiff_t>(count)));
}

QM_WEB_EXPORT void qm_pace_live_gain() {
  Visualiser &v = State();
  v.liveGain.emplace(v.fps);
}

namespace {

// Pushes the room's first `frames` samples through the pacing, with
// call(index) for each call that falls due; returns the calls made.
template <typename Call> int Pace(int frames, Call &&call) {
  Visualiser &v = State();
  int made = 0;
  v.pacer.Push(
      v.input.data(), static_cast<std::size_t>(std::max(frames, 0)),
      [&](const float *samples, std::size_t count) { v.analyser.Push(samples, count); },
      [&](int64_t index) {
        call(index);
        ++made;
        return true;
      });
  return made;
}

float PacedGain(Visualiser &v, int64_t call) {
  return v.liveGain ? v.liveGain->Update(v.analyser.BassAtUnitGain()) : v.pacedGains.At(call);
}

} // namespace

QM_WEB_EXPORT int qm_pace_render(int frames, int width, int height, int fit) {
  return Pace(frames, [&](int64_t call) {
    Visualiser &v = State();
    qm_render(width, height, fit, PacedGain(v, call));
    qm_shown(static_cast<double>(call), v.fps);
  });
}

QM_WEB_EXPORT int qm_pace_warm(int frames) {
  return Pace(frames, [](int64_t call) { qm_render(1, 1, 0, PacedGain(State(), call)); });
}

QM_WEB_EXPORT int qm_pace_measure(int frames) {
  return Pace(frames, [](int64_t) {
    Visualiser &v = State();
    if (v.passages) {
      v.passages->Add(v.analyser.MeasureBass());
    } else {
      v.calibration->Add(v.analyser.BassAtUnitGain());
    }
  });
}

QM_WEB_EXPORT void qm_limit_flashes(int on) {
  Visualiser &v = State();
  v.limitFlashes = on != 0;
  if (!v.limitFlashes && v.limiter) {
    v.limitChanged += v.limiter->FramesChanged();
    v.limiter.reset();
  }
}

QM_WEB_EXPORT const Pixel *qm_shown(double call, int fps) {
  Visualiser &v = State();
  const auto index = static_cast<int64_t>(call);
  v.shown = v.pixels.data();
  if (v.limitFlashes) {
    if (!v.limiter || index != v.limiterNext) {
      if (v.limiter) {
        v.limitChanged += v.limiter->FramesChanged();
      }
      v.limiter.emplace(v.width, v.height);
    }
    v.limiterNext = index + 1;
    v.shown = v.limiter->Limit(v.pixels.data(), static_cast<double>(index) / fps);
  }
  return v.shown;
}

QM_WEB_EXPORT double qm_limit_changed() {
  const Visualiser &v = State();
  return static_cast<double>(v.limitChanged + (v.limiter ? v.limiter->FramesChanged() : 0));
}

QM_WEB_EXPORT const uint32_t *qm_rgba() {
  Visualiser &v = State();
  v.rgba.resize(v.pixels.size());
  const Pixel *from = v.shown != nullptr ? v.shown : v.pixels.data();
  uint32_t *to = v.rgba.data();
  std::size_t i = 0;
  const std::size_t n = v.pixels.size();
#ifdef __wasm_simd128__
  // Four pixels a step: one byte shuffle swaps B and R, one OR sets alpha.
  const v128_t alpha = wasm_u32x4_splat(0xFF000000u);
  for (; i + 4 <= n; i += 4) {
    const v128_t p = wasm_v128_load(from + i);
    const v128_t swapped =
        wasm_i8x16_shuffle(p, p, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    wasm_v128_store(to + i, wasm_v128_or(swapped, alpha));
  }
#endif
  for (; i < n; ++i) {
    const uint32_t p = from[i];
    // Little-endian words: 0x00RRGGBB is B, G, R, 0 in memory; ImageData
    // wants R, G, B, A.
    to[i] = 0xFF000000u | (p & 0x0000FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
  }
  return to;
}

QM_WEB_EXPORT void qm_gain_start(int fps, int passages) {
  Visualiser &v = State();
  v.passages.reset();
  v.calibration.reset();
  if (passages != 0) {
    v.passages.emplace(fps);
  } else {
    v.calibration.emplace();
  }
}
QM_WEB_EXPORT void qm_gain_finish() {
  Visualiser &v = State();
  v.gains = v.passages ? v.passages->Curve() : GainCurve(v.calibration->Gain());
  v.passages.reset();
  v.calibration.reset();
}
QM_WEB_EXPORT float qm_gain_at(double call) { return State().gains.At(static_cast<int64_t>(call)); }

QM_WEB_EXPORT const char *qm_gain_parse(const char *text, int length) {
  Visualiser &v = State();
  ParsedGain parsed = ParseGain(std::string_view(text, static_cast<std::size_t>(length)));
  if (!parsed.choice) {
    v.gainError = std::move(parsed.error);
    return v.gainError.c_str();
  }
  v.gainChoice = *parsed.choice;
  return nullptr;
}
QM_WEB_EXPORT int qm_gain_measure() {
  const GainChoice &choice = State().gainChoice;
  if (!choice.automatic) {
    return 0;
  }
  return choice.measure == GainMeasure::Track ? 1 : 2;
}
QM_WEB_EXPORT float qm_gain_value() { return State().gainChoice.value; }

QM_WEB_EXPORT const char *qm_fps_parse(const char *text, int length) {
  Visualiser &v = State();
  ParsedFps parsed = ParseFps(std::string_view(text, static_cast<std::size_t>(length)));
  if (!parsed.fps) {
    v.fpsError = std::move(parsed.error);
    return v.fpsError.c_str();
  }
  v.parsedFps = *parsed.fps;
  return nullptr;
}
QM_WEB_EXPORT int qm_fps_value() { return State().parsedFps; }

QM_WEB_EXPORT const char *qm_time_parse(const char *text, int length) {
  Visualiser &v = State();
  ParsedTime parsed = ParseTimeText(std::string_view(text, static_cast<std::size_t>(length)));
  if (!parsed.micros) {
    v.timeError = std::move(parsed.error);
    return v.timeError.c_str();
  }
  v.parsedTime = *parsed.micros;
  return nullptr;
}
QM_WEB_EXPORT double qm_time_value() { return static_cast<double>(State().parsedTime); }
QM_WEB_EXPORT const char *qm_clock_tenths(double seconds) {
  Visualiser &v = State();
  v.clockText = FormatClockTenths(seconds);
  return v.clockText.c_str();
}
QM_WEB_EXPORT const char *qm_fit_parse(const char *text, int length) {
  Visualiser &v = State();
  const std::string_view word(text, static_cast<std::size_t>(length));
  const std::optional<Fit> fit = kFitWords.Parse(word);
  if (!fit) {
    v.fitError = kFitWords.Refusal(word);
    return v.fitError.c_str();
  }
  v.parsedFit = *fit;
  return nullptr;
}
QM_WEB_EXPORT int qm_fit_value() { return static_cast<int>(State().parsedFit); }

QM_WEB_EXPORT const char *qm_container_parse(const char *text, int length) {
  const std::string_view word(text, static_cast<std::size_t>(length));
  if (kContainerWords.Parse(word)) {
    return nullptr;
  }
  Visualiser &v = State();
  v.containerError = kContainerWords.Refusal(word);
  return v.containerError.c_str();
}

QM_WEB_EXPORT const char *qm_quality_parse(const char *text, int length) {
  const std::string_view word(text, static_cast<std::size_t>(length));
  if (kQualityWords.Parse(word)) {
    return nullptr;
  }
  Visualiser &v = State();
  v.qualityError = kQualityWords.Refusal(word);
  return v.qualityError.c_str();
}

QM_WEB_EXPORT void qm_switches_open(const char *path) {
  Visualiser &v = State();
  v.switches.reset();
  v.switches.emplace(v.module, std::filesystem::path(path));
}
QM_WEB_EXPORT int qm_switch(int index) {
  return State().switches->Get(static_cast<std::size_t>(index)) ? 1 : 0;
}
QM_WEB_EXPORT int qm_switch_toggle(int index) {
  Visualiser &v = State();
  return v.switches->Toggle(static_cast<std::size_t>(index), v.module) ? 1 : 0;
}

QM_WEB_EXPORT void qm_flash_start(int width, int height) {
  Visualiser &v = State();
  v.flashes.emplace(width, height);
  v.flashWidth = width;
  v.flashRoom.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
}
QM_WEB_EXPORT Pixel *qm_flash_room() { return State().flashRoom.data(); }
QM_WEB_EXPORT void qm_flash_add_room(double seconds) {
  Visualiser &v = State();
  v.flashes->Add(v.flashRoom.data(), v.flashWidth, seconds);
}
QM_WEB_EXPORT void qm_flash_add(double seconds) {
  Visualiser &v = State();
  v.flashes->Add(v.shown != nullptr ? v.shown : v.pixels.data(), v.width, seconds);
}
QM_WEB_EXPORT int qm_flash_passes() { return State().flashes->Passes() ? 1 : 0; }
QM_WEB_EXPORT const char *qm_flash_report() {
  Visualiser &v = State();
  v.flashReport = DescribeFlashCheck(*v.flashes);
  return v.flashReport.c_str();
}
