#include "checker/child_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace modulecheck {

namespace {

using Clock = std::chrono::steady_clock;

// What a child has left in its pipe when it ends is at most the pipe's
// capacity (64 KiB by default, a MiB at most unless raised); past that, a
// process it started is still writing, and is not waited for.
constexpr size_t kDrainLimit = 1024 * 1024;

// Hands what comes through one pipe to its callbacks: as it came, and cut
// into lines.
class LineSplitter {
public:
  LineSplitter(const ChildLineCallback &onLine, const ChildOutputCallback &onOutput)
      : onLine_(onLine), onOutput_(onOutput) {}

  void Take(const char *data, size_t size) {
    if (onOutput_) {
      onOutput_(data, size);
    }
    if (!onLine_) {
      return;
    }
    pending_.append(data, size);
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      Emit(pending_.substr(start, end - start));
    }
    pending_.erase(0, start);
    // A line with no end in sight: what one process may make this one hold
    // is bounded.
    while (pending_.size() >= kMaxChildLine) {
      Emit(pending_.substr(0, kMaxChildLine));
      pending_.erase(0, kMaxChildLine);
    }
  }

  // The last line, when it had no newline.
  void Finish() {
    if (!pending_.empty()) {
      Emit(pending_);
      pending_.clear();
    }
  }

private:
  void Emit(std::string line) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (onLine_) {
      onLine_(line);
    }
  }

  const ChildLineCallback &onLine_;
  const ChildOutputCallback &onOutput_;
  std::string pending_;
};

Clock::time_point Deadline(int timeoutSeconds) {
  return timeoutSeconds > 0 ? Clock::now() + std::chrono::seconds(timeoutSeconds)
                            : Clock::time_point::max();
}

} // namespace

#ifndef _WIN32

namespace {

// One pipe's read end with the lines cut from it.
struct Stream {
  int fd;
  LineSplitter lines;

  // One read: false once the pipe has nothing more to give.
  bool ReadOnce(size_t &total) {
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      return true;
    }
    if (got <= 0) {
      close(fd);
      fd = -1;
      return false;
    }
    lines.Take(chunk, static_cast<size_t>(got));
    total += static_cast<size_t>(got);
    return true;
  }
};

void CloseAll(std::initializer_list<int> fds) {
  for (const int fd : fds) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

// fd as the child's standard stream number target, kept across exec.
void MoveTo(int fd, int target) {
  if (fd == target) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, target);
  }
}

// This process's environment with the child's variables set over it.
std::vector<std::string> ChildEnvironment(const std::vector<ChildVariable> &variables) {
  std::vector<std::string> entries;
  for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const ChildVariable &variable : variables) {
    const std::string prefix = variable.name + "=";
    auto found = std::find_if(entries.begin(), entries.end(), [&](const std::string &entry) {
      return entry.rfind(prefix, 0) == 0;
    });
    if (variable.remove) {
      if (found != entries.end()) {
        entries.erase(found);
      }
    } else if (found == entries.end()) {
      entries.push_back(prefix + variable.value);
    } else if (!variable.keepExisting) {
      *found = prefix + variable.value;
    }
  }
  return entries;
}

