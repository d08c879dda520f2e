#include "render/render_flashes.h"

#include <fmt/format.h>
#include <string>
#include <vector>

#include "media/video_frames.h"
#include "render/progress.h"
#include "render/video_flashes.h"
#include "report/errors.h"
#include "report/message_line.h"

namespace {

// The limiter's rules a render may take, from the first (flash_check.h):
// raw frames and a lossless video start where play and the page limit, so
// that the same samples give the same frames; a lossy video starts further
// short of the guideline, as its encoder's changes undo the plain margin.
int FirstLimiterStep(const RenderRequest &request) {
  return request.frames == FrameOutput::Encode && !request.video.lossless ? 1 : 0;
}

// Whether the check decodes the file written: only where the limiter must
// guarantee that the file passes and an encoder stands between the frames
// and the file. Every other render judges the frames as drawn (or as
// limited), which a raw or lossless file holds as they are; decoding a lossy
// file again would cost about as much as a fifth of its encoding.
bool JudgesWrittenFile(const RenderRequest &request) {
  return request.limitFlashes && request.frames == FrameOutput::Encode;
}

bool ToStandardOutput(const RenderRequest &request) {
  return request.frames != FrameOutput::Drop && request.output == "-";
}

// Times in flash reports are the video's, as check-flashes gives them for
// the same file; a clip's stretches add the track's time in brackets.
void PrintStretches(std::FILE *out, const char *prefix, const std::vector<FlashStretch> &stretches,
                    double trackStart) {
  for (const FlashStretch &stretch : stretches) {
    fmt::print(out, "{}flashes at {}\n", prefix, DescribeFlashStretch(stretch, trackStart));
  }
}

} // namespace

RenderFlashes::RenderFlashes(const RenderRequest &request, int round, int fps)
    : request_(request), round_(round), rounds_(kLimiterSteps - FirstLimiterStep(request)),
      drawn_(request.video.width, request.video.height) {
  if (request.limitFlashes) {
    limiter_.emplace(request.video.width, request.video.height,
                     LimiterRule(FirstLimiterStep(request) + round, 1.0 / fps));
    shown_.emplace(request.video.width, request.video.height);
  }
}

const Pixel *RenderFlashes::Frame(const Pixel *drawn, double seconds) {
  drawn_.Add(drawn, request_.video.width, seconds);
  if (!limiter_) {
    return drawn;
  }
  const Pixel *shown = limiter_->Limit(drawn, seconds);
  shown_->Add(shown, request_.video.width, seconds);
  return shown;
}

std::optional<FlashCheck> RenderFlashes::Judge(const std::filesystem::path &written, double seconds,
                                               InterruptWatch &interrupt) const {
  if (!JudgesWrittenFile(request_) || written.empty()) {
    return limiter_ ? *shown_ : drawn_;
  }
  ProgressBar progress(seconds);
  progress.Begin("check", seconds);
  VideoFrameReader reader(written);
  std::optional<FlashCheck> check = CheckVideoFlashes(reader, [&](double done) {
    progress.Update(done);
    return !interrupt.Requested();
  });
  progress.Finish();
  return check;
}

bool RenderFlashes::LimitAgain(const FlashCheck &written, double clipStart, std::FILE *out) const {
  if (!limiter_ || written.Passes() || !JudgesWrittenFile(request_) || ToStandardOutput(request_)) {
    return false;
  }
  if (round_ + 1 < rounds_) {
    fmt::print(out,
               "Flash check: the encoded video {}; limiting again, further short of the "
               "guideline (round {} of {})\n",
               DescribeFlashCheck(written), round_ + 2, rounds_);
    return true;
  }
  Report(written, clipStart, out);
  std::fflush(out);
  throw HostError(fmt::format("{}: --limit-flashes could not make the encoded video pass the "
                              "flash guideline in {} rounds; nothing written",
                              request_.output.string(), rounds_));
}

// Without the limiter: the video's failing stretches as warnings, then its
// verdict, said to be of the frames as drawn where the file holds an
// encoder's version of them. With it, one report of what the drawn frames
// held, what the limiter changed and what the written video holds, named
// as sent where a video encoded to standard output cannot be read back.
void RenderFlashes::Report(const FlashCheck &written, double clipStart, std::FILE *out) const {
  const bool encode = request_.frames == FrameOutput::Encode;
  std::fflush(out);
  if (!limiter_) {
    PrintStretches(stderr, "quillmere: warning: ", written.Stretches(), clipStart);
    std::fflush(stderr);
    fmt::print(out, "Flash check: {}the video {}{}\n", encode ? "as drawn, " : "",
               DescribeFlashCheck(written), written.Passes() ? "" : "; --limit-flashes damps them");
    return;
  }
  fmt::print(out, "Flash check: as drawn, the video {}{}\n", DescribeFlashCheck(drawn_),
             drawn_.Passes() ? "" : ":");
  PrintStretches(out, "  ", drawn_.Stretches(), clipStart);
  const std::string again =
      round_ == 0 ? std::string()
                  : fmt::format(" in round {} of {}, further short of the guideline than the first",
                                round_ + 1, rounds_);
  const char *writtenName =
      encode && ToStandardOutput(request_) ? "the video sent to the encoder" : "the written video";
  fmt::print(out, "Flash check: --limit-flashes changed {} of {}{}; {} {}{}\n",
             limiter_->FramesChanged(), Counted(drawn_.Frames(), "frame", "frames"), again,
             writtenName, DescribeFlashCheck(written), written.Passes() ? "" : ":");
  PrintStretches(out, "  ", written.Stretches(), clipStart);
}
