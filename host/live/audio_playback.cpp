#include "live/audio_playback.h"

#include <algorithm>
#include <fmt/format.h>

#include "analysis/audio_source.h"

namespace {

// The device's buffer: 1024 frames is 23 ms, short enough not to need
// correcting by hand, long enough for a busy desktop.
constexpr int kDeviceFrames = 1024;
// How far ahead of the device we keep the queue filled: 0.19 s covers a
// slow frame or two of the window without a gap in the sound.
constexpr std::size_t kQueueAheadFrames = 8192;
constexpr std::size_t kQueueCapacityFrames = 2 * kQueueAheadFrames;

} // namespace

struct AudioPlayback::Queue {
  std::vector<float> ring = std::vector<float>(kQueueCapacityFrames * kChannels);
  std::size_t head = 0;  // frame index of the oldest queued frame
  std::size_t count = 0; // frames queued
  int64_t taken = 0;     // position after the last frame the device took
  Uint64 takenAt = 0;    // performance counter at that callback; 0 before the first
};

namespace {

void TakeFrames(void *user, Uint8 *stream, int bytes) {
  auto &queue = *static_cast<AudioPlayback::Queue *>(user);
  auto *out = reinterpret_cast<float *>(stream);
  const auto wanted = static_cast<std::size_t>(bytes) / (sizeof(float) * kChannels);
  const std::size_t take = std::min(wanted, queue.count);
  for (std::size_t i = 0; i < take; ++i) {
    const std::size_t frame = (queue.head + i) % kQueueCapacityFrames;
    out[2 * i] = queue.ring[2 * frame];
    out[2 * i + 1] = queue.ring[2 * frame + 1];
  }
  // An empty queue plays silence and the clock waits, so the pictures wait
  // with the sound instead of running ahead of it.
  std::fill(out + take * kChannels, out + wanted * kChannels, 0.0f);
  queue.head = (queue.head + take) % kQueueCapacityFrames;
  queue.count -= take;
  if (take > 0) {
    // Only real sound moves the clock's reference: through a gap the clock
    // waits at what the device has, and after the end it runs on from the
    // last sound.
    queue.taken += static_cast<int64_t>(take);
    queue.takenAt = SDL_GetPerformanceCounter();
  }
}

} // namespace

AudioPlayback::AudioPlayback(std::string &warning)
    : queue_(std::make_unique<Queue>()), block_(kQueueAheadFrames * kChannels) {
  warning.clear();
  if (!audio_.Started()) {
    warning = fmt::format("no audio output ({}): playing without sound", SdlError());
    return;
  }
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = kChannels;
  want.samples = kDeviceFrames;
  want.callback = TakeFrames;
  want.userdata = queue_.get();
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    warning = fmt::format("no audio output ({}): playing without sound", SdlError());
    return;
  }
  device_ = SdlAudioDevice(id);
  latency_ = have.samples;
  SDL_PauseAudioDevice(device_.Id(), 0);
}

AudioPlayback::~AudioPlayback() = default;

void AudioPlayback::Feed(const SoundReader &read) {
  if (Silent() || ended_) {
    return;
  }
  std::size_t room = 0;
  {
    SdlAudioLock lock(device_.Id());
    room = queue_->count < kQueueAheadFrames ? kQueueAheadFrames - queue_->count : 0;
  }
  if (room == 0) {
    return;
  }
  // Decode outside the lock, so the device never waits for FFmpeg.
  const std::size_t got = read(block_.data(), room);
  ended_ = got < room;
  SdlAudioLock lock(device_.Id());
  for (std::size_t i = 0; i < got; ++i) {
    const std::size_t frame = (queue_->head + queue_->count + i) % kQueueCapacityFrames;
    queue_->ring[2 * frame] = block_[2 * i];
    queue_->ring[2 * frame + 1] = block_[2 * i + 1];
  }
  queue_->count += got;
}

SoundReport AudioPlayback::Report() {
  SoundReport report;
  if (Silent()) {
    report.taken = sinceBase_;
    if (!paused_) {
      report.secondsSince = std::chrono::duration<double>(Steady::now() - since_).count();
    }
    report.drained = true;
    return report;
  }
  Uint64 takenAt = 0;
  std::size_t queued = 0;
  {
    SdlAudioLock lock(device_.Id());
    report.taken = queue_->taken;
    takenAt = queue_->takenAt;
    queued = queue_->count;
  }
  if (takenAt != 0) {
    report.secondsSince = static_cast<double>(SDL_GetPerformanceCounter() - takenAt) /
                          static_cast<double>(SDL_GetPerformanceFrequency());
  }
  report.latency = latency_;
  report.queued = queued > 0;
  report.drained = ended_ && queued == 0;
  return report;
}

void AudioPlayback::SetPaused(bool paused) {
  if (paused == paused_) {
    return;
  }
  paused_ = paused;
  if (Silent()) {
    if (paused) {
      // Freeze the silent clock where it is.
      sinceBase_ += static_cast<int64_t>(
          std::chrono::duration<double>(Steady::now() - since_).count() * kSampleRate);
    }
    since_ = Steady::now();
    return;
  }
  if (paused) {
    SDL_PauseAudioDevice(device_.Id(), 1);
    return;
  }
  {
    // The last callback is as old as the pause: count from now, so the
    // clock holds still until the device has caught up with it.
    SdlAudioLock lock(device_.Id());
    if (queue_->takenAt != 0) {
      queue_->takenAt = SDL_GetPerformanceCounter();
    }
  }
  SDL_PauseAudioDevice(device_.Id(), 0);
}

void AudioPlayback::Restart(int64_t position) {
  since_ = Steady::now();
  sinceBase_ = position;
  ended_ = false;
  if (!Silent()) {
    SdlAudioLock lock(device_.Id());
    queue_->count = 0;
    queue_->taken = position;
    queue_->takenAt = 0;
  }
}
