// `quillmere render-batch MANIFEST -o FOLDER [render's options]`: a
// catalogue's inputs, or one shard's share of them, each rendered as
// `render` renders it. Every option of `render` applies to all lines; a CSV
// or TSV line may give them again for itself, parsed by the same option set.
#include <charconv>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>

#include "commands/commands.h"
#include "commands/render_command.h"
#include "render/batch_job.h"
#include "render/batch_manifest.h"
#include "report/errors.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

namespace {

struct BatchCommandOptions {
  fs::path manifest;
  RenderCommandOptions render; // render.video.output is the folder
  std::string shard;
  int shards = 0;
  std::string container; // --container; empty: the type --format gives, else MP4
};

// The extension of an output the manifest does not name: --container's, or
// else the type the video is written in, so that a WebM is never named .mp4.
std::string DefaultExtension(const BatchCommandOptions &options,
                             const RenderCommandOptions &render) {
  if (!options.container.empty()) {
    return "." + options.container;
  }
  return render.video.format.empty() ? ".mp4" : "." + render.video.format;
}

// Options that no line may give: the output is the line's own column, the
// module is code the manifest must not choose, and the diagnostics write
// no file to resume from.
constexpr const char *kCommandLineOnly[] = {"--output", "--module", "--null-output",
                                            "--raw-frames"};

std::optional<Shard> ParseShard(const std::string &text) {
  if (text.empty()) {
    return std::nullopt;
  }
  const std::size_t slash = text.find('/');
  int index = -1, count = 0;
  const auto whole = [](std::string_view part, int &value) {
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    return error == std::errc() && end == part.data() + part.size() && !part.empty();
  };
  if (slash == std::string::npos || !whole(std::string_view(text).substr(0, slash), index) ||
      !whole(std::string_view(text).substr(slash + 1), count) || count < 1 || index < 0 ||
      index >= count) {
    throw UsageError(
        fmt::format("--shard: '{}' is not K/N with 0 <= K < N, such as 0/4", Shown(text)));
  }
  return Shard{index, count, "--shard"};
}

// The command's options with one line's over them: render's own option set,
// parsed by CLI11 into a copy of the command's values, so what the line
// does not give stays as the command gave it.
RenderCommandOptions LineOptions(const RenderCommandOptions &base, const std::string &text,
                                 const fs::path &manifestFolder) {
  RenderCommandOptions line = base;
  if (text.empty()) {
    return line;
  }
  CLI::App parser("a manifest line's render options", "render-batch");
  parser.set_help_flag();
  AddRenderOptions(parser, line);
  parser.get_option("--output")->required(false);
  try {
    parser.parse(text, false);
  } catch (const CLI::ParseError &error) {
    throw UsageError(fmt::format("options '{}': {}", Shown(text), Shown(error.what())));
  }
  for (const char *name : kCommandLineOnly) {
    if (parser.count(name) > 0) {
      throw UsageError(fmt::format("options: {} is the command line's alone, not a line's", name));
    }
  }
  // A settings file the manifest names is where the manifest is, as its
  // inputs are.
  if (parser.count("--settings") > 0 && line.visual.settings &&
      line.visual.settings->is_relative()) {
    line.visual.settings = manifestFolder / *line.visual.settings;
  }
  return line;
}

BatchItem MakeItem(const ManifestLine &line, const BatchCommandOptions &options,
                   const fs::path &folder, const fs::path &manifestFolder) {
  BatchItem item;
  item.line = line.line;
  item.input = line.input;
  item.outputName = line.output;
  if (!line.problem.empty()) {
    item.problem = line.problem;
    return item;
  }
  try {
    item.inputPath =
        fs::path(line.input).is_absolute() ? fs::path(line.input) : manifestFolder / line.input;
    if (item.outputName.empty()) {
      item.namedFromInput = true;
      item.outputName = OutputNameFor(line.input, DefaultExtension(options, options.render));
    }
    item.output = OutputInside(folder, item.outputName);
    RenderCommandOptions render = LineOptions(options.render, line.options, manifestFolder);
    // The line's own --format names its output as the command's does.
    if (item.namedFromInput) {
      item.outputName = OutputNameFor(line.input, DefaultExtension(options, render));
      item.output = OutputInside(folder, item.outputName);
    }
    render.input = item.inputPath;
    render.video.output = item.output;
    item.request = MakeRenderRequest(render);
    item.request.inputName = Shown(line.input);
  } catch (const std::exception &error) {
    item.problem = error.what();
  }
  return item;
}

void RunRenderBatch(const BatchCommandOptions &options) {
  const RenderCommandOptions &render = options.render;
  if (render.video.nullOutput || render.video.rawFrames) {
    throw UsageError("render-batch writes video files: --null-output and --raw-frames are "
                     "render's alone");
  }
  const fs::path folder = render.video.output;
  // The command's own options checked once, before any line: a bad --size
  // is the command's mistake, not every line's.
  {
    RenderCommandOptions check = render;
    check.video.output = folder / ("check" + DefaultExtension(options, render));
    MakeRenderRequest(check);
  }
  const Shard shard =
      ChooseShard(ParseShard(options.shard), options.shards,
                  [](const char *name) -> const char * { return std::getenv(name); });
  const Manifest manifest = ReadManifest(options.manifest);
  const fs::path manifestFolder = fs::absolute(options.manifest).parent_path();

  std::vector<BatchItem> items;
  items.reserve(manifest.lines.size());
  std::size_t mine = 0;
  for (const ManifestLine &line : manifest.lines) {
    mine += InShard(items.size(), shard) ? 1 : 0;
    items.push_back(MakeItem(line, options, folder, manifestFolder));
  }
  const std::string name = Shown(options.manifest.string());
  if (!manifest.ignoredColumns.empty()) {
    PrintLine(stdout, fmt::format("render-batch: {}: not using the columns {}", name,
                                  fmt::join(manifest.ignoredColumns, ", ")));
  }
  const std::string which = shard.from.empty() ? std::string("all")
                                               : fmt::format("shard {} of {} ({}):", shard.index,
                                                             shard.count, shard.from);
  const std::string threads = render.video.threads == "auto" || render.video.threads == "0"
                                  ? fmt::to_string(kBatchEncoderThreads)
                                  : render.video.threads;
  PrintLine(
      stdout,
      fmt::format("render-batch: {} {} of the {} lines of {} into {}; the video encoder's threads "
                  "fixed at {} where a line does not say, so `quillmere render --threads {}` makes "
                  "the same files",
                  which, mine, items.size(), name, Shown(folder.string()), threads, threads));
  std::fflush(stdout);

  const BatchResult result = RunBatch(std::move(items), shard, folder);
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
      ->description("The container of every output whatever its name: mkv, webm, mp4 or mov "
                    "(--container gives the names of the outputs the manifest does not name)");
  command->get_option("--force")->description(
      "Render again an output that exists but was not made by this batch from "
      "the same input and options");
  auto *shard = command->add_option(
      "--shard", options->shard,
      "This run's share K/N, K from 0: line i is shard i mod N's. Without it: a Slurm array "
      "task's (SLURM_ARRAY_TASK_ID), a Kubernetes indexed Job's (JOB_COMPLETION_INDEX, with "
      "--shards), or else every line");
  auto *shards = command
                     ->add_option("--shards", options->shards,
                                  "How many shards there are, with JOB_COMPLETION_INDEX (the Job's "
                                  "completions)")
                     ->check(CLI::Range(1, 1000000));
  shard->excludes(shards);
  command
      ->add_option("--container", options->container,
                   "The type of the outputs the manifest does not name (default: --format's, "
                   "else mp4)")
      ->check(CLI::IsMember({"mp4", "mkv", "webm"}));
  command->callback([options]() { RunRenderBatch(*options); });
}
