// Progress on stderr: position, speed as a multiple of real time, and time
// left. On a terminal, one bar redrawn in place; into a log (a batch job's
// stderr redirected to a file), a plain line every few seconds, so the log
// shows the job moving and a short job adds nothing to it.
#ifndef QUILLMERE_RENDER_PROGRESS_H
#define QUILLMERE_RENDER_PROGRESS_H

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
  std::string Line(double doneSeconds) const;

  bool terminal_;
  bool enabled_ = true;
  std::string label_;
  bool drawn_ = false;
  double total_;
  double last_ = 0.0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

#endif
