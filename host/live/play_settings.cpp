/*
 * Reads and edits True/False switches in INI text, and keeps a module's switches in a file of that
 * form. Text is cut into lines that remember their offsets, a search finds the section and key
 * among them, and an edit splices the new word in at those offsets, so the rest is copied through
 * byte for byte. The class on top caches no switch value: a query reads the file again, and a
 * toggle reads it, rewrites it and then has the module load it.
 */
#include "live/play_settings.h"

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/errors.h"

namespace fs = std::filesystem;

namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Folds ASCII letters only; other bytes must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// One line of the text, without its line ending.
struct Line {
  std::string_view text;
  std::size_t begin; // offset in the whole text
  std::size_t end;   // offset of its line ending, or of the end of the text
};

// The views point into `text`, which must outlive the result. A final line ending adds no empty
// line, and empty text gives none. "[A]\r\nk=T" gives "[A]" with offsets 0 to 3 and "k=T" with 5
// to 8.
std::vector<Line> Lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::size_t stop = end;
    if (stop > begin && text[stop - 1] == '\r') {
      --stop;
    }
    lines.push_back({text.substr(begin, stop - begin), begin, stop});
    begin = end + 1;
  }
  return lines;
}

// The name of a "[section]" line, if it is one.
std::optional<std::string_view> SectionOf(std::string_view line) {
  // Text after the ']' is ignored, and a '[' that is never closed makes an ordinary line. Blanks
  // inside the brackets stay, as SameName trims them.
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') {
    return std::nullopt;
  }
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  return line.substr(1, close - 1);
}

// Where the value of key sits in the section: the value's line, and the
// last line of the section (to add a missing key after).
struct Found {
  std::optional<std::size_t> sectionLine;
  std::optional<std::size_t> keyLine;
  std::size_t lastLine = 0;
};

Found Find(const std::vector<Line> &lines, std::string_view section, std::string_view key) {
  Found found;
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (std::optional<std::string_view> name = SectionOf(lines[i].text)) {
      if (inside) {
        break; // the first section of that name is the one read
      }
      inside = SameName(*name, section);
      if (inside) {
        found.sectionLine = found.lastLine = i;
      }
      continue;
    }
    if (!inside) {
      continue;
    }
    // Blank lines don't count, so an added key lands right under the section's content and not
    // after the gap before the next section.
    if (!Trim(lines[i].text).empty()) {
      found.lastLine = i;
    }
    const std::size_t equals = lines[i].text.find('=');
    // The first match wins when a key is repeated.
    if (!found.keyLine && equals != std::string_view::npos &&
        SameName(lines[i].text.substr(0, equals), key)) {
      found.keyLine = i;
    }
  }
  return found;
}

const char *Word(bool value) { return value ? "True" : "False"; }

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
  const std::vector<Line> lines = Lines(text);
  const Found found = Find(lines, section, key);
  if (!found.keyLine) {
    return std::nullopt;
  }
  const std::string_view line = lines[*found.keyLine].text;
  // Find sets keyLine only for a line with '=', so the search here can't fail. Just the first
  // letter of the value is looked at.
  const std::string_view value = Trim(line.substr(line.find('=') + 1));
  if (!value.empty() && (value[0] == 'T' || value[0] == 't')) {
    return true;
  }
  if (!value.empty() && (value[0] == 'F' || value[0] == 'f')) {
    return false;
  }
  return std::nullopt;
}

std::string WithIniSwitch(std::string_view text, std::string_view section, std::string_view key,
                          bool value) {
  const std::vector<Line> lines = Lines(text);
  const Found found = Find(lines, section, key);
  // Matters only for added lines: one "\r\n" anywhere in the text makes them end that way too.
  const std::string newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string out;
  if (found.keyLine) {
    const Line &line = lines[*found.keyLine];
    // In "[A]\nk=True\n" the key's line begins at 4 and its '=' is at 1, so equals is 5: the first
    // 6 characters stay, the word follows, and copying resumes at line.end, 10.
    const std::size_t equals = line.begin + line.text.find('=');
    out.append(text.substr(0, equals + 1));
    out.append(Word(value));
    out.append(text.substr(line.end));
  } else if (found.sectionLine) {
    const Line &last = lines[found.lastLine];
    out.append(text.substr(0, last.end));
    // The line break goes in front because last.end lies before that line's own ending, which then
    // closes the new line. This also works when the file's last line has no ending.
    out.append(newline + fmt::format("{}={}", key, Word(value)));
    out.append(text.substr(last.end));
  } else {
    out.append(text);
    if (!out.empty() && out.back() != '\n') {
      out.append(newline);
    }
    out.append(fmt::format("[{}]{}{}={}{}", section, newline, key, Word(value), newline));
  }
  return out;
}

// Loading must come before saving: the other way round, the module's current values would
// overwrite the stored ones.
SwitchSettings::SwitchSettings(const VisualModule &module, fs::path file)
    : file_(std::move(file)), section_(module.DisplayName()) {
  std::error_code error;
  if (file_.has_parent_path()) {
    fs::create_directories(file_.parent_path(), error);
    if (error) {
      throw HostError(fmt::format("{}: cannot make the settings folder: {}",
                                  file_.parent_path().string(), error.message()));
    }
  }
  if (fs::exists(file_, error)) {
    module.LoadSettings(file_);
  }
  module.SaveSettings(file_);
  for (const char *key : kSwitchKeys) {
    // Reads the file back: a key that is missing or holds neither a T nor an F word ends
    // construction with the error.
    if (!IniSwitch(Read(), section_, key)) {
      throw HostError(fmt::format("{}: cannot write the settings file", file_.string()));
    }
  }
}

// Binary mode keeps "\r\n" intact for WithIniSwitch. A file that can't be opened reads as empty
// text, not as an error.
std::string SwitchSettings::Read() const {
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A missing or unreadable value counts as off, so toggling it writes True. An index past 3 throws
// std::out_of_range from at().
bool SwitchSettings::Get(std::size_t index) const {
  return IniSwitch(Read(), section_, kSwitchKeys.at(index)).value_or(false);
}

bool SwitchSettings::Toggle(std::size_t index, const VisualModule &module) {
  const bool value = !Get(index);
  const std::string text = WithIniSwitch(Read(), section_, kSwitchKeys.at(index), value);
  // Beside the file and renamed over it, so the file is always whole.
  const fs::path temp = file_.string() + ".new";
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Output is buffered, so a failed write may not show until the flush. Throwing here leaves the
    // settings file as it was.
    if (!out.flush()) {
      throw HostError(fmt::format("{}: cannot write the settings file", file_.string()));
    }
  }
  std::error_code error;
  fs::rename(temp, file_, error);
  if (error) {
    fs::remove(temp, error);
    throw HostError(fmt::format("{}: cannot write the settings file", file_.string()));
  }
  // Reached only once the new file is in place, so after a failed write or rename the module keeps
  // its old switches.
  module.LoadSettings(file_);
  return value;
}
