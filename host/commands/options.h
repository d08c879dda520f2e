// The command line's shared options, as typed, and the parsers that turn
// them into the settings the jobs take. Only the commands see option
// strings; the jobs below them get sizes, fits and containers as values.
#ifndef QUILLMERE_COMMANDS_OPTIONS_H
#define QUILLMERE_COMMANDS_OPTIONS_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hosting/canvas.h"
#include "hosting/visual_config.h"
#include "live/play_tracks.h"
#include "media/video_output.h"
#include "render/render_job.h"

// Options shared by every subcommand that runs the module.
struct VisualOptions {
  std::optional<std::filesystem::path> modulePath; // --module
  std::string fps = "30";                          // --fps, render calls per second
  std::string gain = "auto";                       // --gain auto|track|passages|N
  std::optional<std::filesystem::path> settings;   // --settings, an INI file
  bool verbose = false;                            // --verbose: FFmpeg's own messages

  // Checks the values CLI11 cannot and returns them parsed: throws
  // UsageError.
  VisualConfig Parse() const;
};

// A check of a whole-number option from lo to hi that refuses in the
// program's words ("0 is out of range 1 .. 256"), not CLI11's; range, when
// given, is what a refusal says instead (a range that depends on another
// choice), while --help shows lo .. hi.
CLI::Validator InRange(int lo, int hi, const std::string &range = {});

// Adds --module, --fps, --gain, --settings and --verbose to a subcommand.
void AddVisualOptions(CLI::App &command, VisualOptions &options);

// "WIDTHxHEIGHT"; throws UsageError: "--size: '0x0' ...".
FrameSize ParseFrameSize(const std::string &text);

// --fit's choices, for every command that takes it.
// A word of kContainerWords; throws UsageError in the core's words, after
// option, for another.
Container ParseContainer(const std::string &text, const std::string &option = "--format");

// --fit, its words and help from the core's table (kFitWords).
void AddFitOption(CLI::App &command, std::string &fit);
// A word of kFitWords; throws UsageError in the core's words for another.
Fit ParseFit(const std::string &text);

// A time as the core reads it (ParseTimeText: "12.5", "M:SS(.s)" or
// "H:MM:SS(.s)"), in whole microseconds so frame positions are exact. Throws
// UsageError naming option.
int64_t ParseTime(const std::string &text, const std::string &option);

// The options of a video output, as typed.
struct VideoOptions {
  std::filesystem::path output;
  std::string size = "1280x720";
  std::string fit = "stretch";
  std::string pixelFormat = "yuv420p";
  int crf = -1;
  bool lossless = false;
  std::string preset;
  std::string quality = "publish"; // a word of kQualityWords
  std::string threads = "auto";    // the video encoder's: auto (or 0), or a count
  bool force = false;
  bool limitFlashes = false;
  bool alpha = false; // --alpha
  std::string format; // --format: the container whatever the name; for -o -, MKV unless given
  // Diagnostics for measuring the pipeline, hidden from --help: draw every
  // frame and drop it (nothing is encoded or written), or write the frames
  // raw instead of encoding them: bgr0 (each pixel as it is drawn, B G R 0
  // in memory), width x height x 4 bytes a frame, no header and no audio,
  // to the output path or to standard output for "-".
  bool nullOutput = false;
  bool rawFrames = false;
};

inline constexpr int kMaxThreads = 64;

// Adds -o, --size, --fit, --pixel-format, --crf, --lossless, --preset,
// --quality, --threads and --force, and the hidden --null-output and --raw-frames
// (--limit-flashes is the command's own, as `demo --play` takes it too).
// outputRequired:
// whether -o must be given.
void AddVideoOptions(CLI::App &command, VideoOptions &options, bool outputRequired);

// The job a render or demo command asks for: checks what the command line
// alone decides (throws UsageError). Start and duration are left to the
// command.
RenderRequest ParseRenderRequest(const VisualOptions &visual, const VideoOptions &video);

// The options of the published sound, as typed.
struct AudioOptions {
  std::string codec = "auto"; // --audio
  std::string bitRate;        // --audio-bitrate, such as 256k; empty: by the channels

  // The settings, the bit rate read: throws UsageError. What the container
  // and the source allow is checked by the job.
  AudioSettings Parse() const;
};

// Adds --audio and --audio-bitrate.
void AddAudioOptions(CLI::App &command, AudioOptions &options);

// The title card's options, as typed: auto, none or the text (the file).
struct TitleCardOptions {
  std::string title = "none";
  std::string artist = "none";
  std::string cover = "none";

  TitleCardChoice Parse() const;
};

// Adds --title, --artist and --cover.
void AddTitleCardOptions(CLI::App &command, TitleCardOptions &options);

// What the request would silently go without: --preset with WebM (VP9 has
// no x264 presets), --quality with MOV (ProRes has one quality), --cold-start
// without a start (the track's start is the module's rest state either way). One line for each, to
// print as a warning.
std::vector<std::string> IgnoredOptions(const RenderRequest &request);

// Adds --limit-flashes.
void AddLimitFlashesFlag(CLI::App &command, bool &limit);

// How late the sound may be heard (--av-offset), in milliseconds: from a
// screen that shows its pictures a second late to a wireless speaker five
// seconds behind.
inline constexpr double kMinAvOffsetMs = -1000.0;
inline constexpr double kMaxAvOffsetMs = 5000.0;

// The options of a play window, as typed.
struct PlayWindowOptions {
  PlayOptions play; // --display and --fullscreen go straight in, and the test hooks
  std::string avOffset = "0";

  // The options with --av-offset checked: throws UsageError.
  PlayOptions Parse() const;
};

// Adds --display, --fullscreen and --av-offset.
void AddPlayWindowOptions(CLI::App &command, PlayWindowOptions &options);

#endif
