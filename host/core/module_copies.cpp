#include "core/module_copies.h"

#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

#include "core/errors.h"

namespace fs = std::filesystem;

FreshModules::FreshModules(fs::path modulePath, std::optional<fs::path> settingsFile)
    : modulePath_(std::move(modulePath)), settingsFile_(std::move(settingsFile)) {}

VisualModule FreshModules::Load() {
  std::error_code error;
  const fs::path copy =
      fs::temp_directory_path(error) /
      fmt::format("quillmere-{}-{}-{}", getpid(), copies_++, modulePath_.filename().string());
  fs::copy_file(modulePath_, copy, fs::copy_options::overwrite_existing, error);
  if (error) {
    throw HostError(fmt::format("{}: cannot copy the module to replay it: {}", modulePath_.string(),
                                error.message()));
  }
  // Once loaded, the image lives on without its file.
  struct RemoveCopy {
    const fs::path &file;
    ~RemoveCopy() {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  } remove{copy};
  VisualModule module = VisualModule::Load(copy);
  if (settingsFile_) {
    module.LoadSettings(*settingsFile_);
  }
  return module;
}
