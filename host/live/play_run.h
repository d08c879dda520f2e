// What the loops of one `play` run share: the module and its switch
// settings, the window with the picture in it, the one handler of its
// events and keys, the test hooks, and the count of render calls over the
// whole run. The track player (track_player.h) and the capture player
// (capture_player.h) each drive the module on their own clock through it.
#ifndef QUILLMERE_LIVE_PLAY_RUN_H
#define QUILLMERE_LIVE_PLAY_RUN_H

#include <cstdint>
#include <deque>
#include <fstream>
#include <optional>
#include <vector>

#include "flashes/flash_check.h"
#include "hosting/canvas.h"
#include "hosting/module_copies.h"
#include "hosting/switch_settings.h"
#include "hosting/visual_config.h"
#include "live/play_tracks.h"
#include "live/window_output.h"

// How a loop ends: its track played out, n (next file) or quit.
enum class LoopEnd { Finished, Next, Quit };

// What the keys do that differ between a file and a capture device.
class PlayControls {
public:
  virtual void TogglePause() = 0;
  // Left and right; nothing to do for a live device.
  virtual void Seek(int seconds) = 0;
  // The module the switch toggles reach.
  virtual const VisualModule &Module() const = 0;

protected:
  ~PlayControls() = default;
};

class PlayRun {
public:
  // Loads the module, its switch settings and opens the window. Throws
  // HostError or UsageError as WindowOutput and SwitchSettings do.
  PlayRun(const VisualConfig &visual, const PlayOptions &play);
  ~PlayRun();
  PlayRun(const PlayRun &) = delete;
  PlayRun &operator=(const PlayRun &) = delete;

  const VisualModule &Module() const { return module_; }
  // A module as right after loading, with the switches as they are now:
  // for each track and each seek.
  VisualModule FreshModule();
  WindowOutput &Window() { return window_; }

  // Handles every event waiting: quit, the window exposed or resized (the
  // last picture again, scaled, until the next call draws at the new
  // size), and the keys. Returns how the loop ends, when it does. 'n' ends
  // it with Next; a loop with nothing to go on to ignores that.
  std::optional<LoopEnd> HandleEvents(PlayControls &controls);
  // Sleeps until an event comes, at most `ms` milliseconds.
  void Wait(int ms);

  // Before the next call: false when a test's key press is due first (it is
  // then queued as an event, to be handled as a typed one).
  bool MayCall();

  // The canvas of the next render call: the picture at the window's pixel
  // size. The picture is kept between calls, as the offline loop keeps its
  // frame, and starts from black whenever its size changes or a switch
  // toggles: for one size and one set of switches the module writes the
  // same pixels on every call, so the pixels it never writes stay black.
  Canvas NextCanvas();
  // After each call: counts it, damps its flashes for --limit-flashes, and
  // logs it when a test asked.
  void Called(int track, int64_t call);
  // Shows the picture the last call drew, as damped.
  void Show();

  // At the end of the run, however it ends but by an error.
  void Finish();

private:
  void Toggle(std::size_t setting, const VisualModule &module);

  const PlayOptions &play_;
  VisualModule module_;
  SwitchSettings settings_;
  ModuleCopies fresh_;
  WindowOutput window_;
  int fps_;
  std::vector<Pixel> picture_;
  int width_ = 0;
  int height_ = 0;
  bool drawn_ = false;   // the picture holds a call's drawing
  bool toggled_ = false; // a switch changed since the last call
  // --limit-flashes: the limiter `render` uses, over the calls as they are
  // made. It damps each frame against the one shown before, so it starts
  // again when a call does not follow the one before (a seek, the next
  // track) or the size changes. What it shows is its own copy: the picture
  // the module draws on stays the module's.
  std::optional<FlashLimiter> limiter_;
  int64_t limiterNext_ = 0;
  const Pixel *shown_ = nullptr; // the picture or the limiter's copy
  std::deque<ScriptedKey> script_;
  std::ofstream log_;
  int64_t calls_ = 0;
};

#endif
