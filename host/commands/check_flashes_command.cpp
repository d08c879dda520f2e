// `quillmere check-flashes VIDEO`: the flash check every render runs, on any
// video file, such as one made elsewhere.
#include <fmt/format.h>
#include <memory>

#include "commands/commands.h"
#include "flashes/flash_check.h"
#include "media/video_frames.h"
#include "render/interrupt.h"
#include "render/progress.h"
#include "render/video_flashes.h"
#include "report/errors.h"
#include "report/message_line.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct CheckFlashesOptions {
  std::filesystem::path video;
  bool verbose = false;
};

void RunCheckFlashes(const CheckFlashesOptions &options) {
  // Set before the reader is constructed, so that messages from opening the video show as well.
  if (options.verbose) {
    av_log_set_level(AV_LOG_INFO);
  }
  InterruptWatch interrupt;
  VideoFrameReader reader(options.video);
  // Declared outside the block so that the result outlives the progress bar, which is gone before
  // the report is printed.
  std::optional<FlashCheck> checked;
  {
    ProgressBar progress(reader.EstimatedSeconds());
    checked = CheckVideoFlashes(reader, [&](double seconds) {
      progress.Update(seconds);
      // Returning false ends the check early. It then yields no result, and the empty optional
      // becomes Interrupted below rather than a verdict on part of the video.
      return !interrupt.Requested();
    });
  }
  if (!checked) {
    throw Interrupted("interrupted; the check is incomplete", interrupt.Signal());
  }
  const FlashCheck &check = *checked;
  const std::string name = options.video.string();
  PrintLine(stdout, fmt::format("{}: {}, {}x{}", name, Counted(check.Frames(), "frame", "frames"),
                                reader.Width(), reader.Height()));
  for (const FlashStretch &stretch : check.Stretches()) {
    fmt::print("flashes at {}\n", DescribeFlashStretch(stretch));
  }
  // The warning may go to another stream than the report. Flushing first keeps the two in order
  // when stdout is buffered, as it is into a pipe.
  std::fflush(stdout);
  if (const std::string problems = reader.Problems(); !problems.empty()) {
    PrintWarning(problems);
  }
  // The verdict has the same wording either way, but a failing video carries it in a HostError,
  // after its stretches have been listed, so that the command ends as failed.
  if (!check.Passes()) {
    throw HostError(fmt::format("{}: {}", name, DescribeFlashCheck(check)));
  }
  PrintLine(stdout, fmt::format("{}: {}", name, DescribeFlashCheck(check)));
}

} // namespace

void AddCheckFlashesCommand(CLI::App &app) {
  // The callback runs after this function has returned, and CLI11 holds references to the fields.
  // The callback's copy of the shared_ptr keeps them alive.
  auto options = std::make_shared<CheckFlashesOptions>();
  CLI::App *command = app.add_subcommand(
      "check-flashes",
      "Check a video for flashes as the general flash guideline counts them (more than three "
      "a second over a quarter of the picture fails), as every render does. Exit code 1 when "
      "it fails.");
  command->add_option("VIDEO", options->video, "Any video file FFmpeg reads")->required();
  command->add_flag("-v,--verbose", options->verbose, "Show FFmpeg's own messages");
  command->callback([options] { RunCheckFlashes(*options); });
}
