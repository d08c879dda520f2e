#include "analysis/gain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>

#include "analysis/call_pacer.h"

namespace {

// The gain calibration aims the loud end of a track just past the module's
// threshold: the call at the kLoudQuantile quantile of a track's sounding
// calls gets a bass sum of kLoudBassTarget. Strong beats then draw new modes
// and loud passages spend the palette countdown (5000, less a tenth of the
// bass sum per call) in a few seconds, while quieter passages change less.
constexpr double kLoudQuantile = 0.93;
constexpr float kLoudBassTarget = 560.0f;
// Which calls count as sounding is relative to the track's own peaks (its
// 99th percentile), so that the same music at any level gets the same look:
// calls more than 50 dB below them (fade-outs, pauses) take no part.
constexpr double kPeakQuantile = 0.99;
constexpr float kSoundingBelowPeak = 316.0f;
// Calls below this at gain 1 (about -110 dBFS) are digital silence.
constexpr float kDigitalSilence = 1e-3f;

// Live, with no track to measure: calls below kSilentBass at gain 1 (about
// -70 dBFS in the bass bins, a quiet room) hold the gain where it is. The
// level follower sits between the mean and the peaks, so it is aimed a
// little below the threshold and only the peaks pass it.
constexpr float kSilentBass = 3.0f;
constexpr float kLiveBassTarget = 430.0f;
constexpr float kLiveAttackSeconds = 3.0f;
constexpr float kLiveReleaseSeconds = 20.0f;

// Histogram of log10(bass) for the calibration: 100 steps per decade from
// 10^kLogLow to 10^kLogHigh.
constexpr int kStepsPerDecade = 100;
constexpr float kLogLow = -3.0f;
constexpr float kLogHigh = 6.0f;
constexpr int kHistogramSize = static_cast<int>((kLogHigh - kLogLow) * kStepsPerDecade);

float StepLevel(int index) {
  return std::pow(10.0f, kLogLow + (static_cast<float>(index) + 0.5f) / kStepsPerDecade);
}

int StepOf(float level) {
  const float step = (std::log10(level) - kLogLow) * kStepsPerDecade;
  return std::clamp(static_cast<int>(step), 0, kHistogramSize - 1);
}

} // namespace

// --- the choice's text ---------------------------------------------------------

static_assert(kMaxGain == static_cast<float>(static_cast<int>(kMaxGain)),
              "the refusal names the bound as a whole number");

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number a plain decimal text stands for, digits with at most one point
// and an optional exponent ("2", ".5", "1e2", "2.5E-1"): no sign, space,
// hex, infinity or NaN. Read in the classic locale, so every build and
// every locale gets the same value; nothing for any other text.
std::optional<double> PlainDecimal(std::string_view text) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && IsDigit(text[at])) {
      ++at;
    }
    return at - from;
  };
  std::size_t mantissa = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa += digits();
  }
  if (mantissa == 0) {
    return std::nullopt;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      ++at;
    }
    if (digits() == 0) {
      return std::nullopt;
    }
  }
  if (at != text.size()) {
    return std::nullopt;
  }
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  double value = 0.0;
  in >> value;
  if (in.fail()) {
    return std::nullopt; // past what a double holds
  }
  return value;
}

} // namespace

ParsedGain ParseGain(std::string_view text) {
  ParsedGain parsed;
  const std::optional<double> number = PlainDecimal(text);
  if (text == "auto") {
    parsed.choice = GainChoice{};
  } else if (text == "passages") {
    parsed.choice = GainChoice{true, 0.0f, GainMeasure::Passages};
  } else if (text == "track") {
    parsed.choice = GainChoice{true, 0.0f, GainMeasure::Track};
  } else if (number && *number <= static_cast<double>(kMaxGain)) {
    parsed.choice = GainChoice{false, static_cast<float>(*number)};
  } else {
    std::string &error = parsed.error;
    error.reserve(text.size() + 64);
    error += '\'';
    error += text;
    error += "' is neither auto, passages, track nor a number 0 .. ";
    error += std::to_string(static_cast<int>(kMaxGain));
  }
  return parsed;
}

std::string LiveGainWarning(std::string_view text) {
  if (text != "track" && text != "passages") {
    return {};
  }
  std::string warning = "'";
  warning += text;
  warning += "' needs the whole track ahead, which a stream does not give; the gain follows the "
             "level as with auto";
  return warning;
}

