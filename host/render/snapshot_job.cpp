/*
 * Runs the module over a track from its first frame up to the one on screen at the requested time,
 * and writes that single picture to an image file. The frame hook does the selecting: it lets
 * earlier frames pass, copies the wanted one and ends the run. The title card and the image
 * encoding then work on that copy. An interrupt or a time past the end throws before the image is
 * written.
 */
#include "render/snapshot_job.h"

#include <fmt/format.h>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/gain.h"
#include "hosting/frame_loop.h"
#include "media/image_output.h"
#include "render/job_watches.h"
#include "render/output_file.h"
#include "report/errors.h"
#include "report/message_line.h"
#include "report/time_text.h"

extern "C" {
#include <libavutil/log.h>
}

void WriteSnapshot(const SourceOpener &open, const SnapshotRequest &request) {
  const FrameSize size = request.size;
  if (request.visual.verbose) {
    av_log_set_level(AV_LOG_INFO);
  }
  // A frame an hour in takes a while: Ctrl-C stops cleanly, at any point.
  JobSignals signals;
  const auto keepGoing = [&signals] { return signals.KeepGoing(); };
  std::unique_ptr<AudioSource> source = open();
  // A module call that never returns is a hang, as in a render.
  WatchedModule module(request.visual, request.moduleTimeoutSeconds);
  std::optional<TitleCard> card;
  if (request.titleCard.Wanted()) {
    // Built before any frame is drawn, so a missing font or unreadable cover fails early.
    card.emplace(
        ResolveTitleCard(request.titleCard, request.input.string(), request.input.string()),
        size.width, size.height);
  }
  PendingOutput output(request.output, request.force);
  module.SetPartial(output.TempPath());

  FrameLoopSettings loop;
  loop.width = size.width;
  loop.height = size.height;
  loop.fit = request.fit;
  loop.fps = request.visual.fps;
  loop.gainCurve = ChooseGain(open, request.visual.fps, request.visual.gain, keepGoing);
  // The frame on screen at that time: frame k shows from k / fps on.
  const int64_t wanted = request.atMicros * loop.fps / 1000000;
  std::vector<Pixel> picture;
  FrameLoopHooks hooks;
  hooks.moduleCall = [&](const char *call) { module.Call(call); };
  hooks.frame = [&](int64_t index, const Pixel *pixels) {
    if (index < wanted) {
      // The signal is polled on every 64th frame only (0, 64, 128 and so on).
      return index % 64 != 0 || keepGoing();
    }
    // Copied because the picture is used after the loop has returned.
    picture.assign(pixels, pixels + static_cast<std::ptrdiff_t>(size.width) * size.height);
    return false;
  };
  const int64_t frames = loop.gainCurve ? RunFrames(*source, module.Module(), loop, hooks) : 0;
  // Tested before the empty picture, since an interrupted run also leaves it empty and would be
  // reported as past the end.
  if (signals.Requested()) {
    throw Interrupted("interrupted; nothing written", signals.Signal());
  }
  if (picture.empty()) {
    throw HostError(fmt::format("--at {}: past the end of {} ({} long)",
                                FormatClockTenths(static_cast<double>(request.atMicros) / 1e6),
                                request.input.string(),
                                FormatClockTenths(static_cast<double>(frames) / loop.fps)));
  }
  if (card) {
    card->DrawOver(picture.data());
  }
  WriteImage(output.TempPath(), request.format, picture.data(), size.width, size.height,
             size.width);
  output.Commit();
  // Source problems only warn; the image is already committed.
  if (const std::string problems = source->Problems(); !problems.empty()) {
    PrintWarning(problems);
  }
  PrintLine(stdout,
            fmt::format("Wrote {}: the frame at {} (frame {}), {}x{}", request.output.string(),
                        FormatClockTenths(static_cast<double>(wanted) / loop.fps), wanted,
                        size.width, size.height));
}
