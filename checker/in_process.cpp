#include "checker/in_process.h"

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
#include <unistd.h>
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
  return probe.Outcome(check.name);
}

} // namespace modulecheck
