#include "live/play_tracks.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <fmt/format.h>
#include <fstream>

#include "core/analysis.h"
#include "core/errors.h"
#include "core/flash_check.h"
#include "core/frame_loop.h"
#include "core/module_copies.h"
#include "core/time_text.h"
#include "live/audio_playback.h"
#include "live/capture.h"
#include "live/play_settings.h"
#include "live/system_messages.h"
#include "live/window_output.h"

namespace fs = std::filesystem;

namespace {

// How far left and right jump.
constexpr int kSeekSeconds = 5;
// The longest the loop sleeps: the sound's queue is topped up at least this
// often.
constexpr int kMaxWaitMs = 10;

enum class Action { None, Pause, Back, Forward, Next, Fullscreen, Toggle, Quit };

struct KeyAction {
  Action action = Action::None;
  std::size_t setting = 0; // for Toggle
};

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
    return {repeat ? Action::None : Action::Toggle,
            static_cast<std::size_t>(key.keysym.sym - SDLK_1)};
  case SDLK_q:
  case SDLK_ESCAPE:
    return {Action::Quit};
  default:
    return {};
  }
}

uint64_t PixelHash(const std::vector<Pixel> &pixels) {
  // FNV-1a over the pixels' bytes, low byte first.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (Pixel pixel : pixels) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash = (hash ^ ((pixel >> shift) & 0xffu)) * 0x100000001b3ull;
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

// --limit-flashes in the window: the limiter `render` uses, over the calls
// as they are made. It damps each frame against the one shown before, so it
// starts again when a call does not follow the one before (a seek) or the
// size changes.
class ShownFlashes {
public:
  ShownFlashes(bool on, int fps) : on_(on), fps_(fps) {}

  void Limit(std::vector<Pixel> &pixels, int width, int height, int64_t call) {
    if (!on_) {
      return;
    }
    if (!limiter_ || width != width_ || height != height_ || call != next_) {
      limiter_.emplace(width, height);
      width_ = width;
      height_ = height;
    }
    next_ = call + 1;
    const Pixel *shown = limiter_->Limit(pixels.data(), static_cast<double>(call) / fps_);
    if (shown != pixels.data()) {
      std::copy(shown, shown + pixels.size(), pixels.begin());
    }
  }

private:
  bool on_;
  int fps_;
  std::optional<FlashLimiter> limiter_;
  int width_ = 0, height_ = 0;
  int64_t next_ = 0;
};

// What both loops share: the window, the switches, the test hooks and the
// count of render calls over the whole run.
class Session {
public:
  Session(const VisualConfig &visual, const PlayOptions &play)
      : play_(play), module_(OpenConfiguredModule(visual)),
        settings_(module_, SettingsFileFor(visual, play)), fresh_(module_.Path(), settings_.File()),
        window_(play.window), script_(play.scriptedKeys.begin(), play.scriptedKeys.end()) {
    std::stable_sort(
        script_.begin(), script_.end(),
        [](const ScriptedKey &a, const ScriptedKey &b) { return a.beforeCall < b.beforeCall; });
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

  ~Session() = default;
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  const VisualModule &Module() const { return module_; }
  // A module as right after loading, with the switches: for each track and
  // each seek.
  VisualModule FreshModule() { return fresh_.Load(); }
  WindowOutput &Window() { return window_; }
  bool LimitFlashes() const { return play_.limitFlashes; }
  int64_t Calls() const { return calls_; }

  // Before the next call: false when a test's key press is due first (it is
  // then queued as an event, to be handled as a typed one).
  bool MayCall() {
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

  // After each call at the window's size.
  void Called(int track, int64_t call, const std::vector<Pixel> &pixels, int width, int height) {
    ++calls_;
    if (log_.is_open()) {
      log_ << fmt::format("{} {} {} {} {:016x}\n", track, call, width, height, PixelHash(pixels));
    }
  }

  void Toggle(std::size_t setting, const VisualModule &module) {
    settings_.Toggle(setting, module);
  }

  // At the end of the run, however it ends but by an error.
  void Finish() {
    if (play_.screenshot) {
      window_.SaveLastPicture(*play_.screenshot);
    }
    if (log_.is_open() && !log_.flush()) {
      throw HostError(fmt::format("{}: cannot write the frame log", play_.frameLog->string()));
    }
  }

private:
  const PlayOptions &play_;
  VisualModule module_;
  SwitchSettings settings_;
  FreshModules fresh_;
  WindowOutput window_;
  std::deque<ScriptedKey> script_;
  std::ofstream log_;
  int64_t calls_ = 0;
};

enum class TrackEnd { Finished, Next, Quit };

class TrackPlayer {
public:
  TrackPlayer(Session &session, AudioPlayback &sound, const PlayTrack &track, int index,
              const VisualConfig &visual, double avOffsetMs)
      : session_(session), sound_(sound), track_(track), index_(index), fps_(visual.fps),
        offset_(static_cast<int64_t>(std::llround(avOffsetMs * kSampleRate / 1000.0))),
        timeline_([&session] { return session.FreshModule(); }, track.open, visual.fps,
                  TrackGain(track, visual), !sound.Silent()) {
    sound_.Restart(0);
  }

  TrackEnd Run() {
    for (;;) {
      SDL_Event event;
      while (SDL_PollEvent(&event)) {
        if (std::optional<TrackEnd> end = Handle(event)) {
          return *end;
        }
      }
      sound_.Feed(
          [this](float *dst, std::size_t frames) { return timeline_.ReadSound(dst, frames); });
      const int64_t now = sound_.Position() - offset_;
      RenderDue(now);
      if (Over(now)) {
        return TrackEnd::Finished;
      }
      ShowTitle(now);
      const int64_t next = timeline_.CallPosition(timeline_.NextCall());
      const auto wait = std::clamp<int64_t>((next - now) * 1000 / kSampleRate, 1, kMaxWaitMs);
      SDL_WaitEventTimeout(nullptr, static_cast<int>(wait));
    }
  }

private:
  static GainCurve TrackGain(const PlayTrack &track, const VisualConfig &visual) {
    const GainChoice gain = visual.gain;
    if (!gain.automatic) {
      return gain.value;
    }
    // The same first pass as `render`, so both use the same gains.
    std::unique_ptr<AudioSource> source = track.open();
    return *ChooseGainCurve(*source, visual.fps, gain, [] { return true; });
  }

  // Makes every call that is due by `now`, and shows the latest.
  void RenderDue(int64_t now) {
    bool drawn = false;
    while (timeline_.CallPosition(timeline_.NextCall()) <= now && session_.MayCall() &&
           RenderOne()) {
      drawn = true;
    }
    if (drawn) {
      session_.Window().Present(buffer_, width_, height_);
    }
  }

  bool RenderOne() {
    session_.Window().PixelSize(width_, height_);
    const int64_t call = timeline_.NextCall();
    if (!timeline_.RenderNext(buffer_, width_, height_)) {
      return false;
    }
    flashes_.Limit(buffer_, width_, height_, call);
    session_.Called(index_, call, buffer_, width_, height_);
    return true;
  }

  // The track is over once its last call is made and its sound heard.
  bool Over(int64_t now) {
    if (timeline_.HasNextCall()) {
      return false;
    }
    const int64_t end = timeline_.KnownLength().value_or(0);
    return sound_.QueueEmpty() && now >= end - sound_.LatencySamples();
  }

  std::optional<TrackEnd> Handle(const SDL_Event &event) {
    if (event.type == SDL_QUIT) {
      return TrackEnd::Quit;
    }
    if (event.type == SDL_WINDOWEVENT && !buffer_.empty() &&
        (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
         event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      // The last picture again, scaled, until the next call draws at the
      // new size.
      session_.Window().Present(buffer_, width_, height_);
      return std::nullopt;
    }
    if (event.type != SDL_KEYDOWN) {
      return std::nullopt;
    }
    const KeyAction key = ActionOf(event.key);
    switch (key.action) {
    case Action::Quit:
      return TrackEnd::Quit;
    case Action::Next:
      return TrackEnd::Next;
    case Action::Pause:
      sound_.SetPaused(!sound_.Paused());
      break;
    case Action::Fullscreen:
      session_.Window().ToggleFullscreen();
      break;
    case Action::Toggle:
      session_.Toggle(key.setting, timeline_.Module());
      break;
    case Action::Back:
    case Action::Forward:
      Seek(key.action == Action::Back ? -kSeekSeconds : kSeekSeconds);
      break;
    case Action::None:
      break;
    }
    return std::nullopt;
  }

  void Seek(int seconds) {
    // The call now on screen is the one before NextCall.
    const int64_t target = std::max<int64_t>(0, timeline_.NextCall() - 1 + seconds * fps_);
    timeline_.Seek(target);
    sound_.Restart(timeline_.SoundPosition());
    // Show where the seek landed at once, paused or not.
    if (session_.MayCall() && RenderOne()) {
      session_.Window().Present(buffer_, width_, height_);
    }
  }

  void ShowTitle(int64_t now) {
    const double at = static_cast<double>(std::max<int64_t>(now, 0)) / kSampleRate;
    std::string title = fmt::format("{} - {}", track_.name, FormatClock(at));
    if (track_.seconds > 0.0) {
      title += fmt::format(" / {}", FormatClock(track_.seconds));
    }
    if (sound_.Paused()) {
      title += " (paused)";
    }
    session_.Window().SetTitle(title + " - quillmere");
  }

  Session &session_;
  AudioPlayback &sound_;
  const PlayTrack &track_;
  int index_;
  int fps_;
  int64_t offset_;
  PlayTimeline timeline_;
  ShownFlashes flashes_{session_.LimitFlashes(), fps_};
  std::vector<Pixel> buffer_;
  int width_ = 0;
  int height_ = 0;
};

} // namespace

void PlayTracks(const std::vector<PlayTrack> &tracks, const VisualConfig &visual,
                const PlayOptions &play) {
  if (visual.verbose) {
    KeepSystemMessages();
  }
  Session session(visual, play);
  std::string warning;
  AudioPlayback sound(warning);
  if (!warning.empty()) {
    fmt::print(stderr, "quillmere: warning: {}\n", warning);
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    session.Window().SetTitle(fmt::format("{} - quillmere", tracks[i].name));
    TrackPlayer player(session, sound, tracks[i], static_cast<int>(i), visual, play.avOffsetMs);
    if (player.Run() == TrackEnd::Quit) {
      break;
    }
  }
  session.Finish();
}

void PlayCapture(const std::optional<std::string> &device, const VisualConfig &visual,
                 const PlayOptions &play) {
  if (visual.verbose) {
    KeepSystemMessages();
  }
  Session session(visual, play);
  CaptureInput input(device);
  session.Window().SetTitle(fmt::format("{} - quillmere", input.Name()));

  FrameAnalyser analyser;
  AdaptiveGain gain(visual.fps);
  AudioFrame frame{};
  std::vector<float> pending; // recorded, not yet analysed
  std::vector<Pixel> buffer;
  int width = 0, height = 0;
  int64_t call = 0;
  int64_t analysed = 0; // samples the analyser has, paused time left out
  bool paused = false;
  session.Module().Init();

  for (;;) {
    SDL_Event event;
    bool quit = false;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) {
        quit = true;
      } else if (event.type == SDL_KEYDOWN) {
        const KeyAction key = ActionOf(event.key);
        if (key.action == Action::Quit) {
          quit = true;
        } else if (key.action == Action::Pause) {
          paused = !paused;
          input.SetPaused(paused);
        } else if (key.action == Action::Fullscreen) {
          session.Window().ToggleFullscreen();
        } else if (key.action == Action::Toggle) {
          session.Toggle(key.setting, session.Module());
        }
      }
    }
    if (quit) {
      break;
    }
    input.Take(pending);
    if (paused) {
      pending.clear(); // what was said while paused is not shown later
    }
    // The device's own clock: a call is due once the recording reaches its
    // position. What lies before is analysed first, as for a file.
    bool drawn = false;
    while (analysed + static_cast<int64_t>(pending.size() / kChannels) >=
               FrameSamplePosition(call, visual.fps) &&
           session.MayCall()) {
      const auto take = static_cast<std::size_t>(FrameSamplePosition(call, visual.fps) - analysed);
      analyser.Push(pending.data(), take);
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(take * 2));
      analysed += static_cast<int64_t>(take);
      analyser.Fill(frame, gain.Update(analyser.BassAtUnitGain()));
      session.Window().PixelSize(width, height);
      buffer.assign(static_cast<std::size_t>(width) * height, Pixel{0});
      session.Module().Render(FitCanvas(buffer.data(), width, height, Fit::Stretch), frame);
      session.Called(0, call, buffer, width, height);
      ++call;
      drawn = true;
    }
    if (drawn) {
      session.Window().Present(buffer, width, height);
    }
    SDL_WaitEventTimeout(nullptr, kMaxWaitMs);
  }
  session.Finish();
}
