// `quillmere render-batch MANIFEST -o FOLDER [render's options]`: a
// catalogue's inputs, or one shard's share of them, each rendered as
// `render` renders it. Every option of `render` applies to all lines; a CSV
// or TSV line may give them again for itself, parsed by the same option set.
#include <cstdlib>
#include <fmt/format.h>
#include <memory>

#include "batch/batch_job.h"
#include "batch/batch_manifest.h"
#include "commands/commands.h"
#include "commands/render_command.h"
#include "report/errors.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

namespace {

struct BatchCommandOptions {
  fs::path manifest;
  RenderCommandOptions render; // render.video.output is the folder
  std::string shard;
  int shards = 0;
  int jobs = 0;          // 0: DefaultBatchJobs
  std::string container; // --container; empty: the type --format gives, else MP4
};

// The extension of an output the manifest does not name: --container's, or
// else the type the video is written in, so that a WebM is never named .mp4.
std::string DefaultExtension(const BatchCommandOptions &options,
                             const RenderCommandOptions &render) {
  Container container = Container::Mp4;
  if (!options.container.empty()) {
    container = ParseContainer(options.container, "--container");
  } else if (!render.video.format.empty()) {
    container = ParseContainer(render.video.format);
  }
  return std::string(FactsOf(container).extension);
}

// Options that no line may give: the output is the line's own column, the
// module is code the manifest must not choose, --force would let a line
// replace what the batch did not make, and the diagnostics write no file to
// resume from.
constexpr const char *kCommandLineOnly[] = {"--output", "--module", "--force", "--null-output",
                                            "--raw-frames"};

// Render options that do not decide an output's bytes: where it goes and
// whether it may replace a file.
constexpr const char *kNotRecorded[] = {"--output", "--force", "--help"};

// A line's render options: render's own option set, parsed by CLI11 over a
// copy of the command's values, so what the line does not give stays as the
// command gave it. One parser for all lines: a manifest may have a million.
class LineParser {
public:
  LineParser() : parser_("a manifest line's render options", "render-batch") {
    parser_.set_help_flag();
    AddRenderOptions(parser_, values_);
    parser_.get_option("--output")->required(false);
  }

  const CLI::App &Parse(const RenderCommandOptions &base, const std::string &text) {
    values_ = base;
    parser_.clear();
    if (text.empty()) {
      return parser_;
    }
    try {
      parser_.parse(text, false);
    } catch (const CLI::ParseError &error) {
      throw UsageError(fmt::format("options '{}': {}", Shown(text), Shown(error.what())));
    }
    for (const char *name : kCommandLineOnly) {
      if (parser_.count(name) > 0) {
        throw UsageError(
            fmt::format("options: {} is the command line's alone, not a line's", name));
      }
    }
    return parser_;
  }
  RenderCommandOptions &Values() { return values_; }

private:
  CLI::App parser_;
  RenderCommandOptions values_;
};

// Every render option the command line and the line gave, in the option
// set's order, the line's over the command's: all that decides the bytes
// but the files they name, which the record judges by their content. A new
// render option is in it without a word here.
std::string GivenOptions(const CLI::App &command, const CLI::App &line) {
  std::string text;
  for (const CLI::Option *option : line.get_options()) {
    const std::string name = option->get_name();
    if (std::find(std::begin(kNotRecorded), std::end(kNotRecorded), name) !=
        std::end(kNotRecorded)) {
      continue;
    }
    const CLI::Option *given = option->count() > 0 ? option : command.get_option_no_throw(name);
    if (given == nullptr || given->count() == 0) {
      continue;
    }
    text += text.empty() ? "" : " ";
    text += name;
    for (const std::string &value : given->results()) {
      text += "=" + fmt::format("{:?}", value);
    }
  }
  return text;
}

// A file a line names is where the manifest is, as its inputs are.
void FromManifestFolder(const CLI::App &line, RenderCommandOptions &render,
                        const fs::path &manifestFolder) {
  if (line.count("--settings") > 0 && render.visual.settings &&
      render.visual.settings->is_relative()) {
    render.visual.settings = manifestFolder / *render.visual.settings;
  }
  const std::string &cover = render.card.cover;
  if (line.count("--cover") > 0 && cover != "auto" && cover != "none" &&
      fs::path(cover).is_relative()) {
    render.card.cover = (manifestFolder / cover).string();
  }
}

class BatchCommand {
public:
  BatchCommand(const BatchCommandOptions &options, const CLI::App &command)
      : options_(options), command_(command),
        manifestFolder_(fs::absolute(options.manifest).parent_path()),
        folder_(options.render.video.output) {}

