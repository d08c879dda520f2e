#include "checker/isolation.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "checker/child_process.h"
#include "checker/library_probe.h"

#ifndef _WIN32
#include <cerrno>
#include <unistd.h>
#endif

namespace modulecheck {

namespace fs = std::filesystem;

namespace {

// What the child's progress lines told so far: the step it is on, and its
// outcome once it sent one.
struct Progress {
  std::string lastStep = "start-up";
  std::optional<CheckLine> outcome;

  void Take(const std::string &checkName, const std::string &line) {
    if (line.rfind("step ", 0) == 0) {
      lastStep = line.substr(5);
    } else if (line.rfind("pass ", 0) == 0) {
      outcome = CheckLine{checkName, true, line.substr(5)};
    } else if (line.rfind("fail ", 0) == 0) {
      outcome = CheckLine{checkName, false, line.substr(5)};
    }
  }
};

// The check's line from what the child sent and how it ended: a crash or
// the time limit outweighs an outcome sent before it.
CheckLine Interpret(const Check &check, const Progress &progress, const ChildResult &ended,
                    int timeoutSeconds) {
  switch (ended.ending) {
  case ChildResult::Ending::NotStarted:
    return CheckLine{check.name, false, ended.problem};
  case ChildResult::Ending::TimedOut: {
    CheckLine line{
        check.name, false,
        fmt::format("did not finish within {} s during: {}", timeoutSeconds, progress.lastStep)};
    line.hung = true;
    return line;
  }
  case ChildResult::Ending::Crashed:
    return CheckLine{
        check.name, false,
        fmt::format("crashed with {} during: {}", CrashName(ended), progress.lastStep)};
  case ChildResult::Ending::Exited:
    break;
  }
  if (!progress.outcome) {
    return CheckLine{check.name, false,
                     fmt::format("the process ended with status {} during: {}", ended.status,
                                 progress.lastStep)};
  }
  return *progress.outcome;
}

#ifndef _WIN32
void WriteAll(int fd, const std::string &text) {
  const char *data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}
#endif

} // namespace

CheckLine RunInChild(const std::string &modulePath, const fs::path &workDir, const Check &check,
                     const CheckOptions &options) {
  Progress progress;
  ChildOptions child;
  child.timeoutSeconds = options.timeoutSeconds;
  // Whatever the module starts goes with its check.
  child.ownGroup = true;
  child.onLine = [&](const std::string &line) { progress.Take(check.name, line); };
#ifdef _WIN32
  // A child is a program started afresh: the checker program again, which
  // hands these arguments to RunChildCheck.
  std::vector<std::string> args = {options.childProgram};
  for (std::string &arg : ChildCheckArguments(check.name, modulePath, workDir)) {
    args.push_back(std::move(arg));
  }
  const ChildResult ended = RunChildProgram(args, child);
#else
  // The child writes its progress to a pipe of its own, not to its standard
  // output, where the module might print too.
  const ChildResult ended = RunChildFunction(
      [&](int fd) {
        Probe probe([fd](const std::string &line) { WriteAll(fd, line + "\n"); });
        ProbeAndRun(modulePath, workDir, check, probe, false);
        probe.SendOutcome();
        return 0;
      },
      child);
#endif
  return Interpret(check, progress, ended, options.timeoutSeconds);
}

} // namespace modulecheck
