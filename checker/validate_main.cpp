// quillmere-validate: the module checker as a small Windows console program,
// so that a Windows module is checked from a Windows process: on Windows
// itself, or from `quillmere validate` on Linux under Wine. Every check runs
// in a child process: this program again, with the child's arguments.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "checker/console_report.h"
#include "checker/module_check.h"
#include "quillmere_version.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr const char *kUsage =
    "Usage: quillmere-validate [--in-process] [--timeout SECONDS] MODULE\n"
    "\n"
    "Checks a visual module (.svp or .dll) against the plug-in ABI: its export and\n"
    "record, callbacks in any order, odd window sizes inside guard zones, settings\n"
    "round trips. One line per check and a summary; exit code 1 when a check fails.\n"
    "\n"
    "  --in-process       run every check in this process instead of a child process\n"
    "                     each; a module that crashes then ends the run\n"
    "  --timeout SECONDS  time for each check (default 10); a module that takes\n"
    "                     longer is not run again\n"
    "  --help             this text\n"
    "  --version          the version\n";

std::string OwnPath() {
#ifdef _WIN32
  std::vector<char> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return {};
    }
    if (length < path.size()) {
      return std::string(path.data(), length);
    }
    path.resize(path.size() * 2);
  }
#else
  return {};
#endif
}

int Usage(const std::string &problem) {
  fmt::print(stderr, "quillmere-validate: {}\nRun with --help for more information.\n", problem);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == modulecheck::kChildCheckFlag) {
    return modulecheck::RunChildCheck({args.begin() + 1, args.end()});
  }

  modulecheck::CheckOptions options;
  std::string module;
  // How quillmere validate names the module, when it runs this program:
  // the path its user gave, not the one this side of Wine sees; it then
  // prints the heading and the closing message itself.
  std::string reportAs;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    }
    if (arg == "--version") {
      fmt::print("quillmere-validate {}\n", QUILLMERE_VERSION);
      return 0;
    }
    if (arg == "--in-process") {
      options.isolate = false;
    } else if (arg == "--timeout" || arg == "--report-as") {
      if (i + 1 == args.size()) {
        return Usage(arg + " needs a value");
      }
      const std::string &value = args[++i];
      if (arg == "--report-as") {
        reportAs = value;
        continue;
      }
      char *end = nullptr;
      const long seconds = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || seconds < 1 || seconds > 3600) {
        return Usage(
            fmt::format("--timeout: '{}' is not a number of seconds from 1 to 3600", value));
      }
      options.timeoutSeconds = static_cast<int>(seconds);
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(fmt::format("unknown option {}", arg));
    } else if (module.empty()) {
      module = arg;
    } else {
      return Usage(fmt::format("one module at a time: {} and {}", module, arg));
    }
  }
  if (module.empty()) {
    return Usage("MODULE is required");
  }
  const std::string shown = reportAs.empty() ? module : reportAs;
  std::error_code error;
  if (!std::filesystem::exists(module, error)) {
    fmt::print(stderr, "quillmere: {}: no such file\n", shown);
    return 1;
  }
  if (!std::filesystem::is_regular_file(module, error)) {
    fmt::print(stderr, "quillmere: {}: not a file\n", shown);
    return 1;
  }
  options.childProgram = OwnPath();
  if (reportAs.empty()) {
    fmt::print("validate {}\n", shown);
  }
  const modulecheck::CheckReport report =
      modulecheck::CheckAndPrint(module, shown, options, reportAs.empty());
  if (!report.Passed()) {
    if (reportAs.empty()) {
      fmt::print(stderr, "quillmere: {}\n", modulecheck::FailureMessage(shown, report));
    }
    return 1;
  }
  return 0;
}
