#include "render/render_job.h"

#include <cstdio>
#include <fmt/format.h>
#include <unistd.h>
#include <vector>

#include "analysis/gain.h"
#include "hosting/frame_loop.h"
#include "render/frame_sinks.h"
#include "render/job_watches.h"
#include "render/output_file.h"
#include "render/progress.h"
#include "render/render_flashes.h"
#include "report/errors.h"
#include "report/message_line.h"
#include "report/time_text.h"

extern "C" {
#include <libavutil/log.h>
}

// A render is a list of stages, each with one job, walked by RenderVideo:
// check the request, open the input (and claim the output), measure the
// track, set up the sinks, run the frames, judge the flashes, report. With
// --limit-flashes a file that fails is rendered again from the opening on,
// limited further short of the guideline; the measure is the same.

int64_t SkipSamples(AudioSource &source, int64_t frames) {
  std::vector<float> scratch(4096 * kChannels);
  int64_t skipped = 0;
  while (skipped < frames) {
    const auto want = static_cast<std::size_t>(std::min<int64_t>(frames - skipped, 4096));
    const std::size_t got = source.Read(scratch.data(), want);
    if (got == 0) {
      break;
    }
    skipped += static_cast<int64_t>(got);
  }
  return skipped;
}

namespace {

bool Encodes(const RenderRequest &request) { return request.frames == FrameOutput::Encode; }
bool ToStandardOutput(const RenderRequest &request) {
  return request.frames != FrameOutput::Drop && request.output == "-";
}

// Check: everything the request alone decides, before any file is touched.
void CheckRequest(const RenderRequest &request) {
  if (Encodes(request)) {
    CheckVideoSettings(request.container, request.video);
    CheckAudioSettings(request.container, request.audio);
    // MP4 and MOV go back to their start to write the index there, which a
    // pipe cannot do.
    if (ToStandardOutput(request) && !FactsOf(request.container).streamable) {
      throw UsageError(fmt::format("-o -: {} puts its index at the front and cannot be written "
                                   "as a stream; use --format mkv or --format webm",
                                   FactsOf(request.container).name));
    }
  }
  // A video (or raw frames) typed out on a terminal is only noise that can
  // leave the terminal in a strange state; say where it should go instead.
  if (ToStandardOutput(request) && isatty(STDOUT_FILENO) == 1) {
    throw UsageError("-o -: standard output is a terminal; pipe it to a player "
                     "(| ffplay -) or redirect it to a file");
  }
  if (request.durationMicros && MicrosToSamples(*request.durationMicros) <= 0) {
    throw UsageError("--duration: must be longer than one sample");
  }
  if (request.visual.verbose) {
    av_log_set_level(AV_LOG_INFO);
  }
}

// One pass over the track: its stream from the start, a fresh module, the
// title card, the source's sound and the claimed output.
struct RenderPass {
  std::unique_ptr<AudioSource> source;
  std::optional<WatchedModule> module;
  std::optional<TitleCard> card;
  std::unique_ptr<PublishedSound> sound;
  std::optional<PendingOutput> output; // none for standard output or --null-output
};

// Open the input, and claim the output before any long work, so that an
// output that cannot be written is said at once.
void OpenPass(const SourceOpener &openSource, const RenderRequest &request, JobSignals &signals,
              RenderPass &pass) {
  pass.source = openSource();
  pass.module.emplace(request.visual, request.moduleTimeoutSeconds);
  if (request.titleCard.Wanted()) {
    pass.card.emplace(ResolveTitleCard(request.titleCard, request.soundInput, request.inputName),
                      request.video.width, request.video.height);
  }
  if (Encodes(request) && !request.soundInput.empty()) {
    pass.sound = std::make_unique<PublishedSound>(request.soundInput, request.inputName,
                                                  request.container, request.audio);
  }
  if (request.frames != FrameOutput::Drop && !ToStandardOutput(request)) {
    pass.output.emplace(request.output, request.force);
    pass.module->SetPartial(pass.output->TempPath());
    signals.Watch().SetLeftBehind(
        fmt::format("the partial file {} is left for the next render of {} to clear away",
                    pass.output->TempPath().string(), request.output.string()));
  }
}

HostError PastTheEnd(const RenderRequest &request, const AudioSource &source) {
  return HostError(fmt::format("--start {}: past the end of {} ({} long)",
                               FormatClockTenths(request.startMicros / 1e6), request.inputName,
                               FormatClockTenths(source.EstimatedSeconds())));
}

// Measure: the gain of every call, from a pass of its own over the track.
GainCurve MeasureTrack(const SourceOpener &openSource, const RenderRequest &request,
                       JobSignals &signals) {
  std::optional<GainCurve> gain = ChooseGain(openSource, request.visual.fps, request.visual.gain,
                                             [&] { return signals.KeepGoing(); });
  if (!gain) {
    throw Interrupted("interrupted while measuring the track; nothing written", signals.Signal());
  }
  return *gain;
}

// The frame loop's settings for the clip, and where its sound starts: after
// a warm-up over the track before it, or cold, the audio before it skipped.
FrameLoopSettings PlaceClip(const RenderRequest &request, const GainCurve &gain, RenderPass &pass,
                            int64_t &start) {
  FrameLoopSettings loop;
  loop.width = request.video.width;
  loop.height = request.video.height;
  loop.fit = request.fit;
  loop.fps = request.visual.fps;
  loop.gainCurve = gain;
  if (request.durationMicros) {
    loop.sampleLimit = MicrosToSamples(*request.durationMicros);
  }
  start = MicrosToSamples(request.startMicros);
  if (request.coldStart) {
    if (start > 0 && SkipSamples(*pass.source, start) < start) {
      throw PastTheEnd(request, *pass.source);
    }
    // The gains of the calls nearest the clip's in the whole track.
    loop.gainCurve = loop.gainCurve->From(request.startMicros * loop.fps / 1000000);
  } else {
    loop.warmUpCalls = request.startMicros * loop.fps / 1000000;
    start = FrameSamplePosition(loop.warmUpCalls, loop.fps);
  }
  return loop;
}

// Set up the sinks: the frames' way to the claimed output, or to standard
// output (an empty name), or nowhere.
std::unique_ptr<FrameSink> SetUpSink(const RenderRequest &request, RenderPass &pass,
                                     int64_t start) {
  const std::filesystem::path file =
      pass.output ? pass.output->TempPath() : std::filesystem::path();
  if (request.frames == FrameOutput::Drop) {
    return MakeNullSink();
  }
  if (request.frames == FrameOutput::Raw) {
    return MakeRawSink(file, request.video.width, request.video.height);
  }
  if (pass.sound) {
    pass.sound->StartAt(start);
  }
  return MakeEncodeSink(file, request.container, request.video,
                        ToStandardOutput(request) ? "standard output" : request.output.string(),
                        std::move(pass.sound));
}

struct FramesRun {
  int64_t frames = 0;
  bool interrupted = false;
  double clipStart = 0.0; // seconds into the track
};

// Run the frames: RunFrames into the sink, each frame checked for flashes
// (and limited) and given the title card, with a progress bar.
FramesRun RunTheFrames(const RenderRequest &request, RenderPass &pass,
                       const FrameLoopSettings &loop, int64_t start, FrameSink &sink,
                       RenderFlashes &flashes, JobSignals &signals) {
  double total = pass.source->EstimatedSeconds() - static_cast<double>(start) / kSampleRate;
  if (request.durationMicros) {
    total = total > 0.0 ? std::min(total, *request.durationMicros / 1e6)
                        : *request.durationMicros / 1e6;
  }
  ProgressBar progress(total);
  FramesRun run;
  run.clipStart = static_cast<double>(start) / kSampleRate;
  FrameLoopHooks hooks;
  if (loop.warmUpCalls > 0) {
    progress.Begin("warm-up", run.clipStart);
    hooks.warmUp = [&](int64_t calls) {
      progress.Update(static_cast<double>(calls) / loop.fps);
      return signals.KeepGoing();
    };
  }
  bool warm = loop.warmUpCalls == 0;
  hooks.moduleCall = [&](const char *call) { pass.module->Call(call); };
  hooks.audio = [&](const float *samples, std::size_t frames) { sink.WriteAudio(samples, frames); };
  hooks.frame = [&](int64_t index, const Pixel *pixels) {
    if (!warm) {
      progress.Begin("render", total);
      warm = true;
    }
    pixels = flashes.Frame(pixels, static_cast<double>(index) / loop.fps);
    sink.WriteVideo(pass.card ? pass.card->Apply(pixels) : pixels);
    progress.Update(static_cast<double>(index + 1) / loop.fps);
    run.interrupted = signals.Requested();
    return !run.interrupted;
  };
  run.frames = RunFrames(*pass.source, pass.module->Module(), loop, hooks);
  progress.Finish();
  // A stop can end a URL's read, and with it the frames, between two looks.
  run.interrupted = run.interrupted || signals.Requested();
  if (!warm && signals.Requested()) {
    throw Interrupted("interrupted while running up to --start; nothing written", signals.Signal());
  }
  if (run.frames == 0 && start > 0) {
    throw PastTheEnd(request, *pass.source);
  }
  if (run.frames == 0) {
    throw HostError(fmt::format("{}: no audio to render: it holds none", request.inputName));
  }
  if (run.interrupted && !request.keepInterrupted) {
    throw Interrupted("interrupted; nothing written", signals.Signal());
  }
  sink.Finish();
  return run;
}

// Report: the file moved into place, what was written, its flashes.
void Report(const RenderRequest &request, RenderPass &pass, const FramesRun &run,
            const std::optional<FlashCheck> &written, const RenderFlashes &flashes,
            JobSignals &signals, std::FILE *out) {
  if (!written && !request.keepInterrupted) {
    throw Interrupted(fmt::format("interrupted while checking {} for flashes; nothing written",
                                  request.output.string()),
                      signals.Signal());
  }
  if (pass.output) {
    if (request.finished && written) {
      request.finished(pass.output->TempPath(), *written);
    }
    pass.output->Commit();
  }
  if (const std::string problems = pass.source->Problems(); !problems.empty()) {
    PrintWarning(problems);
  }
  const std::string where = request.frames == FrameOutput::Drop ? "nothing (--null-output)"
                            : ToStandardOutput(request)         ? "standard output"
                                                                : request.output.string();
  const double seconds = static_cast<double>(run.frames) / request.visual.fps;
  const std::string frames = Counted(run.frames, "frame", "frames");
  if (run.interrupted) {
    throw Interrupted(fmt::format("interrupted: kept the first {} ({}) as {}",
                                  FormatClockTenths(seconds), frames, where),
                      signals.Signal());
  }
  if (!written) {
    throw Interrupted(
        fmt::format("interrupted while checking {} for flashes: kept it unchecked ({})", where,
                    frames),
        signals.Signal());
  }
  PrintLine(out,
            fmt::format("Wrote {}: {}, {}x{} at {} fps, {}", where, frames, request.video.width,
                        request.video.height, request.visual.fps, FormatClockTenths(seconds)));
  flashes.Report(*written, run.clipStart, out);
}

} // namespace

