#include "render/render_job.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <unistd.h>
#include <vector>

#include "analysis/gain.h"
#include "flashes/flash_check.h"
#include "hosting/frame_loop.h"
#include "media/media_input.h"
#include "render/encode_thread.h"
#include "render/interrupt.h"
#include "render/output_file.h"
#include "render/progress.h"
#include "render/video_flashes.h"
#include "report/errors.h"
#include "report/message_line.h"
#include "report/time_text.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Where the drawn frames and the track's audio go.
class FrameSink {
public:
  virtual ~FrameSink() = default;
  virtual void WriteAudio(const float *interleaved, std::size_t frames) = 0;
  // width x height pixels, rows width apart.
  virtual void WriteVideo(const Pixel *pixels) = 0;
  virtual void Finish() = 0;
};

class EncodeSink final : public FrameSink {
public:
  EncodeSink(const std::filesystem::path &file, Container container, const VideoSettings &video,
             const std::string &shownAs, std::unique_ptr<PublishedSound> sound)
      : thread_(std::make_unique<VideoWriter>(file, container, video, shownAs, std::move(sound)),
                video.width, video.height) {}
  void WriteAudio(const float *interleaved, std::size_t frames) override {
    thread_.WriteAudio(interleaved, frames);
  }
  void WriteVideo(const Pixel *pixels) override { thread_.WriteVideo(pixels); }
  void Finish() override { thread_.Finish(); }

private:
  EncodeThread thread_;
};

// Drops everything: what the job costs without the encoder.
class NullSink final : public FrameSink {
public:
  void WriteAudio(const float *, std::size_t) override {}
  void WriteVideo(const Pixel *) override {}
  void Finish() override {}
};

// The frames as they are drawn, one after another, nothing else.
class RawSink final : public FrameSink {
public:
  // file empty: standard output.
  RawSink(const std::filesystem::path &file, int width, int height)
      : name_(file.empty() ? "standard output" : file.string()),
        frameBytes_(static_cast<std::size_t>(width) * height * sizeof(Pixel)) {
    if (file.empty()) {
      out_ = stdout;
    } else {
      out_ = std::fopen(file.c_str(), "wb");
      owned_ = true;
      if (out_ == nullptr) {
        throw HostError(
            fmt::format("{}: cannot open for writing: {}", name_, std::strerror(errno)));
      }
    }
  }
  ~RawSink() override {
    if (owned_ && out_ != nullptr) {
      std::fclose(out_);
    }
  }
  RawSink(const RawSink &) = delete;
  RawSink &operator=(const RawSink &) = delete;

  void WriteAudio(const float *, std::size_t) override {}
  void WriteVideo(const Pixel *pixels) override {
    if (std::fwrite(pixels, 1, frameBytes_, out_) != frameBytes_) {
      throw WriteError();
    }
  }
  void Finish() override {
    const bool failed = std::fflush(out_) != 0;
    if (owned_) {
      const bool closeFailed = std::fclose(out_) != 0;
      out_ = nullptr;
      if (failed || closeFailed) {
        throw WriteError();
      }
    } else if (failed) {
      throw WriteError();
    }
  }

private:
  HostError WriteError() const {
    if (errno == EPIPE) {
      return HostError(fmt::format("{}: its reader closed it before the video ended", name_));
    }
    return HostError(fmt::format("{}: cannot write: {}", name_, std::strerror(errno)));
  }

  std::string name_;
  std::size_t frameBytes_;
  std::FILE *out_ = nullptr;
  bool owned_ = false;
};

// While a job writes to standard output, a reader that closes it early
// (`| head`) makes each write fail with EPIPE, which the job reports in one
// line, rather than killing the process without a word by SIGPIPE.
class BrokenPipeAsError {
public:
  explicit BrokenPipeAsError(bool wanted) : wanted_(wanted) {
    if (wanted_) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGPIPE, &ignore, &previous_);
    }
  }
  ~BrokenPipeAsError() {
    if (wanted_) {
      sigaction(SIGPIPE, &previous_, nullptr);
    }
  }
  BrokenPipeAsError(const BrokenPipeAsError &) = delete;
  BrokenPipeAsError &operator=(const BrokenPipeAsError &) = delete;

private:
  bool wanted_;
  struct sigaction previous_ {};
};

// Times in flash reports are the video's, as check-flashes gives them for
// the same file; a clip's stretches add the track's time in brackets.
void PrintStretches(std::FILE *out, const char *prefix, const std::vector<FlashStretch> &stretches,
                    double trackStart) {
  for (const FlashStretch &stretch : stretches) {
    fmt::print(out, "{}flashes at {}\n", prefix, DescribeFlashStretch(stretch, trackStart));
  }
}

