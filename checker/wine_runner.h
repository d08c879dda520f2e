// Checking a Windows module from Linux: the Windows build's checker,
// quillmere-validate.exe, run under Wine in a Wine folder of its own, its
// report passed on line by line as it comes and its ending made into one
// verdict. Wine's first process dies with this one; what Wine starts besides
// (wineboot, making or updating the folder on first use) is left to finish.
#ifndef QUILLMERE_CHECKER_WINE_RUNNER_H
#define QUILLMERE_CHECKER_WINE_RUNNER_H

#include <filesystem>
#include <optional>
#include <string>

#include "checker/child_process.h"
#include "checker/module_check.h"

namespace modulecheck {

struct WineRun {
  std::filesystem::path wine;                  // the wine program
  std::filesystem::path checker;               // quillmere-validate.exe
  std::filesystem::path prefix;                // Wine's folder, made on first use
  std::string modulePath;                      // as the user named it, which the report shows
  int timeoutSeconds = kDefaultTimeoutSeconds; // each check's
  bool inProcess = false;
  // The whole run's; 0: enough for every check to take its whole time,
  // and for Wine to set up a new folder first.
  int deadlineSeconds = 0;
};

// Runs the checker: onLine gets each line of its report, onErrorLine each
// line of its errors but Wine's notes on making or updating its folder.
// Returns nothing when every check passed, else the run's closing error:
// the module as named and what failed.
std::optional<std::string> RunWindowsChecker(const WineRun &run, const ChildLineCallback &onLine,
                                             const ChildLineCallback &onErrorLine);

// What Wine shows a Linux path as: the Unix root is its drive Z:.
std::string WindowsPath(const std::filesystem::path &path);

} // namespace modulecheck

#endif
