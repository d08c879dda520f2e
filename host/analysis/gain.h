// The spectrum gain, every part of it in one place: what a front end may ask
// for (GainChoice) and the one parser of its text, the measurements that
// choose it (one level per track, or one following its passages, in a first
// pass; a live input's level as it comes), and the gain of each call
// (GainCurve).
//
//  - For a file, one level per track: GainCalibration gathers the bass of
//    every call in a quick first pass and sets the gain so that the loudest
//    few per cent of its sounding calls pass the mode-change threshold. Loud
//    and quiet masters then look alike, there is no start-up overshoot, and
//    every command that measures the same track at the same fps agrees.
//  - For a file, following its passages: PassageGain starts from that level
//    and raises it where a passage is too quiet to reach the threshold, in
//    the same first pass (a GainCurve: a gain per call).
//  - Live (a capture device, a pipeline), with no track to measure ahead:
//    AdaptiveGain follows the level slowly and within bounds.
#ifndef QUILLMERE_ANALYSIS_GAIN_H
#define QUILLMERE_ANALYSIS_GAIN_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/audio_source.h"

inline constexpr float kMinGain = 0.05f;
inline constexpr float kMaxGain = 400.0f;
// The gain used when a track holds nothing but silence.
inline constexpr float kSilentTrackGain = 8.0f;

// How an automatic gain is measured in the first pass: one gain for the
// whole track (GainCalibration), or one that follows its passages
// (PassageGain).
enum class GainMeasure { Track, Passages };
inline constexpr GainMeasure kDefaultGainMeasure = GainMeasure::Passages;

// The spectrum gain a front end asks for: measured, or fixed.
struct GainChoice {
  bool automatic = true;
  float value = 0.0f;                        // when not automatic
  GainMeasure measure = kDefaultGainMeasure; // when automatic
};

// A gain's text as every front end takes it: "auto" (the passages),
// "passages", "track", or a decimal number 0 .. kMaxGain ("2", "0.5",
// "1e2"), with no sign, space or hex. Exactly one of the two is set: the
// choice, or a one-line message naming the text and the forms and bounds
// accepted ("'4x' is neither auto, passages, track nor a number 0 .. 400"),
// which each front end shows after the name of its option.
struct ParsedGain {
  std::optional<GainChoice> choice;
  std::string error;
};
ParsedGain ParseGain(std::string_view text);

// A live input (a capture, a stream) has no whole track to measure ahead: for
// a gain text that asks for it ("track", "passages"), the one-line warning
// each front end shows after the name of its option, as it follows the level
// instead; empty for any other text ("auto" follows the level as asked).
std::string LiveGainWarning(std::string_view text);

class GainCalibration {
public:
  GainCalibration();
  // One render call's BassAtUnitGain().
  void Add(float bassAtUnitGain);
  // The track's gain, within kMinGain .. kMaxGain.
  float Gain() const;
  // The level of the track's loud peaks (the 99th percentile of its calls at
  // gain 1); 0 for a silent track.
  float Peak() const;

private:
  // The histogram step holding the q-quantile of the calls from step `from`
  // up.
  int Quantile(int from, double q) const;

  // A histogram on a log scale rather than every value: fixed memory for any
  // length of track.
  std::vector<uint64_t> counts_;
  uint64_t total_ = 0;
};

class AdaptiveGain {
public:
  // fps: how often Update will be called, so that the time constants hold in
  // seconds whatever the call rate.
  explicit AdaptiveGain(int fps);
  // Feed one call's BassAtUnitGain(); returns the gain to use for that call.
  // Silence leaves the gain where it is.
  float Update(float bassAtUnitGain);
  float Gain() const { return gain_; }

private:
  float attack_;  // per-call smoothing when the level rises
  float release_; // per-call smoothing when it falls
  float level_ = 0.0f;
  float gain_ = kSilentTrackGain;
};

// The gain of a stream that cannot be read ahead (a capture device, a
// pipeline): a fixed choice keeps its value, an automatic one, whichever
// measure it names, follows the level (AdaptiveGain).
class StreamGain {
public:
  StreamGain(const GainChoice &choice, int fps);
  // This call's gain, from its BassAtUnitGain(); `analyser` is only read
  // when the gain follows the level, as that costs a transform.
  float Next(FrameAnalyser &analyser);

private:
  std::optional<float> fixed_;
  AdaptiveGain adaptive_;
};

