#include "hosting/settings_file.h"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <set>
#include <vector>

#include "report/message_line.h"
#include "settings/ini_scanner.h"

namespace fs = std::filesystem;

namespace {

IniText Name(std::string_view name) { return TrimmedIniName(name.data(), name.size()); }

IniScanResult Scan(std::string_view text, std::string_view section, std::string_view key) {
  IniScanner scan;
  StartIniScan(scan, Name(section), Name(key), nullptr, nullptr);
  FeedIniScan(scan, text.data(), text.size());
  FinishIniScan(scan);
  return scan.result;
}

std::string_view Slice(std::string_view text, int64_t start, int64_t end) {
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// A value or a name as a warning quotes it: on one line, and not at any
// length (the longest switch's name is 41 characters).
std::string Shown(std::string_view value, std::size_t longest = 40) {
  std::string shown;
  for (char c : value.substr(0, longest)) {
    shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  if (value.size() > longest) {
    shown += "...";
  }
  return shown;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names as the module matches them: without regard to ASCII letter case.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// The edits (a letter added, dropped or changed) that make one name the
// other, letter case aside.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min(
          {row[j] + 1, row[j - 1] + 1, diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The names of the keys in the first section of a name, as the scan sees
// its lines.
struct SectionKeys {
  std::string_view text;
  std::string_view section;
  bool inSection = false;
  bool seen = false;
  std::vector<std::string_view> keys;
};

void CollectKey(void *context, const IniLine &line) {
  auto &found = *static_cast<SectionKeys *>(context);
  const std::string_view name = Slice(found.text, line.nameStart, line.nameEnd);
  if (line.kind == IniLineKind::Section) {
    found.inSection = !found.seen && SameName(name, found.section);
    found.seen = found.seen || found.inSection;
  } else if (line.kind == IniLineKind::Entry && found.inSection && !name.empty() &&
             name[0] != ';' && name[0] != '#') {
    // A line that starts with ";" or "#" is a key to the module too, but one
    // no user means as a key: a comment.
    found.keys.push_back(name);
  }
}

std::vector<std::string_view> KeysOfSection(std::string_view text, std::string_view section) {
  SectionKeys found;
  found.text = text;
  const IniText name = Name(section);
  found.section = std::string_view(name.start, name.length);
  IniScanner scan;
  StartIniScan(scan, name, Name(""), CollectKey, &found);
  FeedIniScan(scan, text.data(), text.size());
  FinishIniScan(scan);
  return found.keys;
}

// What a key the module does not read is said to be.
std::string UnknownKeyLine(std::string_view key) {
  const char *nearest = kSwitchKeys[0];
  for (const char *known : kSwitchKeys) {
    if (Distance(key, known) < Distance(key, nearest)) {
      nearest = known;
    }
  }
  // A slip of a few letters, not some other key altogether.
  const bool slip = Distance(key, nearest) <= std::max<std::size_t>(2, key.size() / 4);
  return fmt::format("\"{}\" is not a key the module reads{}", Shown(key, 60),
                     slip ? fmt::format(": did you mean \"{}\"?", nearest) : std::string());
}

} // namespace

IniLookup LookUpIni(std::string_view text, std::string_view section, std::string_view key) {
  const IniScanResult result = Scan(text, section, key);
  IniLookup lookup;
  lookup.sectionFound = result.sectionFound;
  if (result.keyFound && result.keyHasEquals) {
    int64_t start = 0;
    int64_t end = 0;
    IniReadSpan(result, start, end);
    lookup.value = Slice(text, start, end);
  }
  return lookup;
}

std::string WithIniValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value) {
  const IniScanResult result = Scan(text, section, key);
  IniEdit edit;
  PlanIniWrite(result, Name(section), Name(key), {value.data(), value.size()}, edit);
  std::string out(edit.keepUntil < 0 ? text
                                     : text.substr(0, static_cast<std::size_t>(edit.keepUntil)));
  for (std::size_t i = 0; i < edit.addedCount; ++i) {
    out.append(edit.added[i].start, edit.added[i].length);
  }
  if (edit.resumeAt >= 0) {
    out.append(text.substr(static_cast<std::size_t>(edit.resumeAt)));
  }
  return out;
}

std::optional<bool> SwitchValue(std::string_view value) {
  if (!value.empty() && (value[0] == 'T' || value[0] == 't')) {
    return true;
  }
  if (!value.empty() && (value[0] == 'F' || value[0] == 'f')) {
    return false;
  }
  return std::nullopt;
}

std::optional<std::string> ReadSettingsText(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::nullopt;
  }
  return text;
}

namespace {

std::vector<std::string> IgnoredSwitches(const fs::path &file, std::string_view text,
                                         std::string_view section) {
  std::vector<std::string> lines;
  for (const std::string_view key : KeysOfSection(text, section)) {
    const bool known = SameName(key, kContactKey) ||
                       std::any_of(kSwitchKeys.begin(), kSwitchKeys.end(),
                                   [&](const char *name) { return SameName(key, name); });
    if (!known) {
      lines.push_back(fmt::format("{}: {}", file.string(), UnknownKeyLine(key)));
    }
  }
  for (const char *key : kSwitchKeys) {
    const std::optional<std::string_view> value = LookUpIni(text, section, key).value;
    if (!value || SwitchValue(*value)) {
      continue;
    }
    lines.push_back(fmt::format("{}: \"{}={}\" is ignored: the value must start with T "
                                "(on) or F (off), as True or False",
                                file.string(), key, Shown(*value)));
  }
  return lines;
}

// A run may read one file more than once (play loads its switches file
// after --settings named it, a render limited again starts over); each
// mistake is worth one line.
void WarnOnce(const std::vector<std::string> &lines) {
  static std::mutex mutex;
  static std::set<std::string> told;
  const std::lock_guard lock(mutex);
  for (const std::string &line : lines) {
    if (told.insert(line).second) {
      PrintWarning(line);
    }
  }
}

} // namespace

void WarnAboutIgnoredSwitches(const fs::path &file, std::string_view text,
                              std::string_view section) {
  WarnOnce(IgnoredSwitches(file, text, section));
}

std::vector<std::string> SettingsFileWarnings(const fs::path &file, std::string_view text,
                                              std::string_view section) {
  if (!LookUpIni(text, section, "").sectionFound) {
    return {fmt::format("{}: no [{}] section; the display switches keep their defaults",
                        file.string(), section)};
  }
  return IgnoredSwitches(file, text, section);
}

void WarnAboutSettingsFile(const fs::path &file, std::string_view text, std::string_view section) {
  WarnOnce(SettingsFileWarnings(file, text, section));
}
