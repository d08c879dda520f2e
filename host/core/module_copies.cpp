#include "core/module_copies.h"

#include <cstdlib>
#include <fmt/format.h>
#include <string>
#include <system_error>
#include <unistd.h>

#include "core/errors.h"

namespace fs = std::filesystem;

namespace {

// The loader's message about the copy, told of the file the user named.
std::string NamingOriginal(std::string message, const fs::path &copy, const fs::path &original) {
  const std::string from = copy.string();
  for (std::size_t at = message.find(from); at != std::string::npos;
       at = message.find(from, at + original.string().size())) {
    message.replace(at, from.size(), original.string());
  }
  return message;
}

} // namespace

FreshModules::FreshModules(fs::path modulePath, std::optional<fs::path> settingsFile)
    : modulePath_(std::move(modulePath)), settingsFile_(std::move(settingsFile)) {}

VisualModule FreshModules::Load() {
  std::error_code error;
  if (!fs::exists(modulePath_, error)) {
    throw HostError(fmt::format("{}: module not found", modulePath_.string()));
  }
  // A name no other copy has, in this process or another: the loader takes
  // a second load of a name it holds for the first, state and all.
  const std::string suffix = fmt::format("-{}", modulePath_.filename().string());
  std::string name =
      fmt::format("{}{}", (fs::temp_directory_path(error) / "quillmere-XXXXXX").string(), suffix);
  const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    throw HostError(fmt::format("{}: cannot make a private copy of the module in {}",
                                modulePath_.string(), fs::temp_directory_path(error).string()));
  }
  close(fd);
  const fs::path copy = name;
  // Once loaded, the image lives on without its file.
  struct RemoveCopy {
    const fs::path &file;
    ~RemoveCopy() {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  } remove{copy};
  fs::copy_file(modulePath_, copy, fs::copy_options::overwrite_existing, error);
  if (error) {
    throw HostError(fmt::format("{}: cannot make a private copy of the module: {}",
                                modulePath_.string(), error.message()));
  }
  try {
    VisualModule module = VisualModule::Load(copy);
    if (settingsFile_) {
      module.LoadSettings(*settingsFile_);
    }
    return module;
  } catch (const HostError &failure) {
    throw HostError(NamingOriginal(failure.what(), copy, modulePath_));
  }
}
