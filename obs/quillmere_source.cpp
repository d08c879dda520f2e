#include "obs/quillmere_source.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <media-io/audio-resampler.h>
#include <obs-module.h>

#include "analysis/analysis.h"
#include "analysis/audio_source.h"
#include "analysis/gain.h"
#include "hosting/switch_settings.h"
#include "obs/source_visual.h"
#include "report/errors.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

namespace {

// The environment variable that names the module, as for the element.
constexpr const char *kModuleVariable = "QUILLMERE_MODULE";
// What OBS names the first desktop audio channel, the one most streamers
// want followed.
constexpr const char *kDesktopAudio = "Desktop Audio";
// A followed source that has sent nothing for this long is silent (it was
// removed, stopped or paused): the visual goes on over silence, as it
// would over a quiet passage, rather than stand still.
constexpr auto kQuietAfter = std::chrono::milliseconds(300);
// How often a followed source that is not there yet is looked for by name.
constexpr auto kLookAgainAfter = std::chrono::seconds(1);

// The settings' keys, as a scene collection stores them.
constexpr const char *kAudioSourceKey = "audio_source";
constexpr const char *kWidthKey = "width";
constexpr const char *kHeightKey = "height";
constexpr const char *kFitKey = "fit";
constexpr const char *kGainKey = "gain";
constexpr const char *kLimitFlashesKey = "limit_flashes";
constexpr const char *kFpsKey = "fps";
constexpr const char *kSettingsFileKey = "settings_file";
constexpr const char *kStatusKey = "status";
// The four switches, in the module's key order (kSwitchKeys).
constexpr std::array<const char *, kSwitchCount> kSwitchSettings = {
    "resize_image_buffer", "double_unsized_buffer", "blend_unresized", "blend_resized"};

// The locale's key for each fit of the core's table (kFitWords).
struct FitText {
  Fit fit;
  const char *text;
};
constexpr std::array<FitText, kFitWords.words.size()> kFitTexts = {
    {{Fit::Stretch, "Fit.Stretch"}, {Fit::Pad, "Fit.Pad"}, {Fit::Cover, "Fit.Cover"}}};

// Where the module is when $QUILLMERE_MODULE names none: beside the plug-in
// (a per-user install, where the module is copied into the plug-in's own
// folder); else beside the plug-in's folder in a build tree (build/obs/ next
// to build/libquillmere.so); else where an install puts it, seen from the
// installed plug-in (lib/<arch>/obs-plugins/ and lib/<arch>/quillmere/).
fs::path DefaultModule() {
  if (const char *named = std::getenv(kModuleVariable); named != nullptr && *named != '\0') {
    return named;
  }
  const char *self = obs_get_module_binary_path(obs_current_module());
  if (self == nullptr) {
    return "libquillmere.so";
  }
  const fs::path folder = fs::absolute(fs::path(self)).parent_path();
  for (const fs::path &candidate :
       {folder / "libquillmere.so", folder.parent_path() / "libquillmere.so"}) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) {
      return candidate.lexically_normal();
    }
  }
  return (folder / QUILLMERE_MODULE_FROM_PLUGIN).lexically_normal();
}

// The settings file when none is named: the one the program reads, where
// there is one.
std::optional<fs::path> DefaultSettings() {
  try {
    const fs::path file = DefaultSettingsPath();
    std::error_code error;
    if (fs::exists(file, error)) {
      return file;
    }
  } catch (const HostError &) {
    // No home to look in: no settings file.
  }
  return std::nullopt;
}

// A source's settings as a SourceConfig, or the one line that says what is
// wrong with them.
struct ReadSettings {
  std::optional<SourceConfig> config;
  std::string error;
  std::vector<std::string> warnings;
};

std::optional<std::string> SideError(const char *name, long long side) {
  if (side >= kMinFrameSide && side <= kMaxFrameSide) {
    return std::nullopt;
  }
  return fmt::format("{}: {} is outside {} .. {} pixels", name, side, kMinFrameSide, kMaxFrameSide);
}

