// The arithmetic of the live clock: from what the sound output reports at
// one moment to the sample being heard, which render calls are due, and
// whether the track is over. Pure: the loops read the device and the wall
// clock, this decides, so every case (the device's latency, --av-offset,
// a pause, running past the end of the sound) is tested without a device.
#ifndef QUILLMERE_LIVE_PLAY_CLOCK_H
#define QUILLMERE_LIVE_PLAY_CLOCK_H

#include <cstdint>
#include <optional>

// What the sound output says at one moment.
struct SoundReport {
  // The position just after the last sample the output took; for the
  // silent clock, where its wall clock started counting.
  int64_t taken = 0;
  // Seconds since it took them; none while it has taken nothing since the
  // last restart.
  std::optional<double> secondsSince;
  // Samples the output holds before they are heard: its own buffer.
  int latency = 0;
  // The sound is over and the output has taken all of it (always so for the
  // silent clock): the clock runs on past `taken` with the wall clock.
  // Before that it waits at `taken` through a gap, with the sound.
  bool drained = false;
  // Samples fed that the output has not taken yet.
  bool queued = false;
};

struct PlayClockInput {
  SoundReport sound;
  // The clock's last reading: it never goes back, and stands still while
  // paused.
  int64_t lastHeard = 0;
  bool paused = false;
  // Samples the sound takes beyond the output's buffer to reach the ears
  // (--av-offset): the pictures wait as long. Negative shows them early.
  int64_t avOffset = 0;
  int fps = 30;
  // Where the track ends, in samples, once the decoding has found it.
  std::optional<int64_t> length;
};

struct PlayClockReading {
  int64_t heard = 0;    // the sample being heard now: the next lastHeard
  int64_t picture = 0;  // where the pictures are: heard less the offset
  int64_t callsDue = 0; // calls 0 .. callsDue - 1 are due
  // Every call of the track is due and its sound has been handed over and
  // played out of the output's buffer: the next track may start.
  bool over = false;
};

PlayClockReading ReadPlayClock(const PlayClockInput &input);

// How many render calls are due at a sample position: those whose
// position is at most `position` (none before 0), as CallPacer::CallsDueAt.
int64_t CallsDueBy(int64_t position, int fps);

#endif
