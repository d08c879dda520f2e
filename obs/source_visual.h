// What one Quillmere source does, apart from OBS: a private copy of the
// module driven by a worker thread of its own, the shared analysis and
// gain, and the shared pacing by the samples received. Audio goes in from
// OBS's audio thread and frames come out to its video thread; neither waits
// on the module. Every call is drawn (the module's picture grows out of its
// history), and the video thread takes the newest one drawn: a frame that
// comes too late for the video is dropped, never queued.
#ifndef QUILLMERE_OBS_SOURCE_VISUAL_H
#define QUILLMERE_OBS_SOURCE_VISUAL_H

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/gain.h"
#include "hosting/canvas.h"
#include "hosting/settings_file.h"

struct SourceConfig {
  std::filesystem::path module;
  std::optional<std::filesystem::path> settings;
  // Switches set one by one, over what the settings file says.
  std::array<std::optional<bool>, kSwitchCount> switches;
  // A fixed gain, or (automatic) following the level, as a live input does.
  GainChoice gain;
  Fit fit = Fit::Stretch;
  // The frames damped where they would flash, as `render --limit-flashes`.
  bool limitFlashes = false;
  FrameSize size;
  int fps = 30; // calls a second
};

class SourceVisual {
public:
  // Told of each call's frame on the worker thread, once it is drawn (and
  // limited): its index since the pacing started, and width x height pixels
  // with rows width apart, valid during the call only.
  using FrameObserver = std::function<void(int64_t call, const Pixel *frame)>;

  // Loads a private copy of the module on the worker, calls its init and
  // loads the settings file and the switches into it. Throws HostError
  // naming the file that failed.
  SourceVisual(const SourceConfig &config, FrameObserver observer);
  // Finishes the call under way, unloads the module on the worker and
  // joins it.
  ~SourceVisual();
  SourceVisual(const SourceVisual &) = delete;
  SourceVisual &operator=(const SourceVisual &) = delete;

  const std::string &DisplayName() const { return displayName_; }
  // What the settings file holds that the module makes nothing of, one
  // line each, as `render` warns about it.
  const std::vector<std::string> &SettingsWarnings() const { return settingsWarnings_; }
  int Width() const { return size_.width; }
  int Height() const { return size_.height; }

  // Interleaved stereo at 44.1 kHz, from any thread; queued for the worker.
  // When the worker is more than kMostQueuedSeconds behind, what waits is
  // dropped and the pacing starts again with these samples (the analysis
  // keeps the audio before), as after a gap in the stream.
  void Push(const float *interleaved, std::size_t frames);
  // The switches that hold a value, taken before the next call.
  void SetSwitches(const std::array<std::optional<bool>, kSwitchCount> &switches);
  // The newest frame drawn since the last take, swapped into frame (width x
  // height, rows width apart); false, and frame as it was, when none is.
  bool TakeFrame(std::vector<Pixel> &frame);
  // Calls drawn since loading.
  uint64_t Calls() const;

  static constexpr double kMostQueuedSeconds = 1.0;

private:
  void Loop(const SourceConfig &config, std::exception_ptr &loadError);
  struct Worker;

  std::string displayName_;
  std::vector<std::string> settingsWarnings_;
  FrameSize size_;
  FrameObserver observer_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool loaded_ = false;
  bool quit_ = false;
  std::vector<float> queued_; // interleaved stereo
  bool restart_ = false;
  std::array<std::optional<bool>, kSwitchCount> pendingSwitches_;
  std::vector<Pixel> ready_; // the newest frame drawn
  bool fresh_ = false;       // ready_ not taken yet
  uint64_t calls_ = 0;
  std::thread thread_;
};

#endif
