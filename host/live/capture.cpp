#include "live/capture.h"

#include <algorithm>
#include <cstdlib>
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

// SDL leaves the monitors of outputs out of its capture devices unless
// asked, yet what the computer plays is what a live picture mostly shows.
void IncludeMonitors() { SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1"); }

std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  const int count = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < count; ++i) {
    const char *name = SDL_GetAudioDeviceName(i, 1);
    names.emplace_back(name != nullptr ? name : "");
  }
  return names;
}

bool UnderPulseAudio() {
  const char *driver = SDL_GetCurrentAudioDriver();
  return driver != nullptr && std::string_view(driver) == "pulseaudio";
}

// The default output's monitor among SDL's names, where PulseAudio's own
// names cannot be used: "Monitor of" the output's name.
std::optional<std::string> ListedMonitorOfOutput() {
  char *output = nullptr;
  SDL_AudioSpec spec{};
  if (SDL_GetDefaultAudioInfo(&output, &spec, 0) != 0 || output == nullptr) {
    return std::nullopt;
  }
  const std::string wanted = fmt::format("Monitor of {}", output);
  SDL_free(output);
  const std::vector<std::string> names = ListedNames();
  if (std::find(names.begin(), names.end(), wanted) == names.end()) {
    return std::nullopt;
  }
  return wanted;
}

} // namespace

std::vector<std::string> CaptureDeviceNames() {
  IncludeMonitors();
  SdlSubsystem audio(SDL_INIT_AUDIO);
  if (!audio.Started()) {
    throw HostError(fmt::format("no audio available: {}", SdlError()));
  }
  return ListedNames();
}

CaptureInput::CaptureInput(const std::optional<std::string> &device)
    : recorded_(std::make_unique<Recorded>()) {
  const bool output = device && *device == kOutputMonitor;
  name_ = output ? "the output's monitor" : device.value_or("the default capture device");
  // Room for the most the callback keeps, so it never waits for memory.
  recorded_->samples.reserve(2 * kMaxPendingFrames * kChannels);
  IncludeMonitors();
  audio_.emplace(SDL_INIT_AUDIO);
  if (!audio_->Started()) {
    throw HostError(fmt::format("{}: no audio available: {}", name_, SdlError()));
  }
  std::optional<std::string> open = output ? std::nullopt : device;
  const std::vector<std::string> listed = ListedNames();
  if (output || (device && std::find(listed.begin(), listed.end(), *device) == listed.end())) {
    if (UnderPulseAudio()) {
      // SDL names PulseAudio's sources by their descriptions and opens only
      // those; the server's own names (SINK.monitor, and @DEFAULT_MONITOR@
      // for whatever output is the default) reach it as the default source
      // of a new connection. PipeWire's PulseAudio server takes them too.
      audio_.reset();
      setenv("PULSE_SOURCE", output ? "@DEFAULT_MONITOR@" : device->c_str(), 1);
      audio_.emplace(SDL_INIT_AUDIO);
      if (!audio_->Started()) {
        throw HostError(fmt::format("{}: no audio available: {}", name_, SdlError()));
      }
      open.reset();
    } else if (output) {
      open = ListedMonitorOfOutput();
      if (!open) {
        throw HostError(fmt::format("{}: SDL's {} audio driver shows no monitor of the default "
                                    "output (see --list-devices)",
                                    name_, SDL_GetCurrentAudioDriver()));
      }
    }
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
      SDL_OpenAudioDevice(open ? open->c_str() : nullptr, 1, &want, &have, 0);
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
