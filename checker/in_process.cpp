#include "checker/in_process.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "checker/library_probe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace modulecheck {

namespace fs = std::filesystem;

namespace {

// The line a crash in the module leaves behind: kept up to date before each
// call into the module, written by the crash handler with nothing but a
// plain write. Its length is 0 while the text changes.
char lastWords[1024];
volatile std::sig_atomic_t lastWordsLength = 0;

void SetLastWords(const std::string &checkName, const std::string &step) {
  const std::string line =
      FormatLine(CheckLine{checkName, false, fmt::format("crashed during: {}", step)});
  lastWordsLength = 0;
  const size_t length = std::min(line.size(), sizeof lastWords);
  line.copy(lastWords, length);
  lastWords[length - 1] = '\n';
  lastWordsLength = static_cast<std::sig_atomic_t>(length);
}

#ifdef _WIN32
// Then the process ends with the exception's code, as a crash would end
// it, but without the system's error box or debugger.
LONG WINAPI SayLastWords(EXCEPTION_POINTERS *pointers) {
  DWORD written = 0;
  ::WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), lastWords, static_cast<DWORD>(lastWordsLength),
              &written, nullptr);
  TerminateProcess(GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}
#else
constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void SayLastWords(int number) {
  const ssize_t ignored = write(STDOUT_FILENO, lastWords, static_cast<size_t>(lastWordsLength));
  (void)ignored;
  std::signal(number, SIG_DFL);
  std::raise(number);
}
#endif

// The crash handlers, in place for one check.
class LastWordsOnCrash {
public:
  LastWordsOnCrash() {
#ifdef _WIN32
    previous_ = SetUnhandledExceptionFilter(SayLastWords);
#else
    struct sigaction action {};
    action.sa_handler = SayLastWords;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(crashSignals); ++i) {
      sigaction(crashSignals[i], &action, &previous_[i]);
    }
#endif
  }
  ~LastWordsOnCrash() {
#ifdef _WIN32
    SetUnhandledExceptionFilter(previous_);
#else
    for (size_t i = 0; i < std::size(crashSignals); ++i) {
      sigaction(crashSignals[i], &previous_[i], nullptr);
    }
#endif
  }
  LastWordsOnCrash(const LastWordsOnCrash &) = delete;
  LastWordsOnCrash &operator=(const LastWordsOnCrash &) = delete;

private:
#ifdef _WIN32
  LPTOP_LEVEL_EXCEPTION_FILTER previous_;
#else
  struct sigaction previous_[std::size(crashSignals)];
#endif
};

#ifdef __linux__
// This process's children, from /proc: a stat line's fourth field, after
// the command name in parentheses, is the parent's id.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  const pid_t self = getpid();
  DIR *proc = opendir("/proc");
  if (proc == nullptr) {
    return children;
  }
  while (const dirent *entry = readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') {
      continue;
    }
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return children;
}
#endif

// The processes the module started from this process, and theirs: this
// process is their subreaper, so those whose parent ends come here too, and
// each round takes one more generation.
void EndModuleProcesses() {
#ifdef __linux__
  for (int round = 0; round < 1000; ++round) {
    const std::vector<pid_t> children = Children();
    if (children.empty()) {
      return;
    }
    for (const pid_t child : children) {
      kill(child, SIGKILL);
    }
    for (const pid_t child : children) {
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
#endif
}

} // namespace

CheckLine RunInProcess(const std::string &modulePath, const fs::path &workDir, const Check &check,
                       int timeoutSeconds, const HangHandler &onHang) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::string step = "start-up";

  Probe probe([&](const std::string &line) {
    if (line.rfind("step ", 0) != 0) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    step = line.substr(5);
    SetLastWords(check.name, step);
    std::fflush(stdout);
  });

  // The watchdog: once the time is up it keeps the lock, so the check can
  // no longer finish, reports and ends the process.
#ifdef __linux__
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (finished.wait_for(lock, std::chrono::seconds(timeoutSeconds), [&] { return done; })) {
      return;
    }
    CheckLine hung{check.name, false,
                   fmt::format("did not finish within {} s during: {}", timeoutSeconds, step)};
    hung.hung = true;
    if (onHang) {
      onHang(hung);
    }
    EndModuleProcesses();
    std::fflush(nullptr);
    std::_Exit(1);
  });

  {
    LastWordsOnCrash handlers;
    SetLastWords(check.name, step);
    ProbeAndRun(modulePath, workDir, check, probe, true);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  EndModuleProcesses();
  return probe.Outcome(check.name);
}

} // namespace modulecheck
