// A one-line progress bar on stderr: position, speed as a multiple of real
// time, and time left. Shown only when stderr is a terminal.
#ifndef QUILLMERE_HOST_PROGRESS_H
#define QUILLMERE_HOST_PROGRESS_H

#include <chrono>
#include <string>

class ProgressBar {
public:
  // totalSeconds: of audio, 0 when unknown (the bar then shows no ETA).
  explicit ProgressBar(double totalSeconds);
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  // A new phase of the job with a bar of its own, named at its start
  // ("warm-up"): the line so far is ended and the clock starts again.
  void Begin(std::string label, double totalSeconds);

  void Update(double doneSeconds);
  // Ends the line, so later messages start on a fresh one.
  void Finish();

private:
  void Draw(double doneSeconds);

  bool enabled_;
  std::string label_;
  bool drawn_ = false;
  double total_;
  double last_ = 0.0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

#endif
