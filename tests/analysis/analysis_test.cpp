// The audio-to-AudioFrame mapping on signals with known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/audio_source.h"
#include "analysis/gain.h"
#include "passage_fixtures.h"

namespace {

// Synthetic signals pass through a FrameAnalyser, and the bytes of the AudioFrame it fills are
// compared with values worked out by hand. Where a gain is judged over a whole track, one pass
// measures it and a second pass plays a fresh, identical source through BassSums, whose sums are
// held against kModeChangeBass. Reading uses a source up, so the passes rely on its samples
// depending on time alone. Samples must be pushed before Fill, which reports on what has arrived
// so far. A sine at a whole multiple of kBinHz sits on the centre of a bin.
constexpr double kBinHz = 44100.0 / kTransformSize;

// Interleaved stereo: a sine on the left, another (or silence) on the right.
std::vector<float> Sines(double leftHz, double leftAmp, double rightHz, double rightAmp,
                         int frames) {
  std::vector<float> out(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = i / 44100.0;
    out[2 * i] = static_cast<float>(leftAmp * std::sin(2 * std::numbers::pi * leftHz * t));
    out[2 * i + 1] = static_cast<float>(rightAmp * std::sin(2 * std::numbers::pi * rightHz * t));
  }
  return out;
}

// Push counts stereo frames, not floats, hence the halved size. The single Fill comes after all
// samples are in, so the frame shows the end of the signal.
AudioFrame Analyse(const std::vector<float> &samples, float gain) {
  FrameAnalyser analyser;
  analyser.Push(samples.data(), samples.size() / 2);
  AudioFrame frame;
  analyser.Fill(frame, gain);
  return frame;
}

// A beat track: a 60 Hz thump twice a second over a bass line and a quiet
// pad, with a gap of silence in the middle; `level` scales all of it.
class BeatTrack final : public AudioSource {
public:
  // The length is kept in whole frames, so 10 s is exactly 441000 and the end falls on the same
  // sample in every instance.
  BeatTrack(double seconds, double level)
      : length_(static_cast<int64_t>(seconds * 44100)), level_(level) {}
  // Returns fewer frames than asked for only when the track ends, which is how BassSums recognises
  // the end. There is no rewind: a second pass needs a new BeatTrack.
  std::size_t Read(float *dst, std::size_t frames) override {
    std::size_t done = 0;
    for (; done < frames && position_ < length_; ++done, ++position_) {
      const double t = position_ / 44100.0;
      // Seconds since the last thump began. The decay leaves exp(-5), under 1 % of the thump, when
      // the next one starts at 0.5 s.
      const double age = std::fmod(t, 0.5);
      const bool gap = t >= 4.0 && t < 6.0;
      const double thump = std::sin(2 * std::numbers::pi * 60 * age) * std::exp(-10 * age);
      const double bassHz = std::fmod(t, 2.0) < 1.0 ? 82.4 : 110.0;
      const double bass = 0.3 * std::sin(2 * std::numbers::pi * bassHz * t);
      const double pad = 0.05 * std::sin(2 * std::numbers::pi * 440 * t);
      // Everything but the gap is multiplied by level_, so two tracks of different level differ by
      // a constant factor and should need gains in the inverse ratio.
      const auto v = static_cast<float>(gap ? 0.0 : level_ * (0.8 * thump + bass + pad));
      dst[2 * done] = v;
      dst[2 * done + 1] = v;
    }
    return done;
  }

private:
  int64_t length_;
  int64_t position_ = 0;
  double level_;
};

// Every call's bass sum of a whole source at a gain, as the module sees it.
std::vector<int> BassSums(AudioSource &source, const GainCurve &gain, int fps) {
  FrameAnalyser analyser;
  // One second of stereo, enough for the samples between two calls at any rate from 1 fps up; at
  // 30 fps a call takes 1470 frames.
  std::vector<float> block(2 * 44100);
  std::vector<int> sums;
  int64_t position = 0;
  for (int64_t k = 0;; ++k) {
    const int64_t target = FrameSamplePosition(k, fps);
    const auto want = static_cast<std::size_t>(target - position);
    // Call 0 lies at position 0 and wants nothing, so it reads nothing and yields a sum for an
    // analyser that has heard no sound.
    const std::size_t got = want > 0 ? source.Read(block.data(), want) : 0;
    analyser.Push(block.data(), got);
    position += static_cast<int64_t>(got);
    // A short read ends the run without a frame for the incomplete step. A 10 s track at 30 fps
    // gives 301 sums, calls 0 to 300.
    if (got < want) {
      return sums;
    }
    AudioFrame frame;
    analyser.Fill(frame, gain.At(k));
    sums.push_back(BassSum(frame));
  }
}

} // namespace