ReadSettings ReadSourceSettings(obs_data_t *settings) {
  ReadSettings read;
  SourceConfig config;
  config.module = DefaultModule();
  const long long width = obs_data_get_int(settings, kWidthKey);
  const long long height = obs_data_get_int(settings, kHeightKey);
  for (const auto &error : {SideError(kWidthKey, width), SideError(kHeightKey, height)}) {
    if (error) {
      read.error = *error;
      return read;
    }
  }
  config.size = FrameSize{static_cast<int>(width), static_cast<int>(height)};
  const long long fps = obs_data_get_int(settings, kFpsKey);
  if (fps < kMinFps || fps > kMaxFps) {
    read.error = fmt::format("fps: {} is outside {} .. {} calls a second", fps, kMinFps, kMaxFps);
    return read;
  }
  config.fps = static_cast<int>(fps);
  const char *fitWord = obs_data_get_string(settings, kFitKey);
  const std::optional<Fit> fit = kFitWords.Parse(fitWord);
  if (!fit) {
    read.error = "fit: " + kFitWords.Refusal(fitWord);
    return read;
  }
  config.fit = *fit;
  const std::string gainText = obs_data_get_string(settings, kGainKey);
  const ParsedGain gain = ParseGain(gainText);
  if (!gain.choice) {
    read.error = "gain: " + gain.error;
    return read;
  }
  config.gain = *gain.choice;
  if (const std::string warning = LiveGainWarning(gainText); !warning.empty()) {
    read.warnings.push_back("gain: " + warning);
  }
  config.limitFlashes = obs_data_get_bool(settings, kLimitFlashesKey);
  if (const std::string named = obs_data_get_string(settings, kSettingsFileKey); !named.empty()) {
    config.settings = named;
  } else {
    config.settings = DefaultSettings();
  }
  // A switch counts only where it was set: otherwise the settings file's
  // value stands.
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    if (obs_data_has_user_value(settings, kSwitchSettings[i])) {
      config.switches[i] = obs_data_get_bool(settings, kSwitchSettings[i]);
    }
  }
  read.config = std::move(config);
  return read;
}

// Everything the visual is made from but the switches' values, which
// change live. A switch no longer set (the properties put back to their
// defaults) has no value to change to: the settings file's, or the
// module's own, comes only with a fresh module.
bool SameVisual(const SourceConfig &a, const SourceConfig &b) {
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    if (a.switches[i] && !b.switches[i]) {
      return false;
    }
  }
  return a.module == b.module && a.settings == b.settings && a.gain.automatic == b.gain.automatic &&
         a.gain.value == b.gain.value && a.gain.measure == b.gain.measure && a.fit == b.fit &&
         a.limitFlashes == b.limitFlashes && a.size.width == b.size.width &&
         a.size.height == b.size.height && a.fps == b.fps;
}

// OBS's audio (planar float at its own rate and layout) as the analysis
// takes it, converted by libobs's resampler: FFmpeg's, set as the program's
// decoder sets it, so the same samples give the same 44.1 kHz stereo as a
// file of them gives render.
class AudioConverter {
public:
  AudioConverter() = default;
  ~AudioConverter() { Reset(); }
  AudioConverter(const AudioConverter &) = delete;
  AudioConverter &operator=(const AudioConverter &) = delete;

  // Converts frames of audio; returns the interleaved stereo made, or null
  // (and frames 0) when the resampler cannot be made.
  const float *Convert(const uint8_t *const planes[], uint32_t frames, uint32_t &made) {
    obs_audio_info info{};
    made = 0;
    if (!obs_get_audio_info(&info)) {
      return nullptr;
    }
    if (resampler_ == nullptr || info.samples_per_sec != rate_ || info.speakers != speakers_) {
      Reset();
      const resample_info from{info.samples_per_sec, AUDIO_FORMAT_FLOAT_PLANAR, info.speakers};
      const resample_info to{static_cast<uint32_t>(kSampleRate), AUDIO_FORMAT_FLOAT,
                             SPEAKERS_STEREO};
      resampler_ = audio_resampler_create(&to, &from);
      rate_ = info.samples_per_sec;
      speakers_ = info.speakers;
      if (resampler_ == nullptr) {
        return nullptr;
      }
    }
    uint8_t *output[MAX_AV_PLANES] = {};
    uint64_t offset = 0;
    if (!audio_resampler_resample(resampler_, output, &made, &offset, planes, frames)) {
      made = 0;
      return nullptr;
    }
    auto *stereo = reinterpret_cast<float *>(output[0]);
    MakeFinite(stereo, static_cast<std::size_t>(made) * kChannels);
    return stereo;
  }

private:
  void Reset() {
    if (resampler_ != nullptr) {
      audio_resampler_destroy(resampler_);
      resampler_ = nullptr;
    }
  }

