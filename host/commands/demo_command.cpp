// `quillmere demo`: the main job on the built-in demo track.
#include <fmt/format.h>
#include <memory>
#include <vector>

#include "analysis/demo_track.h"
#include "commands/commands.h"
#include "commands/options.h"
#include "live/play_tracks.h"
#include "render/render_job.h"
#include "report/errors.h"
#include "report/message_line.h"

namespace {

struct DemoOptions {
  bool live = false;
  VisualOptions visual;
  VideoOptions video;
  PlayWindowOptions window;
  // The options of the video file and those of the window: each kind is
  // refused with the other mode rather than silently ignored.
  std::vector<const CLI::Option *> videoOnly;
  std::vector<const CLI::Option *> windowOnly;
};

// The options that AddOptions adds to the command.
template <typename AddOptions>
std::vector<const CLI::Option *> Added(CLI::App &command, AddOptions addOptions) {
  // Relies on the command listing its options in the order they were added: with 1 option before
  // and 4 after, the last 3 are the new ones.
  const std::size_t before = command.get_options().size();
  addOptions();
  // Kept in a variable because get_options returns a new vector at each call, and both iterators
  // must come from the same one.
  const std::vector<CLI::Option *> all = command.get_options();
  return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

void CheckModeOptions(const DemoOptions &options) {
  for (const CLI::Option *option : options.live ? options.videoOnly : options.windowOnly) {
    // count() is the number of times the option was given on the command line, so a default such
    // as the output name is not taken for a request.
    if (option->count() == 0) {
      continue;
    }
    if (options.live) {
      throw UsageError(
          fmt::format("demo: {} is for the video file; --play shows the demo in a window and "
                      "writes none",
                      option->get_name()));
    }
    throw UsageError(fmt::format("demo: {} is for the window: add --play", option->get_name()));
  }
}

void RunDemo(const DemoOptions &options) {
  if (options.live) {
    PlayOptions play = options.window.Parse();
    // The flag is stored with the video options but serves both modes, so the window's options
    // need it copied over.
    play.limitFlashes = options.video.limitFlashes;
    PlaySource(PlayTrack{"demo", [] { return std::make_unique<DemoTrack>(); }, DemoTrack::kSeconds},
               options.visual.Parse(), play);
    return;
  }
  RenderRequest request = ParseRenderRequest(options.visual, options.video);
  request.inputName = "the demo track";
  for (const std::string &ignored : IgnoredOptions(request)) {
    PrintWarning(ignored);
  }
  // RenderVideo gets a function that opens the track, not a track: each call makes a new
  // DemoTrack, unread.
  RenderVideo([] { return std::make_unique<DemoTrack>(); }, request);
}

} // namespace

void AddDemoCommand(CLI::App &app) {
  auto options = std::make_shared<DemoOptions>();
  // Set before the options are bound and parsed, so a name given on the command line replaces it.
  options->video.output = "demo.mp4";
  CLI::App *command = app.add_subcommand(
      "demo", "Render the built-in demo track (30 s of drums, bass and chords) to a video");
  options->videoOnly = Added(*command, [&] { AddVideoOptions(*command, options->video, false); });
  // This flag, the flash limit and the visual options are added outside the Added calls. They land
  // in neither list, and CheckModeOptions accepts them in both modes.
  command->add_flag("--play", options->live, "Show the demo live in a window instead");
  AddLimitFlashesFlag(*command, options->video.limitFlashes);
  options->windowOnly = Added(*command, [&] { AddPlayWindowOptions(*command, options->window); });
  AddVisualOptions(*command, options->visual);
  command->callback([options]() {
    // Runs once parsing is over, so --play counts wherever it stands on the command line, and a
    // misplaced option is refused before any rendering or playing starts.
    CheckModeOptions(*options);
    RunDemo(*options);
  });
}
