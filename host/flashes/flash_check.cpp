/*
 * Decides whether a run of frames flashes too much, and softens frames that would. Pixels become
 * luminance and red values on a sparse grid; a tracker for each kind turns them into rises and
 * falls over enough of the picture, and a window counts those within its span. FlashCheck records
 * what it is given and reports the stretches over the limit, while FlashLimiter asks first and
 * blends the frame towards its previous output if the answer is no. Deciding changes no extremes,
 * so a frame can be tried at several weights before one is committed. Frames must come in time
 * order.
 */
#include "flashes/flash_check.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "report/time_text.h"

namespace {

// Brings linear r - g - b, at most 1, to the scale of the rules' redSwing: pure red reads 320, and
// a grey reads 0.
constexpr float kRedScale = 320.0f;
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

// Built on the first call and shared from then on, which spares a pow for each sampled channel.
const std::array<float, 256> &Linear() {
  static const LinearTable table;
  return table.value;
}

void Measure(Pixel pixel, const std::array<float, 256> &linear, float &luminance, float &red,
             float &redShare) {
  const float r = linear[(pixel >> 16) & 0xff];
  const float g = linear[(pixel >> 8) & 0xff];
  const float b = linear[pixel & 0xff];
  luminance = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  // Clamped at 0, so changes among colours where red does not outweigh green and blue together
  // make no red swing.
  red = std::max(0.0f, r - g - b) * kRedScale;
  const float sum = r + g + b;
  // Black has no share to speak of; 0 avoids dividing by zero and keeps it from counting as
  // saturated.
  redShare = sum > 0.0f ? r / sum : 0.0f;
}

// At most `most` evenly spaced positions, starting half a step in so that they sit centred. The
// step is rounded up: length 10 with most 4 gives step 3 and positions 1, 4, 7. A length below
// `most` gives step 1, hence every position.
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
  // Points are stored row by row in the same order for every frame, because the tracker compares
  // index i of one frame with index i of the ones before. The vectors keep their storage between
  // frames of one size.
  const std::size_t points = columns.size() * rows.size();
  out.luminance.resize(points);
  out.red.resize(points);
  out.redShare.resize(points);
  const std::array<float, 256> &linear = Linear();
  std::size_t i = 0;
  for (int y : rows) {
    for (int x : columns) {
      Measure(at(x, y), linear, out.luminance[i], out.red[i], out.redShare[i]);
      ++i;
    }
  }
}

} // namespace

std::string FlashKindName(FlashKind kind) { return kind == FlashKind::Red ? "red" : "luminance"; }

// Weight runs from 0 (prev) to 1024 (drawn). The division truncates towards zero, so each channel
// rounds towards prev and cannot overshoot: 100 to 200 at weight 512 gives 150, and 255 to 0 at
// weight 1 stays 255. The top byte comes out zero.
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

// Blends just the grid's points, so trying a weight costs far less than blending the frame. It
// goes through BlendPixel, as the final blend in Limit does, so what is judged is what is put out.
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

// Returns 1 for a rise, -1 for a fall and 0 for neither, leaving the state alone. Each point is
// measured from its extremes since the last transition, not from the previous frame, so slow
// changes add up: with a swing of 0.1, 0.20, 0.25, 0.32 is a rise at the third frame.
int TransitionTracker::Evaluate(const FlashSamples &samples) const {
  const std::vector<float> &values = Values(samples);
  if (low_.size() != values.size() || values.empty()) {
    return 0; // the first frame: nothing to change from
  }
  std::size_t up = 0, down = 0;
  const bool red = kind_ == FlashKind::Red;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    // Transitions must alternate: after a rise only a fall can count, so a picture that keeps
    // brightening makes one transition, not many.
    if (direction_ != 1) {
      // The darker state must be below darkerBelow, and the redder state must be saturated. For a
      // rise the darker one is the stored low and the redder one is this frame; for a fall it is
      // the other way round.
      up += red ? (v - low_[i] > rule_.redSwing && samples.redShare[i] >= rule_.saturatedRed)
                : (v - low_[i] >= rule_.luminanceSwing && low_[i] < rule_.darkerBelow);
    }
    if (direction_ != -1) {
      down += red ? (high_[i] - v > rule_.redSwing && highShare_[i] >= rule_.saturatedRed)
                  : (high_[i] - v >= rule_.luminanceSwing && v < rule_.darkerBelow);
    }
  }
  const double area = rule_.area * static_cast<double>(values.size());
  const bool rises = static_cast<double>(up) >= area;
  const bool falls = static_cast<double>(down) >= area;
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
    // The red share belongs to the frame that set the high, so the two are replaced together here
    // and below.
    highShare_ = samples.redShare;
    if (direction != 0) {
      direction_ = direction;
    }
    return;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    low_[i] = std::min(low_[i], values[i]);
    if (values[i] > high_[i]) {
      high_[i] = values[i];
      highShare_[i] = samples.redShare[i];
    }
  }
}

