// The flash check of a render, a stage of its own (render_job.cpp): every
// frame checked as drawn and, with --limit-flashes, limited and checked as
// shown; at the end the judgement, of the written file where the limiter
// must guarantee that it passes (decoded as check-flashes decodes it), of
// the frames as drawn or limited otherwise; and the report.
#ifndef QUILLMERE_RENDER_RENDER_FLASHES_H
#define QUILLMERE_RENDER_RENDER_FLASHES_H

#include <cstdio>
#include <filesystem>
#include <optional>

#include "flashes/flash_check.h"
#include "render/interrupt.h"
#include "render/render_job.h"

class RenderFlashes {
public:
  // round: of the limiter's rounds (0 the first), when the request limits.
  RenderFlashes(const RenderRequest &request, int round, int fps);

  // Checks a frame as drawn and gives the frame to show: the limited
  // one when limiting, else drawn itself.
  const Pixel *Frame(const Pixel *drawn, double seconds);

  // The verdict once the frames are written: of the file at `written` when
  // it must be the file's (decoding it as check-flashes does, with a
  // progress bar), else of the frames. Nothing when a stop came during the
  // decoding.
  std::optional<FlashCheck> Judge(const std::filesystem::path &written, double seconds,
                                  InterruptWatch &interrupt) const;

  // With the limiter, after a written file failed: true when a further
  // round may make it pass (the line saying so printed on out); on the
  // last round, reports (as Report) and throws HostError, nothing kept.
  bool LimitAgain(const FlashCheck &written, double clipStart, std::FILE *out) const;

  // The report of a finished render, on out; clipStart: where the clip
  // starts in its track, for the stretches' track times.
  void Report(const FlashCheck &written, double clipStart, std::FILE *out) const;

private:
  const RenderRequest &request_;
  int round_;
  int rounds_;
  FlashCheck drawn_;
  std::optional<FlashLimiter> limiter_;
  std::optional<FlashCheck> shown_;
};

#endif
