// Turns the host's audio (audio_source.h: 44.1 kHz, two channels, float)
// into the AudioFrame the module sees on each render call. Knows nothing of
// files, devices or windows, so it can be driven by generated signals.
//
// The mapping, per render call at sample position n (see FrameSamplePosition):
//  - waveform[c][i]: the 512 latest samples of channel c before n, oldest
//    first, each as a signed 8-bit value (sample x 128, clamped to -128 .. 127)
//    stored as its two's-complement byte, so silence is byte 0;
//  - spectrum[c][k], k = 0 .. 255: the magnitude of bin k of a Hann-windowed
//    512-point real FFT (SpectrumTransform) of those same 512 samples, scaled
//    so that a full-scale sine centred on a bin reads 1.0, times 255 and the
//    gain, truncated and clamped to 0 .. 255. Bin k is k x 86.13 Hz.
//  - headerBytes: zero.
// Before the first 512 samples the missing ones count as silence.
#ifndef QUILLMERE_ANALYSIS_ANALYSIS_H
#define QUILLMERE_ANALYSIS_ANALYSIS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "module/module_abi.h"

inline constexpr int kWaveformSamples = 512;
inline constexpr int kSpectrumBins = 256;
inline constexpr int kTransformSize = 2 * kSpectrumBins;
// The bins the module sums for its bass decisions: 0 .. 39.
inline constexpr int kBassBins = 40;
// The module draws a new mode when its bass sum exceeds this.
inline constexpr int kModeChangeBass = 500;

// The sample position (per channel, at 44.1 kHz) of render call `frame` at
// `fps` calls per second: frame x 44100 / fps, rounded down. Exact, so the
// same call sees the same samples in every run, offline or live.
constexpr int64_t FrameSamplePosition(int64_t frame, int fps) { return frame * 44100 / fps; }
// The calls a second every front end takes.
inline constexpr int kMinFps = 1;
inline constexpr int kMaxFps = 240;

// A rate's text as every front end takes it: a whole decimal number
// kMinFps .. kMaxFps ("30", "240"), with no sign, space, point or hex.
// Exactly one of the two is set: the rate, or a one-line message naming the
// text and the bounds ("'4x' is not a whole number of calls a second 1 ..
// 240"), which each front end shows after the name of its option.
struct ParsedFps {
  std::optional<int> fps;
  std::string error;
};
ParsedFps ParseFps(std::string_view text);

// The sum the module compares with kModeChangeBass, computed as it does:
// over bins 0 .. 39 of the per-bin mean of the two channels, each mean
// truncated.
int BassSum(const AudioFrame &frame);

// A Hann-windowed real FFT of kTransformSize samples, giving kSpectrumBins
// magnitudes normalised so that a full-scale sine centred on a bin reads 1.0
// in that bin.
//
// Every build computes the same bits, the native program and the browser's
// WebAssembly alike: the transform is plain IEEE double arithmetic (built
// without contraction), and its window and twiddle factors come from a
// polynomial of our own rather than the C library's cos and sin, whose last
// bits differ between C libraries (glibc's and emscripten's disagree on a few
// of these very angles).
class SpectrumTransform {
public:
  SpectrumTransform();

  // samples: kTransformSize values, oldest first. out: kSpectrumBins values.
  void Magnitudes(const float *samples, float *out);

private:
  struct Complex {
    double re;
    double im;
  };
  std::array<float, kTransformSize> window_{};
  // e^(-2 pi i k / kTransformSize), k = 0 .. kTransformSize / 2 - 1.
  std::array<Complex, kTransformSize / 2> twiddles_{};
  std::array<Complex, kTransformSize / 2> work_{};
};

// Keeps the latest kWaveformSamples of each channel and builds AudioFrames
// from them. Memory is fixed however long the stream.
class FrameAnalyser {
public:
  FrameAnalyser();

  // Appends interleaved stereo samples (the host's format) as they arrive.
  void Push(const float *interleaved, std::size_t frames);

  // The AudioFrame for this moment, with the spectrum times `gain`.
  void Fill(AudioFrame &out, float gain);

  // The bass sum this moment would give at gain 1, before truncation and
  // clamping. What the gain calibration measures; costs one transform per
  // channel, as Fill does.
  float BassAtUnitGain();

  // Both measures of this moment's bass at once, for one transform: the sum
  // at gain 1, and the least gain (within kMinGain .. kMaxGain, gain.h) at
  // which the AudioFrame's BassSum, truncated as the module sums it, passes
  // kModeChangeBass; infinity when none does.
  struct Bass {
    float atUnitGain = 0.0f;
    float gainToChangeMode = 0.0f;
  };
  Bass MeasureBass();

private:
  void Transform();
  float BassSum(float gain) const;

  std::array<std::array<float, kWaveformSamples>, 2> history_{}; // ring buffers
  std::size_t next_ = 0; // index of the oldest sample = where the next goes
  std::array<std::array<float, kSpectrumBins>, 2> magnitudes_{};
  std::array<float, kTransformSize> ordered_{};
  SpectrumTransform transform_;
};

#endif
