#include "core/interrupt.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

InterruptWatch::InterruptWatch() {
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &watched, &previous_);
  fd_ = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
}

InterruptWatch::~InterruptWatch() {
  // Swallow any signal still queued, or unblocking would deliver it and
  // kill the process after it has cleaned up.
  Requested();
  if (fd_ >= 0) {
    close(fd_);
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool InterruptWatch::Requested() {
  if (fd_ < 0) {
    return requested_;
  }
  signalfd_siginfo info;
  while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    requested_ = true;
  }
  return requested_;
}
