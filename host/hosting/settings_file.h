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

// The module's four switches, in its order; keys 1 to 4 of the window
// toggle them.
inline constexpr std::array<const char *, 4> kSwitchKeys = {
    "Resize Image Buffer",
    "Double The Unsized Buffer",
    "Secondary Blending On None Resized Buffer",
    "Secondary Blending On Resized Buffer",
};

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

// Warns on stderr about each switch in the text whose value the module will
// ignore, once in a run for each file, key and value.
void WarnAboutIgnoredSwitches(const std::filesystem::path &file, std::string_view text,
                              std::string_view section);

#endif
