/*
 * Streams a module check to the terminal: CheckModule hands over each line through a callback, and
 * the summary closes the output whether the run returns normally or is abandoned.
 */
#include "checker/console_report.h"

#include <cstdio>

#include <fmt/format.h>

namespace modulecheck {

std::string FailureMessage(const std::string &shownName, const CheckReport &report) {
  return fmt::format("{}: {} of {} {} failed", shownName, report.Failures(), report.lines.size(),
                     report.lines.size() == 1 ? "check" : "checks");
}

CheckReport CheckAndPrint(const std::string &path, const std::string &shownName,
                          CheckOptions options, bool sayFailure) {
  // After this handler the process exits, so the summary at the end of the function is not printed
  // twice. Standard output is flushed first to keep the summary ahead of the message.
  options.onAbandon = [shownName, sayFailure](const CheckReport &report) {
    fmt::print("{}", FormatSummary(report));
    std::fflush(stdout);
    if (sayFailure) {
      fmt::print(stderr, "quillmere: {}\n", FailureMessage(shownName, report));
      std::fflush(stderr);
    }
  };
  const CheckReport report = CheckModule(path, options, [](const CheckLine &line) {
    fmt::print("{}", FormatLine(line));
    std::fflush(stdout);
  });
  fmt::print("{}", FormatSummary(report));
  std::fflush(stdout);
  return report;
}

} // namespace modulecheck
