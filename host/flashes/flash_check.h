// Flashes in a sequence of frames, measured as the general flash guideline
// for video and the web defines them (after the broadcast rules), and a
// limiter that damps a sequence until it passes. Pure: frames in, findings
// out, so every front end can run it on what it shows.
//
// The measure, per kind:
//  - luminance: a transition is a change in relative luminance (sRGB
//    decoded to linear light, 0.2126 R + 0.7152 G + 0.0722 B) of at least
//    0.1, the darker state below 0.8;
//  - red: a change of at least 20 in (R - G - B) x 320 (linear R, G, B,
//    negative values as 0), the redder state saturated (R / (R + G + B) at
//    least 0.8).
// A frame makes a transition when at least a quarter of the frame's area
// has changed so, in one direction, since the extreme it reached after the
// last transition of the opposite direction (so a ramp over several frames
// counts once, as its whole swing). A flash is a pair of opposing
// transitions; more than three flashes (more than six transitions) of one
// kind within any one second fails.
//
// The area is measured on a grid of points at most kFlashGridColumns x
// kFlashGridRows, a point every few pixels on large frames: the quarter of
// a frame a flash needs is some 80 x 60 points, so the grid moves the edge
// of an area by a point at most, under half a per cent of the frame, and
// the check costs a small part of drawing the frame.
#ifndef QUILLMERE_FLASHES_FLASH_CHECK_H
#define QUILLMERE_FLASHES_FLASH_CHECK_H

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "module/module_abi.h"

inline constexpr int kFlashGridColumns = 160;
inline constexpr int kFlashGridRows = 120;
// More transitions than this of one kind within a second fail.
inline constexpr int kMaxTransitionsPerSecond = 6;

enum class FlashKind { Luminance, Red };

// The thresholds of a transition.
struct FlashRule {
  float luminanceSwing = 0.1f; // of the maximum relative luminance, 1
  float darkerBelow = 0.8f;    // the darker state must be below this
  float redSwing = 20.0f;      // in (R - G - B) x 320, exceeded
  float saturatedRed = 0.8f;   // R / (R + G + B), at least
  float area = 0.25f;          // of the frame, at least
  // At most this many transitions of one kind within any this long.
  int transitions = kMaxTransitionsPerSecond;
  double window = 1.0; // seconds
};
// What the limiter aims at where it damps, for frames shown as they are: a
// little short of every threshold.
inline constexpr FlashRule kLimiterRule{0.08f, 0.85f, 16.0f, 0.75f, 0.2f};
// The limiter's rules, each step further short of the guideline than the
// one before. Step 0 is kLimiterRule within a second: what play, the page,
// raw frames and a lossless video are limited by, so that the same samples
// give the same frames in all of them. The later steps are for frames a
// lossy encoder codes: its changes push a damped frame over a threshold that
// it was just short of, and above all move a transition to another frame (a
// fade crosses the swing a frame or several earlier or later, and the
// extremes followed from there differ), which puts a seventh into a second
// that held six. So they count the transitions within a second and 10 to
// 20 frames of `frameSeconds`, the last allowing two fewer in it. A lossy render starts at step 1;
// when the written video fails all the same, it limits again at the next step, up to the last.
inline constexpr int kLimiterSteps = 4;
FlashRule LimiterRule(int step, double frameSeconds);

// A stretch of time in which some one-second window holds too many
// flashes: from the frame before its first failing transition to the frame
// of its last.
struct FlashStretch {
  FlashKind kind = FlashKind::Luminance;
  double begin = 0.0; // seconds
  double end = 0.0;
  int mostTransitions = 0; // in any one second within it
};

// The grid's points of one frame: for each, its linear luminance, its red
// measure and its share of red, R / (R + G + B).
struct FlashSamples {
  std::vector<float> luminance;
  std::vector<float> red;
  std::vector<float> redShare;
};

// Where the points lie in a width x height frame.
class FlashGrid {
public:
  FlashGrid(int width, int height);
  std::size_t Points() const { return columns_.size() * rows_.size(); }
  // The rows of the frame the points lie on, top to bottom.
  const std::vector<int> &Rows() const { return rows_; }
  // pixels: width x height, rows `pitch` pixels apart.
  void Sample(const Pixel *pixels, int pitch, FlashSamples &out) const;
  // The points of prev + (drawn - prev) x weight / 1024, per channel, as
  // BlendPixel gives them.
  void SampleBlend(const Pixel *prev, const Pixel *drawn, int pitch, int weight,
                   FlashSamples &out) const;

private:
  std::vector<int> columns_;
  std::vector<int> rows_;
};

// prev + (drawn - prev) x weight / 1024 in each channel, weight 0 .. 1024.
Pixel BlendPixel(Pixel prev, Pixel drawn, int weight);

// The transitions of one kind over the frames so far: the extremes each
// point reached since the last transition, and its direction.
class TransitionTracker {
public:
  explicit TransitionTracker(FlashKind kind, FlashRule rule = {}) : kind_(kind), rule_(rule) {}
  // +1 or -1 when these samples would make a transition, else 0. Changes
  // nothing.
  int Evaluate(const FlashSamples &samples) const;
  // Takes the samples as the next frame, which makes the transition
  // Evaluate gave.
  void Commit(const FlashSamples &samples, int direction);

private:
  const std::vector<float> &Values(const FlashSamples &samples) const;

