/*
 * Takes a module through loading, export lookup and query, with check.needs deciding where to
 * stop. Library ends once there is a handle, Export once the symbol is found, and the rest go on
 * to check.body. A stage that fails records its reason in probe and skips the later ones.
 */
#include "checker/library_probe.h"

#include <system_error>

#include <fmt/format.h>

#include "checker/private_files.h"

namespace modulecheck {

namespace fs = std::filesystem;

void ProbeAndRun(const std::string &path, const fs::path &workDir, const Check &check, Probe &probe,
                 bool copyFirst) {
  std::string loadPath = path;
  if (copyFirst) {
    // The counter outlives the call, so repeated checks in one process get distinct file names,
    // such as 0-a.dll and then 1-a.dll.
    static int copies = 0;
    const fs::path copy =
        workDir / fmt::format("{}-{}", copies++, fs::path(path).filename().string());
    if (const std::optional<std::string> problem = CopyToNewFile(path, copy)) {
      probe.Fail(fmt::format("cannot copy the module: {}", *problem));
      return;
    }
    loadPath = copy.string();
  }
  // Steps are announced before the risky call, so a crash or hang inside it is reported under the
  // right name.
  probe.Step("load the library");
  Library library = OpenLibrary(loadPath);
  if (library.handle == nullptr) {
    probe.Fail(library.error);
  } else if (check.needs == Needs::Library) {
    probe.Note(fs::path(path).filename().string());
  } else if (library.query == nullptr) {
    probe.Fail(check.needs == Needs::Export ? "no export named QueryModule"
                                            : "not run: no QueryModule export");
  } else if (check.needs == Needs::Export) {
    probe.Note("found, undecorated");
  } else {
    probe.Step("QueryModule");
    const ModuleInfo *info = library.query();
    if (info == nullptr) {
      probe.Fail("QueryModule returned null");
    } else if (check.needs == Needs::Callbacks &&
               (info->onInit == nullptr || info->onRender == nullptr ||
                info->onSaveSettings == nullptr || info->onLoadSettings == nullptr)) {
      probe.Fail("not run: the record lacks a callback (see record-fields)");
    } else {
      CheckSession session{*info, library.query, probe, workDir, check.name};
      check.body(session);
    }
  }
  // Reached by every path after OpenLibrary, and only once the body has finished using info and
  // query, which belong to the loaded library.
  CloseLibrary(library);
}

} // namespace modulecheck
