/*
 * Counts sudden changes of brightness and of saturated red between video frames, and softens
 * frames that would bring too many within a second. A grid of pixels is measured in linear light;
 * a tracker per kind compares the samples with the extremes since its last transition, and a
 * window per kind counts the transitions of the last second. Evaluating a frame leaves the tracker
 * as it was, so the limiter can try several blends before it commits one. Frames must come in time
 * order.
 */
#include "core/flash_check.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kLuminanceSwing = 0.1f; // of the maximum relative luminance, 1
constexpr float kDarkerBelow = 0.8f;    // the darker state must be below this
constexpr float kRedSwing = 20.0f;      // in (R - G - B) x 320
constexpr float kRedScale = 320.0f;
constexpr float kSaturatedRed = 0.8f; // R / (R + G + B)
// Times of frames are sums of 1 / fps steps: a second later within this is
// the same instant.
constexpr double kTimeSlack = 1e-6;

// An 8-bit sRGB value in linear light, 0 .. 1.
struct LinearTable {
  std::array<float, 256> value{};
  LinearTable() {
    for (int c = 0; c < 256; ++c) {
      const double v = c / 255.0;
      value[c] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
  }
};

const std::array<float, 256> &Linear() {
  static const LinearTable table;
  return table.value;
}

void Measure(Pixel pixel, const std::array<float, 256> &linear, float &luminance, float &red,
             uint8_t &saturated) {
  const float r = linear[(pixel >> 16) & 0xff];
  const float g = linear[(pixel >> 8) & 0xff];
  const float b = linear[pixel & 0xff];
  luminance = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  red = std::max(0.0f, r - g - b) * kRedScale;
  const float sum = r + g + b;
  // Black has sum 0 and would pass r >= 0.8 x 0, so it is ruled out first.
  saturated = sum > 0.0f && r >= kSaturatedRed * sum ? 1 : 0;
}

// The step is rounded up, so no more than the given number come out, and the first sits half a
// step in. Length 1920 with most 100 gives step 20 and the 96 positions 10, 30 .. 1910; length 0
// gives none.
std::vector<int> Positions(int length, int most) {
  const int step = (length + most - 1) / most;
  std::vector<int> positions;
  for (int at = step / 2; at < length; at += step) {
    positions.push_back(at);
  }
  return positions;
}

template <typename PixelAt>
void SampleWith(const std::vector<int> &columns, const std::vector<int> &rows, PixelAt &&at,
                FlashSamples &out) {
  const std::size_t points = columns.size() * rows.size();
  out.luminance.resize(points);
  out.red.resize(points);
  out.saturatedRed.resize(points);
  const std::array<float, 256> &linear = Linear();
  std::size_t i = 0;
  for (int y : rows) {
    for (int x : columns) {
      Measure(at(x, y), linear, out.luminance[i], out.red[i], out.saturatedRed[i]);
      ++i;
    }
  }
}

} // namespace

std::string FlashKindName(FlashKind kind) { return kind == FlashKind::Red ? "red" : "luminance"; }

// Weight runs from 0, which is prev, to 1024, which is drawn. The division truncates towards zero,
// so a channel cannot overshoot: 100 to 200 at weight 512 gives 150, and 10 to 11 stays 10 until
// 1024. The top byte comes out 0.
Pixel BlendPixel(Pixel prev, Pixel drawn, int weight) {
  Pixel out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int p = static_cast<int>((prev >> shift) & 0xff);
    const int d = static_cast<int>((drawn >> shift) & 0xff);
    out |= static_cast<Pixel>(p + (d - p) * weight / 1024) << shift;
  }
  return out;
}

// --- FlashGrid ---------------------------------------------------------------

FlashGrid::FlashGrid(int width, int height)
    : columns_(Positions(width, kFlashGridColumns)), rows_(Positions(height, kFlashGridRows)) {}

void FlashGrid::Sample(const Pixel *pixels, int pitch, FlashSamples &out) const {
  SampleWith(
      columns_, rows_,
      [&](int x, int y) { return pixels[static_cast<std::ptrdiff_t>(y) * pitch + x]; }, out);
}

