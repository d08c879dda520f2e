/*
 * Runs one render in a child process and turns its end into a LineResult. In the child, RenderLine
 * enters the output's folder, renders, and has Finish write the record while the output is still a
 * partial file. It answers in two ways: short lines written by Say, which the constructor's
 * callbacks parse into said_, and the exit status. Result joins the two once the child has ended,
 * and the status decides the outcome, while the lines only supply the words.
 */
#include "batch/line_process.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "batch/batch_manifest.h"
#include "batch/batch_record.h"
#include "checker/child_process.h"
#include "media/decoder.h"
#include "render/interrupt.h"
#include "report/errors.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

namespace {

// What the process says of its end, one line each on its pipe:
// "flashes 1 VERDICT" (1: passes), "error MESSAGE".
void Say(int fd, const std::string &key, std::string text) {
  // The reader takes one line as one message, so a newline inside the text would cut it in two.
  for (char &c : text) {
    c = c == '\n' ? ' ' : c;
  }
  const std::string line = key + " " + text.substr(0, 4000) + "\n";
  const ssize_t written = write(fd, line.data(), line.size());
  (void)written; // the exit status still tells
}

// The files a render reads, named so that the process's folder (the
// output's) does not change what they are.
void MakePathsAbsolute(RenderRequest &request) {
  if (request.visual.modulePath) {
    request.visual.modulePath = fs::absolute(*request.visual.modulePath);
  }
  if (request.visual.settings) {
    request.visual.settings = fs::absolute(*request.visual.settings);
  }
  if (request.titleCard.cover == TitleCardChoice::Source::Given) {
    request.titleCard.coverFile = fs::absolute(request.titleCard.coverFile).string();
  }
}

// The record, once the render has a complete file: the input must still
// be what was judged, and the partial file's facts are the output's.
void Finish(const LineJob &job, const std::string &leaf, const fs::path &partial,
            const FlashCheck &written, int said) {
  const FileDescriptor input(open(job.input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // An input that can no longer be read yields an empty hash, which differs from a real one and so
  // counts as changed.
  if (ContentHash(input.Get()).value_or("") != job.inputHash) {
    throw HostError(fmt::format("{}: the input changed while it was rendered; nothing written",
                                job.request.inputName));
  }
  const FileDescriptor made(open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const std::string verdict = DescribeFlashCheck(written);
  // The working folder is the output's own since RenderLine's fchdir. Moving the partial file into
  // place by a rename keeps its size, modification time and inode, so the facts taken now still
  // hold for the output.
  WriteRecord(kWorkingFolder, leaf, RecordText(job.source, FactsOf(made.Get()), verdict));
  Say(said, "flashes", fmt::format("{} {}", written.Passes() ? 1 : 0, verdict));
}

// The process's body: in the output's folder, the render `render` would
// make, with nothing on standard output (the batch's lines are the log).
int RenderLine(const LineJob &job, int said) {
  const std::string leaf = fs::path(job.outputName).filename().string();
  try {
    RenderRequest request = job.request;
    // Must come before fchdir: afterwards a relative path would be looked up in the output's
    // folder.
    MakePathsAbsolute(request);
    if (fchdir(job.folder->Get()) != 0) {
      throw HostError(fmt::format("{}: cannot enter its folder: {}", Shown(job.outputName),
                                  std::strerror(errno)));
    }
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
      dup2(quiet, STDOUT_FILENO);
      close(quiet);
    }
    // The leaf alone is enough, because the process now stands in the output's folder.
    request.output = leaf;
    request.force = job.overwrite;
    request.keepInterrupted = false;
    request.finished = [&](const fs::path &partial, const FlashCheck &written) {
      Finish(job, leaf, partial, written, said);
    };
    const fs::path input = job.input;
    RenderVideo([input] { return std::make_unique<AudioDecoder>(input); }, request);
    return 0;
  } catch (const Interrupted &stopped) {
    Say(said, "error", stopped.what());
    // Result takes the 128 off again: SIGTERM, 15, leaves as 143.
    return 128 + stopped.Signal();
  } catch (const std::exception &failure) {
    Say(said, "error", failure.what());
  } catch (...) {
    Say(said, "error", "failed for a reason it cannot name");
  }
  return 1;
}

} // namespace

LineProcess::LineProcess(LineJob job, std::function<void(const std::string &)> warn)
    : job_(std::move(job)), warn_(std::move(warn)) {
  modulecheck::ChildOptions options;
  options.onLine = [this](const std::string &line) {
    // In "flashes 1 VERDICT" the digit is at index 8 and the verdict starts at 10; a line with no
    // verdict is ignored.
    if (line.rfind("flashes ", 0) == 0 && line.size() > 10) {
      said_.flashesPass = line[8] == '1';
      said_.flashes = line.substr(10);
    } else if (line.rfind("error ", 0) == 0) {
      said_.error = line.substr(6);
    }
  };
  options.onErrorLine = [this](const std::string &line) {
    if (line.rfind("quillmere: progress ", 0) != 0 && !line.empty()) {
      warn_(line);
    }
  };
  // Points at the member, since the parameter job has already been moved from.
  const LineJob *taken = &job_;
  child_ = std::make_unique<modulecheck::RunningChild>(
      [taken](int said) { return RenderLine(*taken, said); }, options);
}

// Members go in reverse order, so child_, declared last, is destroyed before the job, the callback
// and the result that its functions use.
LineProcess::~LineProcess() = default;

bool LineProcess::Poll(int waitMs) { return child_->Poll(waitMs); }

void LineProcess::Stop(int signal) {
  // The first signal is the one remembered, though later ones are still passed on.
  stop_ = stop_ == 0 ? signal : stop_;
  child_->Signal(signal);
}

LineResult LineProcess::Result() const {
  using Ending = modulecheck::ChildResult::Ending;
  const modulecheck::ChildResult &ended = child_->Result();
  LineResult result = said_;
  if (ended.ending == Ending::Exited && ended.status == 0) {
    result.outcome = LineResult::Outcome::Rendered;
    return result;
  }
  // An interruption shows in two forms: the render caught the signal and exited with 128 plus its
  // number, or the signal killed the process outright. The second counts only if it is the signal
  // Stop recorded; any other is a crash.
  if (ended.ending == Ending::Exited && ended.status > 128) {
    result.outcome = LineResult::Outcome::Interrupted;
    result.signal = ended.status - 128;
  } else if (ended.ending == Ending::Crashed && stop_ != 0 && ended.status == stop_) {
    result.outcome = LineResult::Outcome::Interrupted;
    result.signal = stop_;
  }
  if (result.outcome == LineResult::Outcome::Interrupted) {
    result.error = result.error.empty() ? "interrupted; nothing written" : result.error;
    // The verdict may have been sent before the render was stopped, and it must not be reported
    // for an output that was not completed.
    result.flashes.clear();
    return result;
  }
  // The process's own message wins; these are for one that ended without giving any.
  if (result.error.empty()) {
    result.error = ended.ending == Ending::NotStarted
                       ? fmt::format("cannot start the render: {}", ended.problem)
                   : ended.ending == Ending::Crashed
                       ? fmt::format("the render crashed: {}", modulecheck::CrashName(ended))
                       : fmt::format("the render failed ({})", ended.status);
  }
  result.flashes.clear();
  return result;
}
