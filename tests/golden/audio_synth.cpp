/*
 * Builds the module's audio input from integer signal generators. Each generator's frame call
 * fills a stereo block sample by sample, keeps the samples within 16 bits and hands the block to
 * FrameFromBlock, which derives the waveform bytes and a 256-bin spectrum per channel. Phases,
 * sample counters and noise state live in the generator objects and carry over between calls, so a
 * frame's bytes depend on how many frames were drawn before it. ConstantFrame and BinsFrame bypass
 * that path and write the bytes directly.
 */
#include "audio_synth.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace golden {

int32_t SineQ15(uint32_t phase) {
  // Bhaskara's rational approximation over each half turn: with q the
  // position in the half turn (0 .. 32767 of 32768) and u = q (32768 - q),
  // sin = 16 u / (5 * 32768^2 - 4 u). Within 0.2 % of the true sine.
  const uint32_t top = phase >> 16;
  const int64_t q = top & 0x7FFF;
  const int64_t u = q * (32768 - q);
  // At a quarter turn q is 16384 and u is 2^28, so this gives exactly 32767, the peak. The top
  // phase bit then only chooses the sign.
  const int64_t value = (16 * u * 32767) / (5 * (int64_t{1} << 30) - 4 * u);
  return (top & 0x8000) != 0 ? -static_cast<int32_t>(value) : static_cast<int32_t>(value);
}

// The shift needs centiHertz below 2^31 to stay within 64 bits. 55 Hz is 5500 and gives a step of
// 5356535, with the fraction dropped.
uint32_t PhaseStep(int64_t centiHertz) {
  return static_cast<uint32_t>((centiHertz << 32) / (int64_t{sampleRate} * 100));
}

// These shifts and xors map only zero to zero, so a non-zero state stays non-zero. A zero state
// would return zeros forever, which the constructor rules out by replacing a zero seed.
uint32_t Noise::Next() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_;
}

int32_t Noise::NextSigned(int32_t amplitude) {
  // Returns without drawing, so the generator does not advance for a zero or negative amplitude.
  if (amplitude <= 0) {
    return 0;
  }
  // Amplitude 600 gives a span of 1201: the remainder is 0 .. 1200 and the result -600 .. 600.
  const auto span = static_cast<uint32_t>(2 * amplitude + 1);
  return static_cast<int32_t>(Next() % span) - amplitude;
}

