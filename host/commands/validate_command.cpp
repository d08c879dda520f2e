#include "commands/commands.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "checker/console_report.h"
#include "checker/module_check.h"
#include "hosting/module_loader.h"
#include "report/errors.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kWindowsChecker = "quillmere-validate.exe";

struct ValidateOptions {
  std::string modulePath;
  bool inProcess = false;
  int timeoutSeconds = modulecheck::kDefaultTimeoutSeconds;
  std::string windowsChecker;
};

// A Windows module starts with the DOS header's "MZ"; this process cannot
// load it, a Windows process can.
bool IsWindowsModule(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

std::string Environment(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

// quillmere-validate.exe: named by --windows-checker or
// QUILLMERE_VALIDATE_EXE, else beside this program, in the Windows build
// beside this build (build/linux-release -> build/win32-release), or where
// the install puts it (share/quillmere).
fs::path FindWindowsChecker(const ValidateOptions &options, const std::string &shown) {
  std::string named = options.windowsChecker;
  if (named.empty()) {
    named = Environment("QUILLMERE_VALIDATE_EXE");
  }
  std::error_code error;
  if (!named.empty()) {
    if (!fs::is_regular_file(named, error)) {
      throw HostError(fmt::format("{}: no such file (the Windows checker)", named));
    }
    return named;
  }
  const fs::path dir = ProgramDirectory();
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

std::optional<fs::path> FindOnPath(const std::string &program) {
  const std::string path = Environment("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(':', start), path.size());
    const fs::path dir = path.substr(start, end - start);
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

// Wine shows the Unix root as drive Z:.
std::string WindowsPath(const fs::path &path) {
  std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
  for (char &c : text) {
    if (c == '/') {
      c = '\\';
    }
  }
  return text;
}

// Runs quillmere-validate.exe under Wine and passes its lines on as they
// come; the counts come from the lines themselves.
void ValidateUnderWine(const ValidateOptions &options) {
  const std::string &shown = options.modulePath;
  const std::optional<fs::path> wine = FindOnPath("wine");
  if (!wine) {
    throw HostError(fmt::format(
        "{}: a 32-bit Windows module: checking it here needs Wine (Debian: apt-get install wine "
        "wine32), or run {} {} on Windows",
        shown, kWindowsChecker, fs::path(shown).filename().string()));
  }
  const fs::path checker = FindWindowsChecker(options, shown);
  const fs::path prefix = WinePrefix();
  fmt::print("validate {}\n", shown);
  std::fflush(stdout);
  std::error_code error;
  if (!fs::exists(prefix, error)) {
    fs::create_directories(prefix.parent_path(), error);
    fmt::print(stderr, "validate: setting up Wine in {} (the first time only)\n", prefix.string());
  }
  std::vector<std::string> args = {wine->string(), checker.string(),
                                   "--report-as",  shown,
                                   "--timeout",    std::to_string(options.timeoutSeconds)};
  if (options.inProcess) {
    args.emplace_back("--in-process");
  }
  args.push_back(WindowsPath(options.modulePath));

  // Its standard output carries the checks' lines; its errors pass through
  // a pipe too, for Wine's own notes to be left out.
  int fds[2];
  int errors[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw HostError(fmt::format("{}: cannot create a pipe for Wine", shown));
  }
  if (pipe2(errors, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    throw HostError(fmt::format("{}: cannot create a pipe for Wine", shown));
  }
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    for (const int fd : {fds[0], fds[1], errors[0], errors[1]}) {
      close(fd);
    }
    throw HostError(fmt::format("{}: cannot start Wine", shown));
  }
  if (child == 0) {
    // Wine and the checks it runs end with this program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      _exit(1);
    }
    dup2(fds[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 0);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0);
    std::vector<char *> argv;
    for (std::string &arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  close(errors[1]);

  size_t checks = 0;
  size_t failures = 0;
  auto passOn = [&](const std::string &given) {
    std::string line = given;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    checks += line.rfind("pass  ", 0) == 0 || line.rfind("FAIL  ", 0) == 0;
    failures += line.rfind("FAIL  ", 0) == 0;
    fmt::print("{}\n", line);
    std::fflush(stdout);
  };
  // What Wine says of itself when it makes or updates its folder is no
  // concern of the user's, who was told the folder is being set up.
  auto passOnError = [](const std::string &line) {
    const std::string_view text = line;
    if (text.starts_with("wine: created the configuration directory") ||
        (text.starts_with("wine: configuration in ") && text.ends_with("has been updated."))) {
      return;
    }
    fmt::print(stderr, "{}\n", line);
    std::fflush(stderr);
  };
  struct Stream {
    int fd;
    std::function<void(const std::string &)> onLine;
    std::string pending;
    bool open = true;
  };
  Stream streams[] = {{fds[0], passOn, {}, true}, {errors[0], passOnError, {}, true}};
  auto readFrom = [](Stream &stream) {
    char chunk[4096];
    const ssize_t got = read(stream.fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      return;
    }
    if (got <= 0) {
      stream.open = false;
      return;
    }
    stream.pending.append(chunk, static_cast<size_t>(got));
    for (size_t end; (end = stream.pending.find('\n')) != std::string::npos;) {
      stream.onLine(stream.pending.substr(0, end));
      stream.pending.erase(0, end + 1);
    }
  };
  // Until Wine's first process ends and both pipes are empty: what it
  // starts (wineboot on a first run) may keep them open for longer.
  int status = 0;
  bool reaped = false;
  while (streams[0].open || streams[1].open) {
    pollfd watch[2] = {{streams[0].open ? fds[0] : -1, POLLIN, 0},
                       {streams[1].open ? errors[0] : -1, POLLIN, 0}};
    const int ready = poll(watch, 2, reaped ? 0 : 50);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      if (reaped) {
        break;
      }
      reaped = waitpid(child, &status, WNOHANG) == child;
      continue;
    }
    for (size_t i = 0; i < 2; ++i) {
      if (watch[i].revents != 0) {
        readFrom(streams[i]);
      }
    }
  }
  for (Stream &stream : streams) {
    if (!stream.pending.empty()) {
      stream.onLine(stream.pending);
    }
    close(stream.fd);
  }
  while (!reaped && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code == 0 && checks > 0 && failures == 0) {
    return;
  }
  if (failures > 0) {
    // Status 1 is the checker's own for failed checks; anything else is a
    // crash that ended it (--in-process), after the lines so far.
    throw HostError(fmt::format(
        "{}: {} of {} {} failed{}", shown, failures, checks, checks == 1 ? "check" : "checks",
        code == 1 ? "" : fmt::format(", then the checker ended with status {}", code)));
  }
  // Nothing at all from the checker: most often a Wine without its 32-bit
  // half, which cannot start a 32-bit program.
  throw HostError(fmt::format("{}: the Windows checker ({} under {}) ended with status {}{}", shown,
                              checker.string(), wine->string(), code,
                              checks == 0 ? " before any check; is Wine's 32-bit part (Debian: "
                                            "wine32) installed?"
                                          : ""));
}

void RunValidate(const ValidateOptions &options) {
  const std::string &shown = options.modulePath;
  std::error_code error;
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
  checkOptions.isolate = !options.inProcess;
  checkOptions.timeoutSeconds = options.timeoutSeconds;
  const modulecheck::CheckReport report =
      modulecheck::CheckAndPrint(options.modulePath, shown, checkOptions);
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
  command->add_option("MODULE", options->modulePath, "the module file (.so, .svp or .dll)")
      ->required();
  command->add_flag("--in-process", options->inProcess,
                    "run every check in this process instead of a child process each; a "
                    "module that crashes then ends the run");
  command
      ->add_option("--timeout", options->timeoutSeconds,
                   "seconds each check may take; a module that takes longer is not run again")
      ->check(CLI::Range(1, 3600))
      ->default_val(modulecheck::kDefaultTimeoutSeconds);
  command->add_option("--windows-checker", options->windowsChecker,
                      "the quillmere-validate.exe that checks a Windows module (default: beside "
                      "this program, the win32-release build, or share/quillmere; or "
                      "QUILLMERE_VALIDATE_EXE)");
  command->callback([options] { RunValidate(*options); });
}