// --- TransitionWindow --------------------------------------------------------

void TransitionWindow::Forget(double seconds) {
  // The window excludes its far edge: with a window of 1 s, at 2.0 s a transition at 1.0 s is
  // dropped and one at 1.02 s stays. Only the front is looked at, which relies on times being
  // added in order.
  while (!recent_.empty() && recent_.front()[0] <= seconds - window_ + kTimeSlack) {
    recent_.pop_front();
  }
}

// Whether one more transition at this time would keep within the limit; it adds none, so asking
// again for the same time gives the same answer.
bool TransitionWindow::Allows(double seconds) {
  Forget(seconds);
  return static_cast<int>(recent_.size()) + 1 <= limit_;
}

void TransitionWindow::Add(double seconds, double fromSeconds) {
  Forget(seconds);
  recent_.push_back({seconds, fromSeconds});
  const int count = static_cast<int>(recent_.size());
  most_ = std::max(most_, count);
  if (count <= limit_) {
    return;
  }
  // The stretch begins at the frame before its oldest counted transition, where that change set
  // out from. If that touches the last stretch, the last one is extended, so continuous flashing
  // gives one entry.
  const double begin = recent_.front()[1];
  if (!stretches_.empty() && begin <= stretches_.back().end + kTimeSlack) {
    stretches_.back().end = seconds;
    stretches_.back().mostTransitions = std::max(stretches_.back().mostTransitions, count);
    return;
  }
  stretches_.push_back(FlashStretch{kind_, begin, seconds, count});
}

// --- FlashCounts -------------------------------------------------------------

bool FlashCounts::Allows(const FlashSamples &samples, double seconds, int &luminance, int &red) {
  // Both kinds are evaluated before either window is asked, since the caller hands both directions
  // to Commit even when the answer is no.
  luminance = luminance_.Evaluate(samples);
  red = red_.Evaluate(samples);
  return (luminance == 0 || luminanceWindow_.Allows(seconds)) &&
         (red == 0 || redWindow_.Allows(seconds));
}

void FlashCounts::Commit(const FlashSamples &samples, double seconds, int luminance, int red) {
  // The windows need last_ while it is still the previous frame's time, so it moves on at the end.
  if (luminance != 0) {
    luminanceWindow_.Add(seconds, last_);
  }
  if (red != 0) {
    redWindow_.Add(seconds, last_);
  }
  luminance_.Commit(samples, luminance);
  red_.Commit(samples, red);
  last_ = seconds;
}

void FlashCounts::Add(const FlashSamples &samples, double seconds) {
  int luminance = 0, red = 0;
  // Called for the directions alone: here frames over the limit are counted too, not refused.
  Allows(samples, seconds, luminance, red);
  Commit(samples, seconds, luminance, red);
}

std::vector<FlashStretch> FlashCounts::Stretches() const {
  std::vector<FlashStretch> all = luminanceWindow_.Stretches();
  all.insert(all.end(), redWindow_.Stretches().begin(), redWindow_.Stretches().end());
  std::stable_sort(all.begin(), all.end(),
                   [](const FlashStretch &a, const FlashStretch &b) { return a.begin < b.begin; });
  return all;
}

int FlashCounts::MostTransitions(FlashKind kind) const {
  return kind == FlashKind::Red ? redWindow_.MostInASecond() : luminanceWindow_.MostInASecond();
}

// --- FlashCheck --------------------------------------------------------------

FlashCheck::FlashCheck(int width, int height) : grid_(width, height) {}

void FlashCheck::Add(const Pixel *pixels, int pitch, double seconds) {
  grid_.Sample(pixels, pitch, samples_);
  counts_.Add(samples_, seconds);
  ++frames_;
}

// --- FlashLimiter ------------------------------------------------------------

FlashRule LimiterRule(int step, double frameSeconds) {
  struct Margin {
    FlashRule thresholds;
    int frames; // beyond the second
  };
  // The steps after the first were set with bench/flashes/flash-margin
  // when H.264's default was veryfast CRF 20 (VP9 at CRF 36, ProRes 4444).
  // At the default since, superfast CRF 23, the same steps bring every clip
  // of that bench through the check of the written file, one of them a
  // round later than at CRF 20.
  static constexpr std::array<Margin, kLimiterSteps> kMargins = {
      Margin{kLimiterRule, 0},
      Margin{kLimiterRule, 10},
      Margin{FlashRule{0.07f, 0.87f, 14.0f, 0.72f, 0.18f}, 15},
      Margin{FlashRule{0.06f, 0.9f, 12.0f, 0.7f, 0.15f, kMaxTransitionsPerSecond - 2}, 20},
  };
  const Margin &margin = kMargins[static_cast<std::size_t>(std::clamp(step, 0, kLimiterSteps - 1))];
  FlashRule rule = margin.thresholds;
  // A longer window spreads the same number of transitions further apart: step 1 at 50 frames a
  // second gives 1 + 10 * 0.02 = 1.2 s.
  rule.window = 1.0 + margin.frames * frameSeconds;
  return rule;
}

