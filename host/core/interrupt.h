// Notices Ctrl-C (SIGINT) and SIGTERM without a signal handler: while a
// watch lives, both signals are blocked in this thread (and in every thread
// started after it, such as an encoder's) and queued on a signalfd that the
// job polls between frames. The job then stops at a frame boundary and
// cleans up as after any error.
#ifndef QUILLMERE_HOST_INTERRUPT_H
#define QUILLMERE_HOST_INTERRUPT_H

#include <signal.h>

class InterruptWatch {
public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch &) = delete;
  InterruptWatch &operator=(const InterruptWatch &) = delete;

  // True once a signal has come; stays true.
  bool Requested();

private:
  int fd_ = -1;
  sigset_t previous_{};
  bool requested_ = false;
};

#endif