// --- StreamGain --------------------------------------------------------------

StreamGain::StreamGain(const GainChoice &choice, int fps) : adaptive_(fps) {
  if (!choice.automatic) {
    fixed_ = choice.value;
  }
}

float StreamGain::Next(FrameAnalyser &analyser) {
  return fixed_ ? *fixed_ : adaptive_.Update(analyser.BassAtUnitGain());
}

// --- GainCalibration ---------------------------------------------------------

GainCalibration::GainCalibration() : counts_(kHistogramSize, 0) {}

void GainCalibration::Add(float bassAtUnitGain) {
  if (!(bassAtUnitGain >= kDigitalSilence)) {
    return;
  }
  ++counts_[StepOf(bassAtUnitGain)];
  ++total_;
}

int GainCalibration::Quantile(int from, double q) const {
  uint64_t count = 0;
  for (int i = from; i < kHistogramSize; ++i) {
    count += counts_[i];
  }
  const auto wanted =
      std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(q * static_cast<double>(count))));
  uint64_t seen = 0;
  int index = from;
  for (; index < kHistogramSize - 1; ++index) {
    seen += counts_[index];
    if (seen >= wanted) {
      break;
    }
  }
  return index;
}

float GainCalibration::Peak() const {
  return total_ == 0 ? 0.0f : StepLevel(Quantile(0, kPeakQuantile));
}

float GainCalibration::Gain() const {
  if (total_ == 0) {
    return kSilentTrackGain;
  }
  const float peak = Peak();
  const int sounding = StepOf(peak / kSoundingBelowPeak);
  const float level = StepLevel(Quantile(sounding, kLoudQuantile));
  return std::clamp(kLoudBassTarget / level, kMinGain, kMaxGain);
}

// --- GainCurve ---------------------------------------------------------------

GainCurve::GainCurve(std::vector<float> perCall)
    : constant_(perCall.empty() ? 1.0f : perCall.back()),
      perCall_(perCall.empty() ? nullptr
                               : std::make_shared<const std::vector<float>>(std::move(perCall))) {}

float GainCurve::At(int64_t call) const {
  call += first_;
  if (perCall_ == nullptr || call < 0) {
    return perCall_ == nullptr ? constant_ : perCall_->front();
  }
  const auto index = static_cast<std::size_t>(call);
  return index < perCall_->size() ? (*perCall_)[index] : constant_;
}

GainCurve GainCurve::From(int64_t first) const {
  GainCurve later = *this;
  later.first_ += first;
  return later;
}

// --- PassageGain -------------------------------------------------------------

PassageGain::PassageGain(int fps, PassageGainSettings settings) : fps_(fps), settings_(settings) {}

void PassageGain::Add(const FrameAnalyser::Bass &bass) {
  calibration_.Add(bass.atUnitGain);
  calls_.push_back(bass);
}

GainCurve PassageGain::Curve() const {
  const float track = calibration_.Gain();
  const float peak = calibration_.Peak();
  if (peak <= 0.0f || calls_.empty()) {
    return GainCurve(track);
  }
  const float floor = std::max(peak / settings_.floorBelowPeak, kDigitalSilence);
  const auto sounding = [&](std::size_t k) {
    return calls_[k].atUnitGain >= floor; // false for NaN too
  };
  const auto callsIn = [&](float seconds) {
    return static_cast<std::size_t>(std::lround(static_cast<double>(seconds) * fps_));
  };
  const std::size_t before = callsIn(settings_.holdSeconds);
  const std::size_t after = callsIn(settings_.attackSeconds);
  const auto rise = static_cast<float>(std::exp(1.0 / (settings_.releaseSeconds * fps_)));
  const float low = track * settings_.minRatio;
  const float high = track * settings_.maxRatio;
  const std::size_t calls = calls_.size();
  constexpr float kNone = std::numeric_limits<float>::infinity();
  // The lowest need of the window from `before` calls back to `after` ahead
  // of each call: the window's loudest moment.
  std::vector<float> lowest(calls, kNone);
  for (std::size_t k = 0; k < calls; ++k) {
    for (std::size_t j = k - std::min(k, before); j <= std::min(calls - 1, k + after); ++j) {
      if (sounding(j)) {
        lowest[k] = std::min(lowest[k], calls_[j].gainToChangeMode);
      }
    }
  }
  std::vector<float> gains(calls, track);
  float gain = track; // of the latest sounding call
  for (std::size_t k = 0; k < calls; ++k) {
    if (!sounding(k)) {
      continue;
    }
    // The highest of those lows over the windows that hold this call: so a
    // call gets the gain it needs when it is the loudest of a window, and
    // less than it needs otherwise. Each passage's loudest moments pass the
    // threshold, and none is given more than it needs.
    float need = 0.0f;
    for (std::size_t j = k - std::min(k, after); j <= std::min(calls - 1, k + before); ++j) {
      if (sounding(j)) {
        need = std::max(need, lowest[j]);
      }
    }
    need = std::clamp(need, low, high);
    gain = need <= gain ? need : std::min(need, gain * rise);
    gains[k] = gain;
  }
  return GainCurve(std::move(gains));
}

