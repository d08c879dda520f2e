// The golden call scripts in WebAssembly, run by Node: the module as the page
// links it, against the same committed hashes as the native and Windows
// builds.
//
//   node --no-experimental-fetch golden_node.js NAME   replay one script
//   node --no-experimental-fetch golden_node.js --list the scripts' names
//
// One script a run, because a wasm instance holds one module state and the
// scripts each start from a freshly loaded module. Prints "ok NAME: N calls"
// or the comparison's report, and exits 0 only when every call matched.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "call_scripts.h"
#include "golden_runner.h"
#include "module/module_abi.h"

namespace {

namespace fs = std::filesystem;

int Replay(const golden::ScriptEntry &entry) {
  const fs::path goldenPath = fs::path(QUILLMERE_GOLDEN_DIR) / (std::string(entry.name) + ".txt");
  std::ifstream in(goldenPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "golden_node: %s: cannot read\n", goldenPath.c_str());
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<golden::GoldenLine> expected;
  std::string error;
  if (!golden::ParseGolden(text, expected, error)) {
    std::fprintf(stderr, "golden_node: %s: %s\n", goldenPath.c_str(), error.c_str());
    return 1;
  }

  const golden::Script script = entry.build(entry.name);
  const fs::path work = fs::temp_directory_path() / ("quillmere-golden-wasm-" + script.name);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  fs::create_directories(work);
  golden::GoldenComparison comparison(script, std::move(expected), fs::path());
  const golden::ScriptRun run =
      golden::RunScript(*QueryModule(), script, work, comparison.Watcher());
  fs::remove_all(work, ignored);

  int status = 0;
  for (const std::string &fault : run.faults) {
    std::printf("%s: %s\n", script.name.c_str(), fault.c_str());
    status = 1;
  }
  const std::string report = comparison.Report(run);
  if (!report.empty()) {
    std::printf("%s\n", report.c_str());
    status = 1;
  }
  if (status == 0) {
    std::printf("ok %s: %zu calls\n", script.name.c_str(), run.records.size());
  }
  return status;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const golden::ScriptEntry &entry : golden::ScriptTable()) {
      std::printf("%s\n", entry.name);
    }
    return 0;
  }
  if (argc == 2) {
    for (const golden::ScriptEntry &entry : golden::ScriptTable()) {
      if (std::strcmp(entry.name, argv[1]) == 0) {
        return Replay(entry);
      }
    }
    std::fprintf(stderr, "golden_node: no script named %s (see --list)\n", argv[1]);
    return 2;
  }
  std::fprintf(stderr, "usage: golden_node NAME | --list\n");
  return 2;
}
