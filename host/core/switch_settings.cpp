#include "core/switch_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "core/errors.h"

namespace fs = std::filesystem;

namespace {

const char *Word(bool value) { return value ? "True" : "False"; }

// Writes the text beside the file and renames it over the file, so the file
// is always whole, with the old file's permissions. Returns what went wrong,
// or nothing.
std::optional<std::string> WriteWhole(const fs::path &file, const std::string &text) {
  const fs::path temp = file.string() + ".new";
  std::error_code error;
  // Taken before the rename below puts the new file in the old one's place.
  const fs::file_status old = fs::status(file, error);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered text may fail only when it is flushed, as on a full disk. The old file is still
    // untouched at this point.
    if (!out.flush()) {
      out.close();
      fs::remove(temp, error);
      return "cannot write beside it";
    }
  }
  if (fs::exists(old)) {
    fs::permissions(temp, old.permissions(), error);
  }
  fs::rename(temp, file, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return error.message();
  }
  return std::nullopt;
}

// Why the switches cannot be kept in the file, or nothing when they can.
// Writes the file: has the module save the switches it holds.
std::optional<std::string> SaveInto(const VisualModule &module, const fs::path &file,
                                    const std::string &section) {
  std::error_code error;
  // The rename in WriteWhole needs leave to write the folder, not the file, so a read-only file
  // has to be caught here.
  if (fs::exists(file, error) && access(file.c_str(), W_OK) != 0) {
    return std::strerror(errno); // read-only, or immutable
  }
  module.SaveSettings(file);
  const std::optional<std::string> text = ReadSettingsText(file);
  if (!text) {
    return "it cannot be read back";
  }
  for (const char *key : kSwitchKeys) {
    if (!IniSwitch(*text, section, key)) {
      return "the module's switches did not reach it";
    }
  }
  // What a toggle will do: a folder we may not write to shows here.
  return WriteWhole(file, *text);
}

} // namespace

fs::path DefaultSettingsPath() {
  const char *xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // A relative XDG_CONFIG_HOME is treated as if it were not set.
  if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char *home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      throw HostError("no place for the settings file: neither XDG_CONFIG_HOME nor HOME is set; "
                      "name one with --settings");
    }
    base = fs::path(home) / ".config";
  }
  return base / "quillmere" / "quillmere.ini";
}

std::optional<bool> IniSwitch(std::string_view text, std::string_view section,
                              std::string_view key) {
  // Nothing comes back both for a missing key and for a value that SwitchValue does not take as a
  // switch.
  const std::optional<std::string_view> value = LookUpIni(text, section, key).value;
  return value ? SwitchValue(*value) : std::nullopt;
}

std::string WithIniSwitch(std::string_view text, std::string_view section, std::string_view key,
                          bool value) {
  return WithIniValue(text, section, key, Word(value));
}

SwitchSettings::SwitchSettings(const VisualModule &module, fs::path file)
    : file_(std::move(file)), section_(module.DisplayName()) {
  std::optional<std::string> problem;
  std::error_code error;
  if (file_.has_parent_path()) {
    fs::create_directories(file_.parent_path(), error);
    if (error) {
      problem = fmt::format("cannot make its folder: {}", error.message());
    }
  }
  std::optional<std::string> text;
  if (fs::exists(file_, error)) {
    text = ReadSettingsText(file_);
    if (text) {
      WarnAboutIgnoredSwitches(file_, *text, section_);
    }
    // Loading has to come before the save below, or the module would write the switches it started
    // with over the user's.
    module.LoadSettings(file_);
  }
  if (!problem) {
    problem = SaveInto(module, file_, section_);
  }
  if (!problem) {
    return;
  }
  fmt::print(stderr,
             "quillmere: warning: {}: cannot write the settings file ({}); the switches will not "
             "be saved\n",
             file_.string(), *problem);
  // The stand-in starts as the file was, for whatever else it holds.
  const fs::path given = file_;
  file_ = fs::temp_directory_path(error) / fmt::format("quillmere-{}-switches.ini", getpid());
  standIn_ = true;
  // Both calls return a problem, so a value here means failure. A destructor does not run when its
  // constructor throws, hence the removal before the throw.
  if (WriteWhole(file_, text.value_or("")) || SaveInto(module, file_, section_)) {
    fs::remove(file_, error);
    throw HostError(
        fmt::format("{}: cannot write the settings file, nor a stand-in for it", given.string()));
  }
}

SwitchSettings::~SwitchSettings() {
  if (standIn_) {
    std::error_code ignored;
    fs::remove(file_, ignored);
  }
}

std::string SwitchSettings::Read() const {
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool SwitchSettings::Get(std::size_t index) const {
  // A switch that is missing or has no usable value counts as off, so its first Toggle turns it
  // on. An index past the keys throws.
  return IniSwitch(Read(), section_, kSwitchKeys.at(index)).value_or(false);
}

bool SwitchSettings::Toggle(std::size_t index, const VisualModule &module) {
  const bool value = !Get(index);
  // The file goes first: if it cannot be written, the throw comes before the module has loaded
  // anything new.
  if (WriteWhole(file_, WithIniSwitch(Read(), section_, kSwitchKeys.at(index), value))) {
    throw HostError(fmt::format("{}: cannot write the settings file", file_.string()));
  }
  module.LoadSettings(file_);
  return value;
}
