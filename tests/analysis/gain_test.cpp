// The gain's one parser against the table every front end shares, and the
// choice it gives carried out: measured in a first pass or fixed, for a
// track or for a stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/gain.h"
#include "gain_texts.h"
#include "passage_fixtures.h"

namespace {

// A short track with a quiet intro and a groove, so the two measures differ.
PassageFixture Track() { return passage_fixtures::All()[0]; }
// At 30 calls a second this is 24 * 30 = 720 calls, the count the curves are compared over below.
constexpr double kTrackSeconds = 24.0;

// Counts the streams a choice opens.
struct CountingOpener {
  // The opener holds a pointer to this object, so the object has to outlive each use of the
  // function it hands out.
  int opened = 0;
  SourceOpener Opener() {
    return [this] {
      ++opened;
      return std::make_unique<FixtureSource>(Track(), kTrackSeconds);
    };
  }
};

std::vector<float> Gains(const GainCurve &curve, int64_t calls) {
  std::vector<float> gains;
  for (int64_t k = 0; k < calls; ++k) {
    gains.push_back(curve.At(k));
  }
  return gains;
}

} // namespace

TEST(GainText, EveryTextOfTheSharedTableIsTakenAsItSays) {
  const GainTexts texts = ReadGainTexts();
  ASSERT_FALSE(texts.cases.empty());
  for (const GainText &c : texts.cases) {
    SCOPED_TRACE("'" + c.text + "'");
    const ParsedGain parsed = ParseGain(c.text);
    // A refused text leaves no choice to dereference, so the row ends here, after its error is
    // compared word for word.
    if (c.taken == "refused") {
      EXPECT_FALSE(parsed.choice);
      EXPECT_EQ(parsed.error, texts.Refusal(c.text));
      continue;
    }
    ASSERT_TRUE(parsed.choice) << parsed.error;
    EXPECT_EQ(parsed.error, "");
    const GainChoice &choice = *parsed.choice;
    if (c.taken.starts_with("fixed:")) {
      EXPECT_FALSE(choice.automatic);
      // "fixed:" is six characters, so "fixed:2.5" leaves "2.5", parsed as a float and compared
      // exactly.
      EXPECT_EQ(choice.value, std::stof(c.taken.substr(6)));
    } else {
      ASSERT_TRUE(choice.automatic);
      EXPECT_EQ(choice.measure, c.taken == "track" ? GainMeasure::Track : GainMeasure::Passages);
    }
  }
}

TEST(GainText, TheDefaultIsWhatAutoSays) {
  const GainChoice unset;
  const GainChoice automatic = *ParseGain("auto").choice;
  EXPECT_EQ(unset.automatic, automatic.automatic);
  EXPECT_EQ(unset.measure, automatic.measure);
}

TEST(ChooseGain, MeasuresWhatTheChoiceSaysAndOpensTheTrackOnlyToMeasure) {
  // Each measure reads a source of its own, since a pass uses up the samples it reads.
  FixtureSource trackPass(Track(), kTrackSeconds), passagePass(Track(), kTrackSeconds);
  const float track = MeasureTrackGain(trackPass, 30);
  const GainCurve passages = *MeasurePassageGain(passagePass, 30, [] { return true; });
  const int64_t calls = static_cast<int64_t>(kTrackSeconds * 30);
  // If both curves were equal, the cases below would pass even with the wrong measure chosen, so
  // the test stops here.
  ASSERT_NE(Gains(passages, calls), Gains(GainCurve(track), calls)) << "the track tells them apart";

  struct Case {
    const char *text;
    GainCurve expected;
    int opens;
  };
  const std::vector<Case> cases = {
      {"2.5", GainCurve(2.5f), 0},
      {"track", GainCurve(track), 1},
      {"passages", passages, 1},
      {"auto", passages, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CountingOpener opener;
    const std::optional<GainCurve> chosen =
        ChooseGain(opener.Opener(), 30, *ParseGain(c.text).choice, [] { return true; });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(opener.opened, c.opens);
    // Ten calls past the track's 720 are compared too, so the curves also have to agree beyond its
    // end.
    EXPECT_EQ(Gains(*chosen, calls + 10), Gains(c.expected, calls + 10));
  }
}

TEST(ChooseGain, AMeasureThatIsToldToStopGivesNothing) {
  for (const char *text : {"track", "passages"}) {
    CountingOpener opener;
    // The callback answers false from its first call, so a measuring pass has to come back empty
    // rather than with a partial curve.
    EXPECT_FALSE(ChooseGain(opener.Opener(), 30, *ParseGain(text).choice, [] { return false; }))
        << text;
  }
  CountingOpener opener;
  EXPECT_TRUE(ChooseGain(opener.Opener(), 30, *ParseGain("3").choice, [] { return false; }))
      << "a fixed gain has nothing to stop";
}

TEST(StreamGain, AFixedGainHoldsAndAnAutomaticOneFollowsTheLevel) {
  FixtureSource source(Track(), 4.0);
  // Two floats a frame and 1470 frames, which is 44100 / 30, one call's worth of samples.
  std::vector<float> block(2 * 1470);
  FrameAnalyser analyser;
  StreamGain fixed(*ParseGain("2.5").choice, 30);
  // A stream cannot be measured ahead: both measures follow the level.
  StreamGain track(*ParseGain("track").choice, 30);
  StreamGain passages(*ParseGain("passages").choice, 30);
  AdaptiveGain follower(30);
  bool moved = false;
  // Each full block gives one Update and one Next per gain, which keeps the follower and the three
  // stream gains in step. A short read ends the loop.
  while (source.Read(block.data(), 1470) == 1470) {
    analyser.Push(block.data(), 1470);
    const float expected = follower.Update(analyser.BassAtUnitGain());
    // Without one value away from the silent gain, the equalities below would hold for a gain that
    // never moves.
    moved = moved || expected != kSilentTrackGain;
    EXPECT_EQ(fixed.Next(analyser), 2.5f);
    EXPECT_EQ(track.Next(analyser), expected);
    EXPECT_EQ(passages.Next(analyser), expected);
  }
  EXPECT_TRUE(moved) << "the level was followed";
}
