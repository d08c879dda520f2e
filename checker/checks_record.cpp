// The record: the same pointer on every call, its fields, and that nothing the
// callbacks do changes it.
#include "checker/checks.h"
#include "checker/module_check.h"
#include "checker/module_library.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace modulecheck {

void CheckQueryStable(CheckSession &s) {
  const ModuleInfo *first = &s.info;
  // The record the session already holds counts as the first call, so counting starts at 2 and
  // three more calls make the four in the note.
  for (int call = 2; call <= 4; ++call) {
    s.probe.Step(fmt::format("QueryModule call {}", call));
    const ModuleInfo *again = s.query();
    // Addresses are compared, not contents: a second record with equal fields still fails.
    if (again != first) {
      s.probe.Fail(fmt::format("call {} returned {}, the first returned {}", call,
                               static_cast<const void *>(again), static_cast<const void *>(first)));
      return;
    }
  }
  s.probe.Note("the same record on four calls");
}

void CheckRecordFields(CheckSession &s) {
  if (const std::optional<std::string> problem = RecordProblem(&s.info)) {
    s.probe.Fail(*problem);
    return;
  }
  s.probe.Note(fmt::format("\"{}\", host values {} and {}", s.info.displayName, s.info.hostValueA,
                           s.info.hostValueB));
}

namespace {

// Member by member: a 64-bit record has padding that holds anything.
bool SameRecord(const ModuleInfo &a, const ModuleInfo &b) {
  // The name is compared as a pointer only; its text is left to CheckRecordUnchanged.
  return a.hostValueA == b.hostValueA && a.displayName == b.displayName &&
         a.hostValueB == b.hostValueB && a.onInit == b.onInit && a.onRender == b.onRender &&
         a.onSaveSettings == b.onSaveSettings && a.onLoadSettings == b.onLoadSettings &&
         std::equal(std::begin(a.reserved), std::end(a.reserved), std::begin(b.reserved));
}

} // namespace

void CheckRecordUnchanged(CheckSession &s) {
  const ModuleInfo before = s.info;
  // The copy above shares the name's pointer with the live record, so text overwritten in place
  // would be compared with itself. The characters are therefore copied too, with null taken as
  // empty because a string cannot be built from it.
  const std::string name = s.info.displayName != nullptr ? s.info.displayName : "";
  AudioMaker audio;
  // Runs all four callbacks, with init and render used again after the load. The first failure
  // ends the check before anything is compared.
  if (!s.Init("first") || !s.Frames({100, 90, 100}, audio, 3) ||
      !s.Settings(true, s.File("-saved.ini")) || !s.Settings(false, s.File("-saved.ini")) ||
      !s.Init("again") || !s.Frames({300, 280, 300}, audio, 2)) {
    return;
  }
  // Fields go first, so a name moved to another address counts as a changed record even when it
  // reads the same. The text branch is reached only when the pointer is unchanged but the
  // characters behind it are not.
  if (!SameRecord(before, s.info)) {
    s.probe.Fail("the record changed after the callbacks ran");
  } else if (name != (s.info.displayName != nullptr ? s.info.displayName : "")) {
    s.probe.Fail("the display name text changed after the callbacks ran");
  } else {
    s.probe.Note("the same words and name after init, render, save and load");
  }
}

} // namespace modulecheck
