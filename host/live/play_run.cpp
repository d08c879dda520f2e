/*
 * Carries the part of a live run that its players share: the module and its switches, the window,
 * key handling, and the picture from drawing to log. A player loops over HandleEvents, its due
 * calls, then Wait. Each call takes its canvas from NextCanvas, renders into it and reports
 * through Called, and Show puts the latest result in the window. Scripted keys go through SDL's
 * event queue, so they take the same path as real ones.
 */
#include "live/play_run.h"

#include <algorithm>
#include <fmt/format.h>

#include "report/errors.h"

namespace fs = std::filesystem;

namespace {

// How far left and right jump.
constexpr int kSeekSeconds = 5;

enum class Action { None, Pause, Back, Forward, Next, Fullscreen, Toggle, Quit };

struct KeyAction {
  Action action = Action::None;
  std::size_t setting = 0; // for Toggle
};

// A held key sends repeats: jumps and quitting accept them, while pause, next, fullscreen and the
// switches ignore them, or holding the key would flip them back and forth.
KeyAction ActionOf(const SDL_KeyboardEvent &key) {
  const bool repeat = key.repeat != 0;
  switch (key.keysym.sym) {
  case SDLK_SPACE:
    return {repeat ? Action::None : Action::Pause};
  case SDLK_LEFT:
    return {Action::Back};
  case SDLK_RIGHT:
    return {Action::Forward};
  case SDLK_n:
    return {repeat ? Action::None : Action::Next};
  case SDLK_f:
    return {repeat ? Action::None : Action::Fullscreen};
  case SDLK_1:
  case SDLK_2:
  case SDLK_3:
  case SDLK_4:
    // The digit keys have consecutive codes, so 1 to 4 give settings 0 to 3.
    return {repeat ? Action::None : Action::Toggle,
            static_cast<std::size_t>(key.keysym.sym - SDLK_1)};
  case SDLK_q:
  case SDLK_ESCAPE:
    return {Action::Quit};
  default:
    return {};
  }
}

uint64_t PixelHash(const Pixel *pixels, std::size_t count) {
  // FNV-1a over the pixels' bytes, low byte first.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < count; ++i) {
    // Shifting takes the bytes by value, not by memory layout, so the hash is the same on any byte
    // order.
    for (int shift = 0; shift < 32; shift += 8) {
      hash = (hash ^ ((pixels[i] >> shift) & 0xffu)) * 0x100000001b3ull;
    }
  }
  return hash;
}

// The file toggles write to: --settings when given (it must exist; the
// module has loaded it), else the one that persists between runs.
fs::path SettingsFileFor(const VisualConfig &visual, const PlayOptions &play) {
  if (play.settingsFile) {
    return *play.settingsFile;
  }
  return visual.settings ? *visual.settings : DefaultSettingsPath();
}

} // namespace

PlayRun::PlayRun(const VisualConfig &visual, const PlayOptions &play)
    : play_(play), module_(OpenConfiguredModule(visual)),
      settings_(module_, SettingsFileFor(visual, play)), fresh_(module_.Path(), std::nullopt),
      window_(play.window), fps_(visual.fps),
      script_(play.scriptedKeys.begin(), play.scriptedKeys.end()) {
  // Stable, so keys set for the same call are pressed in the order given.
  std::stable_sort(script_.begin(), script_.end(), [](const ScriptedKey &a, const ScriptedKey &b) {
    return a.beforeCall < b.beforeCall;
  });
  if (play.frameLog) {
    log_.open(*play.frameLog, std::ios::trunc);
    if (!log_) {
      throw HostError(fmt::format("{}: cannot write the frame log", play.frameLog->string()));
    }
  }
  if (play.screenshot) {
    window_.RememberPictures();
  }
}

PlayRun::~PlayRun() = default;

VisualModule PlayRun::FreshModule() {
  // The switches' file, read afresh: a toggle may have moved it to a
  // stand-in since the run began.
  VisualModule module = fresh_.Load();
  module.LoadSettings(settings_.File());
  return module;
}

