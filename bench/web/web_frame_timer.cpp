// The native twin of bench/web/frame-cost.js: the page's C interface
// (web/src/quillmere_web.cpp) built natively, timed at the same sizes with
// the same audio and the same calls, so the browser's figures have a native
// column measured in the same run.
//
//   web_frame_timer [FRAMES]   one line of JSON per size on standard output
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "web/quillmere_web.h"

namespace {

struct Size {
  int width;
  int height;
};
constexpr Size kSizes[] = {{512, 512}, {1280, 720}, {1920, 1080}};
constexpr int kFps = 60;
constexpr int kWarmUp = 120;

// The audio of bench/web/frame-cost.js: a bass drum twice a second and a
// tone, at call k's samples.
void PushAudio(int call) {
  const int from = static_cast<int>(qm_frame_position(call, kFps));
  const int to = static_cast<int>(qm_frame_position(call + 1, kFps));
  float *samples = qm_input(to - from);
  for (int i = from; i < to; ++i) {
    const double t = i / 44100.0;
    const double beat = std::fmod(t, 0.5);
    const double value = 0.8 * std::exp(-beat * 9) * std::sin(2 * M_PI * 55 * beat) +
                         0.2 * std::sin(2 * M_PI * 440 * t);
    samples[2 * (i - from)] = static_cast<float>(value);
    samples[2 * (i - from) + 1] = static_cast<float>(value);
  }
  qm_push(to - from);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
  using Clock = std::chrono::steady_clock;
  for (const Size size : kSizes) {
    qm_new_track();
    qm_init();
    std::vector<double> module;
    std::vector<double> colour;
    for (int call = 0; call < kWarmUp + frames; ++call) {
      PushAudio(call);
      const auto t0 = Clock::now();
      qm_render(size.width, size.height, 0, 8.0f);
      const auto t1 = Clock::now();
      qm_rgba();
      const auto t2 = Clock::now();
      if (call >= kWarmUp) {
        module.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        colour.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
      }
    }
    std::printf("{\"size\": \"%dx%d\", \"module\": %.1f, \"colour\": %.1f}\n", size.width,
                size.height, Median(module), Median(colour));
  }
  return 0;
}