// --- AdaptiveGain ------------------------------------------------------------

AdaptiveGain::AdaptiveGain(int fps)
    : attack_(1.0f - std::exp(-1.0f / (kLiveAttackSeconds * static_cast<float>(fps)))),
      release_(1.0f - std::exp(-1.0f / (kLiveReleaseSeconds * static_cast<float>(fps)))) {}

float AdaptiveGain::Update(float bassAtUnitGain) {
  if (!(bassAtUnitGain >= kSilentBass)) {
    return gain_;
  }
  if (level_ <= 0.0f) {
    // The first sound: start from it rather than from nothing, so the
    // picture does not flare while the follower catches up.
    level_ = bassAtUnitGain;
  } else {
    const float rate = bassAtUnitGain > level_ ? attack_ : release_;
    level_ += rate * (bassAtUnitGain - level_);
  }
  gain_ = std::clamp(kLiveBassTarget / level_, kMinGain, kMaxGain);
  return gain_;
}

// --- the first pass ----------------------------------------------------------

bool ForEachCall(AudioSource &source, int fps,
                 const std::function<bool(FrameAnalyser &, int64_t)> &call) {
  FrameAnalyser analyser;
  CallPacer pacer(fps);
  return PaceSource(
      source, pacer, std::nullopt,
      [&](const float *samples, std::size_t frames) { analyser.Push(samples, frames); },
      [&](int64_t index) { return call(analyser, index); });
}

namespace {

// Hands measure(analyser) of every call to add(), at the offline clock's
// positions; false once keepGoing() says no.
template <typename Measure, typename Add>
bool MeasureCalls(AudioSource &source, int fps, const std::function<bool()> &keepGoing,
                  Measure &&measure, Add &&add) {
  return ForEachCall(source, fps, [&](FrameAnalyser &analyser, int64_t call) {
    add(measure(analyser));
    return call % 256 != 0 || keepGoing();
  });
}

} // namespace

float MeasureTrackGain(AudioSource &source, int fps) {
  return *MeasureTrackGain(source, fps, [] { return true; });
}

std::optional<float> MeasureTrackGain(AudioSource &source, int fps,
                                      const std::function<bool()> &keepGoing) {
  GainCalibration calibration;
  if (!MeasureCalls(
          source, fps, keepGoing, [](FrameAnalyser &analyser) { return analyser.BassAtUnitGain(); },
          [&](float bass) { calibration.Add(bass); })) {
    return std::nullopt;
  }
  return calibration.Gain();
}

std::optional<GainCurve> MeasurePassageGain(AudioSource &source, int fps,
                                            const std::function<bool()> &keepGoing,
                                            PassageGainSettings settings) {
  PassageGain passages(fps, settings);
  if (!MeasureCalls(
          source, fps, keepGoing, [](FrameAnalyser &analyser) { return analyser.MeasureBass(); },
          [&](const FrameAnalyser::Bass &bass) { passages.Add(bass); })) {
    return std::nullopt;
  }
  return passages.Curve();
}

std::optional<GainCurve> ChooseGain(const SourceOpener &open, int fps, const GainChoice &choice,
                                    const std::function<bool()> &keepGoing) {
  if (!choice.automatic) {
    return GainCurve(choice.value);
  }
  const std::unique_ptr<AudioSource> source = open();
  if (choice.measure == GainMeasure::Passages) {
    return MeasurePassageGain(*source, fps, keepGoing);
  }
  const std::optional<float> gain = MeasureTrackGain(*source, fps, keepGoing);
  return gain ? std::optional<GainCurve>(*gain) : std::nullopt;
}
