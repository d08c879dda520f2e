// The source's worker apart from OBS: what it does when the module falls
// behind the audio.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/audio_source.h"
#include "obs/source_visual.h"

namespace {

TEST(SourceVisual, DropsTheBacklogAndStartsThePacingAgainWhenFarBehind) {
  std::mutex lock;
  std::condition_variable wake;
  bool held = true;
  std::vector<int64_t> calls;
  SourceConfig config;
  config.module = QUILLMERE_MODULE_FILE;
  config.size = FrameSize{32, 24};
  config.gain = GainChoice{false, 3.0f};
  SourceVisual visual(config, [&](int64_t call, const Pixel *) {
    std::unique_lock guard(lock);
    calls.push_back(call);
    wake.notify_all();
    // The first call takes as long as the test wants: a module far slower
    // than the sound.
    wake.wait(guard, [&] { return !held; });
  });
  const std::vector<float> tenth(kSampleRate / 10 * kChannels, 0.1f);
  visual.Push(tenth.data(), kSampleRate / 10);
  {
    std::unique_lock guard(lock);
    wake.wait(guard, [&] { return !calls.empty(); });
  }
  // A second and a half more while the first call is still being drawn.
  for (int i = 0; i < 15; ++i) {
    visual.Push(tenth.data(), kSampleRate / 10);
  }
  {
    std::lock_guard guard(lock);
    held = false;
  }
  wake.notify_all();
  // What was left after the drop: half a second, 15 calls at 30 a second.
  const auto started = std::chrono::steady_clock::now();
  while (visual.Calls() < 3 + 15 &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard guard(lock);
  // The first tenth's three calls, then the pacing again from call 0 over
  // the half second kept, not the second and a half queued.
  std::vector<int64_t> expected = {0, 1, 2};
  for (int64_t k = 0; k < 15; ++k) {
    expected.push_back(k);
  }
  EXPECT_EQ(calls, expected);
}

} // namespace
