// The page's C interface: the module, the shared analysis and call pacing,
// and the module's switches, for JavaScript in one wasm instance. The
// instance is the module's one state, as a loaded library is a player's, so
// there is one visualiser per instance and everything here is its state.
//
// The page drives it as the program's frame loop does: it pushes each
// call's samples (exactly those before qm_frame_position of the call), then
// asks for the call's picture. JavaScript reaches the buffers through the
// pointers returned here; they move when wasm memory grows, so it takes them
// afresh after every call that may allocate.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/analysis.h"
#include "core/canvas.h"
#include "core/module_loader.h"
#include "live/play_settings.h"
#include "module_abi.h"

namespace {

struct Visualiser {
  VisualModule module = VisualModule::Linked(QueryModule);
  FrameAnalyser analyser;
  std::vector<float> input; // interleaved stereo, written by the page
  AudioFrame audio{};
  // The module's buffer, kept between calls as a window is; replaced (and
  // black again) when the size or fit changes.
  std::vector<Pixel> pixels;
  std::vector<uint32_t> rgba; // the same picture as ImageData takes it
  int width = 0;
  int height = 0;
  Fit fit = Fit::Stretch;
  GainCalibration calibration;
  std::optional<AdaptiveGain> liveGain;
  std::optional<SwitchSettings> switches;
};

Visualiser &State() {
  static Visualiser visualiser;
  return visualiser;
}

} // namespace

extern "C" {

// A new colour scheme and the field at rest; the module's own Init.
EMSCRIPTEN_KEEPALIVE void qm_init() { State().module.Init(); }

// Forgets the audio so far, as at the start of a track: the next calls see
// silence before the samples pushed from now on.
EMSCRIPTEN_KEEPALIVE void qm_new_track() { State().analyser = FrameAnalyser(); }

// Room for `frames` interleaved stereo samples for qm_push to take.
EMSCRIPTEN_KEEPALIVE float *qm_input(int frames) {
  Visualiser &v = State();
  v.input.resize(static_cast<std::size_t>(frames) * 2);
  return v.input.data();
}

// Hands the first `frames` samples of the input area to the analysis.
EMSCRIPTEN_KEEPALIVE void qm_push(int frames) {
  Visualiser &v = State();
  v.analyser.Push(v.input.data(), static_cast<std::size_t>(frames));
}

// The sample position call `frame` sees up to at `fps` calls a second.
EMSCRIPTEN_KEEPALIVE double qm_frame_position(double frame, int fps) {
  return static_cast<double>(FrameSamplePosition(static_cast<int64_t>(frame), fps));
}

// The bass sum this moment gives at gain 1: what the gains follow.
EMSCRIPTEN_KEEPALIVE float qm_bass() { return State().analyser.BassAtUnitGain(); }

// One render call on a width x height buffer (fit 0: stretch, 1: pad) with
// the spectrum times gain. Returns the module's buffer: bgr0 words, rows
// width apart, as `quillmere render --raw-frames` writes them.
EMSCRIPTEN_KEEPALIVE const Pixel *qm_render(int width, int height, int fit, float gain) {
  Visualiser &v = State();
  const Fit wanted = fit == 1 ? Fit::Pad : Fit::Stretch;
  if (width != v.width || height != v.height || wanted != v.fit) {
    v.width = width;
    v.height = height;
    v.fit = wanted;
    v.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  }
  v.analyser.Fill(v.audio, gain);
  v.module.Render(FitCanvas(v.pixels.data(), width, height, v.fit), v.audio);
  return v.pixels.data();
}

// The last picture as ImageData's bytes: R, G, B and an opaque alpha.
EMSCRIPTEN_KEEPALIVE const uint32_t *qm_rgba() {
  Visualiser &v = State();
  v.rgba.resize(v.pixels.size());
  const Pixel *from = v.pixels.data();
  uint32_t *to = v.rgba.data();
  for (std::size_t i = 0, n = v.pixels.size(); i < n; ++i) {
    const uint32_t p = from[i];
    // Little-endian words: 0x00RRGGBB is B, G, R, 0 in memory; ImageData
    // wants R, G, B, A.
    to[i] = 0xFF000000u | (p & 0x0000FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
  }
  return to;
}

// The gain of a track, measured in a first pass as the program measures it:
// qm_calibration_add(qm_bass()) at every call's position, then the gain.
EMSCRIPTEN_KEEPALIVE void qm_calibration_reset() { State().calibration = GainCalibration(); }
EMSCRIPTEN_KEEPALIVE void qm_calibration_add(float bass) { State().calibration.Add(bass); }
EMSCRIPTEN_KEEPALIVE float qm_calibration_gain() { return State().calibration.Gain(); }

// The gain of a live input, following its level slowly from call to call.
EMSCRIPTEN_KEEPALIVE void qm_live_gain_start(int fps) { State().liveGain.emplace(fps); }
EMSCRIPTEN_KEEPALIVE float qm_live_gain_update(float bass) {
  return State().liveGain->Update(bass);
}

// The module's four switches in the INI file at path (in the page's
// in-memory file system): loaded into the module when the file exists, then
// saved by it, as `play` keeps them.
EMSCRIPTEN_KEEPALIVE void qm_switches_open(const char *path) {
  Visualiser &v = State();
  v.switches.reset();
  v.switches.emplace(v.module, std::filesystem::path(path));
}
EMSCRIPTEN_KEEPALIVE int qm_switch(int index) {
  return State().switches->Get(static_cast<std::size_t>(index)) ? 1 : 0;
}
// Flips switch `index` (0 .. 3) through the file and the module's load
// callback; returns its new value.
EMSCRIPTEN_KEEPALIVE int qm_switch_toggle(int index) {
  Visualiser &v = State();
  return v.switches->Toggle(static_cast<std::size_t>(index), v.module) ? 1 : 0;
}

} // extern "C"