void RenderVideo(const SourceOpener &openSource, const RenderRequest &request) {
  CheckRequest(request);
  JobSignals signals(ToStandardOutput(request));
  // Standard output may be carrying the frames themselves.
  std::FILE *out = Encodes(request) && !ToStandardOutput(request) ? stdout : stderr;
  std::optional<GainCurve> gain;
  // Each round starts from a fresh module and the stream's start, so that
  // it draws the same frames; only the limiter's rule changes.
  for (int round = 0;; ++round) {
    RenderPass pass;
    OpenPass(openSource, request, signals, pass);
    if (!gain) {
      gain = MeasureTrack(openSource, request, signals);
    }
    int64_t start = 0;
    const FrameLoopSettings loop = PlaceClip(request, *gain, pass, start);
    const std::unique_ptr<FrameSink> sink = SetUpSink(request, pass, start);
    RenderFlashes flashes(request, round, loop.fps);
    const FramesRun run = RunTheFrames(request, pass, loop, start, *sink, flashes, signals);
    std::optional<FlashCheck> written;
    if (!run.interrupted) {
      written = flashes.Judge(pass.output ? pass.output->TempPath() : std::filesystem::path(),
                              static_cast<double>(run.frames) / loop.fps, signals.Watch());
    }
    if (written && flashes.LimitAgain(*written, run.clipStart, out)) {
      continue;
    }
    Report(request, pass, run, written, flashes, signals, out);
    return;
  }
}