  audio_resampler_t *resampler_ = nullptr;
  uint32_t rate_ = 0;
  speaker_layout speakers_ = SPEAKERS_UNKNOWN;
};

// Zeros to stand for frames of audio in any layout, for a muted or silent
// source.
class SilentPlanes {
public:
  explicit SilentPlanes(uint32_t frames) : zeros_(frames, 0.0f) {
    planes_.fill(reinterpret_cast<const uint8_t *>(zeros_.data()));
  }
  const uint8_t *const *Planes() const { return planes_.data(); }

private:
  std::vector<float> zeros_;
  std::array<const uint8_t *, MAX_AV_PLANES> planes_{};
};

using Clock = std::chrono::steady_clock;

struct QuillmereSource {
  obs_source_t *self = nullptr;

  // The visual and what is said about the settings; under visualLock. The
  // audio callback holds its own reference while it pushes.
  std::mutex visualLock;
  std::shared_ptr<SourceVisual> visual;
  std::optional<SourceConfig> applied;
  std::string error;
  std::vector<std::string> warnings;
  FrameSize size; // what get_width and get_height say

  // The followed source: its name, and (under followLock) the source the
  // capture callback is on, held weakly so that it can go away.
  std::mutex followLock;
  std::string followName;
  obs_weak_source_t *followed = nullptr;
  Clock::time_point lookedFor{};

  // On OBS's audio threads, one at a time.
  std::mutex audioLock;
  AudioConverter converter;
  std::atomic<Clock::rep> lastHeard{0};

  // On the graphics thread.
  gs_texture_t *texture = nullptr;
  int textureWidth = 0;
  int textureHeight = 0;
  std::vector<Pixel> shown;
};

const char *Text(const char *key) { return obs_module_text(key); }

std::shared_ptr<SourceVisual> CurrentVisual(QuillmereSource &source) {
  std::lock_guard lock(source.visualLock);
  return source.visual;
}

void PushAudio(QuillmereSource &source, const uint8_t *const planes[], uint32_t frames) {
  const std::shared_ptr<SourceVisual> visual = CurrentVisual(source);
  if (visual == nullptr) {
    return;
  }
  std::lock_guard lock(source.audioLock);
  uint32_t made = 0;
  const float *stereo = source.converter.Convert(planes, frames, made);
  if (stereo != nullptr && made > 0) {
    visual->Push(stereo, made);
  }
}

void CaptureAudio(void *param, obs_source_t *, const audio_data *audio, bool muted) {
  auto &source = *static_cast<QuillmereSource *>(param);
  source.lastHeard = Clock::now().time_since_epoch().count();
  if (muted) {
    // What the stream hears of it: nothing.
    PushAudio(source, SilentPlanes(audio->frames).Planes(), audio->frames);
    return;
  }
  PushAudio(source, audio->data, audio->frames);
}

// Takes the capture callback off the followed source, if it is still there.
void Unfollow(QuillmereSource &source) {
  if (source.followed == nullptr) {
    return;
  }
  if (obs_source_t *followed = obs_weak_source_get_source(source.followed)) {
    obs_source_remove_audio_capture_callback(followed, CaptureAudio, &source);
    obs_source_release(followed);
  }
  obs_weak_source_release(source.followed);
  source.followed = nullptr;
}

// Follows the source of that name, when there is one with audio.
void FollowByName(QuillmereSource &source) {
  source.lookedFor = Clock::now();
  if (source.followName.empty()) {
    return;
  }
  obs_source_t *found = obs_get_source_by_name(source.followName.c_str());
  if (found == nullptr) {
    return;
  }
  if (found != source.self && !obs_source_removed(found) &&
      (obs_source_get_output_flags(found) & OBS_SOURCE_AUDIO) != 0) {
    obs_source_add_audio_capture_callback(found, CaptureAudio, &source);
    source.followed = obs_source_get_weak_source(found);
  }
  obs_source_release(found);
}