// The spectrum gain of each render call of a track: one value for all, or
// one per call, measured in the first pass. Cheap to copy.
class GainCurve {
public:
  // The same gain for every call.
  GainCurve(float gain = 1.0f) : constant_(gain) {} // NOLINT: a number is a curve
  // Call k's gain is perCall[k]; calls beyond it keep the last.
  explicit GainCurve(std::vector<float> perCall);
  float At(int64_t call) const;
  bool Constant() const { return perCall_ == nullptr; }
  // The same gains with call `first` as call 0: for a run that starts later
  // in the track.
  GainCurve From(int64_t first) const;

private:
  float constant_ = 1.0f;
  std::shared_ptr<const std::vector<float>> perCall_;
  int64_t first_ = 0;
};

// A gain that follows the music's level within a track: GainCalibration's
// one gain for the track, raised where a passage is too quiet for any call
// to reach the mode-change threshold, only as far as lets the passage's own
// loudest calls pass it now and then.
//
// Each call needs some least gain to change the mode (MeasureBass). Over
// windows of holdSeconds + attackSeconds, the loudest call of each window
// sets the window's need, and a call gets the highest need of the windows
// that hold it: so every passage's loudest moments just pass the
// threshold, no call is given more than it needs, and a loud part starts
// at its own gain. The gain is that need within minRatio .. maxRatio times
// the track's gain, coming down at once and rising at most e-fold in
// releaseSeconds. Calls below the noise floor (floorBelowPeak under the
// track's peaks, digital silence included) take the track's gain and leave
// the rest alone: silence and hiss are not raised. Computed from the whole
// track in the first pass, so every command that measures it agrees, as
// with the one gain.
struct PassageGainSettings {
  float minRatio = 1.0f;         // loud passages keep the track's gain
  float maxRatio = 16.0f;        // 24 dB at most above it
  float attackSeconds = 1.0f;    // the windows: this far ahead of a call
  float holdSeconds = 1.5f;      // and this far back
  float releaseSeconds = 2.0f;   // the gain rises at most e-fold in this time
  float floorBelowPeak = 316.0f; // 50 dB
};

class PassageGain {
public:
  explicit PassageGain(int fps, PassageGainSettings settings = {});
  // One render call's MeasureBass(), in order.
  void Add(const FrameAnalyser::Bass &bass);
  float TrackGain() const { return calibration_.Gain(); }
  GainCurve Curve() const;

private:
  int fps_;
  PassageGainSettings settings_;
  GainCalibration calibration_;
  // Every call's bass at gain 1 and the gain it needs to change the mode:
  // 8 bytes a call.
  std::vector<FrameAnalyser::Bass> calls_;
};

// The first pass's pacing: reads the whole stream and hands the analysis to
// call(analyser, index) at every call's position, as the offline clock makes
// its calls (a CallPacer's). False once call says stop.
bool ForEachCall(AudioSource &source, int fps,
                 const std::function<bool(FrameAnalyser &, int64_t)> &call);

// The first pass of --gain track: reads the whole stream and returns the
// gain GainCalibration picks, measuring at the positions of the offline
// clock's calls (FrameSamplePosition).
float MeasureTrackGain(AudioSource &source, int fps);
// The same, asking keepGoing() between calls; returns nothing once it says
// no.
std::optional<float> MeasureTrackGain(AudioSource &source, int fps,
                                      const std::function<bool()> &keepGoing);

// The first pass of --gain passages: reads the whole stream and returns
// every call's gain; nothing once keepGoing() says no.
std::optional<GainCurve> MeasurePassageGain(AudioSource &source, int fps,
                                            const std::function<bool()> &keepGoing,
                                            PassageGainSettings settings = {});

// The gains of a track's calls that `choice` asks for: fixed, or measured in
// a first pass over a stream opened for it, one for the track or following
// its passages; nothing once keepGoing() says no. Opens nothing for a fixed
// gain.
std::optional<GainCurve> ChooseGain(const SourceOpener &open, int fps, const GainChoice &choice,
                                    const std::function<bool()> &keepGoing);

#endif
