// `play --capture`: a recording device shown live, the calls on the
// device's own clock and the gain following its level (or fixed by --gain).
#include <fmt/format.h>

#include "analysis/analysis.h"
#include "analysis/gain.h"
#include "hosting/frame_loop.h"
#include "live/capture.h"
#include "live/play_clock.h"
#include "live/play_run.h"
#include "live/play_tracks.h"
#include "live/system_messages.h"

namespace {

// How often the recording is taken from the device when no event comes.
constexpr int kWaitMs = 10;

class CapturePlayer final : public PlayControls {
public:
  CapturePlayer(PlayRun &run, const std::optional<std::string> &device, const VisualConfig &visual)
      : run_(run), input_(device), fps_(visual.fps), gain_(visual.gain, visual.fps) {
    ShowTitle();
    run_.Module().Init();
  }

  void Play() {
    for (;;) {
      // Nothing to go on to after a device: n is ignored.
      if (run_.HandleEvents(*this) == LoopEnd::Quit) {
        return;
      }
      input_.Take(pending_);
      if (paused_) {
        pending_.clear(); // what was said while paused is not shown later
      }
      RenderDue();
      run_.Wait(kWaitMs);
    }
  }

  void TogglePause() override {
    paused_ = !paused_;
    input_.SetPaused(paused_);
    ShowTitle();
  }

  void Seek(int) override {} // a live device has no other time

  const VisualModule &Module() const override { return run_.Module(); }

private:
  void ShowTitle() {
    run_.Window().SetTitle(
        fmt::format("{}{} - quillmere", input_.Name(), paused_ ? " (paused)" : ""));
  }

  // The device's own clock: a call is due once the recording reaches its
  // position. What lies before is analysed first, as for a file.
  void RenderDue() {
    const int64_t recorded = analysed_ + static_cast<int64_t>(pending_.size() / kChannels);
    bool drawn = false;
    while (call_ < CallsDueBy(recorded, fps_) && run_.MayCall()) {
      const auto take = static_cast<std::size_t>(FrameSamplePosition(call_, fps_) - analysed_);
      analyser_.Push(pending_.data(), take);
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<std::ptrdiff_t>(take * kChannels));
      analysed_ += static_cast<int64_t>(take);
      analyser_.Fill(frame_, gain_.Next(analyser_));
      run_.Module().Render(run_.NextCanvas(), frame_);
      run_.Called(0, call_);
      ++call_;
      drawn = true;
    }
    if (drawn) {
      run_.Show();
    }
  }

  PlayRun &run_;
  CaptureInput input_;
  int fps_;
  FrameAnalyser analyser_;
  StreamGain gain_;
  AudioFrame frame_{};
  std::vector<float> pending_; // recorded, not yet analysed
  int64_t call_ = 0;
  int64_t analysed_ = 0; // samples the analyser has, paused time left out
  bool paused_ = false;
};

} // namespace

void PlayCapture(const std::optional<std::string> &device, const VisualConfig &visual,
                 const PlayOptions &play) {
  if (visual.verbose) {
    KeepSystemMessages();
  }
  PlayRun run(visual, play);
  CapturePlayer player(run, device, visual);
  player.Play();
  run.Finish();
}
