// Taking a module as far as a check needs: the file loads, it exports
// QueryModule, QueryModule gives a record, the record has its four
// callbacks. Then the check's body runs.
#ifndef QUILLMERE_CHECKER_LIBRARY_PROBE_H
#define QUILLMERE_CHECKER_LIBRARY_PROBE_H

#include <filesystem>
#include <string>

#include "checker/check_session.h"
#include "checker/checks.h"
#include "checker/module_library.h"
#include "module/module_abi.h"

namespace modulecheck {

// Loads the module (a copy of its own first when copyFirst, so that checks
// sharing a process each get fresh state), goes as far as the check needs,
// runs its body and unloads. Everything ends up in probe.
void ProbeAndRun(const std::string &path, const std::filesystem::path &workDir, const Check &check,
                 Probe &probe, bool copyFirst);

} // namespace modulecheck

#endif
