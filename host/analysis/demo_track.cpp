#include "analysis/demo_track.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kBeat = 0.5; // seconds: 120 beats per minute
constexpr double kBar = 4 * kBeat;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Levels of each voice through the track's sections.
struct Mix {
  double kick, snare, hats, bass, chords;
};

Mix MixAt(double t) {
  if (t < 6.0) { // opening: chords and soft hats
    return {0.0, 0.0, 0.25, 0.15, 0.35};
  }
  if (t < 14.0) { // groove
    return {0.9, 0.6, 0.5, 0.6, 0.4};
  }
  if (t < 20.0) { // break: quiet, no drums
    return {0.0, 0.0, 0.15, 0.25, 0.3};
  }
  return {1.0, 0.7, 0.6, 0.7, 0.5}; // finale
}

// A, F, C, G: the chord roots of each bar in Hz (bass octave) and the triads.
constexpr double kRoots[4] = {55.0, 43.65, 65.41, 49.0};
constexpr double kTriads[4][3] = {{220.0, 261.63, 329.63},
                                  {174.61, 220.0, 261.63},
                                  {261.63, 329.63, 392.0},
                                  {196.0, 246.94, 293.66}};

double Kick(double age) {
  if (age < 0.0 || age > 0.45) {
    return 0.0;
  }
  // A sine falling from 150 Hz to 50 Hz; the phase is the integral of that.
  const double phase = kTwoPi * (50.0 * age + 100.0 / 30.0 * (1.0 - std::exp(-30.0 * age)));
  return std::sin(phase) * std::exp(-7.0 * age);
}

} // namespace

std::size_t DemoTrack::Read(float *dst, std::size_t frames) {
  std::size_t done = 0;
  for (; done < frames && position_ < kLength; ++done, ++position_) {
    const double t = static_cast<double>(position_) / kSampleRate;
    const Mix mix = MixAt(t);
    noise_ ^= noise_ << 13;
    noise_ ^= noise_ >> 17;
    noise_ ^= noise_ << 5;
    const float noise = static_cast<float>(noise_) / 2147483648.0f - 1.0f;
    const float bright = noise - previousNoise_; // a first difference: hiss
    previousNoise_ = noise;

    const double beatAge = std::fmod(t, kBeat);
    const int beat = static_cast<int>(t / kBeat) % 4;
    const double eighthAge = std::fmod(t, kBeat / 2);
    const int chord = static_cast<int>(t / kBar) % 4;
    const double barAge = std::fmod(t, kBar);

    const double kick = mix.kick * Kick(beatAge);
    const double snare = (beat == 1 || beat == 3)
                             ? mix.snare * std::exp(-16.0 * beatAge) *
                                   (0.6 * noise + 0.4 * std::sin(kTwoPi * 185.0 * beatAge))
                             : 0.0;
    const double hats = mix.hats * 0.5 * bright * std::exp(-45.0 * eighthAge);

    // Bass: the root on every eighth, an octave up on the off-beats, with
    // three harmonics for some bite.
    const double root = kRoots[chord] * ((static_cast<int>(t / (kBeat / 2)) % 2) ? 2.0 : 1.0);
    const double bassEnvelope = std::exp(-5.0 * eighthAge) * std::min(1.0, eighthAge * 200.0);
    double bass = 0.0;
    for (int h = 1; h <= 3; ++h) {
      bass += std::sin(kTwoPi * root * h * t) / h;
    }
    bass *= mix.bass * 0.5 * bassEnvelope;

    // Chords: a slow swell on every bar, each note with a soft overtone,
    // the three notes spread across the stereo field.
    const double swell = std::min(1.0, barAge * 4.0) * (0.6 + 0.4 * std::exp(-1.5 * barAge));
    double left = 0.0, right = 0.0;
    for (int n = 0; n < 3; ++n) {
      const double f = kTriads[chord][n];
      const double note = std::sin(kTwoPi * f * t) + 0.3 * std::sin(kTwoPi * 2.0 * f * t);
      const double pan = 0.25 + 0.25 * n; // 0.25, 0.5, 0.75
      left += note * (1.0 - pan);
      right += note * pan;
    }
    const double chords = mix.chords * 0.25 * swell;

    const double centre = kick + snare + bass;
    const double fade = std::clamp((DemoTrack::kSeconds - t) / 1.5, 0.0, 1.0);
    // A soft limiter, as a mastered track would have.
    dst[2 * done] = static_cast<float>(std::tanh(fade * (centre + 0.8 * hats + chords * left)));
    dst[2 * done + 1] =
        static_cast<float>(std::tanh(fade * (centre + 1.2 * hats + chords * right)));
  }
  return done;
}
