// `play --capture`: a recording device shown live, the calls on the
// device's own clock and the gain following its level (or fixed by --gain).
#include <fmt/format.h>

#include "analysis/analysis.h"
#include "analysis/call_pacer.h"
#include "analysis/gain.h"
#include "hosting/frame_loop.h"
#include "live/capture.h"
#include "live/play_run.h"
#include "live/play_tracks.h"
#include "live/system_messages.h"

namespace {

// How often the recording is taken from the device when no event comes.
constexpr int kWaitMs = 10;

class CapturePlayer final : public PlayControls {
public:
  CapturePlayer(PlayRun &run, const std::optional<std::string> &device, const VisualConfig &visual)
      : run_(run), input_(device), gain_(visual.gain, visual.fps), pacer_(visual.fps) {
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

  // The device's own clock: the recording is a stream, paced as the
  // element paces one. A call falls due once the sample at its position is
  // recorded, and what lies before is analysed first, as for a file.
  void RenderDue() {
    if (pending_.empty() || !run_.MayCall()) {
      return;
    }
    bool drawn = false;
    const auto feed = [this](const float *samples, std::size_t frames) {
      analyser_.Push(samples, frames);
    };
    const std::size_t fed =
        pacer_.Push(pending_.data(), pending_.size() / kChannels, feed, [&](int64_t call) {
          analyser_.Fill(frame_, gain_.Next(analyser_));
          run_.Module().Render(run_.NextCanvas(), frame_);
          run_.Called(0, call);
          drawn = true;
          // A test's key press due before the next call stops here.
          return run_.MayCall();
        });
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(fed * kChannels));
    if (drawn) {
      run_.Show();
    }
  }

  PlayRun &run_;
  CaptureInput input_;
  FrameAnalyser analyser_;
  StreamGain gain_;
  AudioFrame frame_{};
  std::vector<float> pending_; // recorded, not yet analysed
  // The calls made and the samples analysed, paused time left out.
  CallPacer pacer_;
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