  std::string OutputName(const ManifestLine &line) {
    if (!line.output.empty()) {
      OutputInside(folder_, line.output);
      return line.output;
    }
    const RenderCommandOptions &render =
        line.options.empty() ? options_.render
                             : (parser_.Parse(options_.render, line.options), parser_.Values());
    const std::string name = OutputNameFor(line.input, DefaultExtension(options_, render));
    OutputInside(folder_, name);
    return name;
  }

  BatchItem Item(const ManifestLine &line) {
    BatchItem item;
    item.line = line.line;
    item.input = line.input;
    item.outputName = line.output;
    item.namedFromInput = line.output.empty();
    item.problem = line.problem;
    if (!item.problem.empty()) {
      return item;
    }
    try {
      item.inputPath = InputPath(manifestFolder_, line.input);
      item.outputName = OutputName(line);
      const CLI::App &given = parser_.Parse(options_.render, line.options);
      RenderCommandOptions &render = parser_.Values();
      FromManifestFolder(given, render, manifestFolder_);
      item.options = GivenOptions(command_, given);
      render.input = item.inputPath;
      render.video.output = OutputInside(folder_, item.outputName);
      item.request = MakeRenderRequest(render);
      item.request.inputName = Shown(line.input);
      if (item.request.video.threads == 0) {
        item.request.video.threads = kBatchEncoderThreads;
      }
    } catch (const std::exception &error) {
      item.problem = error.what();
    }
    return item;
  }

private:
  const BatchCommandOptions &options_;
  const CLI::App &command_;
  fs::path manifestFolder_;
  fs::path folder_;
  LineParser parser_;
};

// The encoder's threads of each line where it does not say.
int EncoderThreads(const RenderCommandOptions &render) {
  return render.video.threads == "auto" || render.video.threads == "0"
             ? kBatchEncoderThreads
             : std::atoi(render.video.threads.c_str());
}

void PrintStart(const BatchSettings &settings, const ManifestSurvey &survey, int threads) {
  const std::string name = Shown(settings.manifest.string());
  if (!survey.ignoredColumns.empty()) {
    PrintLine(stdout, fmt::format("render-batch: {}: not using the columns {}", name,
                                  fmt::join(survey.ignoredColumns, ", ")));
  }
  const Shard &shard = settings.shard;
  const std::string which = shard.from.empty() ? std::string("all")
                                               : fmt::format("shard {} of {} ({}):", shard.index,
                                                             shard.count, shard.from);
  PrintLine(stdout,
            fmt::format("render-batch: {} {} of the {} lines of {} into {}, {} at once; the video "
                        "encoder's threads fixed at {} where a line does not say, so `quillmere "
                        "render --threads {}` makes the same files",
                        which, survey.mine, survey.lines, name, Shown(settings.folder.string()),
                        settings.jobs, threads, threads));
  std::fflush(stdout);
}

void RunRenderBatch(const BatchCommandOptions &options, const CLI::App &command) {
  const RenderCommandOptions &render = options.render;
  if (render.video.nullOutput || render.video.rawFrames) {
    throw UsageError("render-batch writes video files: --null-output and --raw-frames are "
                     "render's alone");
  }
  BatchSettings settings;
  settings.manifest = options.manifest;
  settings.folder = render.video.output;
  settings.force = render.video.force;
  // The command's own options checked once, before any line: a bad --size
  // is the command's mistake, not every line's.
  {
    RenderCommandOptions check = render;
    check.video.output = settings.folder / ("check" + DefaultExtension(options, render));
    MakeRenderRequest(check);
  }
  const EnvironmentLookup environment = [](const char *name) -> const char * {
    return std::getenv(name);
  };
  settings.shard = ChooseShard(ParseShard(options.shard), options.shards, environment);
  const int threads = EncoderThreads(render);
  settings.jobs = options.jobs > 0 ? options.jobs : DefaultBatchJobs(threads, environment);

  BatchCommand lines(options, command);
  const BatchLines made{[&](const ManifestLine &line) { return lines.OutputName(line); },
                        [&](const ManifestLine &line) { return lines.Item(line); }};
  const ManifestSurvey survey = SurveyManifest(settings, made);
  PrintStart(settings, survey, threads);
  const BatchResult result = RunBatch(settings, survey, made);
  const std::string summary =
      fmt::format("{} rendered, {} done before, {} failed of {} lines; report: {}", result.rendered,
                  result.done, result.failed, result.lines, Shown(result.report.string()));
  if (result.signal != 0) {
    throw Interrupted(fmt::format("render-batch: interrupted after {}", summary), result.signal);
  }
  PrintLine(stdout, fmt::format("render-batch: {}", summary));
  if (result.failed > 0) {
    throw HostError(fmt::format("render-batch: {} of {} lines failed (see {})", result.failed,
                                result.lines, Shown(result.report.string())));
  }
}

} // namespace

