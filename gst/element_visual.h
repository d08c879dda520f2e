// What one quillmere element does, apart from GStreamer: a private copy of
// the module driven on a thread of its own, the shared analysis, and the
// shared pacing over audio in blocks of any size. The element turns caps,
// buffers and events into these calls.
#ifndef QUILLMERE_GST_ELEMENT_VISUAL_H
#define QUILLMERE_GST_ELEMENT_VISUAL_H

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/call_pacer.h"
#include "analysis/gain.h"
#include "flashes/flash_check.h"
#include "gst/module_thread.h"
#include "hosting/canvas.h"
#include "hosting/framing.h"
#include "hosting/module_loader.h"
#include "hosting/settings_file.h"

struct ElementConfig {
  std::filesystem::path module;
  std::optional<std::filesystem::path> settings;
  // Switches given one by one, over what the settings file says.
  std::array<std::optional<bool>, kSwitchCount> switches;
  // The spectrum gain: a fixed one, or (automatic) following the level as a
  // live input does, since a stream cannot be measured ahead.
  GainChoice gain;
  Fit fit = Fit::Stretch;
  // The frames shown damped where they would flash, by the limiter play,
  // the page and `render --limit-flashes --raw-frames` run.
  bool limitFlashes = false;
};

class ElementVisual {
public:
  // Loads a private copy of the module, calls its init and loads the
  // settings file and the switches into it. Throws HostError naming the
  // file that failed.
  explicit ElementVisual(const ElementConfig &config);
  ~ElementVisual();
  ElementVisual(const ElementVisual &) = delete;
  ElementVisual &operator=(const ElementVisual &) = delete;

  const std::string &DisplayName() const { return displayName_; }
  // What the settings file holds that the module makes nothing of, one
  // line each, as `render` warns about it.
  const std::vector<std::string> &SettingsWarnings() const { return settingsWarnings_; }
  // The four switches as the module now holds them.
  std::array<bool, kSwitchCount> Switches() const;

  // The picture's size and the call rate. A new size starts from a black
  // picture; the module runs on. A new rate starts the pacing again at the
  // next Push.
  void SetFormat(int width, int height, int fpsNum, int fpsDen);
  // Back to the start of a stream, as after a seek: the pacing at call 0 and
  // the analysis at silence. The module runs on, since its picture grows out
  // of its history.
  void Restart();
  // Starts the call count again without forgetting the audio: a new segment
  // of one continuing stream.
  void RestartPacing();
  // Samples since the pacing last started.
  int64_t Position() const { return pacer_.Position(); }

  // Sets a switch through the module's own settings callback, before the
  // next call. Any thread.
  void SetSwitch(std::size_t index, bool on);

  // Interleaved stereo at 44.1 kHz. For each call that falls due, makes its
  // AudioFrame and passes the call's index since the last restart to
  // callDue, which has it drawn with Draw; a call it does not draw (a frame
  // dropped for lateness) is drawn aside afterwards, so the module is still
  // called once per 1/fps of audio. callDue returns false to stop; Push then
  // returns false.
  bool Push(const float *interleaved, std::size_t frames,
            const std::function<bool(int64_t call)> &callDue);
  // Draws the call under way into a frame of the size SetFormat gave, rows
  // pitch pixels apart, which holds black (or what the module drew there
  // before) where the module does not draw; at fit cover, the middle of the
  // square the module drew. With limitFlashes, the frame becomes what the
  // limiter shows for it.
  void Draw(Pixel *pixels, int pitch);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Module calls since loading.
  uint64_t RenderCalls() const { return renderCalls_.load(); }

private:
  void ApplySwitches(); // on the module thread
  // Draws the call under way into pixels, or with none (a call nobody
  // shows), where only the module's history needs it.
  void Render(Pixel *pixels, int pitch);
  void Limit(Pixel *pixels, int pitch);

  ModuleThread thread_;
  std::optional<VisualModule> module_; // lives and dies on thread_
  std::string displayName_;
  std::vector<std::string> settingsWarnings_;
  GainChoice gainChoice_;
  Fit fit_;
  int width_ = 0;
  int height_ = 0;
  // Where a call nobody shows is drawn, and at fit cover every call (a
  // shown one then copied out): kept between calls, as RunFrames keeps it.
  Framing framing_;
  int64_t call_ = 0;     // the call under way, since the pacing started
  bool undrawn_ = false; // the call under way is not drawn yet
  bool limitFlashes_;
  int fpsNum_ = 30;
  int fpsDen_ = 1;
  bool rateChanged_ = true;
  // Over the frames shown since the pacing, the size or the rate last
  // started again, as play starts it again after a seek; the calls drawn
  // aside are never shown, so it passes over them.
  std::optional<FlashLimiter> limiter_;
  std::vector<Pixel> unpitched_; // a frame whose rows are apart by more than its width
  CallPacer pacer_;
  std::optional<FrameAnalyser> analyser_{std::in_place};
  StreamGain gain_{gainChoice_, 30};
  AudioFrame audio_{};
  std::atomic<uint64_t> renderCalls_{0};

  mutable std::mutex switchMutex_;
  std::array<bool, kSwitchCount> switches_{};
  std::array<std::optional<bool>, kSwitchCount> pending_;
};

#endif
