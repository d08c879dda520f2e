#include "render/batch_job.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "media/decoder.h"
#include "render/batch_manifest.h"
#include "render/interrupt.h"
#include "report/errors.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

namespace {

// A whole number filling all of text, or nothing.
std::optional<long long> WholeNumber(const char *text) {
  if (text == nullptr || *text == '\0') {
    return std::nullopt;
  }
  const std::string_view view(text);
  long long value = 0;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size()) {
    return std::nullopt;
  }
  return value;
}

long long Variable(const EnvironmentLookup &lookup, const char *name, long long otherwise,
                   long long least) {
  const char *text = lookup(name);
  if (text == nullptr) {
    return otherwise;
  }
  const std::optional<long long> value = WholeNumber(text);
  if (!value || *value < least || *value > 100000000) {
    throw UsageError(
        fmt::format("{}: '{}' is not a whole number {} or more", name, Shown(text), least));
  }
  return *value;
}

// An input's or output's size and modification time as the record keeps
// them; nothing when it is not a regular file.
std::optional<std::string> FileStamp(const fs::path &file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return fmt::format("size {} modified {}.{:09}", static_cast<long long>(info.st_size),
                     static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec);
}

fs::path RecordPath(const fs::path &output) {
  std::string leaf = ".";
  leaf.append(output.filename().string());
  leaf.append(".done");
  return output.parent_path() / leaf;
}

// What the record of an output made from item must say, with the output's
// stamp as it is now (or, before the move, as the partial file's is).
std::optional<std::string> ExpectedRecord(const BatchItem &item, const fs::path &outputFile) {
  const std::optional<std::string> input = FileStamp(item.inputPath);
  const std::optional<std::string> output = FileStamp(outputFile);
  if (!input || !output) {
    return std::nullopt;
  }
  return fmt::format("quillmere render-batch record 1\n"
                     "input {}\ninput {}\noptions {}\noutput {}\n",
                     Shown(fs::absolute(item.inputPath).lexically_normal().string()), *input,
                     DescribeRequest(item.request), *output);
}

// The record's text, when it is a regular file of a record's size.
std::optional<std::string> ReadRecord(const fs::path &record) {
  const int fd = open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string text(16384, '\0');
  std::size_t used = 0;
  for (;;) {
    const ssize_t got = read(fd, text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    used += static_cast<std::size_t>(got);
    if (used == text.size()) {
      break; // longer than any record: no match
    }
  }
  close(fd);
  text.resize(used);
  return text;
}

// Writes the record beside the output, complete or not at all: to a
// private temporary name, then moved over the old one.
void WriteRecord(const fs::path &output, const std::string &text) {
  const fs::path record = RecordPath(output);
  std::string temp = record.string() + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd >= 0) {
    // As any new file of ours; mkstemp's is private.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  if (fd < 0) {
    throw HostError(fmt::format("{}: cannot write the batch's record: {}", Shown(record.string()),
                                std::strerror(errno)));
  }
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int cause = errno;
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temp.c_str(), record.c_str()) != 0) {
    const int why = written && closed ? errno : cause;
    unlink(temp.c_str());
    throw HostError(fmt::format("{}: cannot write the batch's record: {}", Shown(record.string()),
                                std::strerror(why)));
  }
}

// The shard's report: one JSON object a line, flushed as each line ends so
// that a job cut short still tells what it finished. Locked while the shard
// runs: a second run of the same shard at the same time is refused.
class Report {
public:
  explicit Report(fs::path file) : file_(std::move(file)) {
    fd_ = open(file_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      throw HostError(fmt::format("{}: cannot write the report: {}", Shown(file_.string()),
                                  std::strerror(errno)));
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      close(fd_);
      throw HostError(
          fmt::format("{}: another run of this shard is going on", Shown(file_.string())));
    }
    if (ftruncate(fd_, 0) != 0) {
      const int cause = errno;
      close(fd_);
      throw HostError(fmt::format("{}: cannot write the report: {}", Shown(file_.string()),
                                  std::strerror(cause)));
    }
  }
  ~Report() { close(fd_); }
  Report(const Report &) = delete;
  Report &operator=(const Report &) = delete;

