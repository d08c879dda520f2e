// `quillmere snapshot INPUT --at TIME -o frame.png`: one frame of a render.
// The module's picture depends on everything it has seen, so the run starts
// at the beginning of the track and goes up to the frame asked for; the PNG
// holds exactly the pixels `render` would hand its encoder for that frame.
#include <fmt/format.h>
#include <memory>
#include <vector>

#include "cli.h"
#include "decoder.h"
#include "errors.h"
#include "frame_loop.h"
#include "interrupt.h"
#include "output_file.h"
#include "png_output.h"
#include "render_job.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct SnapshotOptions {
  std::filesystem::path input;
  std::filesystem::path output;
  std::string at;
  std::string size = "1280x720";
  std::string fit = "stretch";
  bool force = false;
  VisualOptions visual;
};

void RunSnapshot(const SnapshotOptions &options) {
  options.visual.Check();
  const int64_t at = ParseTime(options.at, "--at");
  const FrameSize size = ParseFrameSize(options.size);
  if (options.visual.verbose) {
    av_log_set_level(AV_LOG_INFO);
  }
  const std::filesystem::path input = options.input;
  const SourceFactory open = [input] { return std::make_unique<AudioDecoder>(input); };
  // A frame an hour in takes a while: Ctrl-C stops cleanly, at any point.
  InterruptWatch interrupt;
  const auto keepGoing = [&interrupt] { return !interrupt.Requested(); };
  std::unique_ptr<AudioSource> source = open();
  const VisualModule module = OpenConfiguredModule(options.visual);
  PendingOutput output(options.output, options.force);

  FrameLoopSettings loop;
  loop.width = size.width;
  loop.height = size.height;
  loop.fit = options.fit == "pad" ? Fit::Pad : Fit::Stretch;
  loop.fps = options.visual.fps;
  const std::optional<float> gain = ChooseGain(open, options.visual, keepGoing);
  loop.gain = gain.value_or(0.0f);
  // The frame on screen at that time: frame k shows from k / fps on.
  const int64_t wanted = at * loop.fps / 1000000;
  std::vector<Pixel> picture;
  FrameLoopHooks hooks;
  hooks.frame = [&](int64_t index, const Pixel *pixels) {
    if (index < wanted) {
      return index % 64 != 0 || keepGoing();
    }
    picture.assign(pixels, pixels + static_cast<std::ptrdiff_t>(size.width) * size.height);
    return false;
  };
  const int64_t frames = gain ? RunFrames(*source, module, loop, hooks) : 0;
  if (interrupt.Requested()) {
    throw Interrupted("interrupted; nothing written");
  }
  if (picture.empty()) {
    throw HostError(fmt::format("--at {}: past the end of {} ({:.2f} s long)", options.at,
                                input.string(), static_cast<double>(frames) / loop.fps));
  }
  WritePng(output.TempPath(), picture.data(), size.width, size.height, size.width);
  output.Commit();
  if (const std::string problems = source->Problems(); !problems.empty()) {
    fmt::print(stderr, "quillmere: warning: {}\n", problems);
  }
}

} // namespace

void AddSnapshotCommand(CLI::App &app) {
  auto options = std::make_shared<SnapshotOptions>();
  CLI::App *command =
      app.add_subcommand("snapshot", "Write the frame at one time of a render as a PNG");
  command->add_option("INPUT", options->input, "Any audio FFmpeg reads")->required();
  command->add_option("--at", options->at, "The time (seconds, M:SS or H:MM:SS)")->required();
  command->add_option("-o,--output", options->output, "The PNG file")->required();
  command->add_option("--size", options->size, "Frame size WIDTHxHEIGHT")->capture_default_str();
  command
      ->add_option("--fit", options->fit,
                   "stretch: the visual fills the frame; pad: a centred square with black bars")
      ->check(CLI::IsMember({"stretch", "pad"}))
      ->capture_default_str();
  command->add_flag("-f,--force", options->force, "Overwrite the output if it exists");
  AddVisualOptions(*command, options->visual);
  command->callback([options]() { RunSnapshot(*options); });
}
