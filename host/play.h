// The `play` subcommand: a live window with sound, or a capture device, and
// the entry point other commands use to show a track live (demo --play).
#ifndef QUILLMERE_HOST_PLAY_H
#define QUILLMERE_HOST_PLAY_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "play_timeline.h"
#include "window_output.h"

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
  // the visual options, else DefaultSettingsPath().
  std::optional<std::filesystem::path> settingsFile;

  // Hooks for the tests, hidden from --help.
  std::vector<ScriptedKey> scriptedKeys;
  std::optional<std::filesystem::path> screenshot; // the last picture, at exit, as PPM
  std::optional<std::filesystem::path> frameLog;   // a line per render call
};

// Adds --display, --fullscreen and --av-offset, and the hidden test hooks.
void AddPlayWindowOptions(CLI::App &command, PlayOptions &options);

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
void PlayTracks(const std::vector<PlayTrack> &tracks, const VisualOptions &visual,
                const PlayOptions &play);

// One track, such as the demo's synthesised one.
inline void PlaySource(PlayTrack track, const VisualOptions &visual, const PlayOptions &play) {
  PlayTracks({std::move(track)}, visual, play);
}

void AddPlayCommand(CLI::App &app);

#endif
