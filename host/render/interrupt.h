// Notices the signals that ask a job to stop — Ctrl-C (SIGINT), SIGTERM, a
// closed terminal (SIGHUP) and SIGQUIT — without a signal handler: while a
// watch lives, they are blocked in this thread (and in every thread started
// after it, such as an encoder's) and queued on a signalfd that the job
// polls between frames. The job then stops at a frame boundary and cleans up
// as after any error; the program exits with 128 + the signal's number, as a
// shell reports a process the signal killed.
#ifndef QUILLMERE_RENDER_INTERRUPT_H
#define QUILLMERE_RENDER_INTERRUPT_H

#include <signal.h>

class InterruptWatch {
public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch &) = delete;
  InterruptWatch &operator=(const InterruptWatch &) = delete;

  // True once a signal has come; stays true.
  bool Requested();
  // The first signal that came, or 0.
  int Signal() const { return signal_; }

private:
  int fd_ = -1;
  sigset_t previous_{};
  int signal_ = 0;
};

#endif