  void Add(const BatchItem &item, const char *status, double seconds, const std::string &error) {
    const std::string line =
        fmt::format("{{\"line\":{},\"input\":{},\"output\":{},\"status\":\"{}\",\"seconds\":{:.3f},"
                    "\"error\":{}}}\n",
                    item.line, JsonString(item.input), JsonString(item.outputName), status, seconds,
                    error.empty() ? std::string("null") : JsonString(error));
    if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw HostError(fmt::format("{}: cannot write the report: {}", Shown(file_.string()),
                                  std::strerror(errno)));
    }
  }

private:
  fs::path file_;
  int fd_ = -1;
};

enum class Outcome { Rendered, Done, Failed, Interrupted };

struct LineEnd {
  Outcome outcome = Outcome::Failed;
  std::string error;
  int signal = 0;
};

// Whether an existing output is this item's, made before; or why it is
// in the way.
LineEnd CheckExisting(const BatchItem &item) {
  struct stat info {};
  if (lstat(item.output.c_str(), &info) != 0 || !FileStamp(item.inputPath)) {
    // Nothing there: render it; no input: the render says what is wrong.
    return {Outcome::Rendered, {}, 0};
  }
  const std::optional<std::string> expected = ExpectedRecord(item, item.output);
  if (expected && ReadRecord(RecordPath(item.output)) == expected) {
    return {Outcome::Done, {}, 0};
  }
  if (!item.request.force) {
    return {Outcome::Failed,
            fmt::format("{}: exists, but this batch did not make it from this input with "
                        "these options (add --force to render it again)",
                        Shown(item.outputName)),
            0};
  }
  return {Outcome::Rendered, {}, 0};
}

// The render of one line, as `quillmere render` would do it. Throws as
// RenderVideo does.
void RenderLine(const BatchItem &item) {
  std::error_code error;
  fs::create_directories(item.output.parent_path(), error);
  RenderRequest request = item.request;
  request.keepInterrupted = false;
  request.finished = [&item](const fs::path &partial) {
    const std::optional<std::string> record = ExpectedRecord(item, partial);
    if (!record) {
      throw HostError(
          fmt::format("{}: the input or the finished file is gone", Shown(item.outputName)));
    }
    WriteRecord(item.output, *record);
  };
  const fs::path input = item.inputPath;
  RenderVideo([input] { return std::make_unique<AudioDecoder>(input); }, request);
}

// The stopping signals and SIGCHLD, which the batch takes itself while a
// line's process runs.
sigset_t WaitedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
    sigaddset(&set, signal);
  }
  return set;
}

// Renders the line in a process of its own, forked from the batch before
// it has rendered anything: each line starts from the state a separate
// `render` starts from (the module's, the libraries', the threads'), so its
// file is the one `render` makes, and a line that crashes fails alone. A
// stopping signal that reaches the batch is passed on to the line, whose
// render then writes nothing; stop is set to it.
LineEnd RenderInChild(const BatchItem &item, int &stop) {
  int pipes[2];
  if (pipe2(pipes, O_CLOEXEC) != 0) {
    return {Outcome::Failed, fmt::format("cannot start the render: {}", std::strerror(errno)), 0};
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    const int cause = errno;
    close(pipes[0]);
    close(pipes[1]);
    return {Outcome::Failed, fmt::format("cannot start the render: {}", std::strerror(cause)), 0};
  }
  if (child == 0) {
    close(pipes[0]);
    int code = 0;
    std::string message;
    try {
      RenderLine(item);
    } catch (const Interrupted &stopped) {
      message = stopped.what();
      code = 128 + stopped.Signal();
    } catch (const std::exception &failure) {
      message = failure.what();
      code = 1;
    } catch (...) {
      message = "failed for a reason it cannot name";
      code = 1;
    }
    message.resize(std::min<std::size_t>(message.size(), 4000)); // within one pipe write
    const ssize_t written = write(pipes[1], message.data(), message.size());
    (void)written; // the exit code still tells
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
  close(pipes[1]);
  const sigset_t waited = WaitedSignals();
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) {
      break;
    }
    const timespec tick{0, 200000000};
    siginfo_t info{};
    const int signal = sigtimedwait(&waited, &info, &tick);
    if (signal > 0 && signal != SIGCHLD) {
      stop = stop == 0 ? signal : stop;
      kill(child, signal);
    }
  }
  std::string message(4096, '\0');
  const ssize_t got = read(pipes[0], message.data(), message.size());
  message.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  close(pipes[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return {Outcome::Rendered, {}, 0};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) > 128) {
    return {Outcome::Interrupted, message, WEXITSTATUS(status) - 128};
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == stop) {
    return {Outcome::Interrupted, "interrupted; nothing written", stop};
  }
  if (message.empty()) {
    message = WIFSIGNALED(status)
                  ? fmt::format("the render crashed: {}", strsignal(WTERMSIG(status)))
                  : fmt::format("the render failed ({})", WEXITSTATUS(status));
  }
  return {Outcome::Failed, message, 0};
}

