/*
 * Plays files in a window or shows a capture device, as the play subcommand. AddPlayCommand binds
 * the options to one shared PlayCommand, and once CLI11 has parsed the line its callback passes
 * that to RunPlay. There the window options are checked first, then one of three paths is taken:
 * list the devices, show a capture, or probe the files and play those that open. Errors are thrown
 * out of the callback to whoever called the parse.
 */
#include "commands/commands.h"
#include "commands/options.h"
#include "live/play_tracks.h"

#include <fmt/format.h>
#include <memory>

#include "analysis/gain.h"
#include "live/capture.h"
#include "media/decoder.h"
#include "report/errors.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

namespace {

// Everything typed after play. capture is kept apart from captureDevice because an empty
// captureDevice means either that --capture was not given or that it was given without a name.
struct PlayCommand {
  VisualOptions visual;
  PlayWindowOptions window;
  std::vector<fs::path> inputs;
  std::optional<std::string> captureDevice;
  bool capture = false;
  bool listDevices = false;
  std::vector<std::string> scriptedKeys; // CALL:KEY
};

// Turns 12:Space into the key Space before call 12. The split is at the first colon, so the key
// part may itself be a colon.
std::vector<ScriptedKey> ParseScriptedKeys(const std::vector<std::string> &items) {
  std::vector<ScriptedKey> keys;
  for (const std::string &item : items) {
    std::size_t colon = item.find(':');
    ScriptedKey key;
    try {
      key.beforeCall = std::stoll(item.substr(0, colon));
    } catch (const std::exception &) {
      // A call that is not a number is treated like a missing colon, so both reach the one error
      // below. Without any colon the whole item is read as the number, and npos still leads there.
      colon = std::string::npos;
    }
    if (colon == std::string::npos || colon + 1 >= item.size()) {
      throw UsageError(fmt::format("--test-keys: '{}' is not CALL:KEY", item));
    }
    key.key = item.substr(colon + 1);
    // Looked up now so that a misspelt key fails before any window opens, instead of being a key
    // press that never happens.
    if (SDL_GetKeyFromName(key.key.c_str()) == SDLK_UNKNOWN) {
      throw UsageError(fmt::format("--test-keys: '{}' is not a key", key.key));
    }
    keys.push_back(key);
  }
  return keys;
}

void ListDevices() {
  const std::vector<std::string> names = CaptureDeviceNames();
  if (names.empty()) {
    fmt::print("no capture devices\n");
  }
  for (const std::string &name : names) {
    fmt::print("{}\n", name);
  }
}

// The inputs that can be played, each opened once here so a file that does
// not decode is passed over before the window opens: one warning each, so
// `play ~/Music/*` plays what it can among covers and playlists. Only when
// nothing is left is that an error.
std::vector<PlayTrack> PlayableTracks(const std::vector<fs::path> &inputs) {
  std::vector<PlayTrack> tracks;
  for (const fs::path &input : inputs) {
    try {
      // Lives for this pass only: it proves that the file opens and supplies the length. The
      // lambda below holds its own copy of the path and opens a new decoder at each call, so the
      // track stays usable after inputs is gone, and files are not all held open at once.
      AudioDecoder probe(input);
      tracks.push_back(PlayTrack{input.filename().string(),
                                 [input] { return std::make_unique<AudioDecoder>(input); },
                                 probe.EstimatedSeconds()});
    } catch (const HostError &error) {
      // A single file's own error says more than "none of the 1 files", so it goes on unchanged.
      if (inputs.size() == 1) {
        throw;
      }
      PrintWarning(fmt::format("{}: skipped", error.what()));
    }
  }
  if (tracks.empty()) {
    throw HostError(fmt::format("play: none of the {} files can be played", inputs.size()));
  }
  return tracks;
}

// The order of the checks decides what wins: a bad --av-offset or --test-keys is refused even with
// --list-devices, while --list-devices goes ahead of --capture and input files and does not look
// at --fps or --gain.
void RunPlay(PlayCommand &command) {
  PlayOptions play = command.window.Parse();
  play.scriptedKeys = ParseScriptedKeys(command.scriptedKeys);
  if (command.listDevices) {
    ListDevices();
    return;
  }
  if (command.capture) {
    if (!command.inputs.empty()) {
      throw UsageError("--capture shows a device: it takes no input files");
    }
    const VisualConfig visual = command.visual.Parse();
    // A capture follows the level whatever it is asked: say so once rather
    // than ignore a measured gain silently, as the element does.
    if (const std::string warning = LiveGainWarning(command.visual.gain); !warning.empty()) {
      PrintWarning(fmt::format("--gain: {}", warning));
    }
    PlayCapture(command.captureDevice, visual, play);
    return;
  }
  if (command.inputs.empty()) {
    throw UsageError("play: name the files to play, or --capture a device");
  }
  // Parsed before the files are probed, so a bad --fps or --gain is reported without opening any
  // of them.
  const VisualConfig visual = command.visual.Parse();
  PlayTracks(PlayableTracks(command.inputs), visual, play);
}

} // namespace

void AddPlayCommand(CLI::App &app) {
  // CLI11 keeps references to these fields and fills them after this function has returned. The
  // callback's copy of the shared pointer keeps them alive until then.
  auto command = std::make_shared<PlayCommand>();
  CLI::App *play = app.add_subcommand(
      "play", "Play files in a window with their sound, or show a capture device live.\n"
              "Keys: space pause, left/right seek 5 s, n next file, f full screen,\n"
              "1-4 toggle the display switches, q or Escape quit.");
  play->add_option("INPUT", command->inputs, "Audio or video files, played in turn");
  AddVisualOptions(*play, command->visual);
  AddPlayWindowOptions(*play, command->window);
  AddLimitFlashesFlag(*play, command->window.play.limitFlashes);
  play->add_option("--capture", command->captureDevice,
                   "Show a capture device (a microphone or an output's monitor) instead of "
                   "files; the system's default one without a name, and what the computer "
                   "plays with 'output'")
      ->expected(0, 1);
  play->add_flag("--list-devices", command->listDevices, "List the capture devices and exit");
  // Hooks for the tests, not shown in --help.
  play->add_option("--test-keys", command->scriptedKeys,
                   "CALL:KEY: press KEY before render call CALL")
      ->group("");
  play->add_option("--test-screenshot", command->window.play.screenshot,
                   "At exit, write the last picture as PPM")
      ->group("");
  play->add_option("--test-frame-log", command->window.play.frameLog,
                   "Write a line per render call: track, call, size, pixel hash")
      ->group("");
  // Runs during app.parse, after the fields are filled. play may be captured as a plain pointer
  // because app owns the subcommand.
  play->callback([command, play] {
    command->capture = play->count("--capture") > 0;
    if (command->captureDevice && command->captureDevice->empty()) {
      command->captureDevice.reset(); // --capture alone: the default device
    }
    RunPlay(*command);
  });
}
