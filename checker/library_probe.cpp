#include "checker/library_probe.h"

#include <system_error>

#include <fmt/format.h>

#include "checker/private_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace modulecheck {

namespace fs = std::filesystem;

Library OpenLibrary(const std::string &path) {
  Library library;
#ifdef _WIN32
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) {
    library.error = fmt::format("LoadLibraryA failed with error {}", GetLastError());
    return library;
  }
  library.handle = reinterpret_cast<void *>(handle);
  library.query = reinterpret_cast<QueryModuleFn>(
      reinterpret_cast<void *>(GetProcAddress(handle, "QueryModule")));
#else
  library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library.handle == nullptr) {
    const char *error = dlerror();
    library.error = error != nullptr ? error : "dlopen failed";
    return library;
  }
  library.query = reinterpret_cast<QueryModuleFn>(dlsym(library.handle, "QueryModule"));
#endif
  return library;
}

void CloseLibrary(Library &library) {
  if (library.handle != nullptr) {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(library.handle));
#else
    dlclose(library.handle);
#endif
  }
  library = Library{};
}

void ProbeAndRun(const std::string &path, const fs::path &workDir, const Check &check, Probe &probe,
                 bool copyFirst) {
  std::string loadPath = path;
  if (copyFirst) {
    static int copies = 0;
    const fs::path copy =
        workDir / fmt::format("{}-{}", copies++, fs::path(path).filename().string());
    if (const std::optional<std::string> problem = CopyToNewFile(path, copy)) {
      probe.Fail(fmt::format("cannot copy the module: {}", *problem));
      return;
    }
    loadPath = copy.string();
  }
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
  CloseLibrary(library);
}

} // namespace modulecheck
