#include "hosting/switch_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "hosting/visual_config.h"
#include "report/errors.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

namespace {

const char *Word(bool value) { return value ? "True" : "False"; }

// A chain of links longer than this is a loop, as the kernel counts.
constexpr int kMostLinks = 40;

// The file that `file` names once symbolic links are followed, as the
// module's own save follows them: a settings file kept in a repository of
// dotfiles and linked into place is written where the link leads, and the
// link stays. The file a link leads to may not exist yet.
fs::path FollowLinks(fs::path file) {
  for (int links = 0; links < kMostLinks; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(file, error))) {
      break;
    }
    const fs::path leads = fs::read_symlink(file, error);
    if (error) {
      break;
    }
    file = leads.is_absolute() ? leads : file.parent_path() / leads;
  }
  return file;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t done = write(fd, text.data(), text.size());
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

// Writes the text into a new file beside the file and renames it over the
// file, so the file is always whole, with the old file's permissions. The
// new file's name is unique and made exclusively, private until it is
// whole: several runs may write the same file at once, and whichever
// renames last wins. Returns what went wrong, or nothing.
std::optional<std::string> WriteWhole(const fs::path &given, const std::string &text) {
  const fs::path file = FollowLinks(given);
  struct stat old = {};
  const bool exists = stat(file.c_str(), &old) == 0;
  std::string temp =
      (file.parent_path() / fmt::format(".{}.XXXXXX", file.filename().string())).string();
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return fmt::format("cannot write beside it: {}", std::strerror(errno));
  }
  // The old file's permissions, or those of any new file of the user's.
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t mode = exists ? old.st_mode & 07777 : 0666 & ~mask;
  bool written = WriteAll(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  const int writeError = errno;
  written = close(fd) == 0 && written;
  if (!written) {
    unlink(temp.c_str());
    return fmt::format("cannot write beside it: {}", std::strerror(writeError));
  }
  if (std::rename(temp.c_str(), file.c_str()) != 0) {
    const int renameError = errno;
    unlink(temp.c_str());
    return std::string(std::strerror(renameError));
  }
  return std::nullopt;
}

// Whether a file can be made beside the file, as WriteWhole makes one:
// what a folder we may not write to forbids. Nothing is left there.
std::optional<std::string> CanWriteBeside(const fs::path &given) {
  const fs::path file = FollowLinks(given);
  std::string temp =
      (file.parent_path() / fmt::format(".{}.XXXXXX", file.filename().string())).string();
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return fmt::format("cannot write beside it: {}", std::strerror(errno));
  }
  close(fd);
  unlink(temp.c_str());
  return std::nullopt;
}

struct SaveOutcome {
  std::optional<std::string> problem; // why the file cannot keep the switches
  bool switchesMissing = false;       // the module saved none of them there
};

// Whether the switches can be kept in the file: has the module save the
// switches it holds there, and checks that a toggle can write it. Nothing
// here writes what the file held before: another run may be writing it too.
SaveOutcome SaveInto(const VisualModule &module, const fs::path &file, const std::string &section) {
  std::error_code error;
  if (fs::exists(file, error) && access(file.c_str(), W_OK) != 0) {
    return {std::strerror(errno)}; // read-only, or immutable
  }
  if (std::optional<std::string> problem = CanWriteBeside(file)) {
    return {problem};
  }
  module.SaveSettings(file);
  // A module that saves nothing leaves no file; the toggles make one.
  if (!fs::exists(file, error)) {
    if (std::optional<std::string> problem = WriteWhole(file, "")) {
      return {problem};
    }
  }
  const std::optional<std::string> saved = ReadSettingsText(file);
  if (!saved) {
    return {"it cannot be read back"}; // a folder where the file should be
  }
  // None of them, not just some: two runs that start at once on one file
  // may each replace the other's file between two of the module's writes,
  // which can lose a key or two, never all four.
  SaveOutcome outcome;
  outcome.switchesMissing =
      std::none_of(kSwitchKeys.begin(), kSwitchKeys.end(),
                   [&](const char *key) { return IniSwitch(*saved, section, key).has_value(); });
  return outcome;
}

