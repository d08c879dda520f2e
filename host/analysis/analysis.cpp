#include "analysis/analysis.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/gain.h"

namespace {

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

ParsedFps ParseFps(std::string_view text) {
  ParsedFps parsed;
  int value = 0;
  const char *end = text.data() + text.size();
  // from_chars takes a leading '-', which a rate never has.
  const bool digits = !text.empty() && text.front() != '-';
  const auto [stop, problem] = std::from_chars(text.data(), end, value);
  if (digits && problem == std::errc() && stop == end && value >= kMinFps && value <= kMaxFps) {
    parsed.fps = value;
    return parsed;
  }
  std::string &error = parsed.error;
  error.reserve(text.size() + 64);
  error += '\'';
  error += text;
  error += "' is not a whole number of calls a second ";
  error += std::to_string(kMinFps);
  error += " .. ";
  error += std::to_string(kMaxFps);
  return parsed;
}

int BassSum(const AudioFrame &frame) {
  int sum = 0;
  for (int bin = 0; bin < kBassBins; ++bin) {
    sum += (frame.spectrum[0][bin] + frame.spectrum[1][bin]) / 2;
  }
  return sum;
}

// --- SpectrumTransform -------------------------------------------------------

namespace {

constexpr int kHalf = kTransformSize / 2; // the complex transform's length

// cos and sin of x for 0 <= x <= pi / 4, by their Taylor series to the term
// below double precision (x^23 / 23! < 2^-60 there), in plain arithmetic.
void SmallAngle(double x, double &c, double &s) {
  const double x2 = x * x;
  double cosSum = 0.0;
  double sinSum = 0.0;
  for (int n = 22; n >= 2; n -= 2) {
    cosSum = 1.0 - cosSum * x2 / (n * (n - 1));
    sinSum = 1.0 - sinSum * x2 / ((n + 1) * n);
  }
  c = cosSum;
  s = x * sinSum;
}

// cos and sin of 2 pi k / kTransformSize. The angle is folded into the first
// octant in integers, so every value comes from an argument of at most pi / 4.
void UnitCircle(int k, double &c, double &s) {
  constexpr int quarter = kTransformSize / 4;
  constexpr double step = 2.0 * std::numbers::pi / kTransformSize;
  k %= kTransformSize;
  const int quadrant = k / quarter;
  const int r = k % quarter;
  double x;
  double y;
  if (2 * r <= quarter) {
    SmallAngle(step * r, x, y);
  } else {
    SmallAngle(step * (quarter - r), y, x);
  }
  switch (quadrant) {
  case 0:
    c = x;
    s = y;
    break;
  case 1:
    c = -y;
    s = x;
    break;
  case 2:
    c = -x;
    s = -y;
    break;
  default:
    c = y;
    s = -x;
    break;
  }
}

} // namespace

SpectrumTransform::SpectrumTransform() {
  for (int n = 0; n < kTransformSize; ++n) {
    double c;
    double s;
    UnitCircle(n, c, s);
    window_[n] = static_cast<float>(0.5 - 0.5 * c);
  }
  for (int k = 0; k < kHalf; ++k) {
    double c;
    double s;
    UnitCircle(k, c, s);
    twiddles_[k] = {c, -s};
  }
}

void SpectrumTransform::Magnitudes(const float *samples, float *out) {
  // The real input as kHalf complex values, even samples real and odd ones
  // imaginary, in bit-reversed order for the in-place radix-2 transform.
  constexpr int bits = std::countr_zero(static_cast<unsigned>(kHalf));
  for (int n = 0; n < kHalf; ++n) {
    int reversed = 0;
    for (int b = 0; b < bits; ++b) {
      reversed |= ((n >> b) & 1) << (bits - 1 - b);
    }
    work_[reversed] = {samples[2 * n] * window_[2 * n], samples[2 * n + 1] * window_[2 * n + 1]};
  }
  for (int span = 2; span <= kHalf; span *= 2) {
    const int stride = kTransformSize / span; // e^(-2 pi i j / span) is twiddles_[j * stride]
    for (int start = 0; start < kHalf; start += span) {
      for (int j = 0; j < span / 2; ++j) {
        const Complex w = twiddles_[j * stride];
        Complex &a = work_[start + j];
        Complex &b = work_[start + j + span / 2];
        const Complex t = {b.re * w.re - b.im * w.im, b.re * w.im + b.im * w.re};
        b = {a.re - t.re, a.im - t.im};
        a = {a.re + t.re, a.im + t.im};
      }
    }
  }
  // Bin k of the real transform from bins k and kHalf - k of the complex one:
  // their even part plus the twiddled odd part. Scaling by 4 / N makes a
  // full-scale sine centred on a bin read 1 (a Hann window sums to N / 2, and
  // such a sine gives N / 4 in its bin); a power of two, so exact.
  constexpr double scale = 4.0 / kTransformSize;
  for (int k = 0; k < kSpectrumBins; ++k) {
    const Complex z = work_[k];
    const Complex m = work_[(kHalf - k) % kHalf];
    const Complex even = {(z.re + m.re) * 0.5, (z.im - m.im) * 0.5};
    const Complex odd = {(z.im + m.im) * 0.5, (m.re - z.re) * 0.5};
    const Complex w = twiddles_[k];
    const double re = even.re + (odd.re * w.re - odd.im * w.im);
    const double im = even.im + (odd.re * w.im + odd.im * w.re);
    out[k] = static_cast<float>(std::sqrt(re * re + im * im) * scale);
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

float FrameAnalyser::BassSum(float gain) const {
  int sum = 0;
  for (int k = 0; k < kBassBins; ++k) {
    sum += (SpectrumByte(magnitudes_[0][k], gain) + SpectrumByte(magnitudes_[1][k], gain)) / 2;
  }
  return static_cast<float>(sum);
}

FrameAnalyser::Bass FrameAnalyser::MeasureBass() {
  Transform();
  Bass bass;
  float sum = 0.0f;
  for (int k = 0; k < kBassBins; ++k) {
    sum += (magnitudes_[0][k] + magnitudes_[1][k]) * 0.5f;
  }
  bass.atUnitGain = sum * 255.0f;
  bass.gainToChangeMode = std::numeric_limits<float>::infinity();
  if (BassSum(kMaxGain) <= kModeChangeBass) {
    return bass;
  }
  // The sum only grows with the gain: halve the span between a gain that
  // stays at or under the threshold and one that passes it.
  float low = kMinGain, high = kMaxGain;
  if (BassSum(low) > kModeChangeBass) {
    bass.gainToChangeMode = low;
    return bass;
  }
  for (int step = 0; step < 32 && high - low > high * 1e-4f; ++step) {
    const float mid = std::sqrt(low * high);
    (BassSum(mid) > kModeChangeBass ? high : low) = mid;
  }
  bass.gainToChangeMode = high;
  return bass;
}
