// The runner of the Windows checker under Wine, over fake checkers: small
// shell scripts that stand in for wine (and the checker it runs), each
// ending as a checker may, and the verdict each must get.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "checker/wine_runner.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct FakeChecker {
  const char *label;
  const char *script;  // run by sh in the test's folder; left.pid: a process it leaves running
  int deadlineSeconds; // the whole run's
  const char *verdict; // in the closing error; "" when every check passed
  const char *line;    // a line it printed that is passed on as it stands, or ""
  const char *errors;  // the error lines passed on, each with its newline
};

void PrintTo(const FakeChecker &c, std::ostream *out) { *out << c.label; }

const FakeChecker fakeCheckers[] = {
    {"PrintsNothingAndExits0", "exit 0", 10,
     "ended with status 0 before any check; is Wine's 32-bit part (Debian: wine32) installed?", "",
     ""},
    // Windows ends its lines with a carriage return; the arguments and
    // Wine's folder reach the checker.
    {"PassesEveryCheck",
     "echo 'pass  loads'; printf 'pass  arguments  %s %s %s %s\\r\\n' \"$3\" \"$4\" \"$5\" "
     "\"$WINEPREFIX\"; exit 0",
     10, "", "pass  arguments  module.svp --timeout 3 /nonexistent/quillmere-wine", ""},
    {"PrintsFailuresAndExits1",
     "echo 'pass  loads'; echo 'FAIL  record-fields  reserved word 2 is 7'; exit 1", 10,
     "module.svp: 1 of 2 checks failed", "FAIL  record-fields  reserved word 2 is 7", ""},
    // Status 5: what Wine makes of an access violation that ended a checker
    // running every check in its own process.
    {"FailsThenCrashes", "echo 'FAIL  geometry-1x1-pitch-1  crashed during: render'; exit 5", 10,
     "module.svp: 1 of 1 check failed, then the checker ended with status 5", "", ""},
    {"IsKilledByASignal", "echo 'pass  loads'; kill -KILL $$", 10,
     "was killed by signal 9 (Killed) after 1 check", "pass  loads", ""},
    {"Hangs", "echo 'pass  loads'; exec sleep 60", 1, "did not finish within 1 s after 1 check",
     "pass  loads", ""},
    // wineboot, say, holding both pipes long after the checker ended.
    {"LeavesAProcessHoldingItsPipes",
     "(sleep 1; echo >finished; exec sleep 60) & echo $! >left.pid; echo 'pass  loads'", 5, "",
     "pass  loads", ""},
    {"LastLineWithoutNewline", "printf 'pass  loads'", 10, "", "pass  loads", ""},
    {"WineNotesOnItsFolder",
     "echo \"wine: created the configuration directory '/x'\" >&2; "
     "echo 'wine: configuration in L\"/x\" has been updated.' >&2; "
     "echo 'err: the checker says this' >&2; echo 'pass  loads'",
     10, "", "", "err: the checker says this\n"},
};

class WindowsCheckerUnderWine : public ::testing::TestWithParam<FakeChecker> {};

TEST_P(WindowsCheckerUnderWine, GivesTheVerdictOfHowItEnded) {
  const FakeChecker &c = GetParam();
  TempFolder folder;
  const fs::path fake = folder / "wine";
  const fs::path left = folder / "left.pid";
  {
    std::ofstream out(fake);
    out << "#!/bin/sh\ncd '" << folder.Path().string() << "' || exit 99\n" << c.script << "\n";
  }
  fs::permissions(fake, fs::perms::owner_all);

  modulecheck::WineRun run;
  run.wine = fake;
  run.checker = folder / "quillmere-validate.exe";
  run.prefix = "/nonexistent/quillmere-wine";
  run.modulePath = "module.svp";
  run.timeoutSeconds = 3;
  run.deadlineSeconds = c.deadlineSeconds;
  std::vector<std::string> lines;
  std::string errors;
  const std::optional<std::string> verdict = modulecheck::RunWindowsChecker(
      run, [&](const std::string &line) { lines.push_back(line); },
      [&](const std::string &line) { errors += line + "\n"; });

  // What it left running is left to finish, as wineboot must be.
  if (std::ifstream pid(left); pid) {
    int number = 0;
    pid >> number;
    for (int tries = 0; tries < 100 && !fs::exists(folder / "finished"); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(fs::exists(folder / "finished")) << "what it left running was ended with it";
    ASSERT_GT(number, 0);
    kill(number, SIGKILL);
    waitpid(number, nullptr, 0); // when this process took it in as an orphan
  }
  std::string shown;
  for (const std::string &line : lines) {
    shown += line + "\n";
  }
  if (*c.verdict == '\0') {
    EXPECT_FALSE(verdict) << *verdict << "\n" << shown;
  } else {
    ASSERT_TRUE(verdict) << shown;
    EXPECT_EQ(verdict->rfind("module.svp: ", 0), 0u) << *verdict;
    EXPECT_NE(verdict->find(c.verdict), std::string::npos) << *verdict;
    EXPECT_EQ(verdict->find('\n'), std::string::npos) << *verdict;
  }
  if (*c.line != '\0') {
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << shown;
  }
  EXPECT_EQ(errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(ValidateChecker, WindowsCheckerUnderWine,
                         ::testing::ValuesIn(fakeCheckers),
                         [](const auto &info) { return std::string(info.param.label); });

// A wine that cannot be run says so, and why.
TEST(WindowsCheckerUnderWine, SaysWhyWineDidNotStart) {
  TempFolder folder;
  const fs::path fake = folder / "wine";
  std::ofstream(fake) << "#!/bin/sh\nexit 0\n";
  fs::permissions(fake, fs::perms::owner_read | fs::perms::owner_write);
  modulecheck::WineRun run;
  run.wine = fake;
  run.checker = folder / "quillmere-validate.exe";
  run.modulePath = "module.svp";
  const std::optional<std::string> verdict = modulecheck::RunWindowsChecker(run, {}, {});
  ASSERT_TRUE(verdict);
  EXPECT_NE(verdict->find("cannot run " + fake.string() + ": Permission denied"), std::string::npos)
      << *verdict;
}

} // namespace
