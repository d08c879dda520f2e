// Replays a call script through a module record, as a host would, and keeps
// what the host's buffer holds after every call.
//
// The buffer is filled with a sentinel once and then kept from call to call,
// like a host's own; it is only replaced, and filled afresh, when the
// geometry changes. A guard zone before and after it, and the gap between
// rows when the pitch is wider than the window, keep the sentinel too, and
// all of it goes into the hash: a pixel the module must not write is checked
// as much as one it must.
#ifndef QUILLMERE_TESTS_GOLDEN_GOLDEN_RUNNER_H
#define QUILLMERE_TESTS_GOLDEN_GOLDEN_RUNNER_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "call_scripts.h"
#include "module/module_abi.h"

namespace golden {

// The host's buffer for one geometry: guard, rows at |pitch| apart, guard,
// the sentinel in every element. The guards are 64 pixels whatever the size:
// the committed hashes cover them.
using HostBuffer = modulecheck::GuardedBuffer;
constexpr Pixel sentinel = modulecheck::kSentinel;
constexpr int32_t guardPixels = 64;
inline HostBuffer MakeHostBuffer(Geometry geometry = {}) {
  return HostBuffer(geometry, guardPixels);
}

// FNV-1a, 64 bits, over each pixel word's four bytes in little-endian order.
uint64_t HashPixels(const std::vector<Pixel> &storage);

// Four pixels along the window's diagonal, at (w k / 5, h k / 5) for
// k = 1 .. 4: enough to say where a changed frame differs from the recorded
// one without storing the frame. Empty for a window with no pixels.
struct Sample {
  int32_t x;
  int32_t y;
  Pixel value;
};
std::vector<Sample> DiagonalSample(const HostBuffer &buffer);

struct CallRecord {
  std::string label;
  uint64_t hash = 0;
  std::vector<Sample> sample;
};

struct ScriptRun {
  std::vector<CallRecord> records;
  // Faults the host can see without any golden file: a callback that did
  // not return 1, a write outside the window, a pixel with its top byte set.
  std::vector<std::string> faults;
};

// Called after each call with its index, the buffer as it stands then and
// the record just made of it.
using AfterCall = std::function<void(size_t index, const Call &call, const HostBuffer &buffer,
                                     const CallRecord &record)>;

// Runs every call of the script on the record. INI files are written to and
// read from workDir, which must exist.
ScriptRun RunScript(const ModuleInfo &module, const Script &script,
                    const std::filesystem::path &workDir, const AfterCall &afterCall = {});

// One golden line: "<index> <label> | <hash> | x,y=pixel ...".
std::string FormatRecord(size_t index, const CallRecord &record);

struct GoldenLine {
  size_t index = 0;
  std::string label;
  uint64_t hash = 0;
  std::vector<Sample> sample;
};
// Parses a golden file; comment lines start with '#'. Returns false with a
// reason in error when a line does not parse.
bool ParseGolden(const std::string &text, std::vector<GoldenLine> &lines, std::string &error);

// The text of a whole golden file for a run.
std::string GoldenText(const Script &script, const ScriptRun &run);

// Watches a run call by call against the lines of its golden file. The first
// call that differs is reported in detail, with the sampled pixels that
// differ, and the buffer as it stands after that call is written as a PNG to
// imagePath (if not empty); later differing calls are only counted.
class GoldenComparison {
public:
  GoldenComparison(const Script &script, std::vector<GoldenLine> expected,
                   std::filesystem::path imagePath);

  AfterCall Watcher();
  // Empty when every call matched and the counts agree; else the report.
  std::string Report(const ScriptRun &run) const;

private:
  void Check(size_t index, const HostBuffer &buffer, const CallRecord &record);

  const Script &script_;
  std::vector<GoldenLine> expected_;
  std::filesystem::path imagePath_;
  std::string firstReport_;
  std::vector<size_t> differing_;
};

// Writes the window of a buffer as an 8-bit RGB PNG; unwritten pixels show
// the sentinel's colour. Returns false if the file cannot be written.
bool WritePng(const HostBuffer &buffer, const std::filesystem::path &path);

} // namespace golden

#endif
