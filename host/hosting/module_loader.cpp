/*
 * Finds the module's file, opens it and forwards the host's calls to the callbacks in its record.
 * FindModule settles on a path, and Load or Linked hands out an object only once RecordProblem
 * finds nothing wrong, which is why the calls at the end use info_ without a check. A null handle_
 * means there is nothing to unload: the module is linked in, or the object was moved from.
 */
#include "hosting/module_loader.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <system_error>
#include <utility>

#include "checker/module_library.h"
#include "report/errors.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kModuleFile = "libquillmere.so";

} // namespace

fs::path ProgramDirectory() {
  std::error_code error;
  // The kernel's link to the running executable, so the answer depends on neither the working
  // directory nor argv[0].
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return {};
  }
  return self.parent_path();
}

fs::path FindModule(const std::optional<fs::path> &explicitPath) {
  // A named path is returned unchecked; Load reports it if it is missing.
  if (explicitPath) {
    return *explicitPath;
  }
  const fs::path dir = ProgramDirectory();
  const fs::path candidates[] = {dir / kModuleFile,
                                 dir / ".." / QUILLMERE_MODULE_DIR / kModuleFile};
  for (const fs::path &candidate : candidates) {
    std::error_code error;
    // With an error code, a candidate that cannot be examined is passed over instead of throwing.
    if (fs::is_regular_file(candidate, error)) {
      return candidate.lexically_normal();
    }
  }
  throw HostError(fmt::format("no module found: looked for {} and {}; name one with --module",
                              candidates[0].lexically_normal(), candidates[1].lexically_normal()));
}

VisualModule VisualModule::Load(const fs::path &path) {
  std::error_code error;
  if (!fs::exists(path, error)) {
    throw HostError(fmt::format("{}: module not found", path.string()));
  }
  // dlopen looks a bare name up in the library path; a path with a slash is
  // taken as a file, which is what the user named.
  fs::path file = path.has_parent_path() ? path : fs::path(".") / path;
  modulecheck::Library library = modulecheck::OpenLibrary(file.string());
  if (library.handle == nullptr) {
    throw HostError(fmt::format("{}: cannot load module: {}", path.string(), library.error));
  }
  if (library.query == nullptr) {
    // No VisualModule owns the handle yet, so each failure from here on must close it before
    // throwing.
    modulecheck::CloseLibrary(library);
    throw HostError(
        fmt::format("{}: not a visual module: it has no QueryModule export", path.string()));
  }
  const ModuleInfo *info = library.query();
  // The problem is a string of its own, so it can still be quoted after the library is closed.
  if (const std::optional<std::string> problem = modulecheck::RecordProblem(info)) {
    modulecheck::CloseLibrary(library);
    throw HostError(fmt::format("{}: not a usable visual module: {}", path.string(), *problem));
  }
  return VisualModule(library.handle, info, path);
}

VisualModule VisualModule::Linked(QueryModuleFn query) {
  const ModuleInfo *info = query();
  if (const std::optional<std::string> problem = modulecheck::RecordProblem(info)) {
    throw HostError(fmt::format("the linked module is not usable: {}", *problem));
  }
  return VisualModule(nullptr, info, fs::path());
}

// Emptying the source leaves one owner, so the library is closed once.
VisualModule::VisualModule(VisualModule &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), info_(std::exchange(other.info_, nullptr)),
      path_(std::move(other.path_)) {}

VisualModule &VisualModule::operator=(VisualModule &&other) noexcept {
  // Without this test, a self-move would close the library and keep its dead handle.
  if (this != &other) {
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
    handle_ = std::exchange(other.handle_, nullptr);
    info_ = std::exchange(other.info_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

VisualModule::~VisualModule() {
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
}

// Returns a copy, which outlives the module.
std::string VisualModule::DisplayName() const { return info_->displayName; }

void VisualModule::Init() const { info_->onInit(); }

void VisualModule::Render(const Canvas &canvas, const AudioFrame &frame) const {
  info_->onRender(canvas.pixels, canvas.width, canvas.height, canvas.pitch, &frame);
}

void VisualModule::LoadSettings(const fs::path &file) const { info_->onLoadSettings(file.c_str()); }

void VisualModule::SaveSettings(const fs::path &file) const { info_->onSaveSettings(file.c_str()); }
