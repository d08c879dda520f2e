/*
 * Builds the two tables of checks and finds one in them by name. Each table is made on first use
 * and kept until the program ends, so the references and pointers handed out stay valid. A child
 * process is given only a check's name and looks it up here, so names must come out the same in
 * both processes.
 */
#include "checker/checks.h"

#include <fmt/format.h>

namespace modulecheck {

const std::vector<Check> &GateChecks() {
  // The bodies are empty because the need itself is the test: a module that lacks it fails before
  // its body would run.
  static const std::vector<Check> gates = {
      {"loads", Needs::Library, [](CheckSession &) {}},
      {"exports-query-module", Needs::Export, [](CheckSession &) {}},
  };
  return gates;
}

const std::vector<Check> &BodyChecks() {
  static const std::vector<Check> checks = [] {
    std::vector<Check> list = {
        {"query-returns-same-record", Needs::Record, CheckQueryStable},
        {"record-fields", Needs::Record, CheckRecordFields},
        {"record-unchanged-by-calls", Needs::Callbacks, CheckRecordUnchanged},
        {"render-before-init", Needs::Callbacks, CheckRenderBeforeInit},
        {"init-repeated", Needs::Callbacks, CheckInitRepeated},
        {"settings-before-init", Needs::Callbacks, CheckSettingsBeforeInit},
        {"settings-round-trip", Needs::Callbacks, CheckSettingsRoundTrip},
        {"settings-variants", Needs::Callbacks, CheckSettingsVariants},
    };
    for (const Geometry &g : OddGeometries()) {
      // The lambda copies g, and the pitch is in the name because sizes repeat: 100x90 comes with
      // pitches 100, 131 and -100, the last named geometry-100x90-pitch--100.
      list.push_back({fmt::format("geometry-{}x{}-pitch-{}", g.width, g.height, g.pitch),
                      Needs::Callbacks, [g](CheckSession &s) { CheckGeometry(s, g); }});
    }
    list.push_back({"long-run", Needs::Callbacks, CheckLongRun});
    return list;
  }();
  return checks;
}

const Check *FindCheck(const std::string &name) {
  for (const std::vector<Check> *table : {&GateChecks(), &BodyChecks()}) {
    for (const Check &check : *table) {
      if (check.name == name) {
        return &check;
      }
    }
  }
  return nullptr;
}

} // namespace modulecheck
