// Which render call sees which samples, for every front end: the offline
// loop over a whole track, a stream that arrives in blocks of any size (the
// element, a capture device, the page), and a player on a live clock.
//
// Call k is at sample position CallPosition(k) = k x 44100 / fps, rounded
// down, and sees the kWaveformSamples samples before it (its window; silence
// before the track's start). A call exists while the track has a sample at
// its position, so a track of N samples makes CallsIn(N) = ceil(N x fps /
// 44100) calls, the last one over a partial period. Fed in order, a call
// falls due as soon as the sample at its position arrives, after every
// sample before it: however the audio is cut into blocks, each call sees the
// same samples as the same call of an offline run.
#ifndef QUILLMERE_ANALYSIS_CALL_PACER_H
#define QUILLMERE_ANALYSIS_CALL_PACER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/audio_source.h"

class CallPacer {
public:
  // fpsNum / fpsDen calls a second. A whole number of calls (fpsDen 1)
  // gives exactly FrameSamplePosition's positions.
  explicit CallPacer(int fpsNum = 30, int fpsDen = 1) : fpsNum_(fpsNum), fpsDen_(fpsDen) {}

  // The sample position of call `call`, rounded down.
  int64_t CallPosition(int64_t call) const {
    return ScaledDown(call, kSampleRate * fpsDen_, fpsNum_);
  }
  // The first sample call `call` sees: its window runs from here up to its
  // position.
  int64_t WindowStart(int64_t call) const {
    return std::max<int64_t>(0, CallPosition(call) - kWaveformSamples);
  }
  // The calls a track of `samples` samples makes: those with a sample at
  // their position.
  int64_t CallsIn(int64_t samples) const {
    if (samples <= 0) {
      return 0;
    }
    // CallPosition(k) < samples while k x 44100 x den < samples x num.
    const int64_t period = kSampleRate * fpsDen_;
    return ScaledDown(samples, fpsNum_, period, period - 1);
  }
  // On a clock: the calls due once the sample at `position` is being heard,
  // those at or before it (none before 0).
  int64_t CallsDueAt(int64_t position) const { return position < 0 ? 0 : CallsIn(position + 1); }

  // Samples fed (or passed over) and calls made since the start.
  int64_t Position() const { return position_; }
  int64_t Calls() const { return calls_; }
  // The samples to feed for the next call to fall due: up to and including
  // the one at its position.
  int64_t NextDue() const { return CallPosition(calls_) + 1; }

  // Cuts a block of interleaved stereo samples at the call positions and
  // hands it on in order: feed(samples, frames) for each piece, and
  // call(index) once the sample at call index's position is here, after
  // every piece before it. call returns false to stop after it. Returns the
  // frames fed: fewer than `frames` only when a call said stop (the sample
  // at its position and the rest are left for the next Push).
  template <typename Feed, typename Call>
  std::size_t Push(const float *interleaved, std::size_t frames, Feed &&feed, Call &&call) {
    std::size_t fed = 0;
    while (fed < frames) {
      const int64_t due = CallPosition(calls_);
      if (position_ >= due) {
        ++calls_;
        if (!call(calls_ - 1)) {
          return fed;
        }
        continue;
      }
      const auto take = static_cast<std::size_t>(
          std::min<int64_t>(due - position_, static_cast<int64_t>(frames - fed)));
      feed(interleaved + kChannels * fed, take);
      fed += take;
      position_ += static_cast<int64_t>(take);
    }
    return fed;
  }

  // For a player that fell behind: when more than `most` calls fall due
  // within the first `samples` samples, the earlier ones pass unmade and the
  // next call is the first of the last `most`. Samples before its window no
  // longer matter: Position() moves up to its start, for the feeding to go
  // on from there.
  void CatchUp(int64_t samples, int64_t most) {
    const int64_t due = CallsIn(samples);
    if (due - calls_ > most) {
      calls_ = due - most;
      position_ = std::max(position_, WindowStart(calls_));
    }
  }

  // For a caller that need not feed every sample: the samples before the
  // next call's window can matter to no call still to make, so Position()
  // passes over them, up to `limit` at most.
  void SkipToWindow(int64_t limit) {
    position_ = std::max(position_, std::min(WindowStart(calls_), limit));
  }

  // Back to position 0 and call 0, as at the start of a stream.
  void Restart() {
    position_ = 0;
    calls_ = 0;
  }

private:
  // (a x b + bias) / c, for b, c and bias at least 0 and c above 0: a rate
  // as GStreamer may give it has terms up to 2^31 - 1, whose products pass
  // 64 bits after some 97,000 calls, so those are taken at 128. A quotient
  // past 64 bits (no track is that long) is held at the nearest end.
  static int64_t ScaledDown(int64_t a, int64_t b, int64_t c, int64_t bias = 0) {
    int64_t product = 0;
    if (!__builtin_mul_overflow(a, b, &product) &&
        !__builtin_add_overflow(product, bias, &product)) {
      return product / c;
    }
    __extension__ using Wide = __int128;
    const Wide quotient = (static_cast<Wide>(a) * b + bias) / c;
    return static_cast<int64_t>(std::clamp<Wide>(quotient, INT64_MIN, INT64_MAX));
  }

  int64_t fpsNum_;
  int64_t fpsDen_;
  int64_t position_ = 0;
  int64_t calls_ = 0;
};

// The whole-track case: reads `source` in blocks to its end, or to `limit`
// samples, and pushes it through `pacer` (whose position counts from the
// source's first sample). False once a call says stop.
template <typename Feed, typename Call>
bool PaceSource(AudioSource &source, CallPacer &pacer, std::optional<int64_t> limit, Feed &&feed,
                Call &&call) {
  constexpr std::size_t kBlockFrames = 4096;
  std::vector<float> block(kBlockFrames * kChannels);
  for (;;) {
    std::size_t want = kBlockFrames;
    if (limit) {
      want = static_cast<std::size_t>(
          std::clamp<int64_t>(*limit - pacer.Position(), 0, static_cast<int64_t>(kBlockFrames)));
    }
    const std::size_t got = want > 0 ? source.Read(block.data(), want) : 0;
    if (got == 0) {
      return true;
    }
    if (pacer.Push(block.data(), got, feed, call) < got) {
      return false;
    }
  }
}

#endif
