#include "render/progress.h"
#include "core/time_text.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

} // namespace

ProgressBar::ProgressBar(double totalSeconds)
    : enabled_(isatty(STDERR_FILENO) == 1), total_(totalSeconds),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Begin(std::string label, double totalSeconds) {
  if (enabled_ && drawn_) {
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
  if (drawn_ && now - lastDraw_ < kRedrawInterval) {
    return;
  }
  lastDraw_ = now;
  Draw(doneSeconds);
}

void ProgressBar::Draw(double doneSeconds) {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double speed = elapsed > 0.0 ? doneSeconds / elapsed : 0.0;
  std::string line;
  if (total_ > 0.0) {
    const double fraction = std::clamp(doneSeconds / total_, 0.0, 1.0);
    const int filled = static_cast<int>(fraction * kBarWidth);
    const std::string eta =
        speed > 0.0 ? FormatClock((total_ - doneSeconds) / speed) : std::string("--:--");
    line = fmt::format("[{}{}] {:3.0f}% {} / {}  {:.1f}x  ETA {}", std::string(filled, '#'),
                       std::string(kBarWidth - filled, '-'), fraction * 100.0,
                       FormatClock(doneSeconds), FormatClock(total_), speed, eta);
  } else {
    line = fmt::format("{}  {:.1f}x", FormatClock(doneSeconds), speed);
  }
  if (!label_.empty()) {
    line = fmt::format("{:<8} {}", label_, line);
  }
  fmt::print(stderr, "\r{}\x1b[K", line);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (enabled_ && drawn_) {
    Draw(last_); // where it ended, not where the last redraw happened to be
    fmt::print(stderr, "\n");
    drawn_ = false;
    enabled_ = false;
  }
}