// An INI file of its own, removed when done.
class TemporaryIni {
public:
  explicit TemporaryIni(const std::string &text) {
    std::string name = (fs::temp_directory_path() / "quillmere-switches-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) {
      throw HostError(fmt::format("{}: cannot make a file for the display switches", name));
    }
    path_ = name;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) {
      throw HostError(fmt::format("{}: cannot write the display switches", name));
    }
  }
  ~TemporaryIni() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  TemporaryIni(const TemporaryIni &) = delete;
  TemporaryIni &operator=(const TemporaryIni &) = delete;
  const fs::path &Path() const { return path_; }

private:
  fs::path path_;
};

} // namespace

void LoadSwitchValues(const VisualModule &module, std::string_view section,
                      const std::array<std::optional<bool>, kSwitchCount> &values) {
  std::string text;
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    if (values[i]) {
      text = WithIniValue(text, section, kSwitchKeys[i], Word(*values[i]));
    }
  }
  if (text.empty()) {
    return;
  }
  const TemporaryIni file(text);
  module.LoadSettings(file.Path());
}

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
  if (fs::is_regular_file(file_, error) && access(file_.c_str(), R_OK) == 0) {
    // Bounded as every front end bounds --settings: a file of a few lines.
    text = ReadCheckedSettings(file_);
    WarnAboutIgnoredSwitches(file_, *text, section_);
    module.LoadSettings(file_);
  }
  SaveOutcome outcome;
  if (!problem) {
    outcome = SaveInto(module, file_, section_);
    problem = outcome.problem;
  }
  if (problem) {
    Warn(*problem);
    const fs::path given = file_;
    if (!UseStandIn(text.value_or(""))) {
      throw HostError(
          fmt::format("{}: cannot write the settings file, nor a stand-in for it", given.string()));
    }
    outcome = SaveInto(module, file_, section_);
    if (outcome.problem) {
      fs::remove_all(standInFolder_, error);
      throw HostError(
          fmt::format("{}: cannot write the settings file, nor a stand-in for it", given.string()));
    }
  }
  if (outcome.switchesMissing) {
    // A module of this ABI need not save anything: its switches may still
    // read what the toggles write, and there is nothing else to be done.
    PrintWarning(fmt::format("{}: the module saves no display switches in its settings "
                             "file; keys 1 to 4 may change nothing",
                             module.Path().string()));
  }
}

SwitchSettings::~SwitchSettings() {
  if (!standInFolder_.empty()) {
    std::error_code ignored;
    fs::remove_all(standInFolder_, ignored);
  }
}

void SwitchSettings::Warn(const std::string &problem) const {
  PrintWarning(
      fmt::format("{}: cannot write the settings file ({}); the switches will not be saved",
                  file_.string(), problem));
}

bool SwitchSettings::UseStandIn(const std::string &text) {
  // In a folder of its own, made unpredictably: the temporary folder is
  // everyone's, and a name there could be taken or linked by anyone.
  std::error_code error;
  std::string folder = (fs::temp_directory_path(error) / "quillmere-switches-XXXXXX").string();
  if (error || mkdtemp(folder.data()) == nullptr) {
    return false;
  }
  const fs::path standIn = fs::path(folder) / "quillmere.ini";
  if (WriteWhole(standIn, text)) {
    fs::remove_all(folder, error);
    return false;
  }
  standInFolder_ = folder;
  file_ = standIn;
  return true;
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
  const std::string text = WithIniSwitch(Read(), section_, kSwitchKeys.at(index), value);
  if (const std::optional<std::string> problem = WriteWhole(file_, text)) {
    // The file went read-only, or its disk filled, while playing: the run
    // plays on, its toggles kept in a stand-in from now on.
    if (!Saved()) {
      PrintWarning(fmt::format("{}: cannot write the stand-in for the settings file ({}); "
                               "the switch stays as it was",
                               file_.string(), *problem));
      return !value;
    }
    Warn(*problem);
    if (!UseStandIn(text)) {
      PrintWarning("cannot write a stand-in for the settings file either; the switch stays as "
                   "it was");
      return !value;
    }
  }
  module.LoadSettings(file_);
  return value;
}
