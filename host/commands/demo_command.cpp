// `quillmere demo`: the main job on the built-in demo track.
#include <memory>

#include "commands/commands.h"
#include "commands/options.h"
#include "core/demo_track.h"
#include "core/errors.h"
#include "live/play_tracks.h"
#include "render/render_job.h"

namespace {

struct DemoOptions {
  bool live = false;
  VisualOptions visual;
  VideoOptions video;
  PlayOptions play;
};

void RunDemo(const DemoOptions &options) {
  if (options.live) {
    PlaySource(PlayTrack{"demo", [] { return std::make_unique<DemoTrack>(); }, DemoTrack::kSeconds},
               options.visual.Parse(), options.play);
    return;
  }
  RenderRequest request = ParseRenderRequest(options.visual, options.video);
  request.inputName = "the demo track";
  RenderVideo([] { return std::make_unique<DemoTrack>(); }, request);
}

} // namespace

void AddDemoCommand(CLI::App &app) {
  auto options = std::make_shared<DemoOptions>();
  options->video.output = "demo.mp4";
  CLI::App *command = app.add_subcommand(
      "demo", "Render the built-in demo track (30 s of drums, bass and chords) to a video");
  AddVideoOptions(*command, options->video, false);
  command->add_flag("--play", options->live, "Show the demo live in a window instead");
  AddPlayWindowOptions(*command, options->play);
  AddVisualOptions(*command, options->visual);
  command->callback([options]() { RunDemo(*options); });
}