TEST(Spectrum, SineCentredOnABinReadsItsAmplitudeThere) {
  struct Case {
    int bin;
    double amplitude;
  };
  for (const Case &c : {Case{5, 0.5}, Case{20, 0.25}, Case{100, 0.8}, Case{250, 0.5}}) {
    SCOPED_TRACE(c.bin);
    const AudioFrame frame = Analyse(Sines(c.bin * kBinHz, c.amplitude, 0, 0, 4096), 1.0f);
    // Full amplitude corresponds to 255: 0.5 * 255 = 127.5 is cut to 127, and the neighbouring
    // bins are then expected near 63.
    const int expected = static_cast<int>(c.amplitude * 255);
    EXPECT_NEAR(frame.spectrum[0][c.bin], expected, 2);
    // The Hann window's main lobe: the two neighbours at half the height.
    EXPECT_NEAR(frame.spectrum[0][c.bin - 1], expected / 2, 2);
    EXPECT_NEAR(frame.spectrum[0][c.bin + 1], expected / 2, 2);
    for (int k = 0; k < kSpectrumBins; ++k) {
      // Beyond two bins from the centre the window leaves next to nothing. The bins exactly two
      // away are not checked.
      if (std::abs(k - c.bin) > 2) {
        EXPECT_LE(frame.spectrum[0][k], 1) << "bin " << k;
      }
      EXPECT_EQ(frame.spectrum[1][k], 0) << "the silent channel, bin " << k;
    }
  }
}

TEST(Spectrum, GainScalesAndClampsAt255) {
  const std::vector<float> sine = Sines(10 * kBinHz, 0.1, 10 * kBinHz, 0.1, 2048);
  // 0.1 * 255 = 25.5 at gain 1, four times that is 102, and at gain 100 the product of 2550 has to
  // stop at 255 instead of wrapping round in a byte.
  EXPECT_NEAR(Analyse(sine, 1.0f).spectrum[0][10], 25, 1);
  EXPECT_NEAR(Analyse(sine, 4.0f).spectrum[1][10], 102, 2);
  EXPECT_EQ(Analyse(sine, 100.0f).spectrum[0][10], 255);
}

TEST(Silence, GivesAnAllZeroFrameAtAnyGain) {
  const std::vector<float> silence(2 * 2000, 0.0f);
  for (const float gain : {1.0f, kMaxGain}) {
    const AudioFrame frame = Analyse(silence, gain);
    // Looking at the frame as raw bytes covers the spectrum and waveform of both channels at once,
    // so a stray value anywhere fails.
    const auto *bytes = reinterpret_cast<const uint8_t *>(&frame);
    for (std::size_t i = 0; i < sizeof frame; ++i) {
      ASSERT_EQ(bytes[i], 0) << "byte " << i << " at gain " << gain;
    }
  }
}

TEST(Waveform, SamplesAreSignedBytesInTwosComplement) {
  struct Case {
    float sample;
    uint8_t byte;
  };
  // A sample is scaled by 128, clamped to -128..127 and stored as a byte: -0.5 gives -64, stored
  // as 256 - 64 = 192, while 1.0 would give 128 and is held at 127. The inputs inside the range
  // are exact in binary, so equality can be demanded.
  const Case cases[] = {{0.0f, 0},   {0.5f, 64},   {-0.5f, 192},    {1.0f, 127},       {-1.0f, 128},
                        {2.0f, 127}, {-3.0f, 128}, {1.0f / 128, 1}, {-1.0f / 128, 255}};
  for (const Case &c : cases) {
    const std::vector<float> samples(2 * kWaveformSamples, c.sample);
    const AudioFrame frame = Analyse(samples, 1.0f);
    EXPECT_EQ(frame.waveform[0][100], c.byte) << c.sample;
    EXPECT_EQ(frame.waveform[1][511], c.byte) << c.sample;
  }
}

