// The checker behind `quillmere validate`, run on our own module and on
// modules broken on purpose, one fault each. Natively every check runs in a
// child process; under Wine the checks share the process, each on a fresh
// copy of the library.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "checker/module_check.h"

namespace {

std::string BuildPath(const char *path) {
#ifdef _WIN32
  return std::string("Z:") + path; // Wine maps the Unix root to drive Z:
#else
  return path;
#endif
}

const modulecheck::CheckLine *Find(const modulecheck::CheckReport &report,
                                   const std::string &name) {
  for (const modulecheck::CheckLine &line : report.lines) {
    if (line.name == name) {
      return &line;
    }
  }
  return nullptr;
}

TEST(ValidateChecker, OurModulePassesEveryCheck) {
  const modulecheck::CheckReport report = modulecheck::CheckModule(BuildPath(OUR_MODULE));
  EXPECT_TRUE(report.Passed()) << modulecheck::FormatReport(report);
  // The gates opened, so every check ran.
  EXPECT_NE(Find(report, "long-run"), nullptr) << modulecheck::FormatReport(report);
}

struct BrokenCase {
  const char *label;
  const char *path;
  const char *failingCheck; // must fail ...
  const char *because;      // ... with this text in its line
  const char *passingCheck; // and one unrelated check still passes (or "")
};

void PrintTo(const BrokenCase &c, std::ostream *out) { *out << c.label; }

class BrokenModule : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenModule, FailsTheCheckForItsFault) {
  const BrokenCase &c = GetParam();
  const modulecheck::CheckReport report = modulecheck::CheckModule(BuildPath(c.path));
  const std::string text = modulecheck::FormatReport(report);
  EXPECT_FALSE(report.Passed()) << text;
  const modulecheck::CheckLine *line = Find(report, c.failingCheck);
  ASSERT_NE(line, nullptr) << text;
  EXPECT_FALSE(line->passed) << text;
  EXPECT_NE(line->detail.find(c.because), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("FAIL  ") + c.failingCheck), std::string::npos) << text;
  if (*c.passingCheck != '\0') {
    const modulecheck::CheckLine *sound = Find(report, c.passingCheck);
    ASSERT_NE(sound, nullptr) << text;
    EXPECT_TRUE(sound->passed) << text;
  }
}

const BrokenCase brokenCases[] = {
    {"WriteOutside", OUTSIDE_WRITER, "geometry-100x90-pitch-100", "past the end of the buffer",
     "record-fields"},
    {"WriteInRowGap", OUTSIDE_WRITER, "geometry-100x90-pitch-131", "in the gap between rows",
     "record-fields"},
    {"WriteAboveUpwardRows", OUTSIDE_WRITER, "geometry-100x90-pitch--100",
     "before the start of the buffer", "query-returns-same-record"},
    {"TopByte", ALPHA_WRITER, "geometry-1x1-pitch-1", "bits 24..31 set", "geometry-0x0-pitch-0"},
    {"ReservedWord", BAD_RECORD, "record-fields", "reserved word 2", "render-before-init"},
    {"NewPointerEachCall", BAD_RECORD, "query-returns-same-record", "call 2 returned",
     "init-repeated"},
    {"NoExport", NO_EXPORT, "exports-query-module", "no export named QueryModule", "loads"},
    {"NotALibrary", NOT_A_LIBRARY, "loads", "", ""},
    {"WritesAudio", WRITES_AUDIO, "render-before-init", "wrote into the audio frame",
     "record-fields"},
#ifndef _WIN32
    // A crash ends the process it happens in, so it can only be a failing
    // check where every check has a process of its own.
    {"Crash", CRASHER, "geometry-1x1-pitch-1", "crashed with signal", "geometry-100x90-pitch-100"},
#endif
};

INSTANTIATE_TEST_SUITE_P(ValidateChecker, BrokenModule, ::testing::ValuesIn(brokenCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ValidateChecker, NoExportStopsAfterTheGates) {
  const modulecheck::CheckReport report = modulecheck::CheckModule(BuildPath(NO_EXPORT));
  ASSERT_EQ(report.lines.size(), 2u) << modulecheck::FormatReport(report);
  EXPECT_TRUE(report.lines[0].passed);
  EXPECT_FALSE(report.lines[1].passed);
}

} // namespace
