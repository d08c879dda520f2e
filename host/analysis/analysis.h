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
#include <memory>
#include <vector>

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
  // at gain 1, and the least gain (within kMinGain .. kMaxGain) at which the
  // AudioFrame's BassSum, truncated as the module sums it, passes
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

// How the spectrum gain is chosen.
//  - For a file, one level per track: GainCalibration gathers the bass of
//    every call in a quick first pass and sets the gain so that the loudest
//    few per cent of its sounding calls pass the mode-change threshold. Loud and quiet
//    masters then look alike, there is no start-up overshoot, and every
//    command that measures the same track at the same fps agrees.
//  - For a file, following its passages: PassageGain starts from that
//    level and raises it where a passage is too quiet to reach the
//    threshold, in the same first pass (a GainCurve: a gain per call).
//  - Live (a capture device), AdaptiveGain follows the level slowly and
//    within bounds.
inline constexpr float kMinGain = 0.05f;
inline constexpr float kMaxGain = 400.0f;
// The gain used when a track holds nothing but silence.
inline constexpr float kSilentTrackGain = 8.0f;

class GainCalibration {
public:
  GainCalibration();
  // One render call's BassAtUnitGain().
  void Add(float bassAtUnitGain);
  // The track's gain, within kMinGain .. kMaxGain.
  float Gain() const;
  // The level of the track's loud peaks (the 99th percentile of its calls at
  // gain 1); 0 for a silent track.
  float Peak() const;

private:
  // The histogram step holding the q-quantile of the calls from step `from`
  // up.
  int Quantile(int from, double q) const;

  // A histogram on a log scale rather than every value: fixed memory for any
  // length of track.
  std::vector<uint64_t> counts_;
  uint64_t total_ = 0;
};

class AdaptiveGain {
public:
  // fps: how often Update will be called, so that the time constants hold in
  // seconds whatever the call rate.
  explicit AdaptiveGain(int fps);
  // Feed one call's BassAtUnitGain(); returns the gain to use for that call.
  // Silence leaves the gain where it is.
  float Update(float bassAtUnitGain);
  float Gain() const { return gain_; }

private:
  float attack_;  // per-call smoothing when the level rises
  float release_; // per-call smoothing when it falls
  float level_ = 0.0f;
  float gain_ = kSilentTrackGain;
};

// The spectrum gain of each render call of a track: one value for all, or
// one per call, measured in the first pass. Cheap to copy.
class GainCurve {
public:
  // The same gain for every call.
  GainCurve(float gain = 1.0f) : constant_(gain) {} // NOLINT: a number is a curve
  // Call k's gain is perCall[k]; calls beyond it keep the last.
  explicit GainCurve(std::vector<float> perCall);
  float At(int64_t call) const;
  bool Constant() const { return perCall_ == nullptr; }
  // The same gains with call `first` as call 0: for a run that starts later
  // in the track.
  GainCurve From(int64_t first) const;

private:
  float constant_ = 1.0f;
  std::shared_ptr<const std::vector<float>> perCall_;
  int64_t first_ = 0;
};

// A gain that follows the music's level within a track: GainCalibration's
// one gain for the track, raised where a passage is too quiet for any call
// to reach the mode-change threshold, only as far as lets the passage's own
// loudest calls pass it now and then.
//
// Each call needs some least gain to change the mode (MeasureBass). Over
// windows of holdSeconds + attackSeconds, the loudest call of each window
// sets the window's need, and a call gets the highest need of the windows
// that hold it: so every passage's loudest moments just pass the
// threshold, no call is given more than it needs, and a loud part starts
// at its own gain. The gain is that need within minRatio .. maxRatio times
// the track's gain, coming down at once and rising at most e-fold in
// releaseSeconds. Calls below the noise floor (floorBelowPeak under the
// track's peaks, digital silence included) take the track's gain and leave
// the rest alone: silence and hiss are not raised. Computed from the whole
// track in the first pass, so every command that measures it agrees, as
// with the one gain.
struct PassageGainSettings {
  float minRatio = 1.0f;         // loud passages keep the track's gain
  float maxRatio = 16.0f;        // 24 dB at most above it
  float attackSeconds = 1.0f;    // the windows: this far ahead of a call
  float holdSeconds = 1.5f;      // and this far back
  float releaseSeconds = 2.0f;   // the gain rises at most e-fold in this time
  float floorBelowPeak = 316.0f; // 50 dB
};

class PassageGain {
public:
  explicit PassageGain(int fps, PassageGainSettings settings = {});
  // One render call's MeasureBass(), in order.
  void Add(const FrameAnalyser::Bass &bass);
  float TrackGain() const { return calibration_.Gain(); }
  GainCurve Curve() const;

private:
  int fps_;
  PassageGainSettings settings_;
  GainCalibration calibration_;
  // Every call's bass at gain 1 and the gain it needs to change the mode:
  // 8 bytes a call.
  std::vector<FrameAnalyser::Bass> calls_;
};

#endif
