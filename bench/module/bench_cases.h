// What the benchmarks measure, shared by the Google Benchmark program of the
// native build and the self-timing program of the Windows build, so that both
// tables have the same rows: the windows of every presentation path, the audio
// that feeds them, and the summary that sets each frame beside one fill of the
// same buffer and beside the straightforward code.
#ifndef QUILLMERE_BENCH_CASES_H
#define QUILLMERE_BENCH_CASES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "module/module_abi.h"

namespace bench {

// One window and the four switches that send it down one path.
struct WindowCase {
  const char *name;
  int32_t width;
  int32_t height;
  int32_t resize;
  int32_t doubling;
  int32_t blendResized;
  int32_t blendUnresized;
};

const std::vector<WindowCase> &WindowCases();

// A loop of synthesised audio: a beat in the bass bins every 24 frames that
// decays over the next few, so loud bass keeps drawing new modes and the
// low band swings the relaxation between fading and deepening; a waveform of
// two tones whose loudness follows the beat; a mid band that wanders.
// Integer arithmetic only, so both builds see the same bytes.
constexpr int32_t audioLoopFrames = 96;
const std::vector<AudioFrame> &AudioLoop();

// Puts the module in a fresh state with the case's switches, draws a palette
// and plays warmUpFrames frames into a scratch window so that the grid is
// carved and the modes have moved on.
constexpr int32_t warmUpFrames = 240;
void PrepareModule(const WindowCase &window);

// A host buffer of the case's size at pitch = width.
std::vector<Pixel> MakeBuffer(const WindowCase &window);

// The lower bound for a frame: every pixel of the buffer written once.
void FillBuffer(std::vector<Pixel> &buffer);

// One thing to time: setUp puts the module and the buffers in place, run is
// one call. Names are "<group>/<case>/<variant>", the variant "fast" for the
// shipped code, "reference" for the straightforward code and "fill" for one
// fill of the same buffer.
struct Operation {
  std::string name;
  std::function<void()> setUp;
  std::function<void()> run;
};

// Whole frames on every path, then the parts on their own: the relaxation,
// the doubled image, the blur, the stretch at each size, and each drawing.
std::vector<Operation> Operations();

// Collected timings, in nanoseconds per call, keyed by the benchmark names
// "<group>/<case>/<variant>" with variants "fast", "reference" and "fill".
struct Timing {
  std::string name;
  double nanoseconds;
};

// Prints the summary table: per case the fast and the straightforward time,
// the fill time, the fast time over the fill, and the speed-up.
void PrintSummary(const std::vector<Timing> &timings);

} // namespace bench

#endif
