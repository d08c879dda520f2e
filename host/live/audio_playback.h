// The sound of `play` and what the clock the pictures follow reads from it
// (play_clock.h): the samples the device has taken from us, when, and the
// buffer it holds before they come out. Without an output device the same
// report comes from the system's steady clock and nothing is heard.
#ifndef QUILLMERE_LIVE_AUDIO_PLAYBACK_H
#define QUILLMERE_LIVE_AUDIO_PLAYBACK_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "live/play_clock.h"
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
  // gives less than asked, the sound is over: the report then lets the
  // clock run on past its end, so pictures timed later than the sound
  // (--av-offset) still come.
  void Feed(const SoundReader &read);

  // Where the output is now, for ReadPlayClock.
  SoundReport Report();

  // Pausing stops the device (or the silent clock) where it is.
  void SetPaused(bool paused);
  bool Paused() const { return paused_; }

  // Drops what is queued and not yet heard; the report then starts again
  // at `position`.
  void Restart(int64_t position);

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
  // The silent clock: at position sinceBase_ at time since_, counting
  // while not paused.
  using Steady = std::chrono::steady_clock;
  Steady::time_point since_ = Steady::now();
  int64_t sinceBase_ = 0;
  std::vector<float> block_;
};

#endif
