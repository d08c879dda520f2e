// The table of checks and the bodies of each group of them. A check is a
// stable kebab-case name, what it needs before its body can run, and the
// body, which gets a freshly loaded module every time.
#ifndef QUILLMERE_CHECKER_CHECKS_H
#define QUILLMERE_CHECKER_CHECKS_H

#include <functional>
#include <string>
#include <vector>

#include "checker/check_session.h"
#include "checker/guarded_buffer.h"

namespace modulecheck {

// What a check needs before its body can run; a module that lacks it fails
// the check with the reason.
enum class Needs {
  Library,   // only that the file loads
  Export,    // and that it exports QueryModule
  Record,    // and that QueryModule gives a record
  Callbacks, // and that the record has all four callbacks
};

struct Check {
  std::string name;
  Needs needs;
  std::function<void(CheckSession &)> body;
};

// Loading and the export, which gate the rest: without them nothing can run.
const std::vector<Check> &GateChecks();
// Everything else, in the order they run.
const std::vector<Check> &BodyChecks();
// A gate or a body check by name; nullptr when there is none.
const Check *FindCheck(const std::string &name);

// Window sizes a host may pass, the odd ones first.
const std::vector<Geometry> &OddGeometries();

// checks_record.cpp: the record QueryModule gives.
void CheckQueryStable(CheckSession &s);
void CheckRecordFields(CheckSession &s);
void CheckRecordUnchanged(CheckSession &s);

// checks_order.cpp: the callbacks in orders a host may use.
void CheckRenderBeforeInit(CheckSession &s);
void CheckInitRepeated(CheckSession &s);

// checks_settings.cpp: save and load at any time, round trips, switches.
void CheckSettingsBeforeInit(CheckSession &s);
void CheckSettingsRoundTrip(CheckSession &s);
void CheckSettingsVariants(CheckSession &s);

// checks_geometry.cpp: odd windows, and a long run across all of them.
void CheckGeometry(CheckSession &s, const Geometry &geometry);
void CheckLongRun(CheckSession &s);

} // namespace modulecheck

#endif
