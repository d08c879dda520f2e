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
// Windows too. On POSIX systems every check runs in a child process of its
// own, so a module that crashes or hangs fails that check and nothing else;
// elsewhere the checks run in this process, each on a fresh copy of the
// library, and a crash ends the checker.
#ifndef QUILLMERE_HOST_MODULE_CHECK_H
#define QUILLMERE_HOST_MODULE_CHECK_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace modulecheck {

struct CheckOptions {
  // Run each check in a child process (POSIX only; ignored elsewhere).
  bool isolate = true;
  // A check that runs longer than this fails; isolated checks only.
  int timeoutSeconds = 60;
  // Where settings files and library copies go; empty: a fresh folder in the
  // system's temporary folder, removed afterwards.
  std::filesystem::path workDir;
};

struct CheckLine {
  std::string name; // kebab-case, stable: scripts may grep for it
  bool passed = false;
  std::string detail; // why it failed, or what was seen when it passed
};

struct CheckReport {
  std::vector<CheckLine> lines;

  size_t Failures() const;
  bool Passed() const { return Failures() == 0; }
};

// Whether child processes are available for isolating the checks.
bool CanIsolate();

// Runs every check on the module file at path. A file that cannot be loaded
// or has no QueryModule gives a failing first line and no further checks.
CheckReport CheckModule(const std::string &path, const CheckOptions &options = {});

// One line per check ("pass  name  detail" or "FAIL  name  detail") and a
// closing summary line.
std::string FormatReport(const CheckReport &report);

} // namespace modulecheck

#endif
