#include "live/play_timeline.h"

#include <algorithm>

#include "hosting/canvas.h"

namespace {

constexpr std::size_t kBlockFrames = 4096;

} // namespace

PlayTimeline::PlayTimeline(ModuleOpener openModule, SourceOpener open, int fps, GainCurve gain,
                           bool withSound)
    : openModule_(std::move(openModule)), open_(std::move(open)), fps_(fps), gain_(std::move(gain)),
      withSound_(withSound), block_(kBlockFrames * kChannels) {
  Restart();
}

void PlayTimeline::Restart() {
  source_ = open_();
  analyser_ = std::make_unique<FrameAnalyser>();
  samples_.clear();
  base_ = decoded_ = analysed_ = 0;
  length_.reset();
  next_ = 0;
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
    if (got < kBlockFrames) {
      length_ = decoded_;
    }
  }
  return decoded_ >= position;
}

void PlayTimeline::AnalyseTo(int64_t position) {
  DecodeTo(position);
  const int64_t end = std::min(position, decoded_);
  while (analysed_ < end) {
    const auto take = static_cast<std::size_t>(std::min<int64_t>(end - analysed_, kBlockFrames));
    const auto from = samples_.begin() + (analysed_ - base_) * kChannels;
    std::copy(from, from + static_cast<std::ptrdiff_t>(take * kChannels), block_.begin());
    analyser_->Push(block_.data(), take);
    analysed_ += static_cast<int64_t>(take);
  }
}

void PlayTimeline::Trim() {
  const int64_t keep = withSound_ ? std::min(analysed_, soundPosition_) : analysed_;
  const int64_t drop = std::min(keep, decoded_) - base_;
  if (drop > 0) {
    samples_.erase(samples_.begin(), samples_.begin() + drop * kChannels);
    base_ += drop;
  }
}

bool PlayTimeline::HasNextCall() {
  // As in the offline loop: a call exists while there is a sample at its
  // position.
  return DecodeTo(CallPosition(next_) + 1);
}

const AudioFrame &PlayTimeline::NextFrame() {
  const auto index = static_cast<std::size_t>(next_);
  if (index >= frames_.size()) {
    frames_.emplace_back();
    analyser_->Fill(frames_.back(), gain_.At(next_));
  }
  return frames_[index];
}

bool PlayTimeline::RenderNext(const Canvas &canvas) {
  if (!HasNextCall()) {
    return false;
  }
  AnalyseTo(CallPosition(next_));
  module_->Render(canvas, NextFrame());
  ++next_;
  Trim();
  return true;
}

void PlayTimeline::Seek(int64_t call) {
  Restart();
  soundPosition_ = CallPosition(std::max<int64_t>(call, 0));
  Pixel dot = 0;
  const Canvas tiny{&dot, 1, 1, 1};
  while (next_ < call && HasNextCall()) {
    AnalyseTo(CallPosition(next_));
    module_->Render(tiny, NextFrame());
    ++next_;
    Trim();
  }
  if (next_ < call) {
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
