/*
 * Blocks the stopping signals for the lifetime of a StopSignals, so that they stay pending until
 * Take collects them one at a time, and answers two small questions about the CPUs and standard
 * error.
 */
#include "batch/batch_system.h"

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

struct StopSignals::Mask {
  sigset_t set;
};

namespace {

sigset_t Waited() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
    sigaddset(&set, signal);
  }
  return set;
}

} // namespace

StopSignals::StopSignals() : previous_(std::make_unique<Mask>()) {
  const sigset_t waited = Waited();
  // The mask belongs to the calling thread, and threads started later inherit it. The old mask is
  // kept for the destructor.
  pthread_sigmask(SIG_BLOCK, &waited, &previous_->set);
}

StopSignals::~StopSignals() { pthread_sigmask(SIG_SETMASK, &previous_->set, nullptr); }

int StopSignals::Take(int waitMs) {
  const sigset_t waited = Waited();
  // 1500 ms becomes 1 s and 500000000 ns; the second field must stay below one second.
  const timespec wait{waitMs / 1000, static_cast<long>(waitMs % 1000) * 1000000};
  siginfo_t info{};
  const int signal = sigtimedwait(&waited, &info, &wait);
  // A child's end only ends the wait: the songs' processes are reaped
  // where they are watched.
  return signal > 0 && signal != SIGCHLD ? signal : 0;
}

int UsableCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0
             ? CPU_COUNT(&cpus)
             : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

bool ErrorsGoToTerminal() { return isatty(STDERR_FILENO) == 1; }
