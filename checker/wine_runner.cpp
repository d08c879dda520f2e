#include "checker/wine_runner.h"

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "checker/checks.h"

namespace modulecheck {

namespace fs = std::filesystem;

namespace {

// Wine's first run in a new folder (wineboot making it) takes tens of
// seconds on a loaded machine.
constexpr int kWineSetupSeconds = 120;
// A check's child process starting under Wine, beyond the check's own time.
constexpr int kWineChildStartSeconds = 2;

// What Wine says of itself when it makes or updates its folder is no
// concern of the user's, who was told the folder is being set up.
bool IsWineFolderNote(std::string_view line) {
  return line.starts_with("wine: created the configuration directory") ||
         (line.starts_with("wine: configuration in ") && line.ends_with("has been updated."));
}

std::string Checks(size_t count) {
  return fmt::format("{} {}", count, count == 1 ? "check" : "checks");
}

// How the checker's process ended, when that is not how a checker ends.
std::string Ending(const ChildResult &ended, int deadlineSeconds) {
  switch (ended.ending) {
  case ChildResult::Ending::TimedOut:
    return fmt::format("did not finish within {} s", deadlineSeconds);
  case ChildResult::Ending::Crashed:
    return fmt::format("was killed by {}", CrashName(ended));
  case ChildResult::Ending::Exited:
  case ChildResult::Ending::NotStarted:
    break;
  }
  return fmt::format("ended with status {}", ended.status);
}

} // namespace

std::string WindowsPath(const fs::path &path) {
  std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
  for (char &c : text) {
    if (c == '/') {
      c = '\\';
    }
  }
  return text;
}

std::optional<std::string> RunWindowsChecker(const WineRun &run, const ChildLineCallback &onLine,
                                             const ChildLineCallback &onErrorLine) {
  const std::string &shown = run.modulePath;
  std::vector<std::string> args = {run.wine.string(), run.checker.string(),
                                   "--report-as",     shown,
                                   "--timeout",       std::to_string(run.timeoutSeconds)};
  if (run.inProcess) {
    args.emplace_back("--in-process");
  }
  args.push_back(WindowsPath(run.modulePath));

  size_t checks = 0;
  size_t failures = 0;
  ChildOptions options;
  options.timeoutSeconds = run.deadlineSeconds;
  if (options.timeoutSeconds <= 0) {
    const size_t count = GateChecks().size() + BodyChecks().size();
    options.timeoutSeconds =
        kWineSetupSeconds + static_cast<int>(count) * (run.timeoutSeconds + kWineChildStartSeconds);
  }
  // No group of its own: on a first run wineboot must be left to finish
  // the folder, whatever becomes of the checker.
  options.ownGroup = false;
  options.environment = {{"WINEPREFIX", run.prefix.string()},
                         {"WINEDEBUG", "-all", true},
                         {"WINEDLLOVERRIDES", "mscoree,mshtml=", true}};
  options.onLine = [&](const std::string &line) {
    const bool failed = line.rfind("FAIL  ", 0) == 0;
    checks += failed || line.rfind("pass  ", 0) == 0;
    failures += failed;
    if (onLine) {
      onLine(line);
    }
  };
  options.onErrorLine = [&](const std::string &line) {
    if (!IsWineFolderNote(line) && onErrorLine) {
      onErrorLine(line);
    }
  };
  const ChildResult ended = RunChildProgram(args, options);

  const std::string checker =
      fmt::format("the Windows checker ({} under {})", run.checker.string(), run.wine.string());
  if (ended.ending == ChildResult::Ending::NotStarted) {
    return fmt::format("{}: {}: {}", shown, checker, ended.problem);
  }
  const bool exited = ended.ending == ChildResult::Ending::Exited;
  if (exited && ended.status == 0 && checks > 0 && failures == 0) {
    return std::nullopt;
  }
  if (failures > 0) {
    // Status 1 is the checker's own for failed checks; anything else ended
    // it (a crash with --in-process), after the lines so far.
    return fmt::format(
        "{}: {} of {} failed{}", shown, failures, Checks(checks),
        exited && ended.status == 1
            ? ""
            : fmt::format(", then the checker {}", Ending(ended, options.timeoutSeconds)));
  }
  if (checks > 0) {
    return fmt::format("{}: {} {} after {}", shown, checker, Ending(ended, options.timeoutSeconds),
                       Checks(checks));
  }
  // Nothing at all from a checker that ended on its own: most often a Wine
  // without its 32-bit half, which cannot start a 32-bit program.
  return fmt::format("{}: {} {} before any check{}", shown, checker,
                     Ending(ended, options.timeoutSeconds),
                     exited ? "; is Wine's 32-bit part (Debian: wine32) installed?" : "");
}

} // namespace modulecheck
