// A stream of audio in the one format the host works in: 44.1 kHz, two
// channels, interleaved 32-bit float (left, right, left, ...), nominally in
// -1 .. 1. A decoded file and the built-in demo track both come this way, so
// the analysis and the encoders never see a file's own rate or layout.
#ifndef QUILLMERE_ANALYSIS_AUDIO_SOURCE_H
#define QUILLMERE_ANALYSIS_AUDIO_SOURCE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

inline constexpr int kSampleRate = 44100;
inline constexpr int kChannels = 2;

// Float samples from outside can carry anything. Loud masters go past full
// scale and are kept, but not without bound, and NaN or infinity would
// poison the spectrum of every call that sees them: what is not a number is
// silence, the rest is held within +-kSampleLimit (18 dB above full scale).
inline constexpr float kSampleLimit = 8.0f;

inline void MakeFinite(float *samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const float value = samples[i];
    samples[i] = std::isnan(value) ? 0.0f : std::clamp(value, -kSampleLimit, kSampleLimit);
  }
}

class AudioSource {
public:
  virtual ~AudioSource() = default;
  // Writes up to `frames` sample frames (2 floats each) to dst and returns how
  // many it wrote; fewer only at the end of the stream, 0 once it is over.
  // Throws HostError when the stream breaks (a corrupt file, a read error).
  virtual std::size_t Read(float *dst, std::size_t frames) = 0;
  // The stream's length in seconds as far as known before reading it (a
  // container's header may be wrong); 0 when unknown. For progress only.
  virtual double EstimatedSeconds() const { return 0.0; }
  // What went wrong without stopping the stream, such as damaged packets
  // that were skipped, as one line naming the file; empty when nothing did.
  virtual std::string Problems() const { return {}; }
};

// Opens the stream afresh, at its first sample: once per pass over it (a
// gain pass, then the render; every seek of play).
using SourceOpener = std::function<std::unique_ptr<AudioSource>()>;

#endif
