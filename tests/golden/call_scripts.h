// The golden call scripts: named, fixed sequences of calls into the module's
// record, each with audio from a seeded generator. The same script gives the
// same calls on every build and every run; the committed hashes in
// tests/golden/expected/ say what the module must draw for them.
#ifndef QUILLMERE_TESTS_GOLDEN_CALL_SCRIPTS_H
#define QUILLMERE_TESTS_GOLDEN_CALL_SCRIPTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "checker/guarded_buffer.h"
#include "module/module_abi.h"

namespace golden {

// The window of a render call, as the checker's guarded buffer takes it.
using Geometry = modulecheck::Geometry;

// The four switches, in the order of their keys in the settings file.
struct Switches {
  bool resizeImageBuffer = true;
  bool doubleUnsizedBuffer = true;
  bool blendUnresized = false;
  bool blendResized = true;
};

enum class CallKind {
  Init,         // onInit
  Render,       // onRender with geometry and audio
  LoadSwitches, // write an INI file with `switches`, then onLoadSettings on it
  LoadMissing,  // onLoadSettings on a path that does not exist
  Save,         // onSaveSettings on the script's own file
  LoadSaved,    // onLoadSettings on that same file
};

struct Call {
  CallKind kind = CallKind::Init;
  Geometry geometry;     // Render
  AudioFrame audio{};    // Render
  std::string audioName; // Render: which source made the audio
  Switches switches;     // LoadSwitches
};

struct Script {
  std::string name;    // also the golden file's name, without ".txt"
  std::string purpose; // one line, written at the top of the golden file
  std::vector<Call> calls;
};

// The table of scripts: a name and the function that builds the script,
// its audio generators starting from their seeds on every build.
struct ScriptEntry {
  const char *name;
  Script (*build)(const char *name);
};
const std::vector<ScriptEntry> &ScriptTable();

// Every script of the table, built afresh.
std::vector<Script> AllScripts();

// One line of text for a call, as it appears in the golden file.
std::string DescribeCall(const Call &call);

} // namespace golden

#endif
