// Audio frames made from synthesised signals, in integer arithmetic only.
//
// The golden frames are compared bit for bit between the native build and the
// Windows build, so the audio that drives them must be the same bytes on
// both. Nothing here calls the C library's sin, exp or sqrt, whose last bits
// differ between runtimes: the sine is a rational approximation in fixed
// point, the spectrum a direct DFT over that table, the magnitude an integer
// square root. None of it needs to match the host's own analysis; it only has
// to look like music to the module: loud bass, quiet passages, sweeps.
#ifndef QUILLMERE_TESTS_GOLDEN_AUDIO_SYNTH_H
#define QUILLMERE_TESTS_GOLDEN_AUDIO_SYNTH_H

#include <cstdint>
#include <vector>

#include "module/module_abi.h"

namespace golden {

constexpr int32_t sampleRate = 44100;
constexpr int32_t frameSamples = 512; // one render call's waveform

// Sine of a 32-bit phase (a full turn is 2^32), in Q15: -32767 .. 32767.
int32_t SineQ15(uint32_t phase);

// Phase increment per sample for a frequency in hundredths of a hertz.
uint32_t PhaseStep(int64_t centiHertz);

// A small deterministic generator (xorshift32); never seeded from the clock.
class Noise {
public:
  explicit Noise(uint32_t seed) : state_(seed == 0 ? 0x9E3779B9u : seed) {}
  uint32_t Next();
  int32_t NextSigned(int32_t amplitude); // uniform in -amplitude .. amplitude

private:
  uint32_t state_;
};

// One stereo block of frameSamples samples per channel, each -32767 .. 32767.
struct StereoBlock {
  int32_t left[frameSamples];
  int32_t right[frameSamples];
};

// Turns a block into an AudioFrame: the waveform as unsigned bytes around 128,
// the spectrum as DFT magnitudes scaled by gain (256 is unity) and clamped to
// 255. headerBytes hold a recognisable pattern the module never reads.
AudioFrame FrameFromBlock(const StereoBlock &block, int32_t spectrumGain);

// The sources of the scripts. Each returns one frame per call and keeps its
// own phase, so consecutive frames are one continuous signal.
class SignalSource {
public:
  virtual ~SignalSource() = default;
  virtual AudioFrame NextFrame() = 0;
};

// A sine whose frequency moves linearly from `fromHz` to `toHz` over `frames`
// frames and then stays; the right channel lags a quarter turn.
class SineSweep : public SignalSource {
public:
  SineSweep(int32_t fromHz, int32_t toHz, int32_t frames, int32_t amplitude, int32_t gain);
  AudioFrame NextFrame() override;

private:
  int32_t fromHz_, toHz_, frames_, amplitude_, gain_;
  int32_t frame_ = 0;
  uint32_t phase_ = 0;
};

// White noise of a fixed amplitude on both channels, independent per channel.
class QuietNoise : public SignalSource {
public:
  QuietNoise(uint32_t seed, int32_t amplitude, int32_t gain);
  AudioFrame NextFrame() override;

private:
  Noise noise_;
  int32_t amplitude_, gain_;
};

// A kick drum and a low square bass, little else: the bass band runs loud and
// the mode keeps changing.
class BassHeavy : public SignalSource {
public:
  BassHeavy(uint32_t seed, int32_t gain);
  AudioFrame NextFrame() override;

private:
  Noise noise_;
  int32_t gain_;
  int64_t sample_ = 0;
  uint32_t kickPhase_ = 0, bassPhase_ = 0;
};

// Generated music: drums, a bass line, a three-voice chord pad and an
// arpeggio over a four-chord progression, with a quiet bar now and then so
// that loud and soft passages alternate.
class GeneratedMusic : public SignalSource {
public:
  GeneratedMusic(uint32_t seed, int32_t gain);
  AudioFrame NextFrame() override;

private:
  Noise noise_;
  int32_t gain_;
  int64_t sample_ = 0;
  uint32_t kickPhase_ = 0, bassPhase_ = 0, leadPhase_ = 0;
  uint32_t padPhase_[3] = {0, 0, 0};
};

// Frames written byte by byte, not from a signal: every byte one value, or
// spectra with chosen bins, for the edges of the band energies.
AudioFrame ConstantFrame(uint8_t waveform, uint8_t spectrum);
// Spectrum bins `first` .. `last` of channel 0 at `left`, of channel 1 at
// `right`; every other spectrum byte 0, waveform a ramp.
AudioFrame BinsFrame(int32_t first, int32_t last, uint8_t left, uint8_t right);

} // namespace golden

#endif
