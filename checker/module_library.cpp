#include "checker/module_library.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace modulecheck {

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

std::optional<std::string> RecordProblem(const ModuleInfo *record) {
  if (record == nullptr) {
    return "QueryModule returned null";
  }
  const ModuleInfo &info = *record;
  if (info.displayName == nullptr) {
    return "displayName is null";
  }
  size_t length = 0;
  while (length < 256 && info.displayName[length] != '\0') {
    const auto c = static_cast<unsigned char>(info.displayName[length]);
    if (c < 0x20 || c == 0x7F) {
      return fmt::format("displayName holds the control character {:#04x} at {}", c, length);
    }
    ++length;
  }
  if (length == 256) {
    return "displayName has no NUL within 256 characters";
  }
  const std::pair<const char *, bool> callbacks[] = {
      {"onInit", info.onInit != nullptr},
      {"onRender", info.onRender != nullptr},
      {"onSaveSettings", info.onSaveSettings != nullptr},
      {"onLoadSettings", info.onLoadSettings != nullptr},
  };
  for (const auto &[name, present] : callbacks) {
    if (!present) {
      return fmt::format("{} is null", name);
    }
  }
  for (int i = 0; i < 5; ++i) {
    if (info.reserved[i] != 0) {
      return fmt::format("reserved word {} (record word {}) is {:#010x}, not 0", i, 7 + i,
                         static_cast<uint32_t>(info.reserved[i]));
    }
  }
  return std::nullopt;
}

} // namespace modulecheck