// The flash check of a finished job. Without the limiter: the video's
// failing stretches as warnings, then its verdict, said to be of the frames
// as drawn where the file holds an encoder's version of them (asDrawn).
// With it, one report of what the drawn frames held, what the limiter
// changed and what the written video holds: writtenName names it, as a
// video encoded to standard output cannot be read back and is judged as
// sent.
void ReportFlashes(const FlashCheck &drawn, const FlashLimiter *limiter, int round, int rounds,
                   const FlashCheck &written, const char *writtenName, bool asDrawn,
                   double trackStart, std::FILE *out) {
  std::fflush(out);
  if (limiter == nullptr) {
    PrintStretches(stderr, "quillmere: warning: ", written.Stretches(), trackStart);
    std::fflush(stderr);
    fmt::print(out, "Flash check: {}the video {}{}\n", asDrawn ? "as drawn, " : "",
               DescribeFlashCheck(written), written.Passes() ? "" : "; --limit-flashes damps them");
    return;
  }
  fmt::print(out, "Flash check: as drawn, the video {}{}\n", DescribeFlashCheck(drawn),
             drawn.Passes() ? "" : ":");
  PrintStretches(out, "  ", drawn.Stretches(), trackStart);
  const std::string again =
      round == 0 ? std::string()
                 : fmt::format(" in round {} of {}, further short of the guideline than the first",
                               round + 1, rounds);
  fmt::print(out, "Flash check: --limit-flashes changed {} of {}{}; {} {}{}\n",
             limiter->FramesChanged(), Counted(drawn.Frames(), "frame", "frames"), again,
             writtenName, DescribeFlashCheck(written), written.Passes() ? "" : ":");
  PrintStretches(out, "  ", written.Stretches(), trackStart);
}

// Decodes the written video and checks it as check-flashes would: what a
// lossy encoder made of the frames is what a viewer sees. Nothing when
// interrupted.
std::optional<FlashCheck> CheckWrittenVideo(const std::filesystem::path &file, double seconds,
                                            InterruptWatch &interrupt) {
  ProgressBar progress(seconds);
  progress.Begin("check", seconds);
  VideoFrameReader reader(file);
  std::optional<FlashCheck> check = CheckVideoFlashes(reader, [&](double done) {
    progress.Update(done);
    return !interrupt.Requested();
  });
  progress.Finish();
  return check;
}

} // namespace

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

// The limiter's rules a render may take, from the first (flash_check.h):
// raw frames and a lossless video start where play and the page limit, so
// that the same samples give the same frames; a lossy video starts further
// short of the guideline, as its encoder's changes undo the plain margin.
int FirstLimiterStep(const RenderRequest &request) {
  return request.frames == FrameOutput::Encode && !request.video.lossless ? 1 : 0;
}

// Whether the flash check decodes the file written: only where the limiter
// must guarantee that the file passes and an encoder stands between the
// frames and the file. Every other render judges the frames as drawn (or as
// limited), which a raw or lossless file holds as they are; decoding a lossy
// file again would cost about as much as a fifth of its encoding.
bool JudgesWrittenFile(const RenderRequest &request) {
  return request.limitFlashes && request.frames == FrameOutput::Encode;
}

