/*
 * Throttles a job's position reports and writes those that are due to stderr. Update stores every
 * position while enabled but passes only some to Draw, which prints the text Line builds from the
 * label, total and start time. Begin and Finish draw the stored position once more on a terminal
 * before ending the line.
 */
#include "render/progress.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

#include "report/time_text.h"

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kLogInterval = std::chrono::seconds(5);

} // namespace

ProgressBar::ProgressBar(double totalSeconds)
    : terminal_(isatty(STDERR_FILENO) == 1), total_(totalSeconds),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Begin(std::string label, double totalSeconds) {
  if (enabled_ && drawn_ && terminal_) {
    // Must come before the fields below change, as Line still needs the old label, total and start
    // time.
    Draw(last_);
    fmt::print(stderr, "\n");
    drawn_ = false;
  }
  label_ = std::move(label);
  total_ = totalSeconds;
  last_ = 0.0;
  start_ = lastDraw_ = std::chrono::steady_clock::now();
}

void ProgressBar::Update(double doneSeconds) {
  if (!enabled_) {
    return;
  }
  last_ = doneSeconds;
  const auto now = std::chrono::steady_clock::now();
  // A phase's first update draws at once on a terminal; a log waits five seconds from the phase's
  // start.
  if (terminal_ ? drawn_ && now - lastDraw_ < kRedrawInterval : now - lastDraw_ < kLogInterval) {
    return;
  }
  lastDraw_ = now;
  Draw(doneSeconds);
}

std::string ProgressBar::Line(double doneSeconds) const {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double speed = elapsed > 0.0 ? doneSeconds / elapsed : 0.0;
  if (total_ <= 0.0) {
    return fmt::format("{}  {:.1f}x", FormatClock(doneSeconds), speed);
  }
  const double fraction = std::clamp(doneSeconds / total_, 0.0, 1.0);
  // With 60 of 180 seconds done in 20, speed is 3.0 and 120 / 3 leaves 40 seconds.
  const std::string eta =
      speed > 0.0 ? FormatClock((total_ - doneSeconds) / speed) : std::string("--:--");
  std::string figures = fmt::format("{:3.0f}% {} / {}  {:.1f}x  ETA {}", fraction * 100.0,
                                    FormatClock(doneSeconds), FormatClock(total_), speed, eta);
  if (!label_.empty()) {
    figures = fmt::format("{:<8} {}", label_, figures);
  }
  if (!terminal_) {
    return figures;
  }
  // Rounds down: 0.55 fills 16 of 30. The clamp above keeps both string lengths from going
  // negative.
  const int filled = static_cast<int>(fraction * kBarWidth);
  return fmt::format("[{}{}] {}", std::string(filled, '#'), std::string(kBarWidth - filled, '-'),
                     figures);
}

void ProgressBar::Draw(double doneSeconds) {
  if (terminal_) {
    fmt::print(stderr, "\r{}\x1b[K", Line(doneSeconds));
  } else {
    fmt::print(stderr, "quillmere: progress {}\n", Line(doneSeconds));
  }
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (enabled_ && drawn_ && terminal_) {
    Draw(last_); // where it ended, not where the last redraw happened to be
    fmt::print(stderr, "\n");
  }
  drawn_ = false;
  // Makes the destructor's repeat call, and any later Update, do nothing.
  enabled_ = false;
}