void FlashGrid::SampleBlend(const Pixel *prev, const Pixel *drawn, int pitch, int weight,
                            FlashSamples &out) const {
  SampleWith(
      columns_, rows_,
      [&](int x, int y) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * pitch + x;
        return BlendPixel(prev[at], drawn[at], weight);
      },
      out);
}

// --- TransitionTracker -------------------------------------------------------

const std::vector<float> &TransitionTracker::Values(const FlashSamples &samples) const {
  return kind_ == FlashKind::Red ? samples.red : samples.luminance;
}

// Counts the grid points that moved far enough from their extremes and returns 1 for a rise, -1
// for a fall and 0 for neither. It changes nothing, so it may run on trial samples.
int TransitionTracker::Evaluate(const FlashSamples &samples) const {
  const std::vector<float> &values = Values(samples);
  if (low_.size() != values.size() || values.empty()) {
    return 0; // the first frame: nothing to change from
  }
  std::size_t up = 0, down = 0;
  const bool red = kind_ == FlashKind::Red;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    // After a rise only a fall can count, and the other way round, so a brightness that keeps
    // climbing is a single transition.
    if (direction_ != 1) {
      up += red ? (v - low_[i] > kRedSwing && samples.saturatedRed[i] != 0)
                : (v - low_[i] >= kLuminanceSwing && low_[i] < kDarkerBelow);
    }
    if (direction_ != -1) {
      down += red ? (high_[i] - v > kRedSwing && highSaturated_[i] != 0)
                  : (high_[i] - v >= kLuminanceSwing && v < kDarkerBelow);
    }
  }
  // At least a quarter of the area.
  const std::size_t points = values.size();
  const bool rises = up * 4 >= points;
  const bool falls = down * 4 >= points;
  // Both can hold only while direction_ is neither 1 nor -1; then the larger count wins and a tie
  // is a rise.
  if (rises && (!falls || up >= down)) {
    return 1;
  }
  return falls ? -1 : 0;
}

void TransitionTracker::Commit(const FlashSamples &samples, int direction) {
  const std::vector<float> &values = Values(samples);
  if (direction != 0 || low_.size() != values.size()) {
    // The extremes start again from this frame.
    low_ = values;
    high_ = values;
    highSaturated_ = samples.saturatedRed;
    if (direction != 0) {
      direction_ = direction;
    }
    return;
  }
  // Small steps add up this way: 0.10, 0.15, 0.21 never moves by 0.1 at once, yet the last is 0.11
  // above the low and counts.
  for (std::size_t i = 0; i < values.size(); ++i) {
    low_[i] = std::min(low_[i], values[i]);
    if (values[i] > high_[i]) {
      high_[i] = values[i];
      highSaturated_[i] = samples.saturatedRed[i];
    }
  }
}

// --- TransitionWindow --------------------------------------------------------

void TransitionWindow::Forget(double seconds) {
  // The oldest is in front, which needs times that do not run backwards. At 3.0 s a transition of
  // 2.0 s is dropped and one of 2.02 s stays.
  while (!recent_.empty() && recent_.front()[0] <= seconds - 1.0 + kTimeSlack) {
    recent_.pop_front();
  }
}

bool TransitionWindow::Allows(double seconds) {
  Forget(seconds);
  return static_cast<int>(recent_.size()) + 1 <= kMaxTransitionsPerSecond;
}

void TransitionWindow::Add(double seconds, double fromSeconds) {
  Forget(seconds);
  recent_.push_back({seconds, fromSeconds});
  const int count = static_cast<int>(recent_.size());
  most_ = std::max(most_, count);
  if (count <= kMaxTransitionsPerSecond) {
    return;
  }
  const double begin = recent_.front()[1];
  // Stretches that overlap or touch become one: 2.0 to 3.5 followed by 3.2 to 4.0 is kept as 2.0
  // to 4.0.
  if (!stretches_.empty() && begin <= stretches_.back().end + kTimeSlack) {
    stretches_.back().end = seconds;
    stretches_.back().mostTransitions = std::max(stretches_.back().mostTransitions, count);
    return;
  }
  stretches_.push_back(FlashStretch{kind_, begin, seconds, count});
}

