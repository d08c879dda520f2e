// The main job, shared by `render` and `demo`: an audio stream through the
// module into a video file, with the audio muxed in.
#ifndef QUILLMERE_RENDER_RENDER_JOB_H
#define QUILLMERE_RENDER_RENDER_JOB_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analysis/analysis.h"
#include "analysis/audio_source.h"
#include "flashes/flash_check.h"
#include "hosting/canvas.h"
#include "hosting/visual_config.h"
#include "media/published_sound.h"
#include "media/video_output.h"
#include "render/title_card.h"

// Where the drawn frames go: encoded with the audio into a video file,
// dropped (what the job costs without the encoder), or written raw, bgr0 as
// drawn, width x height x 4 bytes a frame with no header and no audio.
enum class FrameOutput { Encode, Drop, Raw };

// Far beyond what any render call of a sound module takes, even at the
// largest size under a sanitizer.
inline constexpr int kModuleTimeoutSeconds = 10;

struct RenderRequest {
  std::string inputName; // for messages: the file, or what the audio is
  VisualConfig visual;
  std::filesystem::path output; // for Raw, "-" is standard output
  FrameOutput frames = FrameOutput::Encode;
  Container container = Container::Mp4; // for Encode
  VideoSettings video;                  // its size and fps are the frame's
  Fit fit = Fit::Stretch;
  bool force = false; // overwrite an existing output
  // Where the clip starts. The module runs over the audio before it
  // without showing it, so frame k of the clip is frame start x fps + k of
  // the whole track's video, the start taken down to a frame's time.
  // coldStart: begin from the module's rest state at the start instead, the
  // audio skipped.
  int64_t startMicros = 0;
  bool coldStart = false;
  std::optional<int64_t> durationMicros;
  // Damp the frames where they fail the flash check (flashes/flash_check.h),
  // as little as passing needs, and judge an encoded video as it decodes
  // from the file written, which is what check-flashes judges. Every render
  // is checked either way: without the limiter, the frames as drawn.
  bool limitFlashes = false;
  // Where the video's sound comes from: the input as FFmpeg opens it, its
  // own rate and channels kept (published_sound.h); empty: the host's
  // 44.1 kHz stereo, as for the demo track.
  std::string soundInput;
  AudioSettings audio;
  // For a batch, where a file is either complete and checked or absent: an
  // interrupted render (its frames or its flash check) writes nothing,
  // instead of keeping what it has; and the complete file, still under its
  // partial name, is handed to `finished` with the flash check of what it
  // holds just before it is moved into place (throwing there keeps it out
  // of place).
  bool keepInterrupted = true;
  std::function<void(const std::filesystem::path &partial, const FlashCheck &written)> finished;
  // The title card over every frame (after the flash limiter: it does not
  // change); its auto parts read the tags of soundInput.
  TitleCardChoice titleCard;
  // A call into the module that has not returned after this long is a
  // hang: the job ends with an error, as `validate` fails such a module.
  int moduleTimeoutSeconds = kModuleTimeoutSeconds;
};

// Checks everything, renders to a temporary file beside the output and moves
// it into place. Throws UsageError, HostError, or Interrupted after Ctrl-C
// (the frames so far are kept, as a complete shorter video). With
// limitFlashes, a written video that fails the check all the same is
// rendered again, limited further short of the guideline, up to the last of
// LimiterRule's steps; when none passes, HostError and nothing is written.
void RenderVideo(const SourceOpener &openSource, const RenderRequest &request);

// Drops `frames` sample frames from the start of a stream; returns how many
// there were.
int64_t SkipSamples(AudioSource &source, int64_t frames);

// Microseconds to a sample position at the host's rate, rounded down.
constexpr int64_t MicrosToSamples(int64_t micros) { return micros * kSampleRate / 1000000; }

#endif
