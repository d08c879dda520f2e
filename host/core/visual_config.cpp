#include "core/visual_config.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <system_error>

#include "core/errors.h"

namespace fs = std::filesystem;

namespace {

// A settings file holds a handful of lines. Anything much larger is some
// other file given by mistake, and the module would read it whole on every
// load.
constexpr std::uintmax_t kMaxSettingsBytes = 1 << 20;

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Whether the file has a line "[section]" (letter case and blanks aside), as
// the module will look for it.
bool HasSection(const fs::path &file, const std::string &section) {
  std::ifstream in(file, std::ios::binary);
  const std::string wanted = Lowered(section);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    const std::size_t last = line.find_last_not_of(" \t\r");
    if (first == std::string::npos || line[first] != '[' || line[last] != ']') {
      continue;
    }
    std::string name = line.substr(first + 1, last - first - 1);
    const std::size_t start = name.find_first_not_of(" \t");
    const std::size_t end = name.find_last_not_of(" \t");
    name = start == std::string::npos ? std::string() : name.substr(start, end - start + 1);
    if (Lowered(name) == wanted) {
      return true;
    }
  }
  return false;
}

} // namespace

VisualModule OpenConfiguredModule(const VisualConfig &config) {
  if (config.settings) {
    std::error_code error;
    if (!fs::is_regular_file(*config.settings, error)) {
      throw HostError(fmt::format("{}: settings file not found", config.settings->string()));
    }
    const std::uintmax_t size = fs::file_size(*config.settings, error);
    if (!error && size > kMaxSettingsBytes) {
      throw HostError(fmt::format("{}: {:.1f} MB is far too large for a settings file (an INI "
                                  "file of a few lines, at most 1 MB)",
                                  config.settings->string(), static_cast<double>(size) / 1e6));
    }
  }
  VisualModule module = VisualModule::Load(FindModule(config.modulePath));
  if (config.settings) {
    if (!HasSection(*config.settings, module.DisplayName())) {
      fmt::print(stderr,
                 "quillmere: warning: {}: no [{}] section; the display switches keep their "
                 "defaults\n",
                 config.settings->string(), module.DisplayName());
    }
    module.LoadSettings(*config.settings);
  }
  return module;
}
