/*
 * Drives a visual module from a stream of audio on a worker thread and keeps the newest picture
 * for a reader on another thread. The constructor starts the worker and blocks until the module
 * has loaded or failed. From then on Push leaves samples in a queue; Loop takes the whole queue,
 * lets the pacer split it into calls, draws each one and swaps the picture into ready_, where
 * TakeFrame collects it. One mutex guards what the threads share and is not held while the module
 * draws.
 */
#include "obs/source_visual.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "analysis/analysis.h"
#include "analysis/audio_source.h"
#include "analysis/call_pacer.h"
#include "flashes/flash_check.h"
#include "hosting/framing.h"
#include "hosting/module_copies.h"
#include "hosting/module_loader.h"
#include "hosting/switch_settings.h"
#include "hosting/visual_config.h"

// What lives on the worker thread alone: the module and everything that
// makes its calls.
struct SourceVisual::Worker {
  Worker(const SourceConfig &config, VisualModule loaded)
      : module(std::move(loaded)), framing(config.size.width, config.size.height, config.fit),
        fps(config.fps), pacer(config.fps, 1), gain(config.gain, config.fps) {
    if (config.limitFlashes) {
      limiter.emplace(framing.Width(), framing.Height());
    }
  }

  // Draws call `call` into `out` (width x height), as render draws the
  // frame of the same call.
  void Draw(int64_t call, std::vector<Pixel> &out) {
    analyser.Fill(audio, gain.Next(analyser));
    module.Render(framing.ModuleCanvas(), audio);
    const Pixel *drawn = framing.Frame();
    if (limiter) {
      // The call's time as render gives it, call / fps.
      drawn = limiter->Limit(drawn, static_cast<double>(call) / fps);
    }
    out.assign(drawn, drawn + framing.FramePixels());
  }

  VisualModule module;
  Framing framing;
  int fps;
  CallPacer pacer;
  FrameAnalyser analyser;
  StreamGain gain;
  AudioFrame audio{};
  std::optional<FlashLimiter> limiter;
};

SourceVisual::SourceVisual(const SourceConfig &config, FrameObserver observer)
    : size_(config.size), observer_(std::move(observer)) {
  std::optional<std::string> settingsText;
  if (config.settings) {
    // Read before the thread exists, so a throw here leaves nothing to join.
    settingsText = ReadCheckedSettings(*config.settings);
  }
  std::exception_ptr loadError;
  thread_ = std::thread([this, &config, &loadError] { Loop(config, loadError); });
  {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return loaded_; });
  }
  if (loadError) {
    // The destructor does not run when the constructor throws, and destroying a thread that is
    // still joinable ends the program.
    thread_.join();
    std::rethrow_exception(loadError);
  }
  if (settingsText) {
    settingsWarnings_ = SettingsFileWarnings(*config.settings, *settingsText, displayName_);
  }
}

SourceVisual::~SourceVisual() {
  {
    std::lock_guard lock(mutex_);
    // Looked at between blocks and ahead of the queue: the block in hand is finished, and samples
    // still queued are not drawn.
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SourceVisual::Push(const float *interleaved, std::size_t frames) {
  {
    std::lock_guard lock(mutex_);
    // Counted in floats: one second of stereo at 44.1 kHz is 88200. With 80000 waiting, 5000 more
    // frames would make 90000, so the 80000 go and the new 10000 stay.
    const auto most = static_cast<std::size_t>(kMostQueuedSeconds * kSampleRate) * kChannels;
    if (queued_.size() + frames * kChannels > most) {
      queued_.clear();
      restart_ = true;
    }
    queued_.insert(queued_.end(), interleaved, interleaved + frames * kChannels);
  }
  wake_.notify_all();
}

void SourceVisual::SetSwitches(const std::array<std::optional<bool>, kSwitchCount> &switches) {
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < kSwitchCount; ++i) {
      if (switches[i]) {
        // An empty entry leaves an earlier value that is still pending in place.
        pendingSwitches_[i] = switches[i];
      }
    }
  }
  wake_.notify_all();
}

bool SourceVisual::TakeFrame(std::vector<Pixel> &frame) {
  std::lock_guard lock(mutex_);
  if (!fresh_) {
    return false;
  }
  fresh_ = false;
  // The caller's old buffer becomes ready_ and goes back to the worker at its next swap, so its
  // storage is reused.
  frame.swap(ready_);
  return true;
}

uint64_t SourceVisual::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void SourceVisual::Loop(const SourceConfig &config, std::exception_ptr &loadError) {
  // Loaded, called and unloaded here alone: the module keeps its random
  // generator per calling thread, so one thread gives the same pictures as
  // render does.
  std::unique_ptr<Worker> worker;
  try {
    ModuleCopies copies(config.module, config.settings);
    VisualModule module = copies.Load();
    module.Init();
    displayName_ = module.DisplayName();
    LoadSwitchValues(module, displayName_, config.switches);
    worker = std::make_unique<Worker>(config, std::move(module));
  } catch (...) {
    loadError = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that the constructor sees displayName_ and loadError complete. It may
    // return from here on, so config and loadError, both references, must not be touched below.
    loaded_ = true;
  }
  wake_.notify_all();
  if (!worker) {
    return;
  }

  std::vector<float> block;
  std::vector<Pixel> drawn;
  for (;;) {
    bool restart = false;
    std::array<std::optional<bool>, kSwitchCount> switches;
    {
      std::unique_lock lock(mutex_);
      // Switches alone do not end this wait; they are taken along with the next samples.
      wake_.wait(lock, [this] { return quit_ || !queued_.empty(); });
      if (quit_) {
        break;
      }
      block.swap(queued_);
      queued_.clear();
      restart = std::exchange(restart_, false);
      switches = std::exchange(pendingSwitches_, {});
    }
    LoadSwitchValues(worker->module, displayName_, switches);
    if (restart) {
      worker->pacer.Restart();
      if (worker->limiter) {
        // Call numbers start again with the pacing, so the limiter's times would run backwards
        // against the frames it has seen.
        worker->limiter.emplace(worker->framing.Width(), worker->framing.Height());
      }
    }
    const auto feed = [&](const float *samples, std::size_t count) {
      worker->analyser.Push(samples, count);
    };
    worker->pacer.Push(block.data(), block.size() / kChannels, feed, [&](int64_t call) {
      worker->Draw(call, drawn);
      if (observer_) {
        // Called before the swap, while drawn still holds this call's frame, and without the lock,
        // so the observer may use the public methods that take it.
        observer_(call, drawn.data());
      }
      std::lock_guard lock(mutex_);
      ready_.swap(drawn);
      fresh_ = true;
      ++calls_;
      return true;
    });
  }
  // Unloaded on the thread that made its calls.
  worker.reset();
}
