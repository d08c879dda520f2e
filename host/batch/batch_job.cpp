#include "batch/batch_job.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <list>
#include <memory>
#include <unordered_map>

#include "batch/batch_record.h"
#include "batch/batch_report.h"
#include "batch/batch_system.h"
#include "batch/line_process.h"
#include "batch/output_folder.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t Key(const std::string &text) { return std::hash<std::string>()(text); }

// Paths as the file system names them, so that an output and an input
// reached by different ways compare equal: each folder resolved once
// (a catalogue's lines share few), the leaf kept.
class CanonicalPaths {
public:
  std::string Of(const fs::path &file) {
    const std::string folder = file.parent_path().string();
    auto known = folders_.find(folder);
    if (known == folders_.end()) {
      if (folders_.size() > 4096) {
        folders_.clear(); // bounded, whatever the manifest
      }
      std::error_code error;
      fs::path resolved = fs::weakly_canonical(file.parent_path(), error);
      known =
          folders_.emplace(folder, error ? file.parent_path().string() : resolved.string()).first;
    }
    return (fs::path(known->second) / file.filename()).lexically_normal().string();
  }

private:
  std::unordered_map<std::string, std::string> folders_;
};

std::string NormalName(const std::string &name) {
  return fs::path(name).lexically_normal().string();
}

// The one progress line of the whole batch, on a terminal only: where the
// log is a file, the lines' ends are its progress.
class BatchProgress {
public:
  BatchProgress() : terminal_(ErrorsGoToTerminal()) {}
  void Show(std::size_t ended, std::size_t lines, std::size_t running) {
    if (terminal_) {
      fmt::print(stderr, "\rrender-batch: {} of {} lines ended, {} rendering\x1b[K", ended, lines,
                 running);
      std::fflush(stderr);
      shown_ = true;
    }
  }
  void Clear() {
    if (shown_) {
      fmt::print(stderr, "\r\x1b[K");
      std::fflush(stderr);
      shown_ = false;
    }
  }

private:
  bool terminal_;
  bool shown_ = false;
};

// The batch's state as it goes: the report, the log's counts, the lines
// taken and not yet reported, in the manifest's order.
class Batch {
public:
  Batch(const BatchSettings &settings, const ManifestSurvey &survey)
      : settings_(settings), survey_(survey), folder_(settings.folder),
        report_(folder_.Fd(), settings.folder / ReportName(settings.shard)) {
    canonicalFolder_ = fs::weakly_canonical(fs::absolute(settings.folder)).string();
    result_.lines = survey.mine;
  }

  // Takes the item: ends it at once (done before, or it cannot run) or
  // starts its process.
  void Take(const BatchItem &item);
  // Looks at the lines running once, and reports those ended in the
  // manifest's order; true while any runs.
  bool PollRunning();
  void Stop(int signal);
  // No more lines now: the jobs are all running, or too many lines that
  // ended wait behind one that runs long.
  bool Full() const {
    const auto jobs = static_cast<std::size_t>(settings_.jobs);
    return running_ >= jobs || lines_.size() >= jobs + kHeldLines;
  }
  BatchResult Result() const { return result_; }

private:
  static constexpr std::size_t kHeldLines = 256;
  struct Line {
    ReportEntry entry;
    std::string note; // after "rendered in N s"
    bool ended = false;
    Clock::time_point begin;
    std::unique_ptr<LineProcess> process; // while it runs
  };

  std::string SharedProblem(const BatchItem &item);
  void Judge(const BatchItem &item, LineJob &job, ReportEntry &end, std::string &note);
  void Flush();
  void Log(const ReportEntry &entry, const std::string &note);

  const BatchSettings &settings_;
  const ManifestSurvey &survey_;
  OutputFolder folder_;
  BatchReport report_;
  std::string canonicalFolder_;
  CanonicalPaths canonical_;
  FileIdentities files_;
  BatchProgress progress_;
  std::list<Line> lines_;
  std::size_t running_ = 0;
  std::size_t ended_ = 0;
  BatchResult result_;
};

// Why a line may not write its output for what other lines do: another
// owns the name first, or the name is an input or the manifest.
std::string Batch::SharedProblem(const BatchItem &item) {
  const std::uint64_t name = Key(NormalName(item.outputName));
  const auto owner = std::lower_bound(survey_.outputs.begin(), survey_.outputs.end(),
                                      std::pair<std::uint64_t, std::uint32_t>{name, 0});
  if (owner != survey_.outputs.end() && owner->first == name && owner->second != item.line) {
    return fmt::format("{}: line {}'s output too{}", Shown(item.outputName), owner->second,
                       item.namedFromInput ? "; name the outputs in a CSV or TSV manifest" : "");
  }
  const std::string normal = NormalName(item.outputName);
  if (normal.rfind("render-batch.", 0) == 0 && fs::path(normal).extension() == ".jsonl") {
    return fmt::format("{}: is a name of the shards' reports; name another output",
                       Shown(item.outputName));
  }
  const std::uint64_t path = Key(canonical_.Of(fs::path(canonicalFolder_) / item.outputName));
  if (std::binary_search(survey_.inputs.begin(), survey_.inputs.end(), path)) {
    return fmt::format("{}: is the manifest or a line's input; name another output",
                       Shown(item.outputName));
  }
  return {};
}

