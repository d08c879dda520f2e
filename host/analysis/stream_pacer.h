// Render calls over audio that arrives in blocks of any size, as from a
// pipeline or a device. Call k is due at sample position
// FrameSamplePosition(k, fps) and sees the audio before it, as in RunFrames;
// it is made as soon as the sample at that position arrives. So a stream of
// N samples makes ceil(N x fps / 44100) calls however it is cut into blocks,
// and each call sees the same samples as the same call of an offline run.
#ifndef QUILLMERE_ANALYSIS_STREAM_PACER_H
#define QUILLMERE_ANALYSIS_STREAM_PACER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "analysis/audio_source.h"

class StreamPacer {
public:
  // fpsNum / fpsDen calls a second. A whole number of calls (fpsDen 1)
  // gives exactly FrameSamplePosition's positions.
  explicit StreamPacer(int fpsNum = 30, int fpsDen = 1) : fpsNum_(fpsNum), fpsDen_(fpsDen) {}

  // The sample position of call `call`, rounded down.
  int64_t CallPosition(int64_t call) const { return call * kSampleRate * fpsDen_ / fpsNum_; }
  // Samples and calls since the start.
  int64_t Position() const { return position_; }
  int64_t Calls() const { return calls_; }

  // Cuts a block of interleaved stereo samples at the call positions and
  // hands it on in order: feed(samples, frames) for each piece, and
  // call(index) once the sample at call index's position is here, after
  // every piece before it. call returns false to stop: Push then returns
  // false, leaving the rest of the block unfed.
  template <typename Feed, typename Call>
  bool Push(const float *interleaved, std::size_t frames, Feed &&feed, Call &&call) {
    while (frames > 0) {
      const int64_t due = CallPosition(calls_);
      if (position_ >= due) {
        ++calls_;
        if (!call(calls_ - 1)) {
          return false;
        }
        continue;
      }
      const auto take = static_cast<std::size_t>(
          std::min<int64_t>(due - position_, static_cast<int64_t>(frames)));
      feed(interleaved, take);
      interleaved += 2 * take;
      frames -= take;
      position_ += static_cast<int64_t>(take);
    }
    return true;
  }

  // Back to position 0 and call 0, as at the start of a stream.
  void Restart() {
    position_ = 0;
    calls_ = 0;
  }

private:
  int64_t fpsNum_;
  int64_t fpsDen_;
  int64_t position_ = 0;
  int64_t calls_ = 0;
};

#endif
