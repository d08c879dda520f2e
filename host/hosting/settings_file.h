// The module's settings file as the host reads it. Every read goes through
// the scanner the module's own INI layer reads files with, so what the host
// says about a file (its section is missing, a switch holds this value) is
// what the module will make of it.
#ifndef QUILLMERE_HOSTING_SETTINGS_FILE_H
#define QUILLMERE_HOSTING_SETTINGS_FILE_H

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/switch_keys.h"

// The module's four switches, in the order of its settings file's keys;
// keys 1 to 4 of the window toggle them, and every front end lists them so.
inline constexpr std::size_t kSwitchCount = switchKeyCount;
inline constexpr std::array<const char *, kSwitchCount> kSwitchKeys = std::to_array(switchKeys);
// What the module holds before any settings file reaches it, in the keys'
// order: what its first save writes (a test holds the two together).
inline constexpr std::array<bool, kSwitchCount> kSwitchDefaults = {true, true, false, true};

// The module's one other key, which its save writes beside the switches.
inline constexpr const char *kContactKey = "Bug / Comments";

// What a read of key in section finds in an INI text.
struct IniLookup {
  bool sectionFound = false;
  // The key's value as a read gives it (without blanks around it, without
  // one pair of matching quotes), or nothing when the section or the key is
  // missing or the key has no "=".
  std::optional<std::string_view> value; // points into the text
};

IniLookup LookUpIni(std::string_view text, std::string_view section, std::string_view key);

// The text as the module's own write of value under key in section would
// leave it: the first such key's value replaced, or the key added at the end
// of its section, or the section and the key added at the end, every other
// byte kept.
std::string WithIniValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value);

// What a switch's value sets it to, as the module decides: only the first
// letter counts, T or t on, F or f off; anything else leaves it as it was.
std::optional<bool> SwitchValue(std::string_view value);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadSettingsText(const std::filesystem::path &file);

// Warns on stderr about what the module will ignore in its section of the
// text: each switch whose value it does not take, and each key it does not
// read (a misspelt switch, most likely: the nearest switch is suggested).
// Once in a run for each file, key and value.
void WarnAboutIgnoredSwitches(const std::filesystem::path &file, std::string_view text,
                              std::string_view section);

// What the module will make nothing of in a settings file, one line each,
// naming the file: no section for the module (every switch keeps its
// default), and each switch whose value it ignores. Every front end says
// these; the program prints them as warnings.
std::vector<std::string> SettingsFileWarnings(const std::filesystem::path &file,
                                              std::string_view text, std::string_view section);
// Prints them on stderr, each once in a run.
void WarnAboutSettingsFile(const std::filesystem::path &file, std::string_view text,
                           std::string_view section);

#endif
