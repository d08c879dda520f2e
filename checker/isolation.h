// Running one check in a child process of its own, so that a crash or a hang
// fails that check and nothing else. The child dies with this process
// (checker/child_process.h). It leads a process group of its own (on
// Windows a job of its own), which is killed when the check ends: the
// processes the module started go with it. The check ends when the child
// does, whoever else still holds its pipe.
#ifndef QUILLMERE_CHECKER_ISOLATION_H
#define QUILLMERE_CHECKER_ISOLATION_H

#include <filesystem>
#include <string>

#include "checker/checks.h"
#include "checker/module_check.h"

namespace modulecheck {

// The line of a check run in a child: its outcome, or how the child ended
// (killed at the time limit, hung set; crashed; exited early) and the step it
// was on then.
CheckLine RunInChild(const std::string &modulePath, const std::filesystem::path &workDir,
                     const Check &check, const CheckOptions &options);

} // namespace modulecheck

#endif
