// The child's side of a check run in a process of its own, for systems
// where a child is a program started afresh rather than a fork: the checker
// program hands its arguments here.
#include <cstdio>
#include <string>
#include <vector>

#include "checker/checks.h"
#include "checker/library_probe.h"
#include "checker/module_check.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace modulecheck {

namespace {

#ifdef _WIN32
// A crash ends this process with the exception's code, which the parent
// reports; no error box, and no debugger started by the system.
LONG WINAPI EndWithTheExceptionCode(EXCEPTION_POINTERS *pointers) {
  TerminateProcess(GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

} // namespace

std::vector<std::string> ChildCheckArguments(const std::string &checkName,
                                             const std::string &modulePath,
                                             const std::filesystem::path &workDir) {
  return {kChildCheckFlag, checkName, modulePath, workDir.string()};
}

int RunChildCheck(const std::vector<std::string> &args) {
  if (args.size() != 3) {
    std::fprintf(stderr, "%s: expected CHECK MODULE WORKDIR\n", kChildCheckFlag);
    return 2;
  }
  const Check *check = FindCheck(args[0]);
  if (check == nullptr) {
    std::fprintf(stderr, "%s: no check named %s\n", kChildCheckFlag, args[0].c_str());
    return 2;
  }
#ifdef _WIN32
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndWithTheExceptionCode);
#endif
  // Each line goes out at once: a crash loses nothing sent before it.
  Probe probe([](const std::string &line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  });
  ProbeAndRun(args[1], args[2], *check, probe, false);
  probe.SendOutcome();
  return 0;
}

} // namespace modulecheck
