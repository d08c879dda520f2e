// An installed tree: bin/quillmere finds lib/<triplet>/quillmere/libquillmere.so
// on its own, with no --module.
#include <gtest/gtest.h>

#include "program_support.h"

namespace fs = std::filesystem;

TEST(Install, TheInstalledProgramFindsItsModule) {
  TempFolder prefix;
  // The prefix is a fresh temporary folder, so the program and library checked below can only have
  // come from this install, not from an earlier one or the build tree.
  const ProcessResult install = RunProcess(
      {CMAKE_COMMAND_PATH, "--install", QUILLMERE_BUILD_DIR, "--prefix", prefix.Path().string()});
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  const fs::path program = prefix / "bin/quillmere";
  ASSERT_TRUE(fs::exists(program));
  const fs::path module = prefix / QUILLMERE_MODULE_DIR / "libquillmere.so";
  ASSERT_TRUE(fs::exists(module));

  // Track and picture live outside the prefix, so the installed tree holds just what the install
  // step put there.
  TempFolder work;
  MakeTrack(work / "track.wav", 0.5);
  const ProcessResult run =
      RunProcess({program.string(), "snapshot", (work / "track.wav").string(), "--at", "0.4", "-o",
                  (work / "frame.png").string(), "--size", "64x48"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(work / "frame.png"));

  // Without its module beside it, it says where it looked.
  fs::remove(module);
  // The program and track are the ones that worked a moment ago and the library is the one thing
  // removed, so the failure can be put down to the module lookup.
  const ProcessResult lost =
      RunProcess({program.string(), "snapshot", (work / "track.wav").string(), "--at", "0", "-o",
                  (work / "other.png").string()});
  EXPECT_EQ(lost.exitCode, 1);
  EXPECT_NE(lost.err.find("no module found"), std::string::npos) << lost.err;
}
