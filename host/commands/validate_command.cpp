#include "commands/commands.h"

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "checker/module_check.h"
#include "core/errors.h"

namespace {

struct ValidateOptions {
  std::string modulePath;
  bool inProcess = false;
};

void RunValidate(const ValidateOptions &options) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(options.modulePath, error)) {
    throw UsageError(fmt::format("validate: {} is not a file", options.modulePath));
  }
  modulecheck::CheckOptions checkOptions;
  checkOptions.isolate = !options.inProcess && modulecheck::CanIsolate();
  fmt::print("validate {}\n", options.modulePath);
  const modulecheck::CheckReport report =
      modulecheck::CheckModule(options.modulePath, checkOptions);
  fmt::print("{}", modulecheck::FormatReport(report));
  std::fflush(stdout);
  if (!report.Passed()) {
    throw HostError(fmt::format("validate: {} of {} checks failed for {}", report.Failures(),
                                report.lines.size(), options.modulePath));
  }
}

} // namespace

void AddValidateCommand(CLI::App &app) {
  auto options = std::make_shared<ValidateOptions>();
  CLI::App *command = app.add_subcommand(
      "validate", "Check a visual module against the plug-in ABI: its export and record, "
                  "callbacks in any order, odd window sizes inside guard zones, settings "
                  "round trips. Exit code 1 when a check fails.");
  command->add_option("MODULE", options->modulePath, "the module file (.svp, .dll or .so)")
      ->required();
  command->add_flag("--in-process", options->inProcess,
                    "run every check in this process instead of a child process each; a "
                    "module that crashes then ends the run");
  command->callback([options] { RunValidate(*options); });
}
