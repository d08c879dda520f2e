// `quillmere render INPUT -o OUTPUT`: a track into a video file.
#include "commands/render_command.h"

#include <fmt/format.h>
#include <memory>

#include "commands/commands.h"
#include "media/decoder.h"
#include "render/output_file.h"
#include "report/message_line.h"

// Each parser here throws on a bad value, so a request is returned only when the whole set has
// passed. `render` calls this once from its callback; render-batch calls it once for a trial
// output name and again for its manifest lines, with input and output already resolved.
RenderRequest MakeRenderRequest(const RenderCommandOptions &options) {
  RenderRequest request = ParseRenderRequest(options.visual, options.video);
  // The limit is not a field of the request but is handed over by this call, so it is set again
  // each time a request is made.
  SetPipeLimit(options.pipeLimit);
  // The name for messages and the path to read are kept apart: for "-" the first becomes "standard
  // input" while soundInput stays "-". render-batch replaces inputName afterwards with the line's
  // own text.
  request.inputName = options.input == "-" ? "standard input" : options.input.string();
  request.soundInput = options.input.string();
  request.audio = options.audio.Parse();
  request.titleCard = options.card.Parse();
  request.moduleTimeoutSeconds = options.moduleTimeout;
  // An option left empty keeps the request's default instead of being parsed as a time; "1:30"
  // becomes 90000000 microseconds.
  if (!options.start.empty()) {
    request.startMicros = ParseTime(options.start, "--start");
  }
  request.coldStart = options.coldStart;
  if (!options.duration.empty()) {
    request.durationMicros = ParseTime(options.duration, "--duration");
  }
  // Dropped frames write no file and "-" is standard output, so neither has an output path to
  // compare with the input.
  if (request.frames != FrameOutput::Drop && request.output != "-") {
    RefuseOutputThatIsInput(options.input, request.output);
  }
  return request;
}

// The options are bound by reference to the fields, so the struct must outlive the command's
// parsing. render-batch builds both its command and its line parser from this set and looks
// options up by name, such as "--output" and "--cover", so renaming one here breaks those lookups.
// INPUT and --pipe-limit stay out because a batch takes its inputs from the manifest.
void AddRenderOptions(CLI::App &command, RenderCommandOptions &options) {
  AddVideoOptions(command, options.video, true);
  AddAudioOptions(command, options.audio);
  AddTitleCardOptions(command, options.card);
  AddLimitFlashesFlag(command, options.video.limitFlashes);
  command.add_option("--start", options.start,
                     "Start at this time (seconds, M:SS or H:MM:SS), showing what the whole "
                     "track's video shows there");
  command.add_flag("--cold-start", options.coldStart,
                   "With --start: begin from the module's rest state instead of running it "
                   "over the audio before the start");
  command.add_option("--duration", options.duration,
                     "Render this long at most (seconds, M:SS or H:MM:SS)");
  command
      .add_option("--module-timeout", options.moduleTimeout,
                  "Seconds a call into the module may take; one that takes longer is a hang, "
                  "and the render stops with an error")
      ->check(InRange(1, 3600))
      ->default_val(kModuleTimeoutSeconds);
  AddVisualOptions(command, options.visual);
}

void AddRenderCommand(CLI::App &app) {
  // Parsing happens after this function has returned, so the callback's copy of the pointer is
  // what keeps the bound fields alive until then.
  auto options = std::make_shared<RenderCommandOptions>();
  CLI::App *command = app.add_subcommand("render", "Render an audio file into a video file");
  command
      ->add_option("INPUT", options->input,
                   fmt::format("Any audio FFmpeg reads, or a video's audio track; - reads standard "
                               "input, and it, a FIFO or /dev/stdin is read once and kept (at "
                               "most {} MiB, as each pass reads it again); an http:// or "
                               "https:// address is read as a file",
                               kDefaultPipeLimit >> 20))
      ->required();
  // For the tests: a limit that a small pipe passes.
  command
      ->add_option("--pipe-limit", options->pipeLimit,
                   "Bytes of a pipe kept, and of a URL read, at most")
      ->group("");
  AddRenderOptions(*command, *options);
  command->callback([options]() {
    const RenderRequest request = MakeRenderRequest(*options);
    for (const std::string &ignored : IgnoredOptions(request)) {
      PrintWarning(ignored);
    }
    const std::filesystem::path input = options->input;
    // The job gets a factory, not an open decoder, so each call yields a fresh one that reads from
    // the start. The lambda holds its own copy of the path.
    RenderVideo([input] { return std::make_unique<AudioDecoder>(input); }, request);
  });
}
