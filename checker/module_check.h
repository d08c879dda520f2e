// The checker behind `quillmere validate`: puts any module with this plug-in
// ABI through what a host may do to it and reports, check by check, whether
// the module kept its side of the contract.
//
// What it checks: the library loads and exports QueryModule; the record is
// the same pointer on every call, has a display name and four callbacks and
// five zero words, and does not change; the callbacks accept any order
// (render before init, init repeated, save and load at any time); render
// calls with odd geometries write only inside the window, never set bits
// 24..31 and never touch the audio frame; the settings survive a save and a
// load in a temporary folder.
//
// Plain C++ with no command-line or media dependency, so that it builds for
// Windows too. Every check runs in a child process of its own, which dies
// with this one, so a module that crashes or hangs fails that check and
// nothing else (on Windows the child is a program that answers
// RunChildCheck, see CheckOptions::childProgram). Without child processes
// the checks run in this process, each on a fresh copy of the library; a
// crash then ends the checker, after the lines so far were reported. The
// processes a module starts are ended with its check (in this process, as
// long as the module does not crash it).
//
// A module that hangs once is not run again: the check that hung fails, and
// so does every later one, as not run.
#ifndef QUILLMERE_CHECKER_MODULE_CHECK_H
#define QUILLMERE_CHECKER_MODULE_CHECK_H

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "module/module_abi.h"

namespace modulecheck {

struct CheckLine {
  std::string name; // kebab-case, stable: scripts may grep for it
  bool passed = false;
  std::string detail; // why it failed, or what was seen when it passed
  bool hung = false;  // it did not finish within its time
};

struct CheckReport {
  std::vector<CheckLine> lines;

  size_t Failures() const;
  bool Passed() const { return Failures() == 0; }
};

using LineCallback = std::function<void(const CheckLine &line)>;

// The slowest check of a sound module takes well under a second; ten is
// room for a slow machine, a sanitizer or Wine, and short enough that a
// hanging module is found out quickly.
constexpr int kDefaultTimeoutSeconds = 10;

struct CheckOptions {
  // Run each check in a child process.
  bool isolate = true;
  // A check that runs longer than this fails, and the module is not run
  // again.
  int timeoutSeconds = kDefaultTimeoutSeconds;
  // Where settings files and library copies go; empty: a fresh folder in the
  // system's temporary folder, removed afterwards.
  std::filesystem::path workDir;
  // Windows: the program started for each check, with the arguments
  // ChildCheckArguments gives; it must hand them to RunChildCheck. Empty:
  // the checks run in this process.
  std::string childProgram;
  // Checks in this process only: called when a check has hung and this
  // process must end, with every line (the hung one and the rest, not run),
  // before the process exits with status 1. Each line has also gone to the
  // line callback.
  std::function<void(const CheckReport &report)> onAbandon;
};

// Whether the checks can run in child processes with these options.
bool CanIsolate(const CheckOptions &options = {});

// Runs every check on the module file at path; each line goes to onLine as
// soon as its check ends. A file that cannot be loaded or has no QueryModule
// gives a failing first line and no further checks.
CheckReport CheckModule(const std::string &path, const CheckOptions &options = {},
                        const LineCallback &onLine = {});

// "pass  name  detail" or "FAIL  name  detail", with its newline.
std::string FormatLine(const CheckLine &line);
// "validate: 30 checks, all passed" or "validate: 30 checks, 2 failed".
std::string FormatSummary(const CheckReport &report);
// Every line and the summary.
std::string FormatReport(const CheckReport &report);

// The child's side, on Windows: the command line that runs one check, and
// the function that the program named by childProgram calls with it. It
// writes the check's progress to standard output and returns the exit code.
std::vector<std::string> ChildCheckArguments(const std::string &checkName,
                                             const std::string &modulePath,
                                             const std::filesystem::path &workDir);
constexpr const char *kChildCheckFlag = "--child-check";
// args: what followed kChildCheckFlag.
int RunChildCheck(const std::vector<std::string> &args);

} // namespace modulecheck

#endif