LineEnd RenderItem(const BatchItem &item, int &stop) {
  LineEnd existing = CheckExisting(item);
  if (existing.outcome != Outcome::Rendered) {
    return existing;
  }
  return RenderInChild(item, stop);
}

const char *StatusName(Outcome outcome) {
  switch (outcome) {
  case Outcome::Rendered:
    return "rendered";
  case Outcome::Done:
    return "done";
  case Outcome::Failed:
    return "failed";
  case Outcome::Interrupted:
    return "interrupted";
  }
  return "";
}

const char *GainName(const GainChoice &gain) {
  if (!gain.automatic) {
    return "fixed";
  }
  return gain.measure == GainMeasure::Track ? "track" : "passages";
}

const char *ContainerName(Container container) {
  switch (container) {
  case Container::Mp4:
    return "mp4";
  case Container::Mkv:
    return "mkv";
  case Container::WebM:
    return "webm";
  case Container::Mov:
    return "mov";
  }
  return "";
}

} // namespace

Shard ChooseShard(const std::optional<Shard> &given, int shards, const EnvironmentLookup &lookup) {
  if (given) {
    return *given;
  }
  if (const char *task = lookup("SLURM_ARRAY_TASK_ID"); task != nullptr) {
    const long long id = Variable(lookup, "SLURM_ARRAY_TASK_ID", 0, 0);
    const long long least = Variable(lookup, "SLURM_ARRAY_TASK_MIN", 0, 0);
    const long long step = Variable(lookup, "SLURM_ARRAY_TASK_STEP", 1, 1);
    const long long most = Variable(lookup, "SLURM_ARRAY_TASK_MAX", id, 0);
    const long long count =
        Variable(lookup, "SLURM_ARRAY_TASK_COUNT", (most - least) / step + 1, 1);
    if (id < least || (id - least) % step != 0 || (id - least) / step >= count) {
      throw UsageError(fmt::format(
          "SLURM_ARRAY_TASK_ID {} is not one of {} tasks from {} in steps of {}: submit the "
          "array as --array=0-{} (scripts/slurm-render does), or give --shard K/N",
          id, count, least, step, count - 1));
    }
    if (shards != 0 && shards != count) {
      throw UsageError(fmt::format("--shards {}: the Slurm array has {} tasks", shards, count));
    }
    return Shard{static_cast<int>((id - least) / step), static_cast<int>(count),
                 fmt::format("SLURM_ARRAY_TASK_ID {}", id)};
  }
  if (lookup("JOB_COMPLETION_INDEX") != nullptr) {
    const long long index = Variable(lookup, "JOB_COMPLETION_INDEX", 0, 0);
    if (shards == 0) {
      throw UsageError("JOB_COMPLETION_INDEX is set, but not how many there are: give --shards "
                       "N, the Job's completions");
    }
    if (index >= shards) {
      throw UsageError(
          fmt::format("JOB_COMPLETION_INDEX {} is not below --shards {}", index, shards));
    }
    return Shard{static_cast<int>(index), shards, fmt::format("JOB_COMPLETION_INDEX {}", index)};
  }
  if (shards != 0) {
    throw UsageError(fmt::format("--shards {}: no job engine's index is set "
                                 "(SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX); give --shard K/N",
                                 shards));
  }
  return Shard{};
}

std::string ReportName(const Shard &shard) {
  return fmt::format("render-batch.{}-of-{}.jsonl", shard.index, shard.count);
}

