/*
 * Turns an argument list and environment changes into options for a child process, polls that
 * child until it ends while callbacks gather its output, then maps the way it ended to an exit
 * code.
 */
#include "process.h"

#include <cmath>

#include "checker/child_process.h"

using modulecheck::ChildOptions;
using modulecheck::ChildResult;
using modulecheck::ChildVariable;
using modulecheck::RunningChild;

ProcessResult RunProcess(const std::vector<std::string> &argv,
                         const EnvironmentChanges &environment, double timeoutSeconds,
                         const std::function<bool()> &watch) {
  ProcessResult result;
  if (argv.empty()) {
    result.err = "no program to run";
    return result;
  }
  // Both streams through pipes read as the program writes: neither fills up
  // and blocks it.
  ChildOptions options;
  // Rounded up to whole seconds, as 0 means no limit: 0.2 becomes 1, where a bare cast would lift
  // the limit.
  options.timeoutSeconds = timeoutSeconds > 0.0 ? static_cast<int>(std::ceil(timeoutSeconds)) : 0;
  options.noInput = true;
  options.onOutput = [&](const char *data, size_t size) { result.out.append(data, size); };
  options.onErrorOutput = [&](const char *data, size_t size) { result.err.append(data, size); };
  for (const auto &[name, value] : environment) {
    options.environment.push_back(ChildVariable{
        .name = name, .value = value.value_or(""), .keepExisting = false, .remove = !value});
  }
  RunningChild child(&argv, nullptr, options);
  // Stays false without a watch, since calling an empty std::function throws.
  bool watching = static_cast<bool>(watch);
  while (!child.Poll(20)) {
    if (watching) {
      watching = !watch();
    }
  }
  const ChildResult &ended = child.Result();
  switch (ended.ending) {
  case ChildResult::Ending::NotStarted:
    result.err = ended.problem;
    break;
  case ChildResult::Ending::Exited:
    result.exitCode = ended.status;
    break;
  case ChildResult::Ending::Crashed:
    // As shells report it: signal 11 gives 139.
    result.exitCode = 128 + ended.status;
    break;
  // exitCode keeps its initial -1, beside whatever output was caught.
  case ChildResult::Ending::TimedOut:
    break;
  }
  return result;
}
