// A child process that ends with this one: started with a pipe for what it
// writes, read line by line until it ends or its time is up, and reaped
// into one result. On Linux the child gets the parent-death signal (and
// goes at once if this process ended before it was set); on Windows it is
// put in a job object that kills its processes when this process's handle
// to it closes, that is when this process ends in any way.
//
// The child is done when it ends, not when its pipe closes: a process it
// started may hold the pipe open long after. What it wrote before it ended
// is read; what the others write afterwards is not waited for.
#ifndef QUILLMERE_CHECKER_CHILD_PROCESS_H
#define QUILLMERE_CHECKER_CHILD_PROCESS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace modulecheck {

// One line the child wrote, without its newline or the carriage return
// before it. A line longer than kMaxChildLine comes in pieces of that size.
using ChildLineCallback = std::function<void(const std::string &line)>;
constexpr size_t kMaxChildLine = 64 * 1024;

// What came through a pipe, bytes as they are, in the pieces they came in.
using ChildOutputCallback = std::function<void(const char *data, size_t size)>;

struct ChildVariable {
  std::string name;
  std::string value;
  // Leave a value the variable already has.
  bool keepExisting = false;
  // Take the variable out of the environment instead; value is not used.
  bool remove = false;
};

struct ChildOptions {
  // Seconds the child may run before it is killed; 0: no limit.
  int timeoutSeconds = 0;
  // The child leads a process group of its own (on Windows a job of its
  // own), and whatever is left of the group is killed when the child ends
  // or its time is up: the processes it started go with it. Without it,
  // only the child is killed at the time limit, and what it started runs on.
  bool ownGroup = false;
  // Each line of the child's standard output (a program's; a function's
  // pipe), as it comes.
  ChildLineCallback onLine;
  // Each line of its standard error, read through a pipe of its own;
  // unset, the child writes to this process's. Not on Windows.
  ChildLineCallback onErrorLine;
  // What it writes to its standard output as bytes, beside onLine or in its
  // place: for output that is not text, or must be kept exactly.
  ChildOutputCallback onOutput;
  // The same for its standard error, which then has a pipe of its own as
  // with onErrorLine. Not on Windows.
  ChildOutputCallback onErrorOutput;
  // Standard input from /dev/null rather than this process's: a program
  // that reads it ends there instead of waiting. Not on Windows.
  bool noInput = false;
  // Set in a program's environment, over this process's. Not on Windows.
  std::vector<ChildVariable> environment;
};

struct ChildResult {
  enum class Ending {
    NotStarted, // problem says why
    Exited,     // status is its exit status
    Crashed,    // status is the signal, or on Windows the exception's code
    TimedOut,   // killed when its time was up
  };
  Ending ending = Ending::NotStarted;
  int status = 0;
  std::string problem;
};

// "signal 11 (Segmentation fault)", "exception 0xc0000005 (access
// violation)": what a crashed child's status means.
std::string CrashName(const ChildResult &result);

// Runs args[0] (a path, not looked up on PATH) with args; its standard
// output goes to options.onLine.
ChildResult RunChildProgram(const std::vector<std::string> &args, const ChildOptions &options);

#ifndef _WIN32
// Runs body in a forked copy of this process, with the write end of the
// pipe read into options.onLine; the child exits with what body returns.
// Its standard output stays this process's.
ChildResult RunChildFunction(const std::function<int(int outputFd)> &body,
                             const ChildOptions &options);

// The same child watched a look at a time, so that one process can keep
// several running and take its signals between looks. Started by the
// constructor (Result says why not when it could not be); Poll reads what
// it wrote, waiting at most waitMs, and is true once it has ended and been
// reaped. One still running when this is destroyed is killed and reaped.
class RunningChild {
public:
  RunningChild(const std::function<int(int outputFd)> &body, const ChildOptions &options);
  RunningChild(const std::vector<std::string> *args, const std::function<int(int)> *body,
               const ChildOptions &options);
  ~RunningChild();
  RunningChild(const RunningChild &) = delete;
  RunningChild &operator=(const RunningChild &) = delete;

  bool Poll(int waitMs);
  // Sends signal to the child alone, while it runs.
  void Signal(int signal);
  // Once Poll is true.
  const ChildResult &Result() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};
#endif

} // namespace modulecheck

#endif
