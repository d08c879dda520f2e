#include "core/analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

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

uint8_t WaveformByte(float sample) {
  const float scaled = std::floor(sample * 128.0f + 0.5f);
  const int value = static_cast<int>(std::clamp(scaled, -128.0f, 127.0f));
  return static_cast<uint8_t>(static_cast<int8_t>(value));
}

uint8_t SpectrumByte(float magnitude, float gain) {
  const float scaled = magnitude * 255.0f * gain;
  return static_cast<uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

} // namespace

int BassSum(const AudioFrame &frame) {
  int sum = 0;
  for (int bin = 0; bin < kBassBins; ++bin) {
    sum += (frame.spectrum[0][bin] + frame.spectrum[1][bin]) / 2;
  }
  return sum;
}

// --- SpectrumTransform -------------------------------------------------------

struct SpectrumTransform::Impl {
  AVTXContext *context = nullptr;
  av_tx_fn transform = nullptr;
  // av_tx wants buffers aligned for the CPU's vector unit: av_malloc'd.
  float *input = nullptr;
  AVComplexFloat *output = nullptr;
  std::array<float, kTransformSize> window{};

  ~Impl() {
    av_tx_uninit(&context);
    av_free(input);
    av_free(output);
  }
};

SpectrumTransform::SpectrumTransform() : impl_(std::make_unique<Impl>()) {
  // A Hann window sums to N/2, and a sine of amplitude A centred on bin k
  // gives |X[k]| = A * N/4; scaling by 4/N makes that read A.
  const float scale = 4.0f / kTransformSize;
  if (av_tx_init(&impl_->context, &impl_->transform, AV_TX_FLOAT_RDFT, 0, kTransformSize, &scale,
                 0) < 0) {
    throw std::runtime_error("cannot set up the spectrum transform");
  }
  impl_->input = static_cast<float *>(av_malloc(sizeof(float) * kTransformSize));
  impl_->output =
      static_cast<AVComplexFloat *>(av_malloc(sizeof(AVComplexFloat) * (kTransformSize / 2 + 1)));
  if (impl_->input == nullptr || impl_->output == nullptr) {
    throw std::bad_alloc();
  }
  for (int n = 0; n < kTransformSize; ++n) {
    impl_->window[n] =
        static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kTransformSize));
  }
}

SpectrumTransform::~SpectrumTransform() = default;

void SpectrumTransform::Magnitudes(const float *samples, float *out) {
  for (int n = 0; n < kTransformSize; ++n) {
    impl_->input[n] = samples[n] * impl_->window[n];
  }
  impl_->transform(impl_->context, impl_->output, impl_->input, sizeof(float));
  for (int k = 0; k < kSpectrumBins; ++k) {
    out[k] = std::hypot(impl_->output[k].re, impl_->output[k].im);
  }
}

// --- FrameAnalyser -----------------------------------------------------------

static_assert(kWaveformSamples == kTransformSize, "the waveform and the transform share a window");

FrameAnalyser::FrameAnalyser() = default;

void FrameAnalyser::Push(const float *interleaved, std::size_t frames) {
  // Only the latest kWaveformSamples can matter.
  if (frames > kWaveformSamples) {
    interleaved += 2 * (frames - kWaveformSamples);
    frames = kWaveformSamples;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    history_[0][next_] = interleaved[2 * i];
    history_[1][next_] = interleaved[2 * i + 1];
    next_ = (next_ + 1) % kWaveformSamples;
  }
}

void FrameAnalyser::Transform() {
  for (int channel = 0; channel < 2; ++channel) {
    const auto &ring = history_[channel];
    std::copy(ring.begin() + next_, ring.end(), ordered_.begin());
    std::copy(ring.begin(), ring.begin() + next_, ordered_.begin() + (kWaveformSamples - next_));
    transform_.Magnitudes(ordered_.data(), magnitudes_[channel].data());
  }
}

void FrameAnalyser::Fill(AudioFrame &out, float gain) {
  Transform();
  std::fill(std::begin(out.headerBytes), std::end(out.headerBytes), 0);
  for (int channel = 0; channel < 2; ++channel) {
    const auto &ring = history_[channel];
    for (int i = 0; i < kWaveformSamples; ++i) {
      out.waveform[channel][i] = WaveformByte(ring[(next_ + i) % kWaveformSamples]);
    }
    for (int k = 0; k < kSpectrumBins; ++k) {
      out.spectrum[channel][k] = SpectrumByte(magnitudes_[channel][k], gain);
    }
  }
}

float FrameAnalyser::BassAtUnitGain() {
  Transform();
  float sum = 0.0f;
  for (int k = 0; k < kBassBins; ++k) {
    sum += (magnitudes_[0][k] + magnitudes_[1][k]) * 0.5f;
  }
  return sum * 255.0f;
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

float GainCalibration::Gain() const {
  if (total_ == 0) {
    return kSilentTrackGain;
  }
  // The step holding the q-quantile of the calls from step `from` up.
  const auto quantile = [this](int from, double q) {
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
  };
  const float peak = StepLevel(quantile(0, kPeakQuantile));
  const int sounding = StepOf(peak / kSoundingBelowPeak);
  const float level = StepLevel(quantile(sounding, kLoudQuantile));
  return std::clamp(kLoudBassTarget / level, kMinGain, kMaxGain);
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