// Whether the line's output is there from before, made from the same; and
// what its process is to do when it is not.
void Batch::Judge(const BatchItem &item, LineJob &job, ReportEntry &end, std::string &note) {
  const FileDescriptor input = OpenForReading(item.inputPath);
  if (!input.Valid()) {
    end.error =
        fmt::format("{}: cannot open the input: {}", Shown(item.input), std::strerror(errno));
    return;
  }
  if (!FactsOf(input.Get()).regular) {
    // A FIFO or a device gives its bytes once: the batch could not judge
    // on its next run whether the output is still the input's.
    end.error = fmt::format("{}: not a regular file; render-batch renders files it can read "
                            "again (render a pipe with `quillmere render`)",
                            Shown(item.input));
    return;
  }
  const std::optional<std::string> hash = ContentHash(input.Get());
  if (!hash) {
    end.error =
        fmt::format("{}: cannot read the input: {}", Shown(item.input), std::strerror(errno));
    return;
  }
  job.folder = std::make_shared<FileDescriptor>(folder_.OpenParent(item.outputName, true));
  job.inputHash = *hash;
  job.source = RecordSource(item.inputPath, *hash, item.options, item.request, files_);
  const std::string leaf = fs::path(item.outputName).filename().string();
  const FileFacts there = FactsAt(job.folder->Get(), leaf);
  if (!there.exists) {
    end.status = "rendered"; // nothing there
    return;
  }
  const RecordState record = ReadRecord(job.folder->Get(), leaf, job.source);
  if (record.kind == RecordState::Kind::Same) {
    end.status = "done";
    end.flashes = record.flashes;
    end.flashesPass = record.flashes.rfind("passes", 0) == 0;
    return;
  }
  if (record.kind == RecordState::Kind::Earlier && there.ours) {
    note = "; its record was of an earlier kind, which judged the input by its time";
  } else if (!settings_.force) {
    end.error = fmt::format("{}: exists, but this batch did not make it from this input with "
                            "these options{} (add --force to render it again)",
                            Shown(item.outputName), record.why.empty() ? "" : ": " + record.why);
    return;
  }
  job.overwrite = true;
  end.status = "rendered";
}

void Batch::Take(const BatchItem &item) {
  Line &line = lines_.emplace_back();
  line.begin = Clock::now();
  ReportEntry &end = line.entry;
  end.line = item.line;
  end.input = item.input;
  end.output = item.outputName;
  const std::string problem = item.problem.empty() ? SharedProblem(item) : item.problem;
  LineJob job;
  if (problem.empty()) {
    try {
      Judge(item, job, end, line.note);
    } catch (const std::exception &error) {
      end.error = error.what();
    }
  } else {
    end.error = problem;
  }
  if (std::string_view(end.status) != "rendered") {
    end.seconds = std::chrono::duration<double>(Clock::now() - line.begin).count();
    line.ended = true;
    Flush();
    return;
  }
  job.line = item.line;
  job.outputName = item.outputName;
  job.input = item.inputPath;
  job.request = item.request;
  const std::size_t number = item.line;
  line.process =
      std::make_unique<LineProcess>(std::move(job), [this, number](const std::string &warning) {
        progress_.Clear();
        PrintLine(stderr, fmt::format("line {}: {}", number, warning));
      });
  ++running_;
  progress_.Show(ended_, result_.lines, running_);
}

bool Batch::PollRunning() {
  for (Line &line : lines_) {
    if (!line.process || !line.process->Poll(0)) {
      continue;
    }
    const LineResult result = line.process->Result();
    line.process.reset();
    --running_;
    line.ended = true;
    ReportEntry &end = line.entry;
    end.seconds = std::chrono::duration<double>(Clock::now() - line.begin).count();
    end.status = result.outcome == LineResult::Outcome::Rendered      ? "rendered"
                 : result.outcome == LineResult::Outcome::Interrupted ? "interrupted"
                                                                      : "failed";
    end.error = result.outcome == LineResult::Outcome::Rendered ? std::string() : result.error;
    end.flashes = result.flashes;
    end.flashesPass = result.flashesPass;
    if (result.outcome == LineResult::Outcome::Interrupted) {
      result_.signal = result_.signal == 0 ? result.signal : result_.signal;
    }
  }
  Flush();
  return running_ > 0;
}

