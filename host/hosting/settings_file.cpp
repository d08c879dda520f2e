#include "hosting/settings_file.h"

#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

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

// A value as a warning quotes it: on one line, and not at any length.
std::string Shown(std::string_view value) {
  constexpr std::size_t kLongest = 40;
  std::string shown;
  for (char c : value.substr(0, kLongest)) {
    shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  if (value.size() > kLongest) {
    shown += "...";
  }
  return shown;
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

void WarnAboutIgnoredSwitches(const fs::path &file, std::string_view text,
                              std::string_view section) {
  // A run may read one file more than once (play loads its switches file
  // after --settings named it); each mistake is worth one line.
  static std::mutex mutex;
  static std::set<std::string> told;
  for (const char *key : kSwitchKeys) {
    const std::optional<std::string_view> value = LookUpIni(text, section, key).value;
    if (!value || SwitchValue(*value)) {
      continue;
    }
    const std::string line = fmt::format("{}: \"{}={}\" is ignored: the value must start with T "
                                         "(on) or F (off), as True or False",
                                         file.string(), key, Shown(*value));
    const std::lock_guard lock(mutex);
    if (told.insert(line).second) {
      PrintWarning(line);
    }
  }
}
