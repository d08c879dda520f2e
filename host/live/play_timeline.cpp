/*
 * Replays one track's render calls over a sliding window of decoded samples. DecodeTo appends
 * blocks from the source, MakeNext feeds them through the pacer to the analyser and the module,
 * ReadSound copies them out for the sound output, and Trim drops what is no longer needed.
 * Positions count from the track's start, so the sample at p lies at (p - base_) * kChannels in
 * samples_. MakeNext may run only after HasNextCall returned true, which is what decodes the
 * samples it copies.
 */
#include "live/play_timeline.h"

#include <algorithm>

#include "hosting/canvas.h"

namespace {

constexpr std::size_t kBlockFrames = 4096;

} // namespace

PlayTimeline::PlayTimeline(ModuleOpener openModule, SourceOpener open, int fps, GainCurve gain,
                           bool withSound)
    : openModule_(std::move(openModule)), open_(std::move(open)), fps_(fps), gain_(std::move(gain)),
      withSound_(withSound), pacer_(fps), block_(kBlockFrames * kChannels) {
  Restart();
}

// Puts everything back to call 0 except frames_, whose entries a replay of the same track uses
// again.
void PlayTimeline::Restart() {
  source_ = open_();
  analyser_ = std::make_unique<FrameAnalyser>();
  samples_.clear();
  base_ = decoded_ = 0;
  length_.reset();
  pacer_.Restart();
  soundPosition_ = 0;
  module_.reset(); // the old image goes before the new one comes
  module_.emplace(openModule_());
  module_->Init();
}

bool PlayTimeline::DecodeTo(int64_t position) {
  while (decoded_ < position && !length_) {
    const std::size_t got = source_->Read(block_.data(), kBlockFrames);
    samples_.insert(samples_.end(), block_.begin(), block_.begin() + got * kChannels);
    decoded_ += static_cast<int64_t>(got);
    // A short read marks the end, and the source is not read again. A track of exactly 8192 frames
    // ends on a third read that gives 0.
    if (got < kBlockFrames) {
      length_ = decoded_;
    }
  }
  return decoded_ >= position;
}

void PlayTimeline::MakeNext(const Canvas &canvas) {
  // The analysis is fed up to and including the sample at the call's
  // position, which HasNextCall has decoded: the call falls due on the way.
  const int64_t target = pacer_.NextDue();
  const int64_t call = pacer_.Calls();
  const auto feed = [this](const float *samples, std::size_t frames) {
    analyser_->Push(samples, frames);
  };
  const auto render = [&](int64_t index) {
    module_->Render(canvas, FrameOf(index));
    return true;
  };
  // Rendering raises Calls(), which ends the loop. From 0 to a target of 10000 the blocks are at
  // most 4096, 4096 and 1808 frames.
  while (pacer_.Calls() == call) {
    const int64_t at = pacer_.Position();
    const auto take = static_cast<std::size_t>(std::min<int64_t>(target - at, kBlockFrames));
    const auto from = samples_.begin() + (at - base_) * kChannels;
    std::copy(from, from + static_cast<std::ptrdiff_t>(take * kChannels), block_.begin());
    pacer_.Push(block_.data(), take, feed, render);
  }
  Trim();
}

void PlayTimeline::Trim() {
  const int64_t analysed = pacer_.Position();
  const int64_t keep = withSound_ ? std::min(analysed, soundPosition_) : analysed;
  const int64_t drop = std::min(keep, decoded_) - base_;
  if (drop > 0) {
    samples_.erase(samples_.begin(), samples_.begin() + drop * kChannels);
    base_ += drop;
  }
}

bool PlayTimeline::HasNextCall() {
  // As in the offline loop: a call exists while there is a sample at its
  // position.
  return DecodeTo(pacer_.NextDue());
}

const AudioFrame &PlayTimeline::FrameOf(int64_t call) {
  const auto index = static_cast<std::size_t>(call);
  // Calls come in order from 0, so a missing index is always the next one to append. The reference
  // returned lasts only until a later append.
  if (index >= frames_.size()) {
    frames_.emplace_back();
    analyser_->Fill(frames_.back(), gain_.At(call));
  }
  return frames_[index];
}

bool PlayTimeline::RenderNext(const Canvas &canvas) {
  if (!HasNextCall()) {
    return false;
  }
  MakeNext(canvas);
  return true;
}

void PlayTimeline::Seek(int64_t call) {
  Restart();
  // Set before the replay, so that Trim can drop the samples ahead of the target on the way; left
  // at 0, it would hold them all when there is sound.
  soundPosition_ = CallPosition(std::max<int64_t>(call, 0));
  Pixel dot = 0;
  const Canvas tiny{&dot, 1, 1, 1};
  while (pacer_.Calls() < call && HasNextCall()) {
    MakeNext(tiny);
  }
  if (pacer_.Calls() < call) {
    soundPosition_ = decoded_; // past the end: nothing left to hear
  }
}

std::size_t PlayTimeline::ReadSound(float *dst, std::size_t frames) {
  DecodeTo(soundPosition_ + static_cast<int64_t>(frames));
  const int64_t available = std::max<int64_t>(0, decoded_ - soundPosition_);
  const auto take = static_cast<std::size_t>(std::min<int64_t>(available, frames));
  const auto from = samples_.begin() + (soundPosition_ - base_) * kChannels;
  std::copy(from, from + static_cast<std::ptrdiff_t>(take * kChannels), dst);
  soundPosition_ += static_cast<int64_t>(take);
  Trim();
  return take;
}