// Drops the followed source once it is removed or gone, and looks for one
// of the name again from time to time.
void KeepFollowing(QuillmereSource &source) {
  std::lock_guard lock(source.followLock);
  if (source.followed != nullptr) {
    obs_source_t *followed = obs_weak_source_get_source(source.followed);
    const bool gone = followed == nullptr || obs_source_removed(followed);
    if (followed != nullptr) {
      obs_source_release(followed);
    }
    if (!gone) {
      return;
    }
    Unfollow(source);
  }
  if (Clock::now() - source.lookedFor >= kLookAgainAfter) {
    FollowByName(source);
  }
}

void Follow(QuillmereSource &source, const std::string &name) {
  std::lock_guard lock(source.followLock);
  if (name == source.followName && source.followed != nullptr) {
    return;
  }
  Unfollow(source);
  source.followName = name;
  FollowByName(source);
}

// Says a problem once in OBS's log, naming the source.
void Log(const QuillmereSource &source, int level, const std::string &line) {
  const char *name = obs_source_get_name(source.self);
  blog(level, "[quillmere] %s: %s", PrintableText(name != nullptr ? name : "").c_str(),
       line.c_str());
}

void SignalFrame(QuillmereSource &source, int64_t call, const Pixel *frame, FrameSize size) {
  calldata_t data;
  calldata_init(&data);
  calldata_set_ptr(&data, "source", source.self);
  calldata_set_int(&data, "call", call);
  calldata_set_ptr(&data, "pixels", const_cast<Pixel *>(frame));
  calldata_set_int(&data, "width", size.width);
  calldata_set_int(&data, "height", size.height);
  signal_handler_signal(obs_source_get_signal_handler(source.self), "frame_drawn", &data);
  calldata_free(&data);
}

// OBS's sources as they come, go and are renamed: an open properties
// dialog lists the sources with sound afresh.
constexpr std::array<const char *, 3> kSourceListSignals = {"source_create", "source_remove",
                                                            "source_rename"};

void SourcesChanged(void *param, calldata_t *) {
  obs_source_update_properties(static_cast<QuillmereSource *>(param)->self);
}

// --- the source's callbacks -------------------------------------------------

const char *GetName(void *) { return Text("Quillmere"); }

void Update(void *data, obs_data_t *settings) {
  auto &source = *static_cast<QuillmereSource *>(data);
  Follow(source, obs_data_get_string(settings, kAudioSourceKey));
  ReadSettings read = ReadSourceSettings(settings);
  std::string error = read.error;
  std::vector<std::string> warnings = read.warnings;
  std::shared_ptr<SourceVisual> made;
  if (read.config) {
    std::optional<SourceConfig> applied;
    {
      std::lock_guard lock(source.visualLock);
      applied = source.applied;
    }
    if (applied && SameVisual(*applied, *read.config) && CurrentVisual(source) != nullptr) {
      CurrentVisual(source)->SetSwitches(read.config->switches);
      std::lock_guard lock(source.visualLock);
      source.applied = read.config;
      source.error.clear();
      source.warnings = warnings;
      return;
    }
    try {
      const FrameSize size = read.config->size;
      made = std::make_shared<SourceVisual>(*read.config,
                                            [&source, size](int64_t call, const Pixel *frame) {
                                              SignalFrame(source, call, frame, size);
                                            });
      for (const std::string &warning : made->SettingsWarnings()) {
        warnings.push_back(warning);
      }
    } catch (const std::exception &failure) {
      error = failure.what();
    }
  }
  // One line each, whatever a file's name in them holds.
  error = PrintableText(error);
  for (std::string &warning : warnings) {
    warning = PrintableText(warning);
    Log(source, LOG_WARNING, warning);
  }
  if (!error.empty()) {
    Log(source, LOG_ERROR, error);
  }
  std::shared_ptr<SourceVisual> old;
  {
    std::lock_guard lock(source.visualLock);
    source.error = error;
    source.warnings = warnings;
    // Bad settings lose nothing: the visual drawn so far goes on as it was.
    if (made != nullptr) {
      old = std::exchange(source.visual, made);
      source.applied = read.config;
      source.size = read.config->size;
    }
  }
  // The old visual's worker is joined here, outside the lock.
  old.reset();
}

void *Create(obs_data_t *settings, obs_source_t *self) {
  auto *source = new QuillmereSource();
  source->self = self;
  signal_handler_add(obs_source_get_signal_handler(self),
                     "void frame_drawn(ptr source, int call, ptr pixels, int width, int height)");
  Update(source, settings);
  for (const char *signal : kSourceListSignals) {
    signal_handler_connect(obs_get_signal_handler(), signal, SourcesChanged, source);
  }
  return source;
}

