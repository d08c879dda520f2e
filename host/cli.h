// The command line's shared pieces: the options every subcommand that drives
// the module takes (--module, --fps, --gain, --settings), and the parsers for
// the values of the others. Subcommands live in their own files and add
// themselves with Add...Command(app).
#ifndef QUILLMERE_HOST_CLI_H
#define QUILLMERE_HOST_CLI_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "module_loader.h"

inline constexpr int kMinFps = 1;
inline constexpr int kMaxFps = 240;

// The spectrum gain: measured per track, or fixed.
struct GainChoice {
  bool automatic = true;
  float value = 0.0f; // when not automatic
};

// Options shared by every subcommand that runs the module.
struct VisualOptions {
  std::optional<std::filesystem::path> modulePath; // --module
  int fps = 30;                                    // --fps, render calls per second
  std::string gain = "auto";                       // --gain auto|N
  std::optional<std::filesystem::path> settings;   // --settings, an INI file
  bool verbose = false;                            // --verbose: FFmpeg's own messages

  // Checks the values CLI11 cannot: throws UsageError.
  void Check() const;
  GainChoice Gain() const;
};

// Adds --module, --fps, --gain, --settings and --verbose to a subcommand.
void AddVisualOptions(CLI::App &command, VisualOptions &options);

// Finds and loads the module the options name (or the default one), checks
// the settings file exists and loads it into the module. Does not call Init.
VisualModule OpenConfiguredModule(const VisualOptions &options);

// Frame size, as "WIDTHxHEIGHT".
struct FrameSize {
  int width = 1280;
  int height = 720;
};
inline constexpr int kMaxFrameSide = 8192;
// Throws UsageError: "--size: '0x0' ...".
FrameSize ParseFrameSize(const std::string &text);

// A time as seconds ("12.5"), "MM:SS(.s)" or "HH:MM:SS(.s)", in whole
// microseconds so frame positions are exact. Throws UsageError naming option.
int64_t ParseTime(const std::string &text, const std::string &option);

// A sub-rectangle layout for the module's picture in the frame.
enum class Fit { Stretch, Pad };

// The area of a width x height buffer the module draws into: all of it
// (stretch) or a centred square (pad), as a pointer into the buffer with the
// buffer's pitch.
Canvas FitCanvas(Pixel *buffer, int width, int height, Fit fit);

// The subcommands of this file set: each adds itself to the app.
void AddRenderCommand(CLI::App &app);
void AddSnapshotCommand(CLI::App &app);
void AddDemoCommand(CLI::App &app);

#endif
