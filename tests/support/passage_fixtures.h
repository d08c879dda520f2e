// Tracks with quiet passages, generated in code: what the passage gain is
// measured and tested on. Each is a groove (a 60 Hz kick twice a second
// over a bass line and a chord pad) with one quiet stretch of its own.
#ifndef QUILLMERE_TESTS_PASSAGE_FIXTURES_H
#define QUILLMERE_TESTS_PASSAGE_FIXTURES_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/audio_source.h"

struct PassageFixture {
  std::string name;
  double seconds = 0.0;
  double quietFrom = 0.0; // the quiet stretch, in seconds
  double quietTo = 0.0;
  // The sample at time t, the same on both channels.
  std::function<double(double t)> sample;
};

namespace passage_fixtures {

inline double Sine(double hz, double t) { return std::sin(2.0 * std::numbers::pi * hz * t); }

// The loud part: full-scale peaks.
inline double Groove(double t) {
  const double age = std::fmod(t, 0.5);
  const double kick = Sine(60.0, age) * std::exp(-10.0 * age);
  const double bassHz = std::fmod(t, 2.0) < 1.0 ? 55.0 : 73.4;
  return 0.55 * kick + 0.25 * Sine(bassHz, t) +
         0.05 * (Sine(220.0, t) + Sine(277.2, t) + Sine(329.6, t));
}

// A quiet intro: the pad and a soft kick every two seconds, about 30 dB
// below the groove.
inline double Intro(double t) {
  const double age = std::fmod(t, 2.0);
  return 0.03 * Sine(55.0, age) * std::exp(-4.0 * age) +
         0.02 * (Sine(220.0, t) + Sine(277.2, t) + Sine(329.6, t));
}

// An ambient passage: a pad swelling over eight seconds and a low drone
// that comes and goes, about 35 dB below the groove.
inline double Ambient(double t) {
  const double swell = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / 8.0);
  const double drone = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / 5.0);
  return 0.012 * swell * (Sine(196.0, t) + Sine(246.9, t)) + 0.015 * drone * Sine(49.0, t);
}

inline std::vector<PassageFixture> All() {
  return {
      {"quiet intro, then a loud groove", 40.0, 0.0, 20.0,
       [](double t) { return t < 20.0 ? Intro(t) : Groove(t); }},
      {"a loud groove fading out", 40.0, 25.0, 40.0,
       [](double t) {
         // From 20 s on, down 50 dB over 20 s.
         const double fade = t < 20.0 ? 1.0 : std::pow(10.0, -2.5 * (t - 20.0) / 20.0);
         return fade * Groove(t);
       }},
      {"an ambient passage inside a groove", 40.0, 10.0, 30.0,
       [](double t) { return t >= 10.0 && t < 30.0 ? Ambient(t) : Groove(t); }},
      {"digital silence between two loud parts", 40.0, 15.0, 25.0,
       [](double t) { return t >= 15.0 && t < 25.0 ? 0.0 : Groove(t); }},
  };
}

} // namespace passage_fixtures

// A fixture as a stream.
class FixtureSource final : public AudioSource {
public:
  explicit FixtureSource(PassageFixture fixture, double seconds = 0.0)
      : fixture_(std::move(fixture)),
        length_(static_cast<int64_t>((seconds > 0.0 ? seconds : fixture_.seconds) * kSampleRate)) {}
  std::size_t Read(float *dst, std::size_t frames) override {
    std::size_t done = 0;
    for (; done < frames && position_ < length_; ++done, ++position_) {
      const auto v =
          static_cast<float>(fixture_.sample(static_cast<double>(position_) / kSampleRate));
      dst[2 * done] = v;
      dst[2 * done + 1] = v;
    }
    return done;
  }
  double EstimatedSeconds() const override { return static_cast<double>(length_) / kSampleRate; }

private:
  PassageFixture fixture_;
  int64_t length_;
  int64_t position_ = 0;
};

#endif
