/*
 * Checks a visual module and turns a failed check into a HostError. The file's first two bytes
 * choose the path: a Windows module goes to a separate checker program run under Wine, any other
 * file to the checks built into this program. The Wine path first has to find three things, Wine
 * itself, the checker and a folder for Wine's files, and stops with an error if one cannot be had.
 * Both paths print a heading and flush it before the checks begin, so their lines follow it in
 * order.
 */
#include "commands/commands.h"
#include "commands/options.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "checker/console_report.h"
#include "checker/module_check.h"
#include "checker/wine_runner.h"
#include "hosting/module_loader.h"
#include "report/errors.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kWindowsChecker = "quillmere-validate.exe";

// An empty windowsChecker means none was named, which lets FindWindowsChecker go on to the
// environment and then to its own search.
struct ValidateOptions {
  std::string modulePath;
  bool inProcess = false;
  int timeoutSeconds = modulecheck::kDefaultTimeoutSeconds;
  std::string windowsChecker;
};

// A Windows module starts with the DOS header's "MZ"; this process cannot
// load it, a Windows process can.
bool IsWindowsModule(const fs::path &path) {
  // A file that cannot be opened or is shorter than two bytes fails the read and counts as not a
  // Windows module, so it goes on to the native checks, which report on it.
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

// An unset variable and one set to nothing both come back empty, so callers need only one test.
std::string Environment(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

// quillmere-validate.exe: named by --windows-checker or
// QUILLMERE_VALIDATE_EXE, else beside this program, in the Windows build
// beside this build (build/linux-release -> build/win32-release), or where
// the install puts it (share/quillmere).
fs::path FindWindowsChecker(const ValidateOptions &options, const std::string &shown) {
  // The option wins over the environment variable. A checker named by either must exist: a wrong
  // name is an error and does not fall back to the search, which could run a different checker
  // unnoticed.
  std::string named = options.windowsChecker;
  if (named.empty()) {
    named = Environment("QUILLMERE_VALIDATE_EXE");
  }
  // With an error code the file tests return false instead of throwing, so an unreadable folder
  // merely counts as not holding the checker.
  std::error_code error;
  if (!named.empty()) {
    if (!fs::is_regular_file(named, error)) {
      throw HostError(fmt::format("{}: no such file (the Windows checker)", named));
    }
    return named;
  }
  const fs::path dir = ProgramDirectory();
  // The order is the preference, and all three start from the program's folder, not the current
  // one. From build/linux-release the second is build/win32-release; from /usr/bin the third is
  // /usr/share/quillmere.
  const fs::path candidates[] = {dir / kWindowsChecker,
                                 dir / ".." / "win32-release" / kWindowsChecker,
                                 dir / ".." / "share" / "quillmere" / kWindowsChecker};
  for (const fs::path &candidate : candidates) {
    if (fs::is_regular_file(candidate, error)) {
      return candidate.lexically_normal();
    }
  }
  throw HostError(fmt::format(
      "{}: a Windows module, and the Windows checker that runs it is not here: looked for {}, {} "
      "and {}; build the win32-release preset, or name it with --windows-checker",
      shown, candidates[0].lexically_normal().string(), candidates[1].lexically_normal().string(),
      candidates[2].lexically_normal().string()));
}

// Walks PATH entry by entry and returns the first executable match. For "/usr/bin::/bin" the
// entries start at 0, 9 and 10, and the next start, 15, is past the length of 14 and ends the
// loop.
std::optional<fs::path> FindOnPath(const std::string &program) {
  const std::string path = Environment("PATH");
  size_t start = 0;
  // The bound includes the length itself so that a trailing colon still yields its last, empty
  // entry.
  while (start <= path.size()) {
    // After the last colon find returns npos, which min cuts down to the length; without it, start
    // would wrap to 0 and the loop would not end.
    const size_t end = std::min(path.find(':', start), path.size());
    const fs::path dir = path.substr(start, end - start);
    // An empty entry in PATH stands for the current directory, as in a shell.
    const fs::path candidate = (dir.empty() ? fs::path(".") : dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Wine's own folder for the checker, never the user's ~/.wine: under
// $XDG_CACHE_HOME (or ~/.cache) unless QUILLMERE_WINEPREFIX names one.
fs::path WinePrefix() {
  // Each variable is tried only when those before it are unset or empty. QUILLMERE_WINEPREFIX is
  // taken as the whole path, while the other two get subfolders added.
  if (std::string named = Environment("QUILLMERE_WINEPREFIX"); !named.empty()) {
    return named;
  }
  if (std::string cache = Environment("XDG_CACHE_HOME"); !cache.empty()) {
    return fs::path(cache) / "quillmere" / "wine";
  }
  if (std::string home = Environment("HOME"); !home.empty()) {
    return fs::path(home) / ".cache" / "quillmere" / "wine";
  }
  throw HostError("no folder for Wine's files: set XDG_CACHE_HOME or HOME");
}

// Runs quillmere-validate.exe under Wine; its lines pass on as they come.
void ValidateUnderWine(const ValidateOptions &options) {
  const std::string &shown = options.modulePath;
  // Wine is looked for before the checker, so a machine without it is told to install Wine first.
  const std::optional<fs::path> wine = FindOnPath("wine");
  if (!wine) {
    throw HostError(fmt::format(
        "{}: a 32-bit Windows module: checking it here needs Wine (Debian: apt-get install wine "
        "wine32), or run {} {} on Windows",
        shown, kWindowsChecker, fs::path(shown).filename().string()));
  }
  modulecheck::WineRun run;
  run.wine = *wine;
  run.checker = FindWindowsChecker(options, shown);
  run.prefix = WinePrefix();
  run.modulePath = options.modulePath;
  run.timeoutSeconds = options.timeoutSeconds;
  run.inProcess = options.inProcess;
  fmt::print("validate {}\n", shown);
  std::fflush(stdout);
  std::error_code error;
  // Only the parent is created, because the prefix's own absence is what marks a first run and
  // brings up the notice. A failure to create it is not reported at this point.
  if (!fs::exists(run.prefix, error)) {
    fs::create_directories(run.prefix.parent_path(), error);
    fmt::print(stderr, "validate: setting up Wine in {} (the first time only)\n",
               run.prefix.string());
  }
  // Both callbacks flush after every line, so progress shows at once even when the output is a
  // pipe. A returned text is the reason for failure and becomes the command's error.
  const std::optional<std::string> problem = modulecheck::RunWindowsChecker(
      run,
      [](const std::string &line) {
        fmt::print("{}\n", line);
        std::fflush(stdout);
      },
      [](const std::string &line) {
        fmt::print(stderr, "{}\n", line);
        std::fflush(stderr);
      });
  if (problem) {
    throw HostError(*problem);
  }
}

void RunValidate(const ValidateOptions &options) {
  const std::string &shown = options.modulePath;
  std::error_code error;
  // A missing path and a folder get separate messages, and both tests come before the file is
  // opened to read its first bytes.
  if (!fs::exists(options.modulePath, error)) {
    throw HostError(fmt::format("{}: no such file", shown));
  }
  if (!fs::is_regular_file(options.modulePath, error)) {
    throw HostError(fmt::format("{}: not a file", shown));
  }
  if (IsWindowsModule(options.modulePath)) {
    ValidateUnderWine(options);
    return;
  }
  fmt::print("validate {}\n", shown);
  std::fflush(stdout);
  modulecheck::CheckOptions checkOptions;
  // The flag is the inverse of the setting: without --in-process each check gets a child process,
  // so a crash there does not end the run.
  checkOptions.isolate = !options.inProcess;
  checkOptions.timeoutSeconds = options.timeoutSeconds;
  const modulecheck::CheckReport report =
      modulecheck::CheckAndPrint(options.modulePath, shown, checkOptions);
  // The report has already been printed line by line, so the exception only carries the closing
  // message and makes the command fail.
  if (!report.Passed()) {
    throw HostError(modulecheck::FailureMessage(shown, report));
  }
}

} // namespace

void AddValidateCommand(CLI::App &app) {
  auto options = std::make_shared<ValidateOptions>();
  CLI::App *command = app.add_subcommand(
      "validate", "Check a visual module against the plug-in ABI: its export and record, "
                  "callbacks in any order, odd window sizes inside guard zones, settings "
                  "round trips. One line per check as it ends; exit code 1 when a check fails. "
                  "A 32-bit Windows module (Quillmere.svp) is checked by quillmere-validate.exe "
                  "under Wine.");
  command->add_option("MODULE", options->modulePath, "The module file (.so, .svp or .dll)")
      ->required();
  command->add_flag("--in-process", options->inProcess,
                    "Run every check in this process instead of a child process each; a "
                    "module that crashes then ends the run");
  // Both paths receive this number unchanged, so the range here holds for native and Windows
  // modules alike.
  command
      ->add_option("--timeout", options->timeoutSeconds,
                   "Seconds each check may take; a module that takes longer fails that check, "
                   "and the checks after it fail as not run")
      ->check(InRange(1, 3600))
      ->default_val(modulecheck::kDefaultTimeoutSeconds);
  command->add_option("--windows-checker", options->windowsChecker,
                      "The quillmere-validate.exe that checks a Windows module (default: beside "
                      "this program, the win32-release build, or share/quillmere; or "
                      "QUILLMERE_VALIDATE_EXE)");
  command->callback([options] { RunValidate(*options); });
}
