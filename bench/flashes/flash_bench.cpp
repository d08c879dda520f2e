// What the flash check adds to every render, and what --limit-flashes adds
// where it damps: one frame of each at the common video sizes, on frames
// that flash (white and black alternating under a moving bar, so that every
// frame is a transition and the limiter damps every other one).
#include <benchmark/benchmark.h>

#include <vector>

#include "flashes/flash_check.h"

namespace {

std::vector<std::vector<Pixel>> FlashingFrames(int width, int height) {
  std::vector<std::vector<Pixel>> frames;
  for (int f = 0; f < 8; ++f) {
    std::vector<Pixel> frame(static_cast<std::size_t>(width) * height,
                             f % 2 == 0 ? 0x000000u : 0xffffffu);
    for (int y = 0; y < height; ++y) {
      for (int x = f * width / 8; x < (f + 1) * width / 8; ++x) {
        frame[static_cast<std::size_t>(y) * width + x] = 0xc02020u;
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

void BM_FlashCheck(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const auto frames = FlashingFrames(width, height);
  FlashCheck check(width, height);
  int64_t n = 0;
  for (auto _ : state) {
    check.Add(frames[n % frames.size()].data(), width, static_cast<double>(n) / 30.0);
    ++n;
  }
  state.SetItemsProcessed(n);
}

void BM_FlashLimiter(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const auto frames = FlashingFrames(width, height);
  FlashLimiter limiter(width, height);
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        limiter.Limit(frames[n % frames.size()].data(), static_cast<double>(n) / 30.0));
    ++n;
  }
  state.counters["damped"] =
      benchmark::Counter(static_cast<double>(limiter.FramesChanged()) / static_cast<double>(n));
}

} // namespace

BENCHMARK(BM_FlashCheck)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlashLimiter)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