void Destroy(void *data) {
  auto *source = static_cast<QuillmereSource *>(data);
  for (const char *signal : kSourceListSignals) {
    signal_handler_disconnect(obs_get_signal_handler(), signal, SourcesChanged, source);
  }
  {
    std::lock_guard lock(source->followLock);
    Unfollow(*source);
  }
  {
    std::lock_guard lock(source->visualLock);
    source->visual.reset();
  }
  if (source->texture != nullptr) {
    obs_enter_graphics();
    gs_texture_destroy(source->texture);
    obs_leave_graphics();
  }
  delete source;
}

uint32_t GetWidth(void *data) {
  auto &source = *static_cast<QuillmereSource *>(data);
  std::lock_guard lock(source.visualLock);
  return static_cast<uint32_t>(source.size.width);
}

uint32_t GetHeight(void *data) {
  auto &source = *static_cast<QuillmereSource *>(data);
  std::lock_guard lock(source.visualLock);
  return static_cast<uint32_t>(source.size.height);
}

void GetDefaults(obs_data_t *settings) {
  obs_data_set_default_string(settings, kAudioSourceKey, kDesktopAudio);
  const FrameSize size;
  obs_data_set_default_int(settings, kWidthKey, size.width);
  obs_data_set_default_int(settings, kHeightKey, size.height);
  obs_data_set_default_string(settings, kFitKey, kFitWords.Word(Fit::Stretch).data());
  obs_data_set_default_string(settings, kGainKey, "auto");
  obs_data_set_default_bool(settings, kLimitFlashesKey, false);
  obs_data_set_default_int(settings, kFpsKey, 30);
  obs_data_set_default_string(settings, kSettingsFileKey, "");
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    obs_data_set_default_bool(settings, kSwitchSettings[i], kSwitchDefaults[i]);
  }
}

struct AudioSourceList {
  obs_property_t *list;
  obs_source_t *self;
  std::vector<std::string> names;
};

bool ListAudioSource(void *param, obs_source_t *candidate) {
  auto &found = *static_cast<AudioSourceList *>(param);
  if (candidate == found.self || (obs_source_get_output_flags(candidate) & OBS_SOURCE_AUDIO) == 0) {
    return true;
  }
  const char *name = obs_source_get_name(candidate);
  if (name != nullptr && std::string_view(name) != kDesktopAudio) {
    found.names.emplace_back(name);
  }
  return true;
}

obs_properties_t *GetProperties(void *data) {
  auto *source = static_cast<QuillmereSource *>(data);
  obs_properties_t *props = obs_properties_create();
  if (source != nullptr) {
    std::string error;
    std::vector<std::string> warnings;
    {
      std::lock_guard lock(source->visualLock);
      error = source->error;
      warnings = source->warnings;
    }
    // One line each, above everything else.
    if (!error.empty()) {
      obs_property_t *status =
          obs_properties_add_text(props, kStatusKey, error.c_str(), OBS_TEXT_INFO);
      obs_property_text_set_info_type(status, OBS_TEXT_INFO_ERROR);
    }
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      obs_property_t *status = obs_properties_add_text(
          props, fmt::format("{}_{}", kStatusKey, i).c_str(), warnings[i].c_str(), OBS_TEXT_INFO);
      obs_property_text_set_info_type(status, OBS_TEXT_INFO_WARNING);
    }
  }
  // The sources with audio as they are now, Desktop Audio first and the
  // rest by name; the followed one is kept in the list while it is away.
  obs_property_t *list = obs_properties_add_list(props, kAudioSourceKey, Text("AudioSource"),
                                                 OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
  AudioSourceList found{list, source != nullptr ? source->self : nullptr, {}};
  obs_enum_sources(ListAudioSource, &found);
  std::sort(found.names.begin(), found.names.end());
  obs_property_list_add_string(list, kDesktopAudio, kDesktopAudio);
  for (const std::string &name : found.names) {
    obs_property_list_add_string(list, name.c_str(), name.c_str());
  }
  if (source != nullptr) {
    std::lock_guard lock(source->followLock);
    const std::string &name = source->followName;
    if (!name.empty() && name != kDesktopAudio &&
        std::find(found.names.begin(), found.names.end(), name) == found.names.end()) {
      obs_property_list_add_string(list, name.c_str(), name.c_str());
    }
  }

  obs_properties_add_int(props, kWidthKey, Text("Width"), kMinFrameSide, kMaxFrameSide, 1);
  obs_properties_add_int(props, kHeightKey, Text("Height"), kMinFrameSide, kMaxFrameSide, 1);
  obs_property_t *fit = obs_properties_add_list(props, kFitKey, Text("Fit"), OBS_COMBO_TYPE_LIST,
                                                OBS_COMBO_FORMAT_STRING);
  for (const FitText &word : kFitTexts) {
    // The table's views are of whole string literals, so end in a null.
    obs_property_list_add_string(fit, Text(word.text), kFitWords.Word(word.fit).data());
  }
  obs_property_t *gain = obs_properties_add_text(props, kGainKey, Text("Gain"), OBS_TEXT_DEFAULT);
  obs_property_set_long_description(gain, Text("Gain.Description"));
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    obs_properties_add_bool(props, kSwitchSettings[i], kSwitchKeys[i]);
  }
  obs_properties_add_bool(props, kLimitFlashesKey, Text("LimitFlashes"));
  obs_properties_add_int(props, kFpsKey, Text("Fps"), kMinFps, kMaxFps, 1);
  obs_properties_add_path(props, kSettingsFileKey, Text("SettingsFile"), OBS_PATH_FILE,
                          "INI (*.ini);;*", nullptr);
  return props;
}

