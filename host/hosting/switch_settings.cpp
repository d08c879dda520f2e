#include "hosting/switch_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "report/errors.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

namespace {

const char *Word(bool value) { return value ? "True" : "False"; }

// Writes the text beside the file and renames it over the file, so the file
// is always whole, with the old file's permissions. Returns what went wrong,
// or nothing.
std::optional<std::string> WriteWhole(const fs::path &file, const std::string &text) {
  // The name beside it is random and made here alone (O_EXCL, mode 0600):
  // a link planted beside the file gets nothing.
  std::string name = file.string() + ".new-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return "cannot write beside it";
  }
  const fs::path temp = name;
  std::error_code error;
  const fs::file_status old = fs::status(file, error);
  bool written = true;
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    written = wrote > 0 || (wrote < 0 && errno == EINTR);
    done += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
  }
  // The old file's permissions, or those of any new file of the user's.
  const mode_t mask = umask(0);
  umask(mask);
  if (written) {
    fchmod(fd, fs::exists(old) ? static_cast<mode_t>(old.permissions()) : 0666 & ~mask);
  }
  if (close(fd) != 0 || !written) {
    fs::remove(temp, error);
    return "cannot write beside it";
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
    module.LoadSettings(file_);
  }
  if (!problem) {
    problem = SaveInto(module, file_, section_);
  }
  if (!problem) {
    return;
  }
  PrintWarning(
      fmt::format("{}: cannot write the settings file ({}); the switches will not be saved",
                  file_.string(), *problem));
  // The stand-in starts as the file was, for whatever else it holds.
  // In a folder mkdtemp makes for it: the module writes it by name.
  const fs::path given = file_;
  std::string folder = (fs::temp_directory_path(error) / "quillmere-switches-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    throw HostError(
        fmt::format("{}: cannot write the settings file, nor a stand-in for it", given.string()));
  }
  file_ = fs::path(folder) / "quillmere.ini";
  standIn_ = true;
  if (WriteWhole(file_, text.value_or("")) || SaveInto(module, file_, section_)) {
    fs::remove_all(folder, error);
    throw HostError(
        fmt::format("{}: cannot write the settings file, nor a stand-in for it", given.string()));
  }
}

SwitchSettings::~SwitchSettings() {
  if (standIn_) {
    std::error_code ignored;
    fs::remove_all(file_.parent_path(), ignored);
  }
}

std::string SwitchSettings::Read() const {
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool SwitchSettings::Get(std::size_t index) const {
  return IniSwitch(Read(), section_, kSwitchKeys.at(index)).value_or(false);
}

bool SwitchSettings::Toggle(std::size_t index, const VisualModule &module) {
  const bool value = !Get(index);
  if (WriteWhole(file_, WithIniSwitch(Read(), section_, kSwitchKeys.at(index), value))) {
    throw HostError(fmt::format("{}: cannot write the settings file", file_.string()));
  }
  module.LoadSettings(file_);
  return value;
}
