// What every offline job runs under, set up once at its start: the signal
// watch (interrupt.h) with a URL's reads wired to it, and for each pass over
// the track the module loaded under a hang watch.
#ifndef QUILLMERE_RENDER_JOB_WATCHES_H
#define QUILLMERE_RENDER_JOB_WATCHES_H

#include <signal.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "hosting/module_loader.h"
#include "hosting/visual_config.h"
#include "media/media_input.h"
#include "render/interrupt.h"

// From here on Ctrl-C stops the job cleanly, even where FFmpeg waits on a
// server. Made before any thread starts (decoders', encoders'), so that
// every thread inherits the blocked signals. With brokenPipeAsError (a job
// writing to standard output), a reader that closes it early (`| head`)
// makes each write fail with EPIPE, which the job reports in one line,
// rather than SIGPIPE killing the process without a word.
class JobSignals {
public:
  explicit JobSignals(bool brokenPipeAsError = false);
  ~JobSignals();
  JobSignals(const JobSignals &) = delete;
  JobSignals &operator=(const JobSignals &) = delete;

  InterruptWatch &Watch() { return interrupt_; }
  bool Requested() { return interrupt_.Requested(); }
  int Signal() const { return interrupt_.Signal(); }
  // Goes on while no stop has been asked for: for the passes' callbacks.
  bool KeepGoing() { return !interrupt_.Requested(); }

private:
  InterruptWatch interrupt_;
  InputStopCheck urlStop_;
  bool brokenPipe_;
  struct sigaction previousPipe_ {};
};

// The module of one pass over the track, loaded and then called under a
// hang watch: a call that has not returned within the time ends the
// process with a line naming the module and the call, after removing the
// job's partial file (SetPartial) so that nothing half written is left.
class WatchedModule {
public:
  WatchedModule(const VisualConfig &visual, int timeoutSeconds);
  WatchedModule(const WatchedModule &) = delete;
  WatchedModule &operator=(const WatchedModule &) = delete;

  void SetPartial(const std::filesystem::path &partial);
  const VisualModule &Module() const { return *module_; }
  // For FrameLoopHooks::moduleCall.
  void Call(const char *call) {
    if (call != nullptr) {
      hangs_.Enter(call);
    } else {
      hangs_.Leave();
    }
  }

private:
  std::string OnHang(const char *call, int seconds);

  std::filesystem::path moduleFile_;
  std::mutex mutex_;
  std::filesystem::path partial_;
  HangWatch hangs_;
  std::optional<VisualModule> module_;
};

#endif