FlashLimiter::FlashLimiter(int width, int height, FlashRule margin)
    : width_(width), height_(height), grid_(width, height), margin_(margin) {}

// Rows of `drawn` must be packed, width_ pixels apart. Returns `drawn` itself or the limiter's own
// buffer, which the next call overwrites. A first frame has nothing to change from and passes, so
// output_ is filled before any blend reads it.
const Pixel *FlashLimiter::Limit(const Pixel *drawn, double seconds) {
  const std::size_t size = static_cast<std::size_t>(width_) * height_;
  int luminance = 0, red = 0, marginLuminance = 0, marginRed = 0;
  grid_.Sample(drawn, width_, samples_);
  const bool withinGuideline = guideline_.Allows(samples_, seconds, luminance, red);
  if (margin_.Allows(samples_, seconds, marginLuminance, marginRed) && withinGuideline) {
    guideline_.Commit(samples_, seconds, luminance, red);
    margin_.Commit(samples_, seconds, marginLuminance, marginRed);
    output_.assign(drawn, drawn + size);
    return drawn;
  }
  // The largest weight towards the drawn frame that passes both rules;
  // weight 0, the previous output again, makes no transition.
  const auto passes = [&](int weight) {
    grid_.SampleBlend(output_.data(), drawn, width_, weight, samples_);
    return guideline_.Allows(samples_, seconds, luminance, red) &&
           margin_.Allows(samples_, seconds, marginLuminance, marginRed);
  };
  // Bisection: `pass` is 0 or a weight that passed, `fail` is 1024 or one that failed. If weights
  // up to 300 pass, it tries 512, 256, 384, 320, 288, 304, 296, 300, 302, 301 and ends at 300.
  int pass = 0, fail = 1024;
  while (fail - pass > 1) {
    const int mid = (pass + fail) / 2;
    (passes(mid) ? pass : fail) = mid;
  }
  // The last weight tried may have failed, leaving its samples and directions behind. Running the
  // chosen one again sets what the commits below record, and it must come before output_ is
  // overwritten.
  passes(pass);
  guideline_.Commit(samples_, seconds, luminance, red);
  margin_.Commit(samples_, seconds, marginLuminance, marginRed);
  for (std::size_t i = 0; i < size; ++i) {
    output_[i] = BlendPixel(output_[i], drawn[i], pass);
  }
  ++changed_;
  return output_.data();
}

std::string DescribeFlashStretch(const FlashStretch &stretch, double trackStart) {
  const std::string inTrack =
      trackStart > 0.0
          ? fmt::format(" [{} in the track]", FormatClockTenths(stretch.begin + trackStart))
          : std::string();
  return fmt::format("{:.2f} s to {:.2f} s ({}){}: up to {:g} {} flashes in a second",
                     stretch.begin, stretch.end, FormatClockTenths(stretch.begin), inTrack,
                     stretch.mostTransitions / 2.0, FlashKindName(stretch.kind));
}

double StretchSeconds(const std::vector<FlashStretch> &stretches) {
  double seconds = 0.0;
  for (const FlashStretch &stretch : stretches) {
    seconds += stretch.end - stretch.begin;
  }
  return seconds;
}

std::string DescribeFlashCheck(const FlashCheck &check) {
  const std::vector<FlashStretch> stretches = check.Stretches();
  if (stretches.empty()) {
    // A flash is a pair of opposing transitions: a lone one is no flash.
    const int most = std::max(check.MostTransitions(FlashKind::Luminance),
                              check.MostTransitions(FlashKind::Red)) /
                     2;
    // Whole flashes only: 5 transitions read as 2 here, while DescribeFlashStretch would show 2.5.
    if (most == 0) {
      return "passes the flash guideline: no flash in any second";
    }
    return fmt::format("passes the flash guideline: at most {} flash{} in any second", most,
                       most == 1 ? "" : "es");
  }
  return fmt::format("fails the flash guideline: {} stretch{}, {:.1f} s in all, more than {} "
                     "flashes in a second",
                     stretches.size(), stretches.size() == 1 ? "" : "es", StretchSeconds(stretches),
                     kMaxTransitionsPerSecond / 2);
}
