#include "render/interrupt.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <initializer_list>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Plain writes from the watches' threads: the job's thread may hold stdio's
// lock on stderr, stuck in a write of its own.
void Say(const std::string &line) {
  const char *data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

std::string SignalName(int number) {
  const char *abbreviation = sigabbrev_np(number);
  return abbreviation != nullptr ? fmt::format("SIG{}", abbreviation)
                                 : fmt::format("signal {}", number);
}

} // namespace

InterruptWatch::InterruptWatch(bool secondStopsAtOnce) {
  sigset_t watched;
  sigemptyset(&watched);
  for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&watched, stop);
  }
  pthread_sigmask(SIG_BLOCK, &watched, &previous_);
  fd_ = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (secondStopsAtOnce && fd_ >= 0 && stop_ >= 0) {
    // Started with the signals blocked, as every thread must be for the
    // signalfd to see them all.
    thread_ = std::thread([this] { Watch(); });
  }
}

InterruptWatch::~InterruptWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    const ssize_t written = write(stop_, &one, sizeof one);
    (void)written;
    thread_.join();
  }
  // Swallow any signal still queued, or unblocking would deliver it and
  // kill the process after it has cleaned up.
  if (fd_ >= 0) {
    signalfd_siginfo info;
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      int none = 0;
      signal_.compare_exchange_strong(none, static_cast<int>(info.ssi_signo));
    }
    close(fd_);
  }
  if (stop_ >= 0) {
    close(stop_);
  }
  // Once a stop was asked for, the process is on its way out with the
  // signal's status: the signals stay held, or a copy that comes late
  // (timeout(1) sends its signal to the job and then to its whole group)
  // would end it by the signal before it has said why.
  if (signal_.load() == 0) {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
}

bool InterruptWatch::Requested() {
  if (!thread_.joinable() && fd_ >= 0) {
    signalfd_siginfo info;
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      int none = 0;
      signal_.compare_exchange_strong(none, static_cast<int>(info.ssi_signo));
    }
  }
  return signal_.load() != 0;
}

void InterruptWatch::SetLeftBehind(std::string text) {
  std::lock_guard lock(mutex_);
  leftBehind_ = std::move(text);
}

void InterruptWatch::Watch() {
  using Clock = std::chrono::steady_clock;
  // On a terminal, a stop that takes long gets a word on how to cut it
  // short; in a log the first signal's line stays the only one.
  const bool terminal = isatty(STDERR_FILENO) == 1;
  bool hinted = false;
  Clock::time_point firstAt;
  for (;;) {
    int timeout = -1;
    if (signal_.load() != 0 && terminal && !hinted) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firstAt).count();
      timeout = static_cast<int>(std::max<long long>(1000 - waited, 0));
    }
    pollfd watched[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    const int ready = poll(watched, 2, timeout);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0 || (watched[1].revents & POLLIN) != 0) {
      return;
    }
    if (ready == 0) {
      hinted = true;
      Say("\nquillmere: still stopping; interrupt again to stop at once\n");
      continue;
    }
    signalfd_siginfo info;
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const int number = static_cast<int>(info.ssi_signo);
      int none = 0;
      if (signal_.compare_exchange_strong(none, number)) {
        firstAt = Clock::now();
        continue;
      }
      // The same signal again at once is the first one sent twice: timeout(1)
      // sends it to its child and then to its whole process group.
      if (number == signal_.load() && Clock::now() - firstAt < std::chrono::milliseconds(250)) {
        continue;
      }
      std::string leftBehind;
      {
        std::lock_guard lock(mutex_);
        leftBehind = leftBehind_;
      }
      Say(fmt::format("{}quillmere: interrupted again ({}): stopped at once{}\n",
                      terminal ? "\n" : "", SignalName(number),
                      leftBehind.empty() ? "" : "; " + leftBehind));
      _exit(128 + number);
    }
  }
}

HangWatch::HangWatch(int seconds, HangMessage onHang)
    : seconds_(seconds), onHang_(std::move(onHang)), thread_([this] { Watch(); }) {}

HangWatch::~HangWatch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopping_.notify_one();
  thread_.join();
}

void HangWatch::Watch() {
  // Looked at ten times a second: the calls themselves pay one atomic
  // increment each way. The time is counted in the watch's own looks, not
  // read off a clock: a job stopped (Ctrl-Z, SIGSTOP, a debugger) for
  // longer than the bound, in a call, is not hung once it goes on again.
  constexpr auto kTick = std::chrono::milliseconds(100);
  const int64_t looksToHang = int64_t{seconds_} * 10;
  uint64_t seen = calls_.load(std::memory_order_acquire);
  int64_t looksSince = 0;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    stopping_.wait_for(lock, kTick, [this] { return stop_; });
    if (stop_) {
      return;
    }
    const uint64_t now = calls_.load(std::memory_order_acquire);
    if (now != seen) {
      seen = now;
      looksSince = 0;
      continue;
    }
    if ((now & 1) != 0 && ++looksSince >= looksToHang) {
      Say(fmt::format("quillmere: {}\n", onHang_(call_.load(), seconds_)));
      _exit(1);
    }
  }
}