namespace {

int32_t Clamp16(int64_t sample) {
  return static_cast<int32_t>(std::clamp<int64_t>(sample, -32767, 32767));
}

// Finds the root rounded down, one binary digit per step, with `bit` running through the powers of
// four. For 10, bit starts at 4: value becomes 6 and root 4; then bit is 1, value becomes 1 and
// root 3. Zero shrinks bit to zero and returns 0.
uint64_t IntegerSqrt(uint64_t value) {
  uint64_t root = 0;
  uint64_t bit = uint64_t{1} << 62;
  while (bit > value) {
    bit >>= 2;
  }
  while (bit != 0) {
    if (value >= root + bit) {
      value -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

// cos and sin of 2 pi m / frameSamples for m = 0 .. frameSamples - 1, Q15.
struct TwiddleTable {
  std::array<int32_t, frameSamples> cosine{};
  std::array<int32_t, frameSamples> sine{};
  TwiddleTable() {
    for (int32_t m = 0; m < frameSamples; ++m) {
      const uint32_t phase = static_cast<uint32_t>(m) << 23; // 2^32 / 512
      sine[m] = SineQ15(phase);
      // A quarter turn ahead, the sine is the cosine. The unsigned sum may wrap past a full turn,
      // which leaves the angle unchanged.
      cosine[m] = SineQ15(phase + 0x40000000u);
    }
  }
};

const TwiddleTable &Twiddles() {
  static const TwiddleTable table;
  return table;
}

// A direct DFT of one channel. Bin k stands for k * 44100 / 512 Hz, about 86 Hz per bin.
void Spectrum(const int32_t *samples, int32_t gain, uint8_t *bins) {
  const TwiddleTable &table = Twiddles();
  for (int32_t k = 0; k < 256; ++k) {
    int64_t re = 0;
    int64_t im = 0;
    for (int32_t n = 0; n < frameSamples; ++n) {
      // The angle repeats every frameSamples steps, and the mask takes the remainder because 512
      // is a power of two: k = 3, n = 200 gives 600, which becomes 88.
      const int32_t m = (k * n) & (frameSamples - 1);
      re += int64_t{samples[n]} * table.cosine[m];
      im -= int64_t{samples[n]} * table.sine[m];
    }
    // re and im stay below 2^40 in magnitude; scaled down by 2^15 their
    // squares add up without overflow.
    re /= int64_t{1} << 15;
    im /= int64_t{1} << 15;
    const auto magnitude = static_cast<int64_t>(
        IntegerSqrt(static_cast<uint64_t>(re * re) + static_cast<uint64_t>(im * im)));
    // A full-scale sine on one bin gives about 2^23; unity gain maps that to
    // 255 and a 1 % sine to about 2.
    const int64_t level = magnitude * gain * 255 / ((int64_t{1} << 23) * 256);
    // At gain 380 a full-scale sine reaches 378; without the limit the cast to a byte would wrap
    // it to 122.
    bins[k] = static_cast<uint8_t>(std::min<int64_t>(level, 255));
  }
}

} // namespace

// The spectrum is computed from the full samples, not from the 8-bit waveform, so noise too quiet
// to move the waveform by more than one step still shows in the bins.
AudioFrame FrameFromBlock(const StereoBlock &block, int32_t spectrumGain) {
  AudioFrame frame;
  frame.headerBytes[0] = 'Q';
  frame.headerBytes[1] = 'm';
  frame.headerBytes[2] = 0xFF;
  frame.headerBytes[3] = 0x01;
  const int32_t *channels[2] = {block.left, block.right};
  for (int c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < frameSamples; ++i) {
      // Samples of -32767, 0 and 32767 become 0, 128 and 255; the block must stay in that range or
      // the byte wraps.
      frame.waveform[c][i] = static_cast<uint8_t>(128 + (channels[c][i] >> 8));
    }
    Spectrum(channels[c], spectrumGain, frame.spectrum[c]);
  }
  return frame;
}

// At least one frame, because NextFrame divides by the sweep's length.
SineSweep::SineSweep(int32_t fromHz, int32_t toHz, int32_t frames, int32_t amplitude, int32_t gain)
    : fromHz_(fromHz), toHz_(toHz), frames_(std::max(frames, 1)), amplitude_(amplitude),
      gain_(gain) {}

AudioFrame SineSweep::NextFrame() {
  StereoBlock block;
  const int32_t at = std::min(frame_, frames_);
  for (int32_t i = 0; i < frameSamples; ++i) {
    // Frequency in hundredths of a hertz, moving within the frame as well.
    const int64_t progress = int64_t{at} * frameSamples + i;
    const int64_t span = int64_t{frames_} * frameSamples;
    // For 20 to 3000 Hz over 120 frames, frame 60 starts at 2000 + 298000 / 2 = 151000, or 1510
    // Hz. The limit on progress holds the end frequency once the sweep is over.
    const int64_t centi =
        int64_t{fromHz_} * 100 + (int64_t{toHz_ - fromHz_} * 100 * std::min(progress, span)) / span;
    // Adding up steps keeps the wave continuous while the frequency moves; a phase worked out from
    // the sample index and the current step would jump.
    phase_ += PhaseStep(centi);
    block.left[i] = Clamp16(int64_t{SineQ15(phase_)} * amplitude_ / 32767);
    block.right[i] = Clamp16(int64_t{SineQ15(phase_ + 0x40000000u)} * amplitude_ / 32767);
  }
  ++frame_;
  return FrameFromBlock(block, gain_);
}

QuietNoise::QuietNoise(uint32_t seed, int32_t amplitude, int32_t gain)
    : noise_(seed), amplitude_(amplitude), gain_(gain) {}

AudioFrame QuietNoise::NextFrame() {
  StereoBlock block;
  for (int32_t i = 0; i < frameSamples; ++i) {
    // Both channels draw from one generator in turn, so swapping these lines or adding a draw
    // changes every later sample.
    block.left[i] = noise_.NextSigned(amplitude_);
    block.right[i] = noise_.NextSigned(amplitude_);
  }
  return FrameFromBlock(block, gain_);
}

namespace {

// A decaying envelope, 32767 at `age` 0 and halving every `halfLife` samples.
int32_t Decay(int64_t age, int32_t halfLife) {
  if (age < 0) {
    return 0;
  }
  const int64_t halvings = age / halfLife;
  // After 15 halvings 32767 has shifted down to 0; the early return also keeps large ages from
  // shifting by more than the type's width.
  if (halvings >= 15) {
    return 0;
  }
  const int64_t within = age % halfLife;
  // With a half-life of 2400, age 3600 is one halving and 1200 samples: 16383 - 8191 * 1200 / 2400
  // = 12288.
  const int32_t start = 32767 >> halvings;
  // Linear between the halvings: close enough to an exponential.
  return static_cast<int32_t>(start - (int64_t{start} / 2) * within / halfLife);
}

// Equal-tempered semitones above A1 (55 Hz), in hundredths of a hertz.
int64_t NoteCentiHertz(int32_t semitone) {
  static constexpr int32_t octave[12] = {5500, 5827, 6174, 6541, 6930, 7342,
                                         7778, 8241, 8731, 9250, 9800, 10383};
  // The semitone must not be negative, or the remainder would index before the table. Semitone 19
  // is one octave and entry 7: 8241 doubled, 164.82 Hz.
  const int32_t octaves = semitone / 12;
  return int64_t{octave[semitone % 12]} << octaves;
}

int32_t Saw(uint32_t phase) { return static_cast<int32_t>(phase >> 17) - 16384; }
int32_t Square(uint32_t phase) { return (phase & 0x80000000u) != 0 ? -12000 : 12000; }

} // namespace

BassHeavy::BassHeavy(uint32_t seed, int32_t gain) : noise_(seed), gain_(gain) {}

AudioFrame BassHeavy::NextFrame() {
  // 140 beats a minute; the bass walks a fifth up and down every beat.
  constexpr int32_t beat = sampleRate * 60 / 140;
  static constexpr int32_t walk[4] = {0, 7, 12, 7};
  StereoBlock block;
  for (int32_t i = 0; i < frameSamples; ++i, ++sample_) {
    const int64_t inBeat = sample_ % beat;
    const int64_t beatIndex = sample_ / beat;
    // The kick sweeps down from about 120 Hz to 45 Hz as it decays.
    const int32_t kickEnvelope = Decay(inBeat, 2400);
    // The envelope drives pitch and loudness together: 120 Hz at the start of the beat, 82.49 Hz
    // after 2400 samples. The phase runs on across beats instead of restarting.
    kickPhase_ += PhaseStep(4500 + int64_t{7500} * kickEnvelope / 32767);
    const int64_t kick = int64_t{SineQ15(kickPhase_)} * kickEnvelope / 32767;
    // Halving the note drops it an octave, so the walk plays 27.5, 41.2, 55 and 41.2 Hz.
    bassPhase_ += PhaseStep(NoteCentiHertz(walk[beatIndex % 4]) / 2);
    const int64_t bass = Square(bassPhase_) * 2 / 3;
    const int32_t hiss = noise_.NextSigned(600);
    // Kick, bass and hiss can add up to 33175, just over the limit, hence the clamp.
    block.left[i] = Clamp16(kick * 3 / 4 + bass + hiss);
    block.right[i] = Clamp16(kick * 3 / 4 + bass / 2 - hiss);
  }
  return FrameFromBlock(block, gain_);
}

GeneratedMusic::GeneratedMusic(uint32_t seed, int32_t gain) : noise_(seed), gain_(gain) {}

AudioFrame GeneratedMusic::NextFrame() {
  // 128 beats a minute, four beats a bar, a chord per bar; every fifth bar
  // keeps only the pad, quietly.
  constexpr int32_t beat = sampleRate * 60 / 128;
  // A beat is 20671 samples and a bar 82684, so a bar lasts about 161 frames.
  constexpr int32_t bar = 4 * beat;
  static constexpr int32_t roots[4] = {12, 8, 15, 10}; // A, F, C, G above A1
  static constexpr int32_t chord[3] = {0, 4, 7};
  static constexpr int32_t arpeggio[8] = {0, 7, 12, 16, 19, 16, 12, 7};
  StereoBlock block;
  for (int32_t i = 0; i < frameSamples; ++i, ++sample_) {
    const int64_t barIndex = sample_ / bar;
    const int64_t inBar = sample_ % bar;
    const int64_t inBeat = sample_ % beat;
    const int64_t inEighth = sample_ % (beat / 2);
    const bool quietBar = barIndex % 5 == 4;
    const int32_t root = roots[barIndex % 4];

    int64_t pad = 0;
    for (int v = 0; v < 3; ++v) {
      // The last term raises the three voices by 0, 0.37 and 0.74 Hz, detuning them slightly. The
      // pad phases advance in quiet bars too, while those of the other voices stand still.
      padPhase_[v] += PhaseStep(NoteCentiHertz(root + 12 + chord[v]) + v * 37);
      pad += Saw(padPhase_[v]);
    }
    pad /= 4;
    int64_t left = pad;
    int64_t right = pad;
    if (!quietBar) {
      const int32_t kickEnvelope = Decay(inBeat, 1800);
      kickPhase_ += PhaseStep(4000 + int64_t{9000} * kickEnvelope / 32767);
      const int64_t kick = int64_t{SineQ15(kickPhase_)} * kickEnvelope / 32767;
      // Snare on beats two and four, hats on every eighth.
      const bool snareBeat = (inBar / beat) % 2 == 1;
      const int64_t snare =
          snareBeat ? int64_t{noise_.NextSigned(9000)} * Decay(inBeat, 1500) / 32767 : 0;
      // The noise is drawn twice per sample on snare beats, once on other beats and not at all in
      // quiet bars; changing that pattern changes all noise that follows.
      const int64_t hat = int64_t{noise_.NextSigned(3000)} * Decay(inEighth, 300) / 32767;
      const int32_t bassNote = root + ((inBeat > beat / 2) ? 12 : 0);
      bassPhase_ += PhaseStep(NoteCentiHertz(bassNote) / 2);
      const int64_t bass = int64_t{SineQ15(bassPhase_)} * 14000 / 32767 + Square(bassPhase_) / 4;
      // inBar is below bar, so the step stays within 0 .. 7; the middle of the bar, 41342, gives
      // 4.
      const int32_t step = static_cast<int32_t>((inBar * 8) / bar);
      leadPhase_ += PhaseStep(NoteCentiHertz(root + 24 + arpeggio[step]));
      const int64_t lead = int64_t{SineQ15(leadPhase_)} * Decay(inEighth, 4000) / 32767 / 5;
      left += kick * 2 / 3 + bass + snare + hat + lead;
      right += kick * 2 / 3 + bass + snare - hat + lead / 2;
    } else {
      left /= 3;
      right /= 3;
    }
    block.left[i] = Clamp16(left);
    block.right[i] = Clamp16(right);
  }
  return FrameFromBlock(block, gain_);
}

AudioFrame ConstantFrame(uint8_t waveform, uint8_t spectrum) {
  AudioFrame frame;
  std::memset(frame.headerBytes, 0xEE, sizeof frame.headerBytes);
  std::memset(frame.waveform, waveform, sizeof frame.waveform);
  std::memset(frame.spectrum, spectrum, sizeof frame.spectrum);
  return frame;
}

AudioFrame BinsFrame(int32_t first, int32_t last, uint8_t left, uint8_t right) {
  AudioFrame frame = ConstantFrame(0, 0);
  for (int c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < 512; ++i) {
      // Channel 1 climbs twice as fast, so the channels differ: at i = 200 they hold 200 and 144.
      frame.waveform[c][i] = static_cast<uint8_t>((i * (c + 1)) & 0xFF);
    }
  }
  // The range is cut to the 256 bins; if first is above last, the spectrum stays zero.
  for (int32_t bin = std::max(first, 0); bin <= std::min(last, 255); ++bin) {
    frame.spectrum[0][bin] = left;
    frame.spectrum[1][bin] = right;
  }
  return frame;
}

} // namespace golden
