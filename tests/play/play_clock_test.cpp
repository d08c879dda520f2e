// The live clock's arithmetic: from what the sound output reports to the
// sample heard, the calls due and the end of a track, through the device's
// latency, --av-offset, a pause and the time past the end of the sound.
#include <gtest/gtest.h>

#include <ostream>

#include "hosting/frame_loop.h"
#include "live/play_clock.h"

namespace {

// At 30 calls per second call k is due at sample 1470 k.
constexpr int kFps = 30;
constexpr int kLatency = 1024;

struct ClockCase {
  const char *name;
  PlayClockInput input;
  int64_t heard;
  int64_t callsDue;
  bool over;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }

SoundReport Sound(int64_t taken, std::optional<double> since, int latency = kLatency,
                  bool drained = false, bool queued = true) {
  return SoundReport{taken, since, latency, drained, queued};
}

PlayClockInput Input(SoundReport sound, int64_t lastHeard = 0, bool paused = false,
                     int64_t avOffset = 0, std::optional<int64_t> length = std::nullopt) {
  return PlayClockInput{sound, lastHeard, paused, avOffset, kFps, length};
}

const ClockCase kCases[] = {
    {"before_the_device_takes_anything", Input(Sound(0, std::nullopt)), 0, 1, false},
    {"after_a_restart_at_a_seek", Input(Sound(88200, std::nullopt), 88200), 88200, 61, false},
    // What the device took last is heard once its buffer has played.
    {"the_device_buffer_held_back", Input(Sound(8192, 0.0)), 8192 - kLatency, 5, false},
    {"moves_on_between_callbacks", Input(Sound(8192, 0.01)), 8192 - kLatency + 441, 6, false},
    {"waits_at_what_the_device_has_through_a_gap", Input(Sound(8192, 1.0)), 8192, 6, false},
    {"never_goes_back", Input(Sound(8192, 0.0), 9000), 9000, 7, false},
    {"stands_still_while_paused", Input(Sound(44100, 1.0), 5000, true), 5000, 4, false},
    // 200 ms of --av-offset: the pictures of 1 s come at 1.2 s.
    {"the_offset_holds_the_pictures_back", Input(Sound(52920, 0.0, 0), 0, false, 8820), 52920, 31,
     false},
    {"a_negative_offset_shows_them_early", Input(Sound(44100, 0.0, 0), 0, false, -4410), 44100, 34,
     false},
    {"no_call_before_the_offset_has_passed", Input(Sound(4410, 0.0, 0), 0, false, 8820), 4410, 0,
     false},
    {"the_silent_clock_runs_freely", Input(Sound(44100, 0.5, 0, true, false)), 66150, 46, false},
    // A track of 1 s (30 calls), its sound all taken by the device.
    {"over_once_the_sound_has_played",
     Input(Sound(44100, 0.0, kLatency, true, false), 0, false, 0, 44100), 44100 - kLatency, 30,
     true},
    {"not_over_while_sound_is_queued",
     Input(Sound(44100, 0.0, kLatency, false, true), 0, false, 0, 44100), 44100 - kLatency, 30,
     false},
    {"not_over_before_the_last_call_is_due",
     Input(Sound(40000, 0.0, kLatency, true, false), 0, false, 0, 44100), 40000 - kLatency, 27,
     false},
    // Past the end of the sound the clock runs on, so the pictures that
    // --av-offset holds back still come, and the track ends after them.
    {"runs_past_the_end_for_the_offset",
     Input(Sound(44100, 0.1, kLatency, true, false), 0, false, 8820, 44100),
     44100 - kLatency + 4410, 27, false},
    {"over_after_the_offset_past_the_end",
     Input(Sound(44100, 0.3, kLatency, true, false), 0, false, 8820, 44100),
     44100 - kLatency + 13230, 33, true},
    {"never_over_while_the_length_is_unknown", Input(Sound(44100, 9.0, kLatency, true, false)),
     44100 - kLatency + 396900, 300, false},
};

class PlayClock : public testing::TestWithParam<ClockCase> {};

TEST_P(PlayClock, ReadsTheHeardSampleTheCallsDueAndTheEnd) {
  const ClockCase &c = GetParam();
  const PlayClockReading reading = ReadPlayClock(c.input);
  EXPECT_EQ(reading.heard, c.heard);
  EXPECT_EQ(reading.picture, c.heard - c.input.avOffset);
  EXPECT_EQ(reading.callsDue, c.callsDue);
  EXPECT_EQ(reading.over, c.over);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayClock, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The calls due at a position are exactly those the offline loop makes by
// then, at any rate: call k is due at its own sample and not one before.
TEST(PlayClockCalls, DueExactlyAtEachCallsSample) {
  for (const int fps : {1, 7, 24, 25, 30, 60, 144, 240}) {
    EXPECT_EQ(CallsDueBy(-1, fps), 0) << fps;
    for (int64_t call = 0; call < 500; ++call) {
      const int64_t at = FrameSamplePosition(call, fps);
      ASSERT_EQ(CallsDueBy(at, fps), call + 1) << "fps " << fps << ", call " << call;
      ASSERT_EQ(CallsDueBy(at - 1, fps), call) << "fps " << fps << ", call " << call;
    }
  }
}

} // namespace
