#include "live/capture.h"

#include <fmt/format.h>

#include "analysis/audio_source.h"
#include "report/errors.h"

namespace {

// Two seconds: far more than the window ever leaves waiting. Beyond it the
// oldest recording is dropped rather than memory growing.
constexpr std::size_t kMaxPendingFrames = 2 * kSampleRate;

} // namespace

struct CaptureInput::Recorded {
  std::vector<float> samples;
};

namespace {

void Record(void *user, Uint8 *stream, int bytes) {
  auto &recorded = *static_cast<CaptureInput::Recorded *>(user);
  const auto *in = reinterpret_cast<const float *>(stream);
  const auto count = static_cast<std::size_t>(bytes) / sizeof(float);
  recorded.samples.insert(recorded.samples.end(), in, in + count);
  const std::size_t limit = kMaxPendingFrames * kChannels;
  if (recorded.samples.size() > limit) {
    recorded.samples.erase(recorded.samples.begin(),
                           recorded.samples.end() - static_cast<std::ptrdiff_t>(limit));
  }
}

} // namespace

std::vector<std::string> CaptureDeviceNames() {
  SdlSubsystem audio(SDL_INIT_AUDIO);
  if (!audio.Started()) {
    throw HostError(fmt::format("no audio available: {}", SdlError()));
  }
  std::vector<std::string> names;
  const int count = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < count; ++i) {
    const char *name = SDL_GetAudioDeviceName(i, 1);
    names.emplace_back(name != nullptr ? name : "");
  }
  return names;
}

CaptureInput::CaptureInput(const std::optional<std::string> &device)
    : recorded_(std::make_unique<Recorded>()),
      name_(device.value_or("the default capture device")) {
  // Room for the most the callback keeps, so it never waits for memory.
  recorded_->samples.reserve(2 * kMaxPendingFrames * kChannels);
  if (!audio_.Started()) {
    throw HostError(fmt::format("{}: no audio available: {}", name_, SdlError()));
  }
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = kChannels;
  want.samples = 1024;
  want.callback = Record;
  want.userdata = recorded_.get();
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID id =
      SDL_OpenAudioDevice(device ? device->c_str() : nullptr, 1, &want, &have, 0);
  if (id == 0) {
    throw HostError(fmt::format("{}: cannot open the capture device: {}{}", name_, SdlError(),
                                device ? " (see --list-devices)" : ""));
  }
  device_ = SdlAudioDevice(id);
  SDL_PauseAudioDevice(device_.Id(), 0);
}

CaptureInput::~CaptureInput() = default;

std::size_t CaptureInput::Take(std::vector<float> &out) {
  SdlAudioLock lock(device_.Id());
  const std::size_t frames = recorded_->samples.size() / kChannels;
  out.insert(out.end(), recorded_->samples.begin(), recorded_->samples.end());
  recorded_->samples.clear();
  return frames;
}

void CaptureInput::SetPaused(bool paused) { SDL_PauseAudioDevice(device_.Id(), paused ? 1 : 0); }
