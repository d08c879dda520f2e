#include "module_library.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

LoadedModule OpenModule(const std::string &path) {
  LoadedModule module;
#ifdef _WIN32
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) {
    module.error = "LoadLibraryA failed with error " + std::to_string(GetLastError());
    return module;
  }
  module.handle = reinterpret_cast<void *>(handle);
  module.query = reinterpret_cast<QueryModuleFn>(
      reinterpret_cast<void *>(GetProcAddress(handle, "QueryModule")));
#else
  module.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module.handle == nullptr) {
    module.error = dlerror();
    return module;
  }
  module.query = reinterpret_cast<QueryModuleFn>(dlsym(module.handle, "QueryModule"));
#endif
  if (module.query == nullptr) {
    module.error = "no QueryModule export";
  }
  return module;
}

void CloseModule(LoadedModule &module) {
  if (module.handle != nullptr) {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(module.handle));
#else
    dlclose(module.handle);
#endif
  }
  module = LoadedModule{};
}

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