void Batch::Stop(int signal) {
  result_.signal = result_.signal == 0 ? signal : result_.signal;
  for (Line &line : lines_) {
    if (line.process) {
      line.process->Stop(signal);
    }
  }
}

void Batch::Flush() {
  while (!lines_.empty() && lines_.front().ended) {
    report_.Add(lines_.front().entry);
    Log(lines_.front().entry, lines_.front().note);
    lines_.pop_front();
  }
}

void Batch::Log(const ReportEntry &entry, const std::string &note) {
  ++ended_;
  const std::string where = fmt::format("[{}/{}] line {}: {} -> {}", ended_, result_.lines,
                                        entry.line, Shown(entry.input), Shown(entry.output));
  const std::string_view status = entry.status;
  const std::string flashes = entry.flashes.empty() ? "" : "; the video " + entry.flashes;
  std::string text;
  if (status == "rendered") {
    ++result_.rendered;
    text = fmt::format("{}: rendered in {:.1f} s{}{}", where, entry.seconds, note, flashes);
  } else if (status == "done") {
    ++result_.done;
    text = fmt::format("{}: done before, from the same input and options{}", where, flashes);
  } else if (status == "failed") {
    ++result_.failed;
    text = fmt::format("{}: failed: {}", where, entry.error);
  } else {
    text = fmt::format("{}: {}", where, entry.error);
  }
  progress_.Clear();
  PrintLine(stdout, text);
  std::fflush(stdout);
  progress_.Show(ended_, result_.lines, running_);
}

} // namespace

int DefaultBatchJobs(int encoderThreads, const EnvironmentLookup &lookup) {
  int count = UsableCpus();
  // A Slurm task may run on every CPU of its node unless the node pins its
  // tasks, but it was given only its share.
  if (const char *given = lookup("SLURM_CPUS_PER_TASK"); given != nullptr) {
    const int share = std::atoi(given);
    count = share > 0 ? std::min(count, share) : count;
  }
  return std::max(1, count / std::max(1, encoderThreads));
}

ManifestSurvey SurveyManifest(const BatchSettings &settings, const BatchLines &lines) {
  ManifestSurvey survey;
  ManifestReader reader(settings.manifest);
  CanonicalPaths canonical;
  const fs::path manifestFolder = fs::absolute(settings.manifest).parent_path();
  survey.inputs.push_back(Key(canonical.Of(fs::absolute(settings.manifest))));
  for (ManifestLine line; reader.Next(line); ++survey.lines) {
    survey.mine += InShard(survey.lines, settings.shard) ? 1 : 0;
    if (!line.problem.empty()) {
      continue;
    }
    const fs::path input = InputPath(manifestFolder, line.input);
    survey.inputs.push_back(Key(canonical.Of(input)));
    try {
      survey.outputs.emplace_back(Key(NormalName(lines.outputName(line))),
                                  static_cast<std::uint32_t>(line.line));
    } catch (const std::exception &) {
      // The line fails alone when its turn comes.
    }
  }
  survey.ignoredColumns = reader.IgnoredColumns();
  std::sort(survey.inputs.begin(), survey.inputs.end());
  // The first line that names an output owns it.
  std::stable_sort(survey.outputs.begin(), survey.outputs.end());
  survey.outputs.erase(std::unique(survey.outputs.begin(), survey.outputs.end(),
                                   [](const auto &a, const auto &b) { return a.first == b.first; }),
                       survey.outputs.end());
  return survey;
}

fs::path InputPath(const fs::path &manifestFolder, const std::string &input) {
  const fs::path path(input);
  return path.is_absolute() ? path : manifestFolder / path;
}

BatchResult RunBatch(const BatchSettings &settings, const ManifestSurvey &survey,
                     const BatchLines &lines) {
  Batch batch(settings, survey);
  // A stop is taken between looks at the lines running: no line starts
  // after it, and those running are told.
  StopSignals signals;
  int stop = 0;
  const auto takeSignal = [&](int waitMs) {
    if (const int signal = signals.Take(waitMs); signal != 0) {
      stop = stop == 0 ? signal : stop;
      batch.Stop(signal);
    }
  };
  ManifestReader reader(settings.manifest);
  bool more = true;
  for (std::size_t ordinal = 0;;) {
    while (more && !batch.Full() && (takeSignal(0), stop == 0)) {
      ManifestLine line;
      more = reader.Next(line);
      if (more && InShard(ordinal++, settings.shard)) {
        batch.Take(lines.item(line));
      }
    }
    if (!batch.PollRunning() && (stop != 0 || !more)) {
      break;
    }
    takeSignal(20);
  }
  BatchResult result = batch.Result();
  result.report = settings.folder / ReportName(settings.shard);
  if (result.signal == 0 && stop != 0) {
    result.signal = stop;
  }
  return result;
}