  FlashKind kind_;
  FlashRule rule_;
  int direction_ = 0; // of the last transition, 0 before the first
  std::vector<float> low_, high_;
  std::vector<float> highShare_; // red: the share of red at the high extreme
};

// Transitions of one kind in time, and the stretches that fail.
class TransitionWindow {
public:
  explicit TransitionWindow(FlashKind kind, double window = 1.0,
                            int most = kMaxTransitionsPerSecond)
      : kind_(kind), window_(window), limit_(most) {}
  // Whether a transition at `seconds` keeps every window within the limit.
  bool Allows(double seconds);
  // A transition at `seconds`, from the state of the frame at `fromSeconds`.
  void Add(double seconds, double fromSeconds);
  const std::vector<FlashStretch> &Stretches() const { return stretches_; }
  int MostInASecond() const { return most_; }

private:
  void Forget(double seconds);

  FlashKind kind_;
  double window_;
  int limit_;
  std::deque<std::array<double, 2>> recent_; // {at, from} within the last window
  std::vector<FlashStretch> stretches_;
  int most_ = 0;
};

// Both kinds' transitions under one rule, frame after frame.
class FlashCounts {
public:
  explicit FlashCounts(FlashRule rule = {})
      : luminance_(FlashKind::Luminance, rule), red_(FlashKind::Red, rule),
        luminanceWindow_(FlashKind::Luminance, rule.window, rule.transitions),
        redWindow_(FlashKind::Red, rule.window, rule.transitions) {}
  // Whether the next frame, with these samples, at `seconds`, keeps every
  // second within the limit; gives the transitions it would make. Changes
  // nothing but forgetting transitions more than a second old.
  bool Allows(const FlashSamples &samples, double seconds, int &luminance, int &red);
  // Takes the frame, with the transitions Allows gave.
  void Commit(const FlashSamples &samples, double seconds, int luminance, int red);
  // Allows, then Commit.
  void Add(const FlashSamples &samples, double seconds);

  std::vector<FlashStretch> Stretches() const;
  int MostTransitions(FlashKind kind) const;

private:
  TransitionTracker luminance_, red_;
  TransitionWindow luminanceWindow_, redWindow_;
  double last_ = 0.0;
};

// The check of a whole sequence of frames.
class FlashCheck {
public:
  FlashCheck(int width, int height);
  // The next frame, shown from `seconds` on: width x height pixels, rows
  // `pitch` pixels apart.
  void Add(const Pixel *pixels, int pitch, double seconds);
  bool Passes() const { return Stretches().empty(); }
  // The failing stretches of both kinds, by time.
  std::vector<FlashStretch> Stretches() const { return counts_.Stretches(); }
  // The most flashes of a kind in any one second, in halves: transitions.
  int MostTransitions(FlashKind kind) const { return counts_.MostTransitions(kind); }
  int64_t Frames() const { return frames_; }
  // The only rows of a frame that Add reads.
  const std::vector<int> &Rows() const { return grid_.Rows(); }

private:
  FlashGrid grid_;
  FlashSamples samples_;
  FlashCounts counts_;
  int64_t frames_ = 0;
};

// Changes frames only where they would fail the check, and only as much
// as needed: when a frame would make a transition that puts a second over
// the limit, it is replaced by the blend of the previous output frame and
// itself with the largest weight that makes no such transition (the
// previous output itself always qualifies). The limit holds under the
// guideline's rule and under `margin`, short of it: a stretch damped only
// to the guideline's edge goes back over it once a lossy encoder has moved
// its pixels by a few levels.
class FlashLimiter {
public:
  FlashLimiter(int width, int height, FlashRule margin = kLimiterRule);
  // The frame to show for `drawn` (width x height, rows width apart): drawn
  // itself, or the limiter's own damped copy, valid until the next call.
  const Pixel *Limit(const Pixel *drawn, double seconds);
  int64_t FramesChanged() const { return changed_; }

private:
  int width_, height_;
  FlashGrid grid_;
  FlashSamples samples_;
  FlashCounts guideline_;
  FlashCounts margin_;
  std::vector<Pixel> output_; // the previous output frame
  int64_t changed_ = 0;
};

// "luminance" or "red".
std::string FlashKindName(FlashKind kind);

// For messages: "139.67 s to 140.00 s (2:19.6): up to 3.5 luminance flashes
// in a second". The times are the video's; a clip that starts `trackStart`
// seconds into its track adds the track's time in brackets: "9.67 s to
// 10.00 s (0:09.6) [2:19.6 in the track]: ...".
std::string DescribeFlashStretch(const FlashStretch &stretch, double trackStart = 0.0);
// The seconds the stretches cover, added up.
double StretchSeconds(const std::vector<FlashStretch> &stretches);
// "passes the flash guideline: at most 2 flashes in any second" (whole
// flashes: pairs of transitions), "... no flash in any second", or
// "fails the flash guideline: 2 stretches, 3.4 s in all, more than 3
// flashes in a second".
std::string DescribeFlashCheck(const FlashCheck &check);

#endif
