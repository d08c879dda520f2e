// The record: the same pointer on every call, its fields, and that nothing the
// callbacks do changes it.
#include "checker/checks.h"
#include "checker/module_check.h"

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
  for (int call = 2; call <= 4; ++call) {
    s.probe.Step(fmt::format("QueryModule call {}", call));
    const ModuleInfo *again = s.query();
    if (again != first) {
      s.probe.Fail(fmt::format("call {} returned {}, the first returned {}", call,
                               static_cast<const void *>(again), static_cast<const void *>(first)));
      return;
    }
  }
  s.probe.Note("the same record on four calls");
}

std::optional<std::string> RecordProblem(const ModuleInfo &info) {
  if (info.displayName == nullptr) {
    return "displayName is null";
  }
  size_t length = 0;
  while (length < 256 && info.displayName[length] != '\0') {
    const auto c = static_cast<unsigned char>(info.displayName[length]);
    if (c < 0x20 || c == 0x7F) {
      return fmt::format("displayName holds the control character {:#04x} at {}", c, length);
    }
    ++length;
  }
  if (length == 0) {
    return "displayName is empty";
  }
  if (length == 256) {
    return "displayName has no NUL within 256 characters";
  }
  const std::pair<const char *, bool> callbacks[] = {
      {"onInit", info.onInit != nullptr},
      {"onRender", info.onRender != nullptr},
      {"onSaveSettings", info.onSaveSettings != nullptr},
      {"onLoadSettings", info.onLoadSettings != nullptr},
  };
  for (const auto &[name, present] : callbacks) {
    if (!present) {
      return fmt::format("{} is null", name);
    }
  }
  for (int i = 0; i < 5; ++i) {
    if (info.reserved[i] != 0) {
      return fmt::format("reserved word {} (record word {}) is {:#010x}, not 0", i, 7 + i,
                         static_cast<uint32_t>(info.reserved[i]));
    }
  }
  return std::nullopt;
}

void CheckRecordFields(CheckSession &s) {
  if (const std::optional<std::string> problem = RecordProblem(s.info)) {
    s.probe.Fail(*problem);
    return;
  }
  s.probe.Note(fmt::format("\"{}\", host values {} and {}", s.info.displayName, s.info.hostValueA,
                           s.info.hostValueB));
}

namespace {

// Member by member: a 64-bit record has padding that holds anything.
bool SameRecord(const ModuleInfo &a, const ModuleInfo &b) {
  return a.hostValueA == b.hostValueA && a.displayName == b.displayName &&
         a.hostValueB == b.hostValueB && a.onInit == b.onInit && a.onRender == b.onRender &&
         a.onSaveSettings == b.onSaveSettings && a.onLoadSettings == b.onLoadSettings &&
         std::equal(std::begin(a.reserved), std::end(a.reserved), std::begin(b.reserved));
}

} // namespace

void CheckRecordUnchanged(CheckSession &s) {
  const ModuleInfo before = s.info;
  const std::string name = s.info.displayName != nullptr ? s.info.displayName : "";
  AudioMaker audio;
  if (!s.Init("first") || !s.Frames({100, 90, 100}, audio, 3) ||
      !s.Settings(true, s.File("-saved.ini")) || !s.Settings(false, s.File("-saved.ini")) ||
      !s.Init("again") || !s.Frames({300, 280, 300}, audio, 2)) {
    return;
  }
  if (!SameRecord(before, s.info)) {
    s.probe.Fail("the record changed after the callbacks ran");
  } else if (name != (s.info.displayName != nullptr ? s.info.displayName : "")) {
    s.probe.Fail("the display name text changed after the callbacks ran");
  } else {
    s.probe.Note("the same words and name after init, render, save and load");
  }
}

} // namespace modulecheck