// --- FlashCheck --------------------------------------------------------------

FlashCheck::FlashCheck(int width, int height) : grid_(width, height) {}

void FlashCheck::Add(const Pixel *pixels, int pitch, double seconds) {
  grid_.Sample(pixels, pitch, samples_);
  const int luminance = luminance_.Evaluate(samples_);
  const int red = red_.Evaluate(samples_);
  // last_ still holds the previous frame's time here. The first frame makes no transition, so it
  // does not read it.
  if (luminance != 0) {
    luminanceWindow_.Add(seconds, last_);
  }
  if (red != 0) {
    redWindow_.Add(seconds, last_);
  }
  luminance_.Commit(samples_, luminance);
  red_.Commit(samples_, red);
  last_ = seconds;
  ++frames_;
}

std::vector<FlashStretch> FlashCheck::Stretches() const {
  std::vector<FlashStretch> all = luminanceWindow_.Stretches();
  all.insert(all.end(), redWindow_.Stretches().begin(), redWindow_.Stretches().end());
  std::stable_sort(all.begin(), all.end(),
                   [](const FlashStretch &a, const FlashStretch &b) { return a.begin < b.begin; });
  return all;
}

int FlashCheck::MostTransitions(FlashKind kind) const {
  return kind == FlashKind::Red ? redWindow_.MostInASecond() : luminanceWindow_.MostInASecond();
}

// --- FlashLimiter ------------------------------------------------------------

FlashLimiter::FlashLimiter(int width, int height)
    : width_(width), height_(height), grid_(width, height) {}

// Both directions are set before the windows are asked, so the caller has them whatever the
// answer.
bool FlashLimiter::Allowed(const FlashSamples &samples, double seconds, int &luminance, int &red) {
  luminance = luminance_.Evaluate(samples);
  red = red_.Evaluate(samples);
  return (luminance == 0 || luminanceWindow_.Allows(seconds)) &&
         (red == 0 || redWindow_.Allows(seconds));
}

// Returns drawn itself when it passes, otherwise the blend in output_, which the next call
// overwrites.
const Pixel *FlashLimiter::Limit(const Pixel *drawn, double seconds) {
  const std::size_t size = static_cast<std::size_t>(width_) * height_;
  int luminance = 0, red = 0;
  grid_.Sample(drawn, width_, samples_);
  const Pixel *shown = drawn;
  if (started_ && !Allowed(samples_, seconds, luminance, red)) {
    // The largest weight towards the drawn frame that passes; weight 0, the
    // previous output again, makes no transition.
    int pass = 0, fail = 1024;
    // The drawn frame, weight 1024, has just failed; halving the range down to one step takes ten
    // rounds.
    while (fail - pass > 1) {
      const int mid = (pass + fail) / 2;
      grid_.SampleBlend(output_.data(), drawn, width_, mid, samples_);
      (Allowed(samples_, seconds, luminance, red) ? pass : fail) = mid;
    }
    // The last weight tried may have failed, so samples and directions are taken again for the
    // chosen one, while output_ still holds the previous frame.
    grid_.SampleBlend(output_.data(), drawn, width_, pass, samples_);
    Allowed(samples_, seconds, luminance, red);
    for (std::size_t i = 0; i < size; ++i) {
      output_[i] = BlendPixel(output_[i], drawn[i], pass);
    }
    shown = output_.data();
    ++changed_;
  } else {
    // The next blend starts from what was shown last, so a frame that passes is kept too.
    output_.assign(drawn, drawn + size);
  }
  if (luminance != 0) {
    luminanceWindow_.Add(seconds, last_);
  }
  if (red != 0) {
    redWindow_.Add(seconds, last_);
  }
  luminance_.Commit(samples_, luminance);
  red_.Commit(samples_, red);
  last_ = seconds;
  started_ = true;
  return shown;
}
