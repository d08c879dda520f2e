#include "checker/module_check.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "checker/checks.h"
#include "checker/in_process.h"
#include "checker/isolation.h"
#include "checker/private_files.h"

namespace modulecheck {

namespace fs = std::filesystem;

size_t CheckReport::Failures() const {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                           [](const CheckLine &line) { return !line.passed; }));
}

bool CanIsolate(const CheckOptions &options) {
#ifdef _WIN32
  return options.isolate && !options.childProgram.empty();
#else
  return options.isolate;
#endif
}

namespace {

constexpr const char *kNotAgain = "; the module is not run again";

CheckLine NotRun(const Check &check, const std::string &hungCheck) {
  return CheckLine{check.name, false, fmt::format("not run: the module hung in {}", hungCheck)};
}

} // namespace

CheckReport CheckModule(const std::string &givenPath, const CheckOptions &options,
                        const LineCallback &onLine) {
  CheckReport report;
  // The loaders search their own folders for a bare file name; the user
  // means the file in the current folder.
  std::error_code absoluteError;
  const fs::path absolute = fs::absolute(givenPath, absoluteError);
  const std::string path = absoluteError ? givenPath : absolute.string();
  fs::path workDir = options.workDir;
  const bool ownWorkDir = workDir.empty();
  std::error_code error;
  if (ownWorkDir) {
    std::string problem;
    std::optional<fs::path> made = MakePrivateFolder("quillmere-validate", problem);
    if (!made) {
      report.lines.push_back(CheckLine{GateChecks().front().name, false, "not run: " + problem});
      if (onLine) {
        onLine(report.lines.back());
      }
      return report;
    }
    workDir = *made;
  } else {
    fs::create_directories(workDir, error);
  }

  auto emit = [&](CheckLine line) {
    report.lines.push_back(std::move(line));
    if (onLine) {
      onLine(report.lines.back());
    }
  };
  const std::vector<Check> &body = BodyChecks();
  // A check that hangs in this process can only be reported from the
  // watchdog, which then ends the process: with it go the body checks from
  // the next one on, not run.
  auto run = [&](const Check &check, size_t next) {
    if (CanIsolate(options)) {
      return RunInChild(path, workDir, check, options);
    }
    return RunInProcess(path, workDir, check, options.timeoutSeconds, [&, next](CheckLine hung) {
      hung.detail += kNotAgain;
      emit(std::move(hung));
      for (size_t i = next; i < body.size(); ++i) {
        emit(NotRun(body[i], check.name));
      }
      if (ownWorkDir) {
        std::error_code ignored;
        fs::remove_all(workDir, ignored);
      }
      if (options.onAbandon) {
        options.onAbandon(report);
      }
    });
  };

  // Loading and the export gate the rest: without them nothing can run.
  bool open = true;
  for (const Check &gate : GateChecks()) {
    if (open) {
      emit(run(gate, body.size()));
      open = report.lines.back().passed;
    }
  }
  if (open) {
    // Once the module has hung it is not run again: another check would
    // most likely hang as well, for as long again.
    std::string hungIn;
    for (size_t i = 0; i < body.size(); ++i) {
      const Check &check = body[i];
      if (!hungIn.empty()) {
        emit(NotRun(check, hungIn));
        continue;
      }
      CheckLine line = run(check, i + 1);
      if (line.hung) {
        hungIn = check.name;
        line.detail += kNotAgain;
      }
      emit(std::move(line));
    }
  }
  if (ownWorkDir) {
    fs::remove_all(workDir, error);
  }
  return report;
}

std::string FormatLine(const CheckLine &line) {
  return fmt::format("{}  {:<34} {}\n", line.passed ? "pass" : "FAIL", line.name, line.detail);
}

std::string FormatSummary(const CheckReport &report) {
  const size_t count = report.lines.size();
  const char *checks = count == 1 ? "check" : "checks";
  const size_t failures = report.Failures();
  return failures == 0 ? fmt::format("validate: {} {}, all passed\n", count, checks)
                       : fmt::format("validate: {} {}, {} failed\n", count, checks, failures);
}

std::string FormatReport(const CheckReport &report) {
  std::string text;
  for (const CheckLine &line : report.lines) {
    text += FormatLine(line);
  }
  return text + FormatSummary(report);
}

} // namespace modulecheck
