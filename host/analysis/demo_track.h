// The built-in demo track, synthesised as it is read: about 30 s of drums,
// bass and chords at 120 beats per minute, with a quiet opening, a groove, a
// quiet break and a loud finale, so the visual shows its modes and colour
// schemes change. The same samples every time.
#ifndef QUILLMERE_ANALYSIS_DEMO_TRACK_H
#define QUILLMERE_ANALYSIS_DEMO_TRACK_H

#include <cstdint>

#include "analysis/audio_source.h"

class DemoTrack final : public AudioSource {
public:
  static constexpr double kSeconds = 30.0;
  static constexpr int64_t kLength = static_cast<int64_t>(kSeconds * kSampleRate);

  std::size_t Read(float *dst, std::size_t frames) override;
  double EstimatedSeconds() const override { return kSeconds; }

private:
  int64_t position_ = 0;
  uint32_t noise_ = 0x9E3779B9u; // xorshift state: the drums' noise
  float previousNoise_ = 0.0f;
};

#endif
