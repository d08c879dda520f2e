/*
 * Ties stop signals to URL reads while a JobSignals lives, and loads a module under a hang watch
 * whose callback, OnHang, removes the partial file and words the error.
 */
#include "render/job_watches.h"

#include <fmt/format.h>
#include <unistd.h>

JobSignals::JobSignals(bool brokenPipeAsError)
    : urlStop_([this] { return interrupt_.Requested() ? interrupt_.Signal() : 0; }),
      brokenPipe_(brokenPipeAsError) {
  if (brokenPipe_) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe_);
  }
}

JobSignals::~JobSignals() {
  if (brokenPipe_) {
    // Puts back the action the constructor saved, so SIGPIPE is ignored only during the job.
    sigaction(SIGPIPE, &previousPipe_, nullptr);
  }
}

// moduleFile_, mutex_ and partial_ are declared before hangs_, so they exist before its callback
// can read them.
WatchedModule::WatchedModule(const VisualConfig &visual, int timeoutSeconds)
    : moduleFile_(FindModule(visual.modulePath)),
      hangs_(timeoutSeconds,
             [this](const char *call, int seconds) { return OnHang(call, seconds); }) {
  hangs_.Enter("load");
  module_.emplace(OpenConfiguredModule(visual));
  hangs_.Leave();
}

void WatchedModule::SetPartial(const std::filesystem::path &partial) {
  const std::lock_guard lock(mutex_);
  partial_ = partial;
}

std::string WatchedModule::OnHang(const char *call, int seconds) {
  {
    const std::lock_guard lock(mutex_);
    // Empty until SetPartial: a render loads the module before claiming its output, so a hang in
    // "load" has nothing to remove.
    if (!partial_.empty()) {
      unlink(partial_.c_str());
    }
  }
  return fmt::format("{}: the module's {} call did not return within {} s: the module hangs; "
                     "nothing written",
                     moduleFile_.string(), call, seconds);
}