TEST(Waveform, HoldsTheLatest512SamplesOldestFirst) {
  FrameAnalyser analyser;
  // 1000 samples pushed in uneven blocks: left counts up by 1/128 steps
  // (wrapping every 100), right is its negative.
  std::vector<float> ramp;
  for (int i = 0; i < 1000; ++i) {
    const float v = static_cast<float>(i % 100) / 128.0f;
    ramp.push_back(v);
    ramp.push_back(-v);
  }
  analyser.Push(ramp.data(), 300);
  // The offset is in floats: 300 frames of two channels are 600 values. The blocks join without a
  // gap, which the comparison below would show as a shifted ramp.
  analyser.Push(ramp.data() + 600, 700);
  AudioFrame frame;
  analyser.Fill(frame, 1.0f);
  for (int i = 0; i < kWaveformSamples; ++i) {
    // The oldest sample held is number 488, so index 0 expects 88 on the left and 256 - 88 = 168
    // on the right; index 511 expects sample 999.
    const int source = 1000 - kWaveformSamples + i;
    EXPECT_EQ(frame.waveform[0][i], static_cast<uint8_t>(source % 100)) << i;
    EXPECT_EQ(frame.waveform[1][i], static_cast<uint8_t>(-(source % 100))) << i;
  }
}

TEST(Waveform, BeforeTheFirst512SamplesTheRestIsSilence) {
  const std::vector<float> few(2 * 10, 0.5f);
  const AudioFrame frame = Analyse(few, 1.0f);
  // Ten frames fill only the last ten places, 502 to 511. Index 501 is the last one still silent,
  // so new sound enters at the end of the array.
  EXPECT_EQ(frame.waveform[0][kWaveformSamples - 11], 0);
  EXPECT_EQ(frame.waveform[0][kWaveformSamples - 10], 64);
  EXPECT_EQ(frame.waveform[0][kWaveformSamples - 1], 64);
}

TEST(BassSum, TruncatesEachBinsMeanAsTheModuleDoes) {
  AudioFrame frame{};
  frame.spectrum[0][0] = 255; // (255 + 0) / 2 = 127
  frame.spectrum[0][39] = 3;
  frame.spectrum[1][39] = 4;   // 7 / 2 = 3
  frame.spectrum[0][40] = 255; // past the bass bins
  frame.spectrum[1][40] = 255;
  // 127 + 3 = 130. Halving only after adding all the bins would give 262 / 2 = 131, so the test
  // tells the two roundings apart.
  EXPECT_EQ(BassSum(frame), 130);
}

TEST(FrameClock, CallPositionsAreExactAtEveryRate) {
  EXPECT_EQ(FrameSamplePosition(0, 30), 0);
  EXPECT_EQ(FrameSamplePosition(30, 30), 44100);
  EXPECT_EQ(FrameSamplePosition(1, 30), 1470);
  EXPECT_EQ(FrameSamplePosition(7, 24), 12862);          // 7 * 44100 / 24 = 12862.5
  // The result fits in 32 bits, but the product 108000 * 44100 = 4762800000 does not, so
  // multiplying before dividing takes 64-bit arithmetic.
  EXPECT_EQ(FrameSamplePosition(108000, 30), 158760000); // an hour in
}

TEST(TrackGain, LoudAndQuietCopiesOfATrackGetTheSameLook) {
  BeatTrack loud(10.0, 1.0);
  BeatTrack quiet(10.0, 0.05);
  const float loudGain = MeasureTrackGain(loud, 30);
  const float quietGain = MeasureTrackGain(quiet, 30);
  // One histogram step is 2.3 %.
  EXPECT_NEAR(quietGain / loudGain, 20.0f, 20.0f * 0.03f);
  BeatTrack loudAgain(10.0, 1.0), quietAgain(10.0, 0.05);
  const std::vector<int> a = BassSums(loudAgain, loudGain, 30);
  const std::vector<int> b = BassSums(quietAgain, quietGain, 30);
  ASSERT_EQ(a.size(), b.size());
  int differentDecisions = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Counts the calls on which only one copy passes the threshold. A few are allowed, since
    // slightly different gains can put a sum near the threshold on either side of it.
    differentDecisions += (a[i] > kModeChangeBass) != (b[i] > kModeChangeBass);
  }
  EXPECT_LE(differentDecisions, 3);
}

