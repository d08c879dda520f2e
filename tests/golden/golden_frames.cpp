// Golden frames: the module's pixels for fixed call scripts, for ever.
//
// Replays every script of call_scripts.cpp through the built module, loaded
// fresh as a host loads it and reached only through QueryModule and the
// record, and compares the hash of the host's buffer after every call with
// the committed file tests/golden/expected/<script>.txt. The native build and
// the Windows build (under Wine) run the same scripts against the same files,
// so any difference between the two builds fails here.
//
//   golden_frames                     compare every script (what ctest runs;
//                                     takes the usual GoogleTest flags)
//   golden_frames --update DIR        run every script and write DIR/<script>.txt
//   golden_frames --update DIR NAME…  only the named scripts
//   golden_frames --list              the scripts and their calls
//
// Each golden line holds the call, the FNV-1a 64 hash of the whole buffer
// (guard zones and row gaps included) and four pixels on the window's
// diagonal. On a mismatch the test prints the script, the first differing
// call, the sampled pixels that changed with both values, and writes the
// buffer after that call as <build>/tests/golden/failures/<script>.png.
//
// Rewriting a golden file is a deliberate act: record it with
//   build/linux-release/tests/golden/golden_frames --update tests/golden/expected
// and say in the commit message why the pixels changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "call_scripts.h"
#include "golden_runner.h"
#include "module_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string BuildPath(const char *path) {
#ifdef _WIN32
  return std::string("Z:") + path; // Wine maps the Unix root to drive Z:
#else
  return path;
#endif
}

fs::path ExpectedDir() { return BuildPath(QUILLMERE_GOLDEN_DIR); }
fs::path FailureDir() { return BuildPath(QUILLMERE_FAILURE_DIR); }

long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

// A folder of its own for the INI files of one script run.
class WorkDir {
public:
  explicit WorkDir(const std::string &name) {
    std::error_code error;
    path_ =
        fs::temp_directory_path(error) / fmt::format("quillmere-golden-{}-{}", name, ProcessId());
    fs::create_directories(path_, error);
  }
  ~WorkDir() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path &path() const { return path_; }

private:
  fs::path path_;
};

bool ReadText(const fs::path &path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string TestName(const std::string &script) {
  std::string name = script;
  for (char &c : name) {
    if (c == '-') {
      c = '_';
    }
  }
  return name;
}

} // namespace

namespace golden {
void PrintTo(const ScriptEntry &entry, std::ostream *out) { *out << entry.name; }
} // namespace golden

namespace {

class ScriptReplay : public ::testing::TestWithParam<golden::ScriptEntry> {};

TEST_P(ScriptReplay, MatchesCommittedHashes) {
  const golden::ScriptEntry &entry = GetParam();
  const fs::path goldenPath = ExpectedDir() / (std::string(entry.name) + ".txt");
  if (!fs::exists(ExpectedDir())) {
    GTEST_SKIP() << "no golden frames recorded yet in " << ExpectedDir().string();
  }
  std::string text;
  ASSERT_TRUE(ReadText(goldenPath, text))
      << "no golden file " << goldenPath.string() << "; record it with golden_frames --update "
      << ExpectedDir().string() << " " << entry.name;
  std::vector<golden::GoldenLine> expected;
  std::string error;
  ASSERT_TRUE(golden::ParseGolden(text, expected, error)) << goldenPath.string() << ": " << error;

  const golden::Script script = entry.build(entry.name);
  std::error_code ignored;
  fs::create_directories(FailureDir(), ignored);
  golden::GoldenComparison comparison(script, std::move(expected),
                                      FailureDir() / (script.name + ".png"));
  LoadedModule module = OpenFreshModule();
  ASSERT_NE(module.query, nullptr) << module.error;
  const ModuleInfo *info = module.query();
  ASSERT_NE(info, nullptr);
  WorkDir work(script.name);
  const golden::ScriptRun run = golden::RunScript(*info, script, work.path(), comparison.Watcher());
  CloseModule(module);

  for (const std::string &fault : run.faults) {
    ADD_FAILURE() << script.name << ": " << fault;
  }
  const std::string report = comparison.Report(run);
  EXPECT_TRUE(report.empty()) << report
                              << "If the change is deliberate, record it with golden_frames "
                                 "--update "
                              << ExpectedDir().string() << " " << script.name
                              << " and give the reason in the commit message.";
}

INSTANTIATE_TEST_SUITE_P(Golden, ScriptReplay, ::testing::ValuesIn(golden::ScriptTable()),
                         [](const auto &info) { return TestName(info.param.name); });

bool Selected(const std::vector<std::string> &names, const char *name) {
  if (names.empty()) {
    return true;
  }
  for (const std::string &wanted : names) {
    if (wanted == name) {
      return true;
    }
  }
  return false;
}

int Update(const fs::path &dir, const std::vector<std::string> &names) {
  for (const std::string &name : names) {
    bool known = false;
    for (const golden::ScriptEntry &entry : golden::ScriptTable()) {
      known = known || name == entry.name;
    }
    if (!known) {
      std::fprintf(stderr, "golden_frames: no script named %s (see --list)\n", name.c_str());
      return 2;
    }
  }
  std::error_code error;
  fs::create_directories(dir, error);
  int status = 0;
  size_t totalCalls = 0;
  size_t totalRenders = 0;
  for (const golden::ScriptEntry &entry : golden::ScriptTable()) {
    if (!Selected(names, entry.name)) {
      continue;
    }
    const golden::Script script = entry.build(entry.name);
    LoadedModule module = OpenFreshModule();
    if (module.query == nullptr) {
      std::fprintf(stderr, "golden_frames: %s\n", module.error.c_str());
      return 1;
    }
    WorkDir work(script.name);
    const golden::ScriptRun run = golden::RunScript(*module.query(), script, work.path());
    CloseModule(module);
    for (const std::string &fault : run.faults) {
      std::fprintf(stderr, "%s: %s\n", script.name.c_str(), fault.c_str());
      status = 1;
    }
    const fs::path path = dir / (script.name + ".txt");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << golden::GoldenText(script, run);
    if (!out) {
      std::fprintf(stderr, "golden_frames: cannot write %s\n", path.string().c_str());
      return 1;
    }
    size_t renders = 0;
    for (const golden::Call &call : script.calls) {
      renders += call.kind == golden::CallKind::Render ? 1 : 0;
    }
    totalCalls += script.calls.size();
    totalRenders += renders;
    std::printf("%-16s %5zu calls, %5zu renders -> %s\n", script.name.c_str(), script.calls.size(),
                renders, path.string().c_str());
  }
  std::printf("%-16s %5zu calls, %5zu renders\n", "in all", totalCalls, totalRenders);
  return status;
}

int List() {
  for (const golden::Script &script : golden::AllScripts()) {
    std::printf("%s: %s\n", script.name.c_str(), script.purpose.c_str());
    for (size_t i = 0; i < script.calls.size(); ++i) {
      std::printf("  %zu %s\n", i, golden::DescribeCall(script.calls[i]).c_str());
    }
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
    return List();
  }
  if (argc >= 2 && std::strcmp(argv[1], "--update") == 0) {
    if (argc < 3) {
      std::fprintf(stderr, "usage: golden_frames --update DIR [SCRIPT...]\n");
      return 2;
    }
    return Update(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  if (argc >= 2) {
    std::fprintf(stderr, "golden_frames: unknown argument %s\n", argv[1]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
