// What the golden scripts reach inside the module: the drawing modes and the
// colour schemes that their frames run through, read from the module's own
// state. Native only: the scripts run on the static library, whose state the
// host cannot see through the record, after each call. The same run also
// gives the same hashes as the shared library, which the committed files
// check.
//
// Prints a table per script; the test fails when the scripts together miss a
// mode value or a colour scheme, or when the static library disagrees with a
// committed golden file.
#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "call_scripts.h"
#include "colour/palette.h"
#include "golden_runner.h"
#include "module_state.h"

namespace {

namespace fs = std::filesystem;

// The table GeneratePalette makes for each draw 0 .. 9 of RandomBelow(10),
// found by starting the generator from a state whose next draw is that value.
class SchemeFingerprints {
public:
  SchemeFingerprints() {
    for (int32_t draw = 0; draw < 10; ++draw) {
      uint32_t state = 1;
      while (((state * 214013u + 2531011u) >> 16 & 0x7FFFu) % 10 != uint32_t(draw)) {
        ++state;
      }
      StoreRandomState(state);
      std::array<Pixel, paletteEntries> table{};
      GeneratePalette(table.data());
      hashes_[draw] = Hash(table.data());
    }
  }

  // Scheme 0 .. 8 of the table, or -1 if it is none of them.
  int32_t SchemeOf(const Pixel *table) const {
    const uint64_t hash = Hash(table);
    for (int32_t draw = 0; draw < 10; ++draw) {
      if (hashes_[draw] == hash) {
        return draw == 9 ? 0 : draw;
      }
    }
    return -1;
  }

  // Whether the nine schemes give nine different tables at all.
  bool Distinct() const {
    for (int32_t a = 0; a < 9; ++a) {
      for (int32_t b = a + 1; b < 9; ++b) {
        if (hashes_[a] == hashes_[b]) {
          return false;
        }
      }
    }
    return true;
  }

private:
  static uint64_t Hash(const Pixel *table) {
    return golden::HashPixels(std::vector<Pixel>(table, table + paletteEntries));
  }
  std::array<uint64_t, 10> hashes_{};
};

struct Coverage {
  std::bitset<10> modes;
  std::bitset<9> schemes;
  size_t renders = 0;
  size_t paletteChanges = 0;
};

std::string Members(const std::string &bits) {
  std::string text;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[bits.size() - 1 - i] == '1') {
      text += fmt::format("{}{}", text.empty() ? "" : " ", i);
    }
  }
  return text.empty() ? "none" : text;
}

TEST(GoldenCoverage, ScriptsReachEveryModeAndSchemeAndMatchTheStaticLibrary) {
  const SchemeFingerprints fingerprints;
  ASSERT_TRUE(fingerprints.Distinct()) << "the nine colour schemes do not give nine tables";

  const fs::path workDir =
      fs::temp_directory_path() / fmt::format("quillmere-golden-coverage-{}", getpid());
  fs::create_directories(workDir);
  const fs::path expectedDir = QUILLMERE_GOLDEN_DIR;

  Coverage all;
  size_t allCalls = 0;
  std::printf("%-16s %6s %7s %8s  %-22s %s\n", "script", "calls", "renders", "palettes", "modes",
              "schemes");
  for (const golden::ScriptEntry &entry : golden::ScriptTable()) {
    const golden::Script script = entry.build(entry.name);
    ResetModuleState();
    Coverage coverage;
    int32_t lastScheme = -2;
    std::vector<golden::GoldenLine> expected;
    std::string text;
    std::ifstream in(expectedDir / (script.name + ".txt"), std::ios::binary);
    const bool haveGolden = static_cast<bool>(in);
    if (haveGolden) {
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      std::string error;
      ASSERT_TRUE(golden::ParseGolden(text, expected, error)) << error;
    }
    golden::GoldenComparison comparison(script, expected, {});
    const golden::AfterCall compare = comparison.Watcher();
    auto watch = [&](size_t index, const golden::Call &call, const golden::HostBuffer &buffer,
                     const golden::CallRecord &record) {
      if (haveGolden) {
        compare(index, call, buffer, record);
      }
      const int32_t scheme = fingerprints.SchemeOf(visualState.paletteTable);
      if (scheme != lastScheme && lastScheme != -2 && scheme >= 0) {
        ++coverage.paletteChanges;
      }
      lastScheme = scheme;
      if (call.kind != golden::CallKind::Render) {
        return;
      }
      ++coverage.renders;
      if (visualState.mode >= 0 && visualState.mode < 10) {
        coverage.modes.set(static_cast<size_t>(visualState.mode));
      }
      if (scheme >= 0) {
        coverage.schemes.set(static_cast<size_t>(scheme));
      }
    };
    const golden::ScriptRun run = golden::RunScript(*QueryModule(), script, workDir, watch);
    EXPECT_TRUE(run.faults.empty()) << script.name << ": " << run.faults.front();
    if (haveGolden) {
      const std::string report = comparison.Report(run);
      EXPECT_TRUE(report.empty()) << "the static library differs from the golden file:\n" << report;
    }
    std::printf("%-16s %6zu %7zu %8zu  %-22s %s\n", script.name.c_str(), script.calls.size(),
                coverage.renders, coverage.paletteChanges,
                Members(coverage.modes.to_string()).c_str(),
                Members(coverage.schemes.to_string()).c_str());
    all.modes |= coverage.modes;
    all.schemes |= coverage.schemes;
    all.renders += coverage.renders;
    all.paletteChanges += coverage.paletteChanges;
    allCalls += script.calls.size();
  }
  std::printf("%-16s %6zu %7zu %8zu  %-22s %s\n", "in all", allCalls, all.renders,
              all.paletteChanges, Members(all.modes.to_string()).c_str(),
              Members(all.schemes.to_string()).c_str());
  fs::remove_all(workDir);

  EXPECT_TRUE(all.modes.all()) << "modes reached: " << Members(all.modes.to_string());
  EXPECT_TRUE(all.schemes.all()) << "schemes reached: " << Members(all.schemes.to_string());
}

} // namespace