TEST(TrackGain, BeatsChangeTheModeNowAndThenAndTheGapNever) {
  BeatTrack first(10.0, 0.3);
  const float gain = MeasureTrackGain(first, 30);
  BeatTrack second(10.0, 0.3);
  const std::vector<int> sums = BassSums(second, gain, 30);
  int changes = 0;
  int countdown = 5000;
  int paletteChanges = 0;
  for (std::size_t k = 0; k < sums.size(); ++k) {
    // Call 120 falls at 4.0 s and has heard only sound before the gap. By call 121 the latest 1470
    // samples are silent.
    const bool inGap = k >= 4 * 30 + 1 && k < 6 * 30;
    if (inGap) {
      EXPECT_EQ(sums[k], 0) << "frame " << k;
    }
    changes += sums[k] > kModeChangeBass;
    // The module's palette countdown.
    if (countdown < 0) {
      countdown = 5000;
      ++paletteChanges;
    } else {
      // The division drops the remainder, so sums below 10 do not move the countdown. At a steady
      // 400 each call takes off 40: 126 calls bring 5000 to -40, and the next call resets it and
      // counts a change.
      countdown -= sums[k] / 10;
    }
  }
  // The share is taken over all calls, the silent gap included.
  const double share = static_cast<double>(changes) / static_cast<double>(sums.size());
  EXPECT_GT(share, 0.02) << "strong beats should draw new modes";
  EXPECT_LT(share, 0.30) << "but not in most frames";
  // 8 s of beats: the scheme changes every few seconds, not every frame.
  EXPECT_GE(paletteChanges, 1);
  EXPECT_LE(paletteChanges, 6);
}

TEST(TrackGain, SilenceAloneGetsTheFixedGainAndStaysDark) {
  BeatTrack silence(3.0, 0.0);
  EXPECT_EQ(MeasureTrackGain(silence, 30), kSilentTrackGain);
  // A calibration that was given no levels must agree with one that heard only silence.
  GainCalibration nothing;
  EXPECT_EQ(nothing.Gain(), kSilentTrackGain);
}

TEST(TrackGain, StaysWithinBounds) {
  GainCalibration faint;
  GainCalibration huge;
  for (int i = 0; i < 100; ++i) {
    // With one level repeated, no choice among the collected levels matters: the faint one calls
    // for more gain than allowed, the huge one for less, and each must end exactly on its bound.
    faint.Add(0.01f);
    huge.Add(1e6f);
  }
  EXPECT_EQ(faint.Gain(), kMaxGain);
  EXPECT_EQ(huge.Gain(), kMinGain);
}

TEST(AdaptiveGain, FollowsTheLevelSlowlyAndHoldsInSilence) {
  AdaptiveGain live(30);
  const float start = live.Gain();
  EXPECT_EQ(live.Update(0.0f), start) << "silence holds";
  // Steady level 100: the gain settles where that level sits just under the
  // mode threshold.
  for (int i = 0; i < 30 * 60; ++i) {
    live.Update(100.0f);
  }
  const float settled = live.Gain();
  EXPECT_GT(settled * 100.0f, 300.0f);
  EXPECT_LT(settled * 100.0f, static_cast<float>(kModeChangeBass));
  // Ten times louder: after one second it has moved, but not all the way.
  for (int i = 0; i < 30; ++i) {
    live.Update(1000.0f);
  }
  EXPECT_LT(live.Gain(), settled);
  // A level ten times higher calls for about a tenth of the settled gain, so lying strictly
  // between the two shows that the gain is still on its way after 30 calls.
  EXPECT_GT(live.Gain(), settled / 10.0f);
  for (int i = 0; i < 30 * 10; ++i) {
    EXPECT_EQ(live.Update(0.0f), live.Gain());
  }
  for (int i = 0; i < 1000; ++i) {
    live.Update(1e7f);
  }
  EXPECT_EQ(live.Gain(), kMinGain);
}

