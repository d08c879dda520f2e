// Notices the signals that ask a job to stop — Ctrl-C (SIGINT), SIGTERM, a
// closed terminal (SIGHUP) and SIGQUIT — without a signal handler: while a
// watch lives, they are blocked in this thread (and in every thread started
// after it, such as an encoder's) and queued on a signalfd that a thread of
// the watch's own reads. At the first, the job stops at its next frame
// boundary and cleans up as after any error; the program exits with 128 +
// the signal's number, as a shell reports a process the signal killed (the
// signals stay blocked past the watch then, so that a late copy of one
// cannot kill it before it has said so).
//
// A job can be stuck where it never reaches a boundary: opening a FIFO that
// no one writes, in a module's call that never returns, writing to a pipe
// that no one reads. A second signal therefore ends the process at once,
// from the watch's thread, with 128 + that signal's number and a line that
// says so; nothing is cleaned up, as after kill -9 (a render's partial file
// stays for the next render of the same output to clear away).
//
// HangWatch bounds each call into the module the same way `validate` bounds
// a check: a call that has not returned within the time is a hang, and the
// process ends with an error.
#ifndef QUILLMERE_RENDER_INTERRUPT_H
#define QUILLMERE_RENDER_INTERRUPT_H

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class InterruptWatch {
public:
  // secondStopsAtOnce false: no thread of its own and no stop at once; the
  // signals wait on the signalfd for Requested, as for a batch that passes
  // them on to the render it runs.
  explicit InterruptWatch(bool secondStopsAtOnce = true);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch &) = delete;
  InterruptWatch &operator=(const InterruptWatch &) = delete;

  // True once a signal has come; stays true.
  bool Requested();
  // The first signal that came, or 0.
  int Signal() const { return signal_.load(); }
  // What the line at a second signal adds after "stopped at once", such as
  // what is left behind.
  void SetLeftBehind(std::string text);

private:
  void Watch();

  int fd_ = -1;   // the signalfd
  int stop_ = -1; // an eventfd that tells the thread to end
  sigset_t previous_{};
  std::atomic<int> signal_{0};
  std::mutex mutex_;
  std::string leftBehind_;
  std::thread thread_;
};

// Within a job: Enter before each call into the module, Leave once it
// returns. A call still running after `seconds` makes the watch call
// onHang with the call's name (it may clean up, and must not wait for the
// job's thread), write "quillmere: " + message and end the process with
// status 1.
class HangWatch {
public:
  using HangMessage = std::function<std::string(const char *call, int seconds)>;
  HangWatch(int seconds, HangMessage onHang);
  ~HangWatch();
  HangWatch(const HangWatch &) = delete;
  HangWatch &operator=(const HangWatch &) = delete;

  // call: a name that lives as long as the program ("render", "init").
  void Enter(const char *call) {
    call_.store(call, std::memory_order_relaxed);
    calls_.fetch_add(1, std::memory_order_release);
  }
  void Leave() { calls_.fetch_add(1, std::memory_order_release); }

private:
  void Watch();

  int seconds_;
  HangMessage onHang_;
  // Odd while inside a call; each Enter and Leave moves it on.
  std::atomic<uint64_t> calls_{0};
  std::atomic<const char *> call_{""};
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::thread thread_;
};

#endif