// One pass over the stream into the output, the limiter (if asked for) at
// `round`'s rule. False when the written video fails the flash check with
// the limiter on and a further round may make it pass: the file is dropped
// and the caller renders again.
bool RenderRound(const SourceOpener &openSource, const RenderRequest &request, int round) {
  // Everything the request alone decides, before any file is touched.
  const bool encode = request.frames == FrameOutput::Encode;
  const bool drop = request.frames == FrameOutput::Drop;
  // Raw frames, or a streamable video (MKV, WebM), to standard output.
  const bool toStdout = !drop && request.output == "-";
  const VideoSettings &video = request.video;
  const FrameSize size{video.width, video.height};
  if (encode) {
    CheckVideoSettings(request.container, video);
    CheckAudioSettings(request.container, request.audio);
    // MP4 and MOV go back to their start to write the index there, which a
    // pipe cannot do.
    if (toStdout && (request.container == Container::Mp4 || request.container == Container::Mov)) {
      throw UsageError(fmt::format("-o -: {} puts its index at the front and cannot be written "
                                   "as a stream; use --format mkv or --format webm",
                                   request.container == Container::Mp4 ? "MP4" : "MOV"));
    }
  }
  if (request.durationMicros && MicrosToSamples(*request.durationMicros) <= 0) {
    throw UsageError("--duration: must be longer than one sample");
  }
  if (request.visual.verbose) {
    av_log_set_level(AV_LOG_INFO);
  }

  // From here on Ctrl-C stops the job cleanly. Set up before any thread
  // starts (decoders', encoders'), so that every thread inherits it.
  InterruptWatch interrupt;
  const InputStopCheck urlStop(
      [&interrupt] { return interrupt.Requested() ? interrupt.Signal() : 0; });
  const BrokenPipeAsError brokenPipe(toStdout);
  std::unique_ptr<AudioSource> source = openSource();
  // A hung module call leaves no partial file: the job failed.
  std::optional<PendingOutput> output;
  const std::filesystem::path moduleFile = FindModule(request.visual.modulePath);
  HangWatch hangs(request.moduleTimeoutSeconds, [&](const char *call, int seconds) {
    if (output) {
      unlink(output->TempPath().c_str());
    }
    return fmt::format("{}: the module's {} call did not return within {} s: the module hangs; "
                       "nothing written",
                       moduleFile.string(), call, seconds);
  });
  hangs.Enter("load");
  const VisualModule module = OpenConfiguredModule(request.visual);
  hangs.Leave();
  std::optional<TitleCard> card;
  if (request.titleCard.Wanted()) {
    const TitleCardContent content =
        ResolveTitleCard(request.titleCard, request.soundInput, request.inputName);
    if (round == 0 && !content.warning.empty()) {
      PrintWarning(content.warning);
    }
    card.emplace(content, size.width, size.height);
  }
  std::unique_ptr<PublishedSound> sound;
  if (encode && !request.soundInput.empty()) {
    sound = std::make_unique<PublishedSound>(request.soundInput, request.inputName,
                                             request.container, request.audio);
  }
  if (!drop && !toStdout) {
    output.emplace(request.output, request.force);
    interrupt.SetLeftBehind(
        fmt::format("the partial file {} is left for the next render of {} to clear away",
                    output->TempPath().string(), request.output.string()));
  }

  FrameLoopSettings loop;
  loop.width = size.width;
  loop.height = size.height;
  loop.fit = request.fit;
  loop.fps = request.visual.fps;
  loop.gainCurve = ChooseGain(openSource, request.visual.fps, request.visual.gain,
                              [&] { return !interrupt.Requested(); });
  if (!loop.gainCurve) {
    throw Interrupted("interrupted while measuring the track; nothing written", interrupt.Signal());
  }
  if (request.durationMicros) {
    loop.sampleLimit = MicrosToSamples(*request.durationMicros);
  }
  int64_t start = MicrosToSamples(request.startMicros);
  const auto pastTheEnd = [&] {
    return HostError(fmt::format("--start {}: past the end of {} ({} long)",
                                 FormatClockTenths(request.startMicros / 1e6), request.inputName,
                                 FormatClockTenths(source->EstimatedSeconds())));
  };
  if (request.coldStart) {
    if (start > 0 && SkipSamples(*source, start) < start) {
      throw pastTheEnd();
    }
    // The gains of the calls nearest the clip's in the whole track.
    loop.gainCurve = loop.gainCurve->From(request.startMicros * loop.fps / 1000000);
  } else {
    loop.warmUpCalls = request.startMicros * loop.fps / 1000000;
    start = FrameSamplePosition(loop.warmUpCalls, loop.fps);
  }

  std::unique_ptr<FrameSink> sink;
  if (drop) {
    sink = std::make_unique<NullSink>();
  } else if (!encode) {
    sink = std::make_unique<RawSink>(toStdout ? std::filesystem::path() : output->TempPath(),
                                     size.width, size.height);
  } else {
    if (sound) {
      sound->StartAt(start);
    }
    // An empty name is standard output (VideoWriter).
    sink = std::make_unique<EncodeSink>(
        toStdout ? std::filesystem::path() : output->TempPath(), request.container, video,
        toStdout ? "standard output" : request.output.string(), std::move(sound));
  }
  double total = source->EstimatedSeconds() - static_cast<double>(start) / kSampleRate;
  if (request.durationMicros) {
    total = total > 0.0 ? std::min(total, *request.durationMicros / 1e6)
                        : *request.durationMicros / 1e6;
  }
  ProgressBar progress(total);
  bool interrupted = false;
  FrameLoopHooks hooks;
  if (loop.warmUpCalls > 0) {
    progress.Begin("warm-up", static_cast<double>(start) / kSampleRate);
    hooks.warmUp = [&](int64_t calls) {
      progress.Update(static_cast<double>(calls) / loop.fps);
      return !interrupt.Requested();
    };
  }
  bool warm = loop.warmUpCalls == 0;
  hooks.moduleCall = [&](const char *call) {
    if (call != nullptr) {
      hangs.Enter(call);
    } else {
      hangs.Leave();
    }
  };
  hooks.audio = [&](const float *samples, std::size_t frames) {
    sink->WriteAudio(samples, frames);
  };
  // Every frame is checked for flashes as drawn and, when limited, as shown
  // (what raw frames hold; an encoded video is checked once written).
  FlashCheck drawnFlashes(size.width, size.height);
  std::optional<FlashLimiter> limiter;
  std::optional<FlashCheck> shownFlashes;
  if (request.limitFlashes) {
    limiter.emplace(size.width, size.height,
                    LimiterRule(FirstLimiterStep(request) + round, 1.0 / loop.fps));
    shownFlashes.emplace(size.width, size.height);
  }
  const double clipStart = static_cast<double>(start) / kSampleRate;
  hooks.frame = [&](int64_t index, const Pixel *pixels) {
    if (!warm) {
      progress.Begin("render", total);
      warm = true;
    }
    const double at = static_cast<double>(index) / loop.fps;
    drawnFlashes.Add(pixels, size.width, at);
    if (limiter) {
      pixels = limiter->Limit(pixels, at);
      shownFlashes->Add(pixels, size.width, at);
    }
    sink->WriteVideo(card ? card->Apply(pixels) : pixels);
    progress.Update(static_cast<double>(index + 1) / loop.fps);
    interrupted = interrupt.Requested();
    return !interrupted;
  };
  const int64_t frames = RunFrames(*source, module, loop, hooks);
  progress.Finish();
  // A stop can end a URL's read, and with it the frames, between two looks.
  interrupted = interrupted || interrupt.Requested();
  if (!warm && interrupt.Requested()) {
    throw Interrupted("interrupted while running up to --start; nothing written",
                      interrupt.Signal());
  }
  if (frames == 0 && start > 0) {
    throw pastTheEnd();
  }
  if (frames == 0) {
    throw HostError(fmt::format("{}: no audio to render: it holds none", request.inputName));
  }
  if (interrupted && !request.keepInterrupted) {
    throw Interrupted("interrupted; nothing written", interrupt.Signal());
  }
  sink->Finish();
  const double seconds = static_cast<double>(frames) / loop.fps;
  std::optional<FlashCheck> written;
  if (!interrupted) {
    if (JudgesWrittenFile(request) && output) {
      written = CheckWrittenVideo(output->TempPath(), seconds, interrupt);
    } else {
      written = limiter ? *shownFlashes : drawnFlashes;
    }
  }
  // Standard output may be carrying the frames themselves.
  std::FILE *report = encode && !toStdout ? stdout : stderr;
  const char *writtenName =
      encode && toStdout ? "the video sent to the encoder" : "the written video";
  // A plain encoded render reports the frames as drawn, not a decoded file.
  const bool asDrawn = encode && !limiter;
  const int rounds = kLimiterSteps - FirstLimiterStep(request);
  if (encode && output && written && limiter && !written->Passes()) {
    if (round + 1 < rounds) {
      fmt::print(report,
                 "Flash check: the encoded video {}; limiting again, further short of the "
                 "guideline (round {} of {})\n",
                 DescribeFlashCheck(*written), round + 2, rounds);
      return false;
    }
    ReportFlashes(drawnFlashes, &*limiter, round, rounds, *written, writtenName, false, clipStart,
                  report);
    std::fflush(report);
    throw HostError(fmt::format("{}: --limit-flashes could not make the encoded video pass the "
                                "flash guideline in {} rounds; nothing written",
                                request.output.string(), rounds));
  }
  if (output) {
    if (request.finished) {
      request.finished(output->TempPath());
    }
    output->Commit();
  }
  if (const std::string problems = source->Problems(); !problems.empty()) {
    PrintWarning(problems);
  }
  const std::string where = drop       ? std::string("nothing (--null-output)")
                            : toStdout ? std::string("standard output")
                                       : request.output.string();
  if (interrupted) {
    throw Interrupted(fmt::format("interrupted: kept the first {} ({}) as {}",
                                  FormatClockTenths(seconds), Counted(frames, "frame", "frames"),
                                  where),
                      interrupt.Signal());
  }
  if (!written) {
    throw Interrupted(fmt::format("interrupted while checking {} for flashes: kept it unchecked "
                                  "({})",
                                  where, Counted(frames, "frame", "frames")),
                      interrupt.Signal());
  }
  PrintLine(report, fmt::format("Wrote {}: {}, {}x{} at {} fps, {}", where,
                                Counted(frames, "frame", "frames"), size.width, size.height,
                                loop.fps, FormatClockTenths(seconds)));
  ReportFlashes(drawnFlashes, limiter ? &*limiter : nullptr, round, rounds, *written, writtenName,
                asDrawn, clipStart, report);
  return true;
}

} // namespace

void RenderVideo(const SourceOpener &openSource, const RenderRequest &request) {
  // Each round starts from a fresh module and the stream's start, so that
  // it draws the same frames; only the limiter's rule changes.
  for (int round = 0; !RenderRound(openSource, request, round); ++round) {
  }
}