void VideoTick(void *data, float seconds) {
  auto &source = *static_cast<QuillmereSource *>(data);
  KeepFollowing(source);
  const auto heard = Clock::time_point(Clock::duration(source.lastHeard.load()));
  if (Clock::now() - heard < kQuietAfter) {
    return;
  }
  // Nothing heard: silence for the time the tick covers.
  obs_audio_info info{};
  if (seconds <= 0.0f || !obs_get_audio_info(&info)) {
    return;
  }
  const auto frames = static_cast<uint32_t>(seconds * static_cast<float>(info.samples_per_sec));
  PushAudio(source, SilentPlanes(frames).Planes(), frames);
}

void VideoRender(void *data, gs_effect_t *) {
  auto &source = *static_cast<QuillmereSource *>(data);
  const std::shared_ptr<SourceVisual> visual = CurrentVisual(source);
  if (visual == nullptr) {
    return;
  }
  const int width = visual->Width();
  const int height = visual->Height();
  if (source.texture == nullptr || source.textureWidth != width || source.textureHeight != height) {
    if (source.texture != nullptr) {
      gs_texture_destroy(source.texture);
    }
    // The module's 0x00RRGGBB words are BGRX bytes on a little-endian
    // machine.
    source.texture = gs_texture_create(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                       GS_BGRX, 1, nullptr, GS_DYNAMIC);
    source.textureWidth = width;
    source.textureHeight = height;
    const std::vector<Pixel> black(static_cast<std::size_t>(width) * height, Pixel{0});
    if (source.texture != nullptr) {
      gs_texture_set_image(source.texture, reinterpret_cast<const uint8_t *>(black.data()),
                           static_cast<uint32_t>(width * sizeof(Pixel)), false);
    }
  }
  if (source.texture == nullptr) {
    return;
  }
  if (visual->TakeFrame(source.shown) &&
      source.shown.size() == static_cast<std::size_t>(width) * height) {
    gs_texture_set_image(source.texture, reinterpret_cast<const uint8_t *>(source.shown.data()),
                         static_cast<uint32_t>(width * sizeof(Pixel)), false);
  }
  obs_source_draw(source.texture, 0, 0, 0, 0, false);
}

} // namespace

void RegisterQuillmereSource() {
  obs_source_info info{};
  info.id = "quillmere_source";
  info.type = OBS_SOURCE_TYPE_INPUT;
  info.output_flags = OBS_SOURCE_VIDEO;
  info.get_name = GetName;
  info.create = Create;
  info.destroy = Destroy;
  info.get_width = GetWidth;
  info.get_height = GetHeight;
  info.get_defaults = GetDefaults;
  info.get_properties = GetProperties;
  info.update = Update;
  info.video_tick = VideoTick;
  info.video_render = VideoRender;
  info.icon_type = OBS_ICON_TYPE_AUDIO_OUTPUT;
  obs_register_source(&info);
}