TEST(PassageGain, MeasureBassGivesTheLeastGainThatChangesTheMode) {
  FrameAnalyser analyser;
  // Without any sound no gain can lift the sum over the threshold, and infinity says so.
  EXPECT_EQ(analyser.MeasureBass().gainToChangeMode, std::numeric_limits<float>::infinity());
  const std::vector<float> quiet = Sines(60.0, 0.004, 440.0, 0.002, 4096);
  analyser.Push(quiet.data(), quiet.size() / 2);
  const FrameAnalyser::Bass bass = analyser.MeasureBass();
  // An infinite gain would make the two fills below meaningless, so the test stops here if one
  // comes back.
  ASSERT_TRUE(std::isfinite(bass.gainToChangeMode));
  AudioFrame frame;
  analyser.Fill(frame, bass.gainToChangeMode);
  EXPECT_GT(BassSum(frame), kModeChangeBass);
  // Fill can be repeated on the same samples with another gain. A gain 0.1 % smaller must no
  // longer pass, which shows the measured one to be the least to within that margin.
  analyser.Fill(frame, bass.gainToChangeMode * 0.999f);
  EXPECT_LE(BassSum(frame), kModeChangeBass);
}

// The quiet intro of 20 s, then 6 s of the groove.
TEST(PassageGain, AQuietIntroPassesTheThresholdNowAndThenAndTheGrooveKeepsTheTrackGain) {
  // Depends on the order of the fixtures: the first must be the one with the 20 s intro.
  const PassageFixture intro = passage_fixtures::All()[0];
  FixtureSource first(intro, 26.0), second(intro, 26.0);
  const float track = MeasureTrackGain(first, 30);
  const GainCurve passages = *MeasurePassageGain(second, 30, [] { return true; });
  FixtureSource a(intro, 26.0), b(intro, 26.0);
  const std::vector<int> withTrack = BassSums(a, track, 30);
  const std::vector<int> withPassages = BassSums(b, passages, 30);
  ASSERT_EQ(withTrack.size(), withPassages.size());
  int trackChanges = 0, passageChanges = 0;
  for (std::size_t k = 0; k < 20 * 30; ++k) {
    trackChanges += withTrack[k] > kModeChangeBass;
    passageChanges += withPassages[k] > kModeChangeBass;
    // A passage may be raised to at most 16 times the track's gain, however quiet it is.
    EXPECT_LE(passages.At(static_cast<int64_t>(k)), 16.0f * track);
  }
  EXPECT_EQ(trackChanges, 0) << "the track's gain leaves the intro in one drawing";
  EXPECT_GE(passageChanges, 3) << "the intro's kicks, every 2 s, change the mode";
  EXPECT_LE(passageChanges, 20) << "now and then, not at every call";
  // From the first call that hears the groove on, the track's gain.
  for (std::size_t k = 20 * 30 + 1; k < withTrack.size(); ++k) {
    EXPECT_EQ(passages.At(static_cast<int64_t>(k)), track) << "call " << k;
  }
}

TEST(PassageGain, SilenceAndHissStayAsTheyAre) {
  // 5 s of the groove, 5 s of digital silence, 5 s of hiss 60 dB down, 5 s
  // of the groove.
  const PassageFixture gaps{"gaps", 20.0, 5.0, 15.0, [](double t) {
                              if (t >= 5.0 && t < 10.0) {
                                return 0.0;
                              }
                              if (t >= 10.0 && t < 15.0) {
                                // The phase grows with the square of the time, so the pitch rises
                                // from about 39 kHz to 59 kHz. Sampled at 44100 Hz it folds back
                                // into the audible range. Unlike random noise, it comes out the
                                // same for both sources.
                                return 1e-3 * std::sin(12345.678 * t * t);
                              }
                              return passage_fixtures::Groove(t);
                            }};
  FixtureSource first(gaps), second(gaps);
  const float track = MeasureTrackGain(first, 30);
  const GainCurve passages = *MeasurePassageGain(second, 30, [] { return true; });
  // Silence and faint hiss must not count as a quiet passage worth raising, or the hiss would be
  // blown up into a picture.
  for (int64_t k = 5 * 30 + 1; k < 15 * 30; ++k) {
    EXPECT_EQ(passages.At(k), track) << "call " << k;
  }
  FixtureSource silence({"silence", 3.0, 0.0, 3.0, [](double) { return 0.0; }});
  const GainCurve silent = *MeasurePassageGain(silence, 30, [] { return true; });
  // Once the curve is known to hold a single gain, checking call 0 settles it for all calls.
  EXPECT_TRUE(silent.Constant());
  EXPECT_EQ(silent.At(0), kSilentTrackGain);
}
