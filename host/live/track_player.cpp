// The files of `play`, one after the other: each track's calls at the pace
// of its sound (play_clock.h), seeks replayed by the timeline.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "analysis/analysis.h"
#include "analysis/gain.h"
#include "hosting/frame_loop.h"
#include "live/audio_playback.h"
#include "live/play_clock.h"
#include "live/play_run.h"
#include "live/play_tracks.h"
#include "live/system_messages.h"
#include "report/errors.h"
#include "report/message_line.h"
#include "report/time_text.h"

namespace {

// A failure of a track's own file, which was fine when the run began: it was
// replaced, deleted or damaged since. The run passes over the track, as it
// passes over a file that is bad from the start.
class TrackFailed : public HostError {
public:
  using HostError::HostError;
};

// The track's stream, its errors told apart from every other.
class TrackSource final : public AudioSource {
public:
  explicit TrackSource(std::unique_ptr<AudioSource> source) : source_(std::move(source)) {}
  std::size_t Read(float *dst, std::size_t frames) override {
    try {
      return source_->Read(dst, frames);
    } catch (const HostError &error) {
      throw TrackFailed(error.what());
    }
  }
  double EstimatedSeconds() const override { return source_->EstimatedSeconds(); }
  std::string Problems() const override { return source_->Problems(); }

private:
  std::unique_ptr<AudioSource> source_;
};

SourceOpener TrackOpener(const PlayTrack &track) {
  return [&track]() -> std::unique_ptr<AudioSource> {
    try {
      return std::make_unique<TrackSource>(track.open());
    } catch (const HostError &error) {
      throw TrackFailed(error.what());
    }
  };
}

// The longest the loop sleeps: the sound's queue is topped up at least this
// often.
constexpr int kMaxWaitMs = 10;

class TrackPlayer final : public PlayControls {
public:
  TrackPlayer(PlayRun &run, AudioPlayback &sound, const PlayTrack &track, int index,
              const VisualConfig &visual, double avOffsetMs)
      : run_(run), sound_(sound), track_(track), index_(index), fps_(visual.fps),
        offset_(static_cast<int64_t>(std::llround(avOffsetMs * kSampleRate / 1000.0))),
        timeline_([&run] { return run.FreshModule(); }, TrackOpener(track), visual.fps,
                  TrackGain(track, visual), !sound.Silent()) {
    sound_.Restart(0);
  }

  LoopEnd Play() {
    for (;;) {
      if (std::optional<LoopEnd> end = run_.HandleEvents(*this)) {
        return *end;
      }
      sound_.Feed(
          [this](float *dst, std::size_t frames) { return timeline_.ReadSound(dst, frames); });
      const PlayClockReading now = ReadClock();
      RenderDue(now.callsDue);
      if (now.over && !timeline_.HasNextCall()) {
        return LoopEnd::Finished;
      }
      ShowTitle(now.picture);
      const int64_t next = timeline_.CallPosition(timeline_.NextCall());
      run_.Wait(static_cast<int>(
          std::clamp<int64_t>((next - now.picture) * 1000 / kSampleRate, 1, kMaxWaitMs)));
    }
  }

  void TogglePause() override {
    if (!sound_.Paused()) {
      ReadClock(); // the clock stands where it is now
    }
    sound_.SetPaused(!sound_.Paused());
  }

  void Seek(int seconds) override {
    // The call now in the window is the one before NextCall.
    const int64_t target = std::max<int64_t>(0, timeline_.NextCall() - 1 + seconds * fps_);
    timeline_.Seek(target);
    sound_.Restart(timeline_.SoundPosition());
    heard_ = timeline_.SoundPosition();
    // Show where the seek landed at once, paused or not.
    if (run_.MayCall() && RenderOne()) {
      run_.Show();
    }
  }

  const VisualModule &Module() const override { return timeline_.Module(); }

private:
  // The same choice and first pass as `render`, so both use the same gains.
  static GainCurve TrackGain(const PlayTrack &track, const VisualConfig &visual) {
    return *ChooseGain(TrackOpener(track), visual.fps, visual.gain, [] { return true; });
  }

  PlayClockReading ReadClock() {
    PlayClockInput input;
    input.sound = sound_.Report();
    input.lastHeard = heard_;
    input.paused = sound_.Paused();
    input.avOffset = offset_;
    input.fps = fps_;
    input.length = timeline_.KnownLength();
    const PlayClockReading reading = ReadPlayClock(input);
    heard_ = reading.heard;
    return reading;
  }

  // Makes every call that is due, and shows the latest.
  void RenderDue(int64_t callsDue) {
    bool drawn = false;
    while (timeline_.NextCall() < callsDue && run_.MayCall() && RenderOne()) {
      drawn = true;
    }
    if (drawn) {
      run_.Show();
    }
  }

  bool RenderOne() {
    if (!timeline_.HasNextCall()) {
      return false;
    }
    const int64_t call = timeline_.NextCall();
    timeline_.RenderNext(run_.NextCanvas());
    run_.Called(index_, call);
    return true;
  }

  void ShowTitle(int64_t picture) {
    const double at = static_cast<double>(std::max<int64_t>(picture, 0)) / kSampleRate;
    std::string title = fmt::format("{} - {}", track_.name, FormatClock(at));
    if (track_.seconds > 0.0) {
      title += fmt::format(" / {}", FormatClock(track_.seconds));
    }
    if (sound_.Paused()) {
      title += " (paused)";
    }
    run_.Window().SetTitle(title + " - quillmere");
  }

  PlayRun &run_;
  AudioPlayback &sound_;
  const PlayTrack &track_;
  int index_;
  int fps_;
  int64_t offset_;
  PlayTimeline timeline_;
  int64_t heard_ = 0; // the clock's last reading
};

} // namespace

void PlayTracks(const std::vector<PlayTrack> &tracks, const VisualConfig &visual,
                const PlayOptions &play) {
  if (visual.verbose) {
    KeepSystemMessages();
  }
  PlayRun run(visual, play);
  std::string warning;
  AudioPlayback sound(warning);
  if (!warning.empty()) {
    PrintWarning(warning);
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    run.Window().SetTitle(fmt::format("{} - quillmere", tracks[i].name));
    try {
      TrackPlayer player(run, sound, tracks[i], static_cast<int>(i), visual, play.avOffsetMs);
      if (player.Play() == LoopEnd::Quit) {
        break;
      }
    } catch (const TrackFailed &error) {
      PrintWarning(fmt::format("{}: skipped", error.what()));
    }
  }
  run.Finish();
}
