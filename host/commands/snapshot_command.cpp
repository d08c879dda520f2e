// `quillmere snapshot INPUT --at TIME -o frame.png`: one frame of a render.
#include <fmt/format.h>
#include <memory>

#include "commands/commands.h"
#include "commands/options.h"
#include "media/decoder.h"
#include "render/output_file.h"
#include "render/snapshot_job.h"

namespace {

// Size and fit start at the same values as in VideoOptions, so a snapshot and a render given
// neither option agree on the frame's shape. Times, size and fit stay as text until RunSnapshot
// parses them.
struct SnapshotOptions {
  std::filesystem::path input;
  std::filesystem::path output;
  std::string at;
  std::string size = "1280x720";
  std::string fit = "stretch";
  bool force = false;
  int moduleTimeout = kModuleTimeoutSeconds;
  VisualOptions visual;
  TitleCardOptions card;
};

// All text is parsed before the job starts, so a mistyped time or size ends the command before a
// picture is written.
void RunSnapshot(const SnapshotOptions &options) {
  SnapshotRequest request;
  request.visual = options.visual.Parse();
  // Whole microseconds, as for render's --start: "1:05.5" becomes 65500000, so the same text names
  // the same instant in both commands.
  request.atMicros = ParseTime(options.at, "--at");
  request.size = ParseFrameSize(options.size);
  request.fit = ParseFit(options.fit);
  request.input = options.input;
  request.output = options.output;
  // There is no format option here; the output's name alone decides between PNG and JPEG.
  request.format = ImageFormatFor(options.output);
  request.force = options.force;
  request.titleCard = options.card.Parse();
  request.moduleTimeoutSeconds = options.moduleTimeout;
  // This has to come before the job, since --force lets an existing file be overwritten and the
  // input is such a file.
  RefuseOutputThatIsInput(options.input, options.output);
  const std::filesystem::path input = options.input;
  WriteSnapshot([input] { return std::make_unique<AudioDecoder>(input); }, request);
}

} // namespace

void AddSnapshotCommand(CLI::App &app) {
  // Shared with the callback below, which runs after this function has returned and needs the
  // fields the options were bound to.
  auto options = std::make_shared<SnapshotOptions>();
  CLI::App *command =
      app.add_subcommand("snapshot", "Write the frame at one time of a render as a PNG or JPEG");
  command
      ->add_option("INPUT", options->input,
                   "Any audio FFmpeg reads, or a video's audio track; - reads standard input, "
                   "as render reads it")
      ->required();
  command->add_option("--at", options->at, "The time (seconds, M:SS or H:MM:SS)")->required();
  command->add_option("-o,--output", options->output, "The picture: .png (exact) or .jpg")
      ->required();
  // The default shown in the help is read from the field at this moment, so the field must already
  // hold it. The text itself is not checked until ParseFrameSize sees it in RunSnapshot.
  command
      ->add_option("--size", options->size,
                   fmt::format("Frame size WIDTHxHEIGHT, each side 2 .. {}", kMaxFrameSide))
      ->capture_default_str();
  AddFitOption(*command, options->fit);
  command->add_flag("-f,--force", options->force, "Overwrite the output if it exists");
  // InRange refuses values outside 1 .. 3600 while parsing, so RunSnapshot passes the number on
  // unchecked.
  command
      ->add_option("--module-timeout", options->moduleTimeout,
                   "Seconds a call into the module may take; one that takes longer is a hang, "
                   "and the snapshot stops with an error")
      ->check(InRange(1, 3600))
      ->default_val(kModuleTimeoutSeconds);
  AddTitleCardOptions(*command, options->card);
  AddVisualOptions(*command, options->visual);
  command->callback([options]() { RunSnapshot(*options); });
}
