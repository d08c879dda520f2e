// Running a check in this process, on a fresh copy of the library, watched:
// a check that runs past its time has the process end after its line and the
// rest are reported, and a crash writes the check's line, with the step it
// died in, to standard output before the process dies.
#ifndef QUILLMERE_CHECKER_IN_PROCESS_H
#define QUILLMERE_CHECKER_IN_PROCESS_H

#include <filesystem>
#include <functional>
#include <string>

#include "checker/checks.h"
#include "checker/module_check.h"

namespace modulecheck {

// Called from a watchdog thread with the hung check's line while the check
// is still stuck; the process exits with status 1 when it returns.
using HangHandler = std::function<void(CheckLine hung)>;

CheckLine RunInProcess(const std::string &modulePath, const std::filesystem::path &workDir,
                       const Check &check, int timeoutSeconds, const HangHandler &onHang);

} // namespace modulecheck

#endif
