#include "checker/isolation.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "checker/library_probe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace modulecheck {

namespace fs = std::filesystem;

namespace {

// How a child ended, besides what it sent.
struct Ending {
  bool timedOut = false;
  std::string crash;  // "crashed with ..." when it did
  int exitStatus = 0; // when it exited on its own
};

// The check's line from the child's progress lines and its ending.
CheckLine Interpret(const Check &check, const std::string &received, const Ending &ending,
                    int timeoutSeconds) {
  std::string lastStep = "start-up";
  std::optional<CheckLine> outcome;
  std::istringstream lines(received);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.rfind("step ", 0) == 0) {
      lastStep = line.substr(5);
    } else if (line.rfind("pass ", 0) == 0) {
      outcome = CheckLine{check.name, true, line.substr(5)};
    } else if (line.rfind("fail ", 0) == 0) {
      outcome = CheckLine{check.name, false, line.substr(5)};
    }
  }
  if (ending.timedOut) {
    CheckLine line{check.name, false,
                   fmt::format("did not finish within {} s during: {}", timeoutSeconds, lastStep)};
    line.hung = true;
    return line;
  }
  if (!ending.crash.empty()) {
    return CheckLine{check.name, false, fmt::format("{} during: {}", ending.crash, lastStep)};
  }
  if (!outcome) {
    return CheckLine{
        check.name, false,
        fmt::format("the process ended with status {} during: {}", ending.exitStatus, lastStep)};
  }
  return *outcome;
}

using Clock = std::chrono::steady_clock;

#ifndef _WIN32

void WriteAll(int fd, const std::string &text) {
  const char *data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

std::string SignalName(int number) {
  const char *text = strsignal(number);
  return fmt::format("signal {} ({})", number, text != nullptr ? text : "unknown");
}

#endif

} // namespace

#ifndef _WIN32

CheckLine RunInChild(const std::string &modulePath, const fs::path &workDir, const Check &check,
                     const CheckOptions &options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return CheckLine{check.name, false, "cannot create a pipe for the child process"};
  }
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return CheckLine{check.name, false, "cannot start a child process"};
  }
  if (child == 0) {
    close(fds[0]);
    // A process group of its own, which ends with the check: whatever the
    // module starts in it goes too.
    setpgid(0, 0);
#ifdef __linux__
    // A checker killed while a module hangs must not leave the hung child
    // behind; and if it was killed before this line, the child goes now.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      _exit(1);
    }
#endif
    const int fd = fds[1];
    Probe probe([fd](const std::string &line) { WriteAll(fd, line + "\n"); });
    ProbeAndRun(modulePath, workDir, check, probe, false);
    probe.SendOutcome();
    _exit(0);
  }
  close(fds[1]);
  setpgid(child, child); // as the child does, so that neither waits on the other

  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  std::string received;
  Ending ending;
  char chunk[4096];
  int status = 0;
  bool reaped = false;
  // Until the child ends: a process the module started may hold the pipe
  // open long after, so the end of the pipe does not tell.
  while (!reaped) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ending.timedOut = true;
      break;
    }
    pollfd watch{fds[0], POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(std::min<long long>(left, 20)));
    if (ready > 0) {
      const ssize_t got = read(fds[0], chunk, sizeof chunk);
      if (got > 0) {
        received.append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    reaped = waitpid(child, &status, WNOHANG) == child;
  }
  // What the child wrote before it ended is all in the pipe by now.
  for (pollfd watch{fds[0], POLLIN, 0}; reaped && poll(&watch, 1, 0) > 0;) {
    const ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got <= 0) {
      break;
    }
    received.append(chunk, static_cast<size_t>(got));
  }
  close(fds[0]);
  if (ending.timedOut) {
    kill(-child, SIGKILL);
  }
  while (!reaped && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The processes the module started: the group outlives its first process
  // while any of them runs, and its number is not reused until then.
  kill(-child, SIGKILL);
  if (!ending.timedOut && WIFSIGNALED(status)) {
    ending.crash = "crashed with " + SignalName(WTERMSIG(status));
  } else if (WIFEXITED(status)) {
    ending.exitStatus = WEXITSTATUS(status);
  }
  return Interpret(check, received, ending, options.timeoutSeconds);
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

// Every child goes into this job, which kills them all when the checker's
// handle to it closes, that is when the checker ends in any way.
HANDLE ChildJob() {
  static const HANDLE job = [] {
    HANDLE handle = CreateJobObjectA(nullptr, nullptr);
    if (handle != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(handle, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return handle;
  }();
  return job;
}

std::string ExceptionName(DWORD code) {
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

} // namespace

CheckLine RunInChild(const std::string &modulePath, const fs::path &workDir, const Check &check,
                     const CheckOptions &options) {
  std::string commandLine = Quote(options.childProgram);
  for (const std::string &arg : ChildCheckArguments(check.name, modulePath, workDir)) {
    commandLine += ' ';
    commandLine += Quote(arg);
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    return CheckLine{check.name, false, "cannot create a pipe for the child process"};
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
    return CheckLine{check.name, false,
                     fmt::format("cannot start {}: error {}", options.childProgram, error)};
  }
  if (HANDLE job = ChildJob(); job != nullptr) {
    AssignProcessToJobObject(job, process.hProcess);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  CloseHandle(writeEnd);

  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  std::string received;
  Ending ending;
  char chunk[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) {
      break; // the child closed its end: it has ended
    }
    if (available > 0) {
      DWORD got = 0;
      if (!::ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) || got == 0) {
        break;
      }
      received.append(chunk, got);
      continue;
    }
    if (Clock::now() >= deadline) {
      ending.timedOut = true;
      TerminateProcess(process.hProcess, 1);
      break;
    }
    WaitForSingleObject(process.hProcess, 10);
  }
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (!ending.timedOut && code >= 0xC0000000u) {
    ending.crash = "crashed with " + ExceptionName(code);
  } else {
    ending.exitStatus = static_cast<int>(code);
  }
  return Interpret(check, received, ending, options.timeoutSeconds);
}

#endif

} // namespace modulecheck
