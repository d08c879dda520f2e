// The three kinds of failure the program reports. Helpers throw; only main
// turns them into a message and an exit code.
#ifndef QUILLMERE_REPORT_ERRORS_H
#define QUILLMERE_REPORT_ERRORS_H

#include <signal.h>
#include <stdexcept>
#include <string>

// Something went wrong with a file, a module, a codec: exit code 1. The
// message is one line that names the file and the problem.
class HostError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The command line cannot be right whatever the files hold, such as a bad
// --size or an --fps out of range: exit code 2.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A signal (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) stopped the job; the message
// says what was kept. Exit code 128 + the signal's number.
class Interrupted : public std::runtime_error {
public:
  explicit Interrupted(const std::string &message, int signal = SIGINT)
      : std::runtime_error(message), signal_(signal) {}
  int Signal() const { return signal_; }

private:
  int signal_;
};

#endif
