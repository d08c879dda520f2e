#include "render/interrupt.h"

#include <initializer_list>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

InterruptWatch::InterruptWatch() {
  sigset_t watched;
  sigemptyset(&watched);
  for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&watched, stop);
  }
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
    return signal_ != 0;
  }
  signalfd_siginfo info;
  while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (signal_ == 0) {
      signal_ = static_cast<int>(info.ssi_signo);
    }
  }
  return signal_ != 0;
}
