// The switch combinations the settings-variants check feeds back to a module:
// found by reading the INI text the module itself saved.
#ifndef QUILLMERE_CHECKER_SWITCH_VARIANTS_H
#define QUILLMERE_CHECKER_SWITCH_VARIANTS_H

#include <string>
#include <vector>

namespace modulecheck {

// Variants of a saved settings file: every combination of the first four
// values that read True or False, every other byte kept as it is. Empty when
// the file holds no such value.
std::vector<std::string> SwitchVariants(const std::string &saved);

} // namespace modulecheck

#endif
