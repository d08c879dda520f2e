/*
 * Turns blocks of audio into numbered module calls. Push lets the pacer feed the analyser and, for
 * each call due, fills one AudioFrame and hands control to callDue, which may come back in through
 * Draw; otherwise Push renders the call itself. Loading, Init, rendering and unloading run on
 * thread_, while pacing, analysis, framing and flash limiting run on the caller's. Switch changes
 * cross between the two through pending_, guarded by switchMutex_.
 */
#include "gst/element_visual.h"

#include <algorithm>
#include <utility>

#include "hosting/module_copies.h"
#include "hosting/settings_file.h"
#include "hosting/switch_settings.h"
#include "hosting/visual_config.h"
#include "report/errors.h"

ElementVisual::ElementVisual(const ElementConfig &config)
    : gainChoice_(config.gain), fit_(config.fit), limitFlashes_(config.limitFlashes),
      switches_(kSwitchDefaults) {
  std::optional<std::string> settingsText;
  if (config.settings) {
    settingsText = ReadCheckedSettings(*config.settings);
  }
  // The lambda borrows config and the next statement reads module_, so the constructor relies on
  // Run returning only once the task is done.
  thread_.Run([&] {
    ModuleCopies copies(config.module, config.settings);
    module_.emplace(copies.Load());
    module_->Init();
  });
  displayName_ = module_->DisplayName();
  if (settingsText) {
    WarnAboutIgnoredSwitches(*config.settings, *settingsText, displayName_);
    settingsWarnings_ = SettingsFileWarnings(*config.settings, *settingsText, displayName_);
    // The file's values are only mirrored in switches_ for Switches to report; they are not queued
    // in pending_. A missing key or an unreadable value leaves the default.
    for (std::size_t i = 0; i < kSwitchCount; ++i) {
      const IniLookup found = LookUpIni(*settingsText, displayName_, kSwitchKeys[i]);
      if (const std::optional<bool> value =
              found.value ? SwitchValue(*found.value) : std::nullopt) {
        switches_[i] = *value;
      }
    }
  }
  // Coming after the file's values, these override them: on in the file and false in config ends
  // as off.
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    if (config.switches[i]) {
      SetSwitch(i, *config.switches[i]);
    }
  }
  thread_.Run([this] { ApplySwitches(); });
}

ElementVisual::~ElementVisual() {
  // Unloaded on the thread that made its calls.
  thread_.Run([this] { module_.reset(); });
}

std::array<bool, kSwitchCount> ElementVisual::Switches() const {
  std::lock_guard lock(switchMutex_);
  return switches_;
}

void ElementVisual::SetFormat(int width, int height, int fpsNum, int fpsDen) {
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    framing_ = Framing(width, height, fit_);
    limiter_.reset();
  }
  if (fpsNum != fpsNum_ || fpsDen != fpsDen_) {
    fpsNum_ = fpsNum;
    fpsDen_ = fpsDen;
    rateChanged_ = true;
  }
}

void ElementVisual::Restart() {
  pacer_.Restart();
  // gain_ is not rebuilt here; only a new rate, taken up in Push, does that.
  analyser_.emplace();
  limiter_.reset();
}

void ElementVisual::RestartPacing() {
  pacer_.Restart();
  limiter_.reset();
}

void ElementVisual::SetSwitch(std::size_t index, bool on) {
  std::lock_guard lock(switchMutex_);
  pending_[index] = on;
  switches_[index] = on;
}

void ElementVisual::ApplySwitches() {
  std::array<std::optional<bool>, kSwitchCount> pending;
  {
    std::lock_guard lock(switchMutex_);
    // Emptying the slots delivers each change once, and calling the module after the lock is
    // released keeps SetSwitch from waiting on it.
    pending = std::exchange(pending_, {});
  }
  LoadSwitchValues(*module_, displayName_, pending);
}

bool ElementVisual::Push(const float *interleaved, std::size_t frames,
                         const std::function<bool(int64_t call)> &callDue) {
  const auto feed = [this](const float *samples, std::size_t count) {
    analyser_->Push(samples, count);
  };
  // A new rate takes effect here, never inside the pacer's own loop: the
  // base class renegotiates (and so calls SetFormat) while a frame is drawn.
  if (rateChanged_) {
    rateChanged_ = false;
    pacer_ = CallPacer(fpsNum_, fpsDen_);
    // The rate rounded to whole calls, in 64 bits: a rate's terms may each
    // be as large as an int holds.
    const int64_t rounded = (int64_t{fpsNum_} + fpsDen_ / 2) / fpsDen_;
    // For 30000/1001 the rounding gives (30000 + 500) / 1001 = 30; a rate of 1/3 gives 0, which
    // the clamp lifts to 1.
    gain_ = StreamGain(gainChoice_, static_cast<int>(std::clamp<int64_t>(rounded, 1, kMaxFps)));
    limiter_.reset();
  }
  // A call that says stop leaves at least the sample at its position unfed.
  return pacer_.Push(interleaved, frames, feed, [&](int64_t call) {
    analyser_->Fill(audio_, gain_.Next(*analyser_));
    undrawn_ = true;
    call_ = call;
    const bool more = callDue(call);
    // Render clears undrawn_, so a call drawn through Draw is not rendered twice. This runs even
    // when callDue asked to stop.
    if (undrawn_) {
      Render(nullptr, 0);
    }
    return more;
  }) == frames;
}

void ElementVisual::Draw(Pixel *pixels, int pitch) {
  Render(pixels, pitch);
  if (limitFlashes_) {
    Limit(pixels, pitch);
  }
}

void ElementVisual::Render(Pixel *pixels, int pitch) {
  const Canvas canvas =
      pixels != nullptr ? framing_.ModuleCanvasIn(pixels, pitch) : framing_.ModuleCanvas();
  thread_.Run([&] {
    ApplySwitches();
    module_->Render(canvas, audio_);
  });
  if (pixels != nullptr) {
    framing_.FinishIn(pixels, pitch);
  }
  undrawn_ = false;
  ++renderCalls_;
}

void ElementVisual::Limit(Pixel *pixels, int pitch) {
  const auto width = static_cast<std::size_t>(width_);
  Pixel *frame = pixels;
  // The limiter is given rows without gaps: at width 640 and pitch 660, row 1 moves from offset
  // 660 to 640.
  if (pitch != width_) {
    unpitched_.resize(width * height_);
    for (int y = 0; y < height_; ++y) {
      std::copy_n(pixels + static_cast<std::ptrdiff_t>(y) * pitch, width,
                  unpitched_.begin() + static_cast<std::ptrdiff_t>(y * width));
    }
    frame = unpitched_.data();
  }
  if (!limiter_) {
    limiter_.emplace(width_, height_);
  }
  // The call's time as render and play give it, call / fps.
  const double seconds = static_cast<double>(call_) * fpsDen_ / fpsNum_;
  const Pixel *shown = limiter_->Limit(frame, seconds);
  if (shown == frame) {
    return; // shown as drawn
  }
  // Writes back with the pitch restored, leaving the pixels between width_ and pitch untouched.
  for (int y = 0; y < height_; ++y) {
    std::copy_n(shown + static_cast<std::ptrdiff_t>(y * width), width,
                pixels + static_cast<std::ptrdiff_t>(y) * pitch);
  }
}
