// The keys of the four display switches in the settings file, in the order
// in which the module writes and reads them. The host reads and writes the
// same keys through these (hosting/settings_file.h).
#ifndef QUILLMERE_SETTINGS_SWITCH_KEYS_H
#define QUILLMERE_SETTINGS_SWITCH_KEYS_H

constexpr int switchKeyCount = 4;

constexpr const char *switchKeys[switchKeyCount] = {
    "Resize Image Buffer",
    "Double The Unsized Buffer",
    "Secondary Blending On None Resized Buffer",
    "Secondary Blending On Resized Buffer",
};

#endif
