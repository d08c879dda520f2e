// The offline clock: runs the module over an audio stream, one render call
// per 1/fps seconds of audio, never skipping one, paced by a CallPacer
// (analysis/call_pacer.h). Frame k sees the audio before sample
// FrameSamplePosition(k, fps) of the run, so frame 0 sees
// silence and a run of N samples gives ceil(N x fps / 44100) frames. The
// same audio and settings always give the same pictures.
#ifndef QUILLMERE_HOSTING_FRAME_LOOP_H
#define QUILLMERE_HOSTING_FRAME_LOOP_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/audio_source.h"
#include "analysis/gain.h"
#include "hosting/canvas.h"
#include "hosting/module_loader.h"
#include "hosting/visual_config.h"

struct FrameLoopSettings {
  int width = 1280;
  int height = 720;
  Fit fit = Fit::Stretch;
  int fps = 30;
  float gain = 1.0f;
  // When set, call k's gain is gainCurve->At(k) (counted from the track's
  // start, warm-up calls included) instead of `gain`.
  std::optional<GainCurve> gainCurve;
  std::optional<int64_t> sampleLimit; // stop after this many samples of audio
  // Calls made before the first one handed on: the module runs over the
  // audio before them so that the first frame shown is the one a run from
  // the start shows there. Their audio and frames reach no hook, the
  // sample limit counts from the first shown call, and shown frames are
  // numbered from 0.
  int64_t warmUpCalls = 0;
};

struct FrameLoopHooks {
  // Every sample of the run, in order, in blocks, each before the frames
  // that see it.
  std::function<void(const float *interleaved, std::size_t frames)> audio;
  // Each frame as drawn: width x height pixels, rows width apart. Return
  // false to stop after it.
  std::function<bool(int64_t index, const Pixel *pixels)> frame;
  // During the warm-up, now and then: the calls made so far. Return false
  // to stop the run (no frame is shown then).
  std::function<bool(int64_t callsDone)> warmUp;
  // Around each call into the module: with its name ("init", "render")
  // before it and with nullptr once it has returned, so that a caller can
  // tell a call that never returns.
  std::function<void(const char *call)> moduleCall;
};

// Calls module.Init once, then one Render per frame. Returns the number of
// frames shown (drawn after the warm-up).
int64_t RunFrames(AudioSource &source, const VisualModule &module,
                  const FrameLoopSettings &settings, const FrameLoopHooks &hooks);

#endif