void AddRenderBatchCommand(CLI::App &app) {
  auto options = std::make_shared<BatchCommandOptions>();
  CLI::App *command = app.add_subcommand(
      "render-batch", "Render every input of a manifest into a folder, or one shard's share of "
                      "them for a job array; skips what an earlier run made");
  command
      ->add_option("MANIFEST", options->manifest,
                   "The inputs, one a line; or a .csv/.tsv whose header names the columns "
                   "input, output (a name inside the folder) and options (render's, over "
                   "the command's). Relative paths are from the manifest's folder")
      ->required();
  AddRenderOptions(*command, options->render);
  command->get_option("--output")
      ->description("The folder of the outputs, made if missing; each is named from its "
                    "input unless the manifest names it");
  command->get_option("--threads")
      ->description(fmt::format("The video encoder's threads, 1 .. {}; auto is {} here, the same "
                                "on every node, as H.264's bitstream follows the count",
                                kMaxThreads, kBatchEncoderThreads));
  command->get_option("--format")
      ->description(
          "The container of every output whatever its name: " + kContainerWords.Choices() +
          " (--container gives the names of the outputs the manifest does not name)");
  command->get_option("--force")->description(
      "Render again an output that exists but was not made by this batch from "
      "the same input and options (the command line's alone, never a line's)");
  command
      ->add_option("--jobs", options->jobs,
                   fmt::format("Songs rendered at once (default: as many as the CPUs give {} "
                               "encoder threads each)",
                               kBatchEncoderThreads))
      ->check(InRange(1, 256));
  auto *shard = command->add_option(
      "--shard", options->shard,
      "This run's share K/N, K from 0: line i is shard i mod N's. Without it: a Slurm array "
      "task's (SLURM_ARRAY_TASK_ID), a Kubernetes indexed Job's (JOB_COMPLETION_INDEX, with "
      "--shards), or else every line");
  auto *shards = command
                     ->add_option("--shards", options->shards,
                                  "How many shards there are, with JOB_COMPLETION_INDEX (the Job's "
                                  "completions)")
                     ->check(InRange(1, 1000000));
  shard->excludes(shards);
  command
      ->add_option("--container", options->container,
                   "The type of the outputs the manifest does not name: " +
                       kContainerWords.Choices() + " (default: --format's, else mp4)")
      ->type_name("TEXT:" + kContainerWords.Braced());
  command->callback([options, command]() { RunRenderBatch(*options, *command); });
}
