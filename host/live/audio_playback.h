// The sound of `play` and the clock the pictures follow. The clock is the
// position of the sample being heard now: the samples the device has taken
// from us, less the buffer it holds before they come out, advanced smoothly
// between its callbacks. Without an output device the same clock runs from
// the system's steady clock and nothing is heard.
#ifndef QUILLMERE_HOST_AUDIO_PLAYBACK_H
#define QUILLMERE_HOST_AUDIO_PLAYBACK_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "live/sdl_handles.h"

// Gives up to `frames` interleaved stereo frames; fewer at the end.
using SoundReader = std::function<std::size_t(float *dst, std::size_t frames)>;

class AudioPlayback {
public:
  // Opens the default output device for the host's format (SDL converts to
  // what the device takes). When there is none, the playback is silent and
  // `warning` says why; it is empty otherwise.
  explicit AudioPlayback(std::string &warning);
  ~AudioPlayback();
  AudioPlayback(const AudioPlayback &) = delete;
  AudioPlayback &operator=(const AudioPlayback &) = delete;

  bool Silent() const { return !device_; }

  // Keeps the device's queue a little ahead of what is heard. Once read
  // gives less than asked, the sound is over: the clock then runs on with
  // the wall clock past its end, so pictures timed later than the sound
  // (--av-offset) still come.
  void Feed(const SoundReader &read);

  // The sample position being heard now, never going back between Restarts.
  int64_t Position();

  void SetPaused(bool paused);
  bool Paused() const { return paused_; }

  // Drops what is queued and not yet heard; the clock then reads `position`
  // and runs on from there (when not paused).
  void Restart(int64_t position);

  // Every sample fed has been handed to the device.
  bool QueueEmpty();

  // The latency the clock takes off, in samples: the device's own buffer.
  int LatencySamples() const { return latency_; }

  // The shared queue between this thread and the device's; public for the
  // callback only.
  struct Queue;

private:
  std::unique_ptr<Queue> queue_; // outlives device_, whose callback uses it
  SdlSubsystem audio_{SDL_INIT_AUDIO};
  SdlAudioDevice device_;
  int latency_ = 0;
  bool paused_ = false;
  bool ended_ = false;
  int64_t fed_ = 0;       // the position after the last sample fed
  int64_t lastShown_ = 0; // the clock never runs backwards
  // The silent clock.
  using Steady = std::chrono::steady_clock;
  Steady::time_point since_ = Steady::now();
  int64_t sinceBase_ = 0;
  std::vector<float> block_;
};

#endif
