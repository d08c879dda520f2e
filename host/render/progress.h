// A one-line progress bar on stderr: position, speed as a multiple of real
// time, and time left. Shown only when stderr is a terminal.
#ifndef QUILLMERE_HOST_PROGRESS_H
#define QUILLMERE_HOST_PROGRESS_H

#include <chrono>

class ProgressBar {
public:
  // totalSeconds: of audio, 0 when unknown (the bar then shows no ETA).
  explicit ProgressBar(double totalSeconds);
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  void Update(double doneSeconds);
  // Ends the line, so later messages start on a fresh one.
  void Finish();

private:
  void Draw(double doneSeconds);

  bool enabled_;
  bool drawn_ = false;
  double total_;
  double last_ = 0.0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

#endif