std::optional<LoopEnd> PlayRun::HandleEvents(PlayControls &controls) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) {
      return LoopEnd::Quit;
    }
    if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      Show();
      continue;
    }
    if (event.type != SDL_KEYDOWN) {
      continue;
    }
    const KeyAction key = ActionOf(event.key);
    switch (key.action) {
    case Action::Quit:
      return LoopEnd::Quit;
    case Action::Next:
      // Events behind this one stay in SDL's queue for the next HandleEvents.
      return LoopEnd::Next;
    case Action::Pause:
      controls.TogglePause();
      break;
    case Action::Fullscreen:
      window_.ToggleFullscreen();
      break;
    case Action::Toggle:
      Toggle(key.setting, controls.Module());
      break;
    case Action::Back:
    case Action::Forward:
      controls.Seek(key.action == Action::Back ? -kSeekSeconds : kSeekSeconds);
      break;
    case Action::None:
      break;
    }
  }
  return std::nullopt;
}

// With no event to fill in, SDL leaves the one that ended the wait queued for HandleEvents.
void PlayRun::Wait(int ms) { SDL_WaitEventTimeout(nullptr, ms); }

bool PlayRun::MayCall() {
  // A key with beforeCall 3 lets calls pass while calls_ is 0 to 2, then is pushed at 3 and
  // refuses once. The caller must return to HandleEvents before asking again, or the call would be
  // drawn ahead of the key.
  if (script_.empty() || script_.front().beforeCall > calls_) {
    return true;
  }
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = SDL_GetKeyFromName(script_.front().key.c_str());
  script_.pop_front();
  SDL_PushEvent(&event);
  return false;
}

Canvas PlayRun::NextCanvas() {
  int width = 0, height = 0;
  window_.PixelSize(width, height);
  if (width != width_ || height != height_) {
    limiter_.reset();
  }
  if (width != width_ || height != height_ || toggled_) {
    // Otherwise the picture keeps what the last call drew. Clearing drawn_ stops Show from using
    // shown_ until Called sets it again, as this may move the pixels.
    picture_.assign(static_cast<std::size_t>(width) * height, Pixel{0});
    width_ = width;
    height_ = height;
    toggled_ = false;
    drawn_ = false;
  }
  return FitCanvas(picture_.data(), width_, height_, Fit::Stretch);
}

void PlayRun::Called(int track, int64_t call) {
  // Counts calls over the whole run, unlike `call`, which can jump.
  ++calls_;
  drawn_ = true;
  shown_ = picture_.data();
  if (play_.limitFlashes) {
    // The limiter needs consecutive calls: after call 41 it expects 42, so a jump to 192 starts a
    // new one.
    if (!limiter_ || call != limiterNext_) {
      limiter_.emplace(width_, height_);
    }
    limiterNext_ = call + 1;
    shown_ = limiter_->Limit(picture_.data(), static_cast<double>(call) / fps_);
  }
  if (log_.is_open()) {
    log_ << fmt::format("{} {} {} {} {:016x}\n", track, call, width_, height_,
                        PixelHash(shown_, picture_.size()));
  }
}

void PlayRun::Show() {
  if (drawn_) {
    window_.Show(shown_, width_, height_);
  }
}

void PlayRun::Toggle(std::size_t setting, const VisualModule &module) {
  settings_.Toggle(setting, module);
  // The picture is blanked at the next NextCanvas, so Show can still repeat the old one until
  // then.
  toggled_ = true;
}

void PlayRun::Finish() {
  if (play_.screenshot) {
    window_.SaveLastPicture(*play_.screenshot);
  }
  // Log lines are buffered, so a full disk may only show at this flush.
  if (log_.is_open() && !log_.flush()) {
    throw HostError(fmt::format("{}: cannot write the frame log", play_.frameLog->string()));
  }
}
