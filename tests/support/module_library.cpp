/*
 * Loads the built module for the tests and turns a failed load into a null query with the reason
 * in error. OpenFreshModule copies the library to a file of its own and passes that copy to
 * OpenModule, which loads it and judges its record.
 */
#include "module_library.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

LoadedModule OpenModule(const std::string &path) {
  LoadedModule module = modulecheck::OpenLibrary(path);
  if (module.handle == nullptr) {
    return module;
  }
  if (module.query == nullptr) {
    module.error = "no QueryModule export";
  } else if (const std::optional<std::string> problem =
                 modulecheck::RecordProblem(module.query())) {
    module.error = *problem;
    // The handle stays set, so the caller still has a library to give to CloseModule.
    module.query = nullptr;
  }
  return module;
}

void CloseModule(LoadedModule &module) { modulecheck::CloseLibrary(module); }

std::string BuiltModulePath() {
#ifdef _WIN32
  // Wine maps the Unix root to drive Z:.
  return std::string("Z:") + QUILLMERE_MODULE_PATH;
#else
  return QUILLMERE_MODULE_PATH;
#endif
}

LoadedModule OpenFreshModule() {
  static std::atomic<int> counter{0};
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path dir = fs::temp_directory_path(error) / "quillmere-module-tests";
  fs::create_directories(dir, error);
  fs::path source = BuiltModulePath();
  // The counter separates loads within one process and the process id separates processes sharing
  // the folder: the first load in process 4242 gets a name starting with 0-4242.
  fs::path copy = dir / (std::to_string(counter++) + "-" +
                         std::to_string(
#ifdef _WIN32
                             GetCurrentProcessId()
#else
                             getpid()
#endif
                                 ) +
                         source.filename().string());
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing, error);
  if (error) {
    LoadedModule failed;
    failed.error = "cannot copy " + source.string() + ": " + error.message();
    return failed;
  }
  return OpenModule(copy.string());
}
