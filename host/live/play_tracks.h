// Showing audio live: tracks in a window with their sound, or a capture
// device. The loops call the module on a fixed clock of fps calls per second
// and never skip a call: when the window falls behind, the missing calls are
// all made and only the latest picture is shown, since every picture depends
// on all the calls before it.
#ifndef QUILLMERE_LIVE_PLAY_TRACKS_H
#define QUILLMERE_LIVE_PLAY_TRACKS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hosting/visual_config.h"
#include "live/play_timeline.h"
#include "live/window_output.h"

// A key press that a test asks for before a given render call, as if it
// had been typed; keys by SDL's names ("1", "Space", "Right", "Q").
struct ScriptedKey {
  int64_t beforeCall = 0; // counted over the whole run, across tracks
  std::string key;
};

struct PlayOptions {
  WindowOptions window;
  double avOffsetMs = 0.0; // the sound reaches the ears this much later
  // Where the four switches persist: when not given, the --settings file of
  // the visual config, else DefaultSettingsPath().
  std::optional<std::filesystem::path> settingsFile;
  // Damp flashes as `render --limit-flashes` does, so the window shows its
  // frames. The limiter starts again after a seek or a change of size.
  bool limitFlashes = false;

  // Hooks for the tests, hidden from --help.
  std::vector<ScriptedKey> scriptedKeys;
  std::optional<std::filesystem::path> screenshot; // the last picture, at exit, as PPM
  std::optional<std::filesystem::path> frameLog;   // a line per render call
};

// One track to play: its name for the window title, how to open it from its
// start (again for every seek), and its length in seconds for the title (0
// when unknown).
struct PlayTrack {
  std::string name;
  SourceOpener open;
  double seconds = 0.0;
};

// Plays the tracks one after the other in one window, with their sound,
// through the module that `visual` names; the gain is measured per track as
// `render` does unless `visual` fixes it. Returns when the last track ends or
// the user quits. Throws HostError or UsageError as the commands do.
void PlayTracks(const std::vector<PlayTrack> &tracks, const VisualConfig &visual,
                const PlayOptions &play);

// One track, such as the demo's synthesised one.
inline void PlaySource(PlayTrack track, const VisualConfig &visual, const PlayOptions &play) {
  PlayTracks({std::move(track)}, visual, play);
}

// Shows a capture device live, with the gain following its level
// (AdaptiveGain) unless --gain fixes it. Returns when the user quits.
void PlayCapture(const std::optional<std::string> &device, const VisualConfig &visual,
                 const PlayOptions &play);

#endif
