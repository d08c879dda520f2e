#include "checker/switch_variants.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "settings/ini_scanner.h"

namespace modulecheck {

namespace {

// Where the values that read True or False lie in a saved settings file, as
// the module's own scanner sees its lines: the first four of them.
struct SwitchValues {
  const std::string *text;
  std::vector<std::pair<size_t, size_t>> spans; // start and end of each
};

void NoteSwitchValue(void *context, const IniLine &line) {
  SwitchValues &found = *static_cast<SwitchValues *>(context);
  if (line.kind != IniLineKind::Entry || !line.hasEquals || found.spans.size() >= 4) {
    return;
  }
  const auto start = static_cast<size_t>(line.valueStart);
  const auto end = static_cast<size_t>(line.valueEnd);
  std::string value = found.text->substr(start, end - start);
  for (char &c : value) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (value == "true" || value == "false") {
    found.spans.emplace_back(start, end);
  }
}

} // namespace

std::vector<std::string> SwitchVariants(const std::string &saved) {
  SwitchValues found{&saved, {}};
  IniScanner scan;
  StartIniScan(scan, {"", 0}, {"", 0}, NoteSwitchValue, &found);
  FeedIniScan(scan, saved.data(), saved.size());
  FinishIniScan(scan);
  std::vector<std::string> variants;
  if (found.spans.empty()) {
    return variants;
  }
  for (uint32_t bits = 0; bits < (1u << found.spans.size()); ++bits) {
    std::string text;
    size_t kept = 0;
    for (size_t s = 0; s < found.spans.size(); ++s) {
      text.append(saved, kept, found.spans[s].first - kept);
      text += ((bits >> s) & 1u) != 0 ? "True" : "False";
      kept = found.spans[s].second;
    }
    text.append(saved, kept);
    variants.push_back(std::move(text));
  }
  return variants;
}

} // namespace modulecheck