std::string DescribeRequest(const RenderRequest &request) {
  const VideoSettings &video = request.video;
  const VisualConfig &visual = request.visual;
  const auto stamped = [](const std::optional<fs::path> &file) {
    if (!file) {
      return std::string("default");
    }
    return fmt::format("{} ({})", Shown(fs::absolute(*file).lexically_normal().string()),
                       FileStamp(*file).value_or("missing"));
  };
  return fmt::format(
      "container {} size {}x{} fps {} layout {} crf {} lossless {} preset '{}' threads {} fit {} "
      "start {} cold {} duration {} flashes {} gain {} {} audio {} {} module {} settings {}",
      ContainerName(request.container), video.width, video.height, video.fps,
      static_cast<int>(video.layout), video.crf, video.lossless, Shown(video.preset), video.threads,
      request.fit == Fit::Pad ? "pad" : "stretch", request.startMicros, request.coldStart,
      request.durationMicros.value_or(-1), request.limitFlashes, GainName(visual.gain),
      visual.gain.value, static_cast<int>(request.audio.codec), request.audio.bitRate,
      stamped(visual.modulePath), stamped(visual.settings));
}

BatchResult RunBatch(std::vector<BatchItem> items, const Shard &shard, const fs::path &folder) {
  // Two lines naming one output: the first keeps it. Every shard sees the
  // whole manifest, so all agree on which fails.
  std::map<fs::path, std::size_t> owners;
  for (BatchItem &item : items) {
    if (!item.problem.empty()) {
      continue;
    }
    const auto [owner, fresh] = owners.emplace(item.output.lexically_normal(), item.line);
    if (!fresh) {
      item.problem =
          fmt::format("{}: line {}'s output too{}", Shown(item.outputName), owner->second,
                      item.namedFromInput ? "; name the outputs in a CSV or TSV manifest" : "");
    }
  }
  for (BatchItem &item : items) {
    if (item.request.video.threads == 0) {
      item.request.video.threads = kBatchEncoderThreads;
    }
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder)) {
    throw HostError(fmt::format("{}: cannot make the folder: {}", Shown(folder.string()),
                                error ? error.message() : std::string("not a folder")));
  }
  BatchResult result;
  result.report = folder / ReportName(shard);
  Report report(result.report);
  std::vector<BatchItem *> mine;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (InShard(i, shard)) {
      mine.push_back(&items[i]);
    }
  }
  result.lines = mine.size();
  // The stopping signals are held from here on: one between two lines is
  // noticed before the next starts; one during a line is passed on to it
  // (RenderInChild). SIGCHLD is held too, for the wait.
  InterruptWatch interrupt(false);
  const sigset_t waited = WaitedSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &waited, &previous);
  struct RestoreMask {
    const sigset_t &mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  int stop = 0;
  for (std::size_t n = 0; n < mine.size(); ++n) {
    if (stop != 0 || interrupt.Requested()) {
      result.signal = stop != 0 ? stop : interrupt.Signal();
      break;
    }
    BatchItem &item = *mine[n];
    const auto begin = std::chrono::steady_clock::now();
    LineEnd end =
        item.problem.empty() ? RenderItem(item, stop) : LineEnd{Outcome::Failed, item.problem};
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    report.Add(item, StatusName(end.outcome), seconds, end.error);
    const std::string where = fmt::format("[{}/{}] line {}: {} -> {}", n + 1, mine.size(),
                                          item.line, Shown(item.input), Shown(item.outputName));
    switch (end.outcome) {
    case Outcome::Rendered:
      ++result.rendered;
      PrintLine(stdout, fmt::format("{}: rendered in {:.1f} s", where, seconds));
      break;
    case Outcome::Done:
      ++result.done;
      PrintLine(stdout, fmt::format("{}: done before, from the same input and options", where));
      break;
    case Outcome::Failed:
      ++result.failed;
      PrintLine(stdout, fmt::format("{}: failed: {}", where, end.error));
      break;
    case Outcome::Interrupted:
      result.signal = end.signal;
      PrintLine(stdout, fmt::format("{}: {}", where, end.error));
      break;
    }
    std::fflush(stdout);
    if (result.signal != 0) {
      break;
    }
  }
  if (result.signal == 0 && stop != 0) {
    result.signal = stop; // came as the last line ended
  }
  return result;
}
