#include "live/play_clock.h"

#include <algorithm>
#include <cmath>

#include "analysis/audio_source.h"
#include "analysis/call_pacer.h"

int64_t CallsDueBy(int64_t position, int fps) { return CallPacer(fps).CallsDueAt(position); }

namespace {

int64_t HeardBySound(const SoundReport &sound) {
  if (!sound.secondsSince) {
    return sound.taken; // the output has not started on what it has
  }
  // What the output took last comes out over its buffer's length; between
  // its callbacks the position moves on with the wall clock, up to what it
  // has taken while more sound is to come.
  const int64_t start = sound.taken - sound.latency;
  const auto elapsed =
      static_cast<int64_t>(std::floor(std::max(0.0, *sound.secondsSince) * kSampleRate));
  const int64_t heard = start + elapsed;
  return sound.drained ? heard : std::min(heard, sound.taken);
}

} // namespace

PlayClockReading ReadPlayClock(const PlayClockInput &input) {
  PlayClockReading reading;
  reading.heard =
      input.paused ? input.lastHeard : std::max(input.lastHeard, HeardBySound(input.sound));
  reading.picture = reading.heard - input.avOffset;
  reading.callsDue = CallsDueBy(reading.picture, input.fps);
  if (input.length) {
    // As in the offline loop, a call exists while there is a sample at its
    // position.
    const int64_t calls = CallPacer(input.fps).CallsIn(*input.length);
    reading.over = reading.callsDue >= calls && !input.sound.queued &&
                   reading.picture >= *input.length - input.sound.latency;
  }
  return reading;
}
