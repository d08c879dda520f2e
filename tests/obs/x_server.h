// A virtual X server of the test's own (Xvfb on a display it picks itself),
// for OBS, which needs an X display to start even with no window.
#ifndef QUILLMERE_TESTS_OBS_X_SERVER_H
#define QUILLMERE_TESTS_OBS_X_SERVER_H

#include <string>
#include <sys/types.h>

class XServer {
public:
  // Starts Xvfb with one screen of that size; Display() is empty, and
  // Problem() says why, when it cannot start.
  explicit XServer(const std::string &screen = "1280x800x24");
  // Stops it by its PID.
  ~XServer();
  XServer(const XServer &) = delete;
  XServer &operator=(const XServer &) = delete;

  // ":N", for DISPLAY.
  const std::string &Display() const { return display_; }
  const std::string &Problem() const { return problem_; }

private:
  pid_t pid_ = -1;
  std::string display_;
  std::string problem_;
};

#endif
