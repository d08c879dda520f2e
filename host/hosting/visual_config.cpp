#include "hosting/visual_config.h"

#include <cstdint>
#include <fmt/format.h>
#include <string>
#include <system_error>

#include "hosting/settings_file.h"
#include "report/errors.h"

namespace fs = std::filesystem;

namespace {

// A settings file holds a handful of lines. Anything much larger is some
// other file given by mistake, and the module would read it whole on every
// load.
constexpr std::uintmax_t kMaxSettingsBytes = 1 << 20;

} // namespace

std::string ReadCheckedSettings(const fs::path &file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) {
    throw HostError(fmt::format("{}: settings file not found", file.string()));
  }
  const std::uintmax_t size = fs::file_size(file, error);
  if (!error && size > kMaxSettingsBytes) {
    throw HostError(fmt::format("{}: {:.1f} MB is far too large for a settings file (an INI "
                                "file of a few lines, at most 1 MB)",
                                file.string(), static_cast<double>(size) / 1e6));
  }
  std::optional<std::string> text = ReadSettingsText(file);
  if (!text) {
    throw HostError(fmt::format("{}: cannot read the settings file", file.string()));
  }
  return std::move(*text);
}

VisualModule OpenConfiguredModule(const VisualConfig &config) {
  std::optional<std::string> text;
  if (config.settings) {
    text = ReadCheckedSettings(*config.settings);
  }
  VisualModule module = VisualModule::Load(FindModule(config.modulePath));
  if (config.settings) {
    WarnAboutSettingsFile(*config.settings, *text, module.DisplayName());
    module.LoadSettings(*config.settings);
  }
  return module;
}
