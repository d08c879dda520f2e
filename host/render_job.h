// The main job, shared by `render` and `demo`: an audio stream through the
// module into a video file, with the audio muxed in.
#ifndef QUILLMERE_HOST_RENDER_JOB_H
#define QUILLMERE_HOST_RENDER_JOB_H

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio_source.h"
#include "cli.h"
#include "video_output.h"

// The options of a video output, as typed.
struct VideoOptions {
  std::filesystem::path output;
  std::string size = "1280x720";
  std::string fit = "stretch";
  std::string pixelFormat = "yuv420p";
  int crf = -1;
  bool lossless = false;
  std::string preset;
  bool force = false;
  // Diagnostics for measuring the pipeline, hidden from --help: draw every
  // frame and drop it (nothing is encoded or written), or write the frames
  // raw instead of encoding them: bgr0 (each pixel as it is drawn, B G R 0
  // in memory), width x height x 4 bytes a frame, no header and no audio,
  // to the output path or to standard output for "-".
  bool nullOutput = false;
  bool rawFrames = false;
};

// Adds -o, --size, --fit, --pixel-format, --crf, --lossless, --preset and
// --force, and the hidden --null-output and --raw-frames. outputRequired:
// whether -o must be given.
void AddVideoOptions(CLI::App &command, VideoOptions &options, bool outputRequired);

// Opens the stream from its start; called once per pass over it.
using SourceFactory = std::function<std::unique_ptr<AudioSource>()>;

struct RenderRequest {
  VisualOptions visual;
  VideoOptions video;
  int64_t startMicros = 0;
  std::optional<int64_t> durationMicros;
};

// Checks everything, renders to a temporary file beside the output and moves
// it into place. Throws UsageError, HostError, or Interrupted after Ctrl-C
// (the frames so far are kept, as a complete shorter video).
void RenderVideo(const SourceFactory &openSource, const RenderRequest &request);

// The spectrum gain for a stream: fixed, or measured in a first pass that
// asks keepGoing() now and then and gives nothing once it says no.
std::optional<float> ChooseGain(const SourceFactory &openSource, const VisualOptions &visual,
                                const std::function<bool()> &keepGoing);

// Drops `frames` sample frames from the start of a stream; returns how many
// there were.
int64_t SkipSamples(AudioSource &source, int64_t frames);

// Microseconds to a sample position at the host's rate, rounded down.
constexpr int64_t MicrosToSamples(int64_t micros) { return micros * kSampleRate / 1000000; }

#endif
