// The checker's report on a terminal, shared by `quillmere validate` and
// quillmere-validate.exe: each line as its check ends, then the summary.
#ifndef QUILLMERE_CHECKER_CONSOLE_REPORT_H
#define QUILLMERE_CHECKER_CONSOLE_REPORT_H

#include <string>

#include "checker/module_check.h"

namespace modulecheck {

// Runs every check on the module at path and prints to standard output as
// it goes, flushing after each line, so that the lines so far are out even
// when a crash in this process ends it. shownName names the module in the
// messages. A check that hangs in this process ends it here with status 1,
// after the summary and (when sayFailure) FailureMessage on standard error.
CheckReport CheckAndPrint(const std::string &path, const std::string &shownName,
                          CheckOptions options, bool sayFailure = true);

// "NAME: 2 of 30 checks failed".
std::string FailureMessage(const std::string &shownName, const CheckReport &report);

} // namespace modulecheck

#endif