std::vector<char *> Pointers(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (std::string &text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

ChildResult NotStarted(const std::string &problem) {
  ChildResult result;
  result.problem = problem;
  return result;
}

// Forks; the child runs the program in args, or else body. Everything the
// child needs is made before the fork: between fork and exec only calls
// that are safe in a copy of a threaded process are made. Returns the
// child's number and its pipes' read ends, or a result saying why not.
struct Forked {
  pid_t pid = -1;
  int output = -1;
  int errors = -1;
  ChildResult failure;
};

Forked Fork(const std::vector<std::string> *args, const std::function<int(int)> *body,
            const ChildOptions &options) {
  Forked forked;
  int output[2] = {-1, -1};
  int errors[2] = {-1, -1};
  int execFailure[2] = {-1, -1}; // the child's errno when exec fails
  int input = -1;
  const bool ownErrors = options.onErrorLine || options.onErrorOutput;
  if (pipe2(output, O_CLOEXEC) != 0 || (ownErrors && pipe2(errors, O_CLOEXEC) != 0) ||
      (args != nullptr && pipe2(execFailure, O_CLOEXEC) != 0)) {
    const int error = errno;
    CloseAll({output[0], output[1], errors[0], errors[1]});
    forked.failure =
        NotStarted(fmt::format("cannot create a pipe for a child process: {}", strerror(error)));
    return forked;
  }
  if (options.noInput && (input = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
    const int error = errno;
    CloseAll({output[0], output[1], errors[0], errors[1], execFailure[0], execFailure[1]});
    forked.failure =
        NotStarted(fmt::format("cannot open /dev/null for a child process: {}", strerror(error)));
    return forked;
  }
  std::vector<std::string> argStrings;
  std::vector<std::string> environment;
  std::vector<char *> argv;
  std::vector<char *> envp;
  if (args != nullptr) {
    argStrings = *args;
    argv = Pointers(argStrings);
    environment = ChildEnvironment(options.environment);
    envp = Pointers(environment);
  }
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    CloseAll({output[0], output[1], errors[0], errors[1], execFailure[0], execFailure[1], input});
    forked.failure = NotStarted(fmt::format("cannot start a child process: {}", strerror(error)));
    return forked;
  }
  if (child == 0) {
    if (options.ownGroup) {
      setpgid(0, 0);
    }
#ifdef __linux__
    // A parent killed while the child runs (a module hanging, say) must not
    // leave it behind; and if the parent was killed before this line, the
    // child goes now.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      _exit(1);
    }
#endif
    CloseAll({output[0], errors[0], execFailure[0]});
    if (errors[1] >= 0) {
      MoveTo(errors[1], STDERR_FILENO);
    }
    if (input >= 0) {
      MoveTo(input, STDIN_FILENO);
    }
    if (args == nullptr) {
      _exit((*body)(output[1]));
    }
    MoveTo(output[1], STDOUT_FILENO);
    execve(argv[0], argv.data(), envp.data());
    const int error = errno;
    const ssize_t ignored = write(execFailure[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  CloseAll({output[1], errors[1], execFailure[1], input});
  if (options.ownGroup) {
    setpgid(child, child); // as the child does, so that neither waits on the other
  }
  if (execFailure[0] >= 0) {
    // Closed by a successful exec, or it carries the reason it failed.
    int error = 0;
    ssize_t got = 0;
    while ((got = read(execFailure[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(execFailure[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
      CloseAll({output[0], errors[0]});
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      forked.failure = NotStarted(fmt::format("cannot run {}: {}", (*args)[0], strerror(error)));
      return forked;
    }
  }
  forked.pid = child;
  forked.output = output[0];
  forked.errors = errors[0];
  return forked;
}

} // namespace

// What a started child has: its number, its pipes and what came through
// them, its deadline.
struct RunningChild::State {
  explicit State(const ChildOptions &given)
      : options(given), streams{{-1, LineSplitter(options.onLine, options.onOutput)},
                                {-1, LineSplitter(options.onErrorLine, options.onErrorOutput)}} {}
  ChildOptions options;
  Stream streams[2];
  pid_t pid = -1;
  Clock::time_point deadline;
  bool ended = false;
  ChildResult result;
  size_t total = 0;

  void ReadReady(int waitMs) {
    pollfd watch[] = {{streams[0].fd, POLLIN, 0}, {streams[1].fd, POLLIN, 0}};
    if (poll(watch, 2, waitMs) > 0) {
      for (size_t i = 0; i < 2; ++i) {
        if (watch[i].revents != 0) {
          streams[i].ReadOnce(total);
        }
      }
    }
  }

  // Reaped (or timed out): the rest of the pipes, the group, the result.
  void End(bool reaped, bool timedOut, int status) {
    // What the child wrote before it ended is all in the pipes by now.
    for (const size_t before = total; reaped && total - before < kDrainLimit;) {
      pollfd watch[] = {{streams[0].fd, POLLIN, 0}, {streams[1].fd, POLLIN, 0}};
      if (poll(watch, 2, 0) <= 0) {
        break;
      }
      for (size_t i = 0; i < 2; ++i) {
        if (watch[i].revents != 0) {
          streams[i].ReadOnce(total);
        }
      }
    }
    for (Stream &stream : streams) {
      CloseAll({stream.fd});
      stream.fd = -1;
      stream.lines.Finish();
    }
    if (timedOut) {
      kill(options.ownGroup ? -pid : pid, SIGKILL);
    }
    while (!reaped && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (options.ownGroup) {
      // What the child started: the group outlives its first process while
      // any of them runs, and its number is not reused until then.
      kill(-pid, SIGKILL);
    }
    ended = true;
    if (timedOut) {
      result.ending = ChildResult::Ending::TimedOut;
    } else if (WIFSIGNALED(status)) {
      result.ending = ChildResult::Ending::Crashed;
      result.status = WTERMSIG(status);
    } else {
      result.ending = ChildResult::Ending::Exited;
      result.status = WEXITSTATUS(status);
    }
  }
};

RunningChild::RunningChild(const std::function<int(int outputFd)> &body,
                           const ChildOptions &options)
    : RunningChild(nullptr, &body, options) {}

RunningChild::RunningChild(const std::vector<std::string> *args,
                           const std::function<int(int)> *body, const ChildOptions &options)
    : state_(std::make_unique<State>(options)) {
  Forked forked = Fork(args, body, state_->options);
  if (forked.pid < 0) {
    state_->ended = true;
    state_->result = forked.failure;
    return;
  }
  state_->pid = forked.pid;
  state_->streams[0].fd = forked.output;
  state_->streams[1].fd = forked.errors;
  state_->deadline = Deadline(options.timeoutSeconds);
}

RunningChild::~RunningChild() {
  if (state_ && !state_->ended) {
    kill(state_->options.ownGroup ? -state_->pid : state_->pid, SIGKILL);
    state_->End(false, false, 0);
  }
}

bool RunningChild::Poll(int waitMs) {
  State &s = *state_;
  if (s.ended) {
    return true;
  }
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(s.deadline - Clock::now()).count();
  if (left <= 0) {
    s.End(false, true, 0);
    return true;
  }
  s.ReadReady(static_cast<int>(std::min<long long>(left, waitMs)));
  int status = 0;
  if (waitpid(s.pid, &status, WNOHANG) == s.pid) {
    s.End(true, false, status);
  }
  return s.ended;
}

void RunningChild::Signal(int signal) {
  if (!state_->ended) {
    kill(state_->pid, signal);
  }
}

const ChildResult &RunningChild::Result() const { return state_->result; }

namespace {

ChildResult Run(const std::vector<std::string> *args, const std::function<int(int)> *body,
                const ChildOptions &options) {
  RunningChild child(args, body, options);
  while (!child.Poll(20)) {
  }
  return child.Result();
}

} // namespace

std::string CrashName(const ChildResult &result) {
  const char *text = strsignal(result.status);
  return fmt::format("signal {} ({})", result.status, text != nullptr ? text : "unknown");
}

ChildResult RunChildProgram(const std::vector<std::string> &args, const ChildOptions &options) {
  if (args.empty()) {
    return NotStarted("no program to run");
  }
  return Run(&args, nullptr, options);
}

ChildResult RunChildFunction(const std::function<int(int outputFd)> &body,
                             const ChildOptions &options) {
  return Run(nullptr, &body, options);
}

#else // _WIN32

namespace {

// One command-line argument as the C runtime will split it again.
std::string Quote(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    return arg;
  }
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

// A job that kills its processes when the last handle to it closes: this
// process holds it, so they end when this process ends in any way.
HANDLE KillOnCloseJob() {
  HANDLE handle = CreateJobObjectA(nullptr, nullptr);
  if (handle != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(handle, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  return handle;
}

// The job of every child that has none of its own, for this process's life.
HANDLE SharedJob() {
  static const HANDLE job = KillOnCloseJob();
  return job;
}

ChildResult NotStarted(const std::string &problem) {
  ChildResult result;
  result.problem = problem;
  return result;
}

} // namespace

std::string CrashName(const ChildResult &result) {
  const DWORD code = static_cast<DWORD>(result.status);
  const char *name = "an exception";
  switch (code) {
  case 0xC0000005u:
    name = "access violation";
    break;
  case 0xC000001Du:
    name = "illegal instruction";
    break;
  case 0xC0000094u:
    name = "integer division by zero";
    break;
  case 0xC00000FDu:
    name = "stack overflow";
    break;
  case 0xC0000409u:
    name = "stack buffer overrun";
    break;
  default:
    break;
  }
  return fmt::format("exception {:#010x} ({})", static_cast<unsigned>(code), name);
}

ChildResult RunChildProgram(const std::vector<std::string> &args, const ChildOptions &options) {
  if (args.empty()) {
    return NotStarted("no program to run");
  }
  std::string commandLine;
  for (const std::string &arg : args) {
    if (!commandLine.empty()) {
      commandLine += ' ';
    }
    commandLine += Quote(arg);
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    return NotStarted(fmt::format("cannot create a pipe for a child process: error {}",
                                  static_cast<unsigned long>(GetLastError())));
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::fflush(nullptr);
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                      nullptr, nullptr, &startup, &process)) {
    const DWORD error = GetLastError();
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return NotStarted(
        fmt::format("cannot start {}: error {}", args[0], static_cast<unsigned long>(error)));
  }
  // Its own job takes the processes it starts along when it ends.
  const HANDLE job = options.ownGroup ? KillOnCloseJob() : SharedJob();
  if (job != nullptr) {
    AssignProcessToJobObject(job, process.hProcess);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  CloseHandle(writeEnd);

  const Clock::time_point deadline = Deadline(options.timeoutSeconds);
  LineSplitter lines(options.onLine, options.onOutput);
  bool ended = false;
  bool timedOut = false;
  size_t afterEnd = 0;
  char chunk[4096];
  // Until the child ends and what it wrote is read: a process it started
  // may hold the pipe open long after, so the end of the pipe does not tell.
  for (;;) {
    DWORD available = 0;
    if (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
        afterEnd < kDrainLimit) {
      DWORD got = 0;
      if (::ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        lines.Take(chunk, got);
        afterEnd += ended ? got : 0;
        continue;
      }
    }
    if (ended) {
      break;
    }
    if (Clock::now() >= deadline) {
      timedOut = true;
      if (options.ownGroup && job != nullptr) {
        TerminateJobObject(job, 1);
      }
      TerminateProcess(process.hProcess, 1);
      break;
    }
    ended = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
  }
  CloseHandle(readEnd);
  lines.Finish();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (options.ownGroup && job != nullptr) {
    TerminateJobObject(job, 1);
    CloseHandle(job);
  }

  ChildResult result;
  if (timedOut) {
    result.ending = ChildResult::Ending::TimedOut;
  } else if (code >= 0xC0000000u) {
    result.ending = ChildResult::Ending::Crashed;
    result.status = static_cast<int>(code);
  } else {
    result.ending = ChildResult::Ending::Exited;
    result.status = static_cast<int>(code);
  }
  return result;
}

#endif

} // namespace modulecheck
