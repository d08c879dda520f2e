// The checker behind `quillmere validate`, run on our own module and on
// modules broken on purpose, one fault each. Every check runs in a child
// process: natively a fork, under Wine quillmere-validate.exe started for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "checker/module_check.h"
#include "checker/module_library.h"
#include "module_library.h"
#include "record_cases.h"

namespace {

std::string BuildPath(const char *path) {
#ifdef _WIN32
  return std::string("Z:") + path; // Wine maps the Unix root to drive Z:
#else
  return path;
#endif
}

// Children on Windows are the checker program, built beside the tests.
modulecheck::CheckOptions Isolated() {
  modulecheck::CheckOptions options;
#ifdef _WIN32
  options.childProgram = BuildPath(CHILD_PROGRAM);
#endif
  return options;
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
  for (bool isolate : {true, false}) {
    SCOPED_TRACE(isolate ? "a child process each" : "in this process");
    modulecheck::CheckOptions options = Isolated();
    options.isolate = isolate;
    ASSERT_EQ(modulecheck::CanIsolate(options), isolate);
    const modulecheck::CheckReport report =
        modulecheck::CheckModule(BuildPath(OUR_MODULE), options);
    EXPECT_TRUE(report.Passed()) << modulecheck::FormatReport(report);
    // The gates opened, so every check ran.
    EXPECT_NE(Find(report, "long-run"), nullptr) << modulecheck::FormatReport(report);
  }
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
  const modulecheck::CheckReport report = modulecheck::CheckModule(BuildPath(c.path), Isolated());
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
#ifdef _WIN32
    {"Crash", CRASHER, "geometry-1x1-pitch-1", "crashed with exception 0xc0000005",
     "geometry-100x90-pitch-100"},
#else
    {"Crash", CRASHER, "geometry-1x1-pitch-1", "crashed with signal", "geometry-100x90-pitch-100"},
#endif
};

INSTANTIATE_TEST_SUITE_P(ValidateChecker, BrokenModule, ::testing::ValuesIn(brokenCases),
                         [](const auto &info) { return std::string(info.param.label); });

// Every record of the table, as the checker's record-fields check and the
// tests' own loader judge it: alike, and as the table says.
class RecordJudges : public ::testing::TestWithParam<recordcases::RecordCase> {};

TEST_P(RecordJudges, JudgeTheRecordAsTheTableSays) {
  const recordcases::RecordCase &c = GetParam();
#ifdef _WIN32
  _putenv_s(recordcases::kVariable, c.name);
#else
  setenv(recordcases::kVariable, c.name, 1);
#endif
  modulecheck::CheckOptions options = Isolated();
  options.isolate = false;
  const modulecheck::CheckReport report =
      modulecheck::CheckModule(BuildPath(RECORD_CASES), options);
  const modulecheck::CheckLine *line = Find(report, "record-fields");
  ASSERT_NE(line, nullptr) << modulecheck::FormatReport(report);
  LoadedModule loaded = OpenModule(BuildPath(RECORD_CASES));
  if (c.verdict == nullptr) {
    EXPECT_TRUE(line->passed) << line->detail;
    EXPECT_NE(loaded.query, nullptr) << loaded.error;
  } else {
    EXPECT_FALSE(line->passed);
    EXPECT_NE(line->detail.find(c.verdict), std::string::npos) << line->detail;
    EXPECT_EQ(loaded.query, nullptr);
    EXPECT_NE(loaded.error.find(c.verdict), std::string::npos) << loaded.error;
  }
  CloseModule(loaded);
}

INSTANTIATE_TEST_SUITE_P(ValidateChecker, RecordJudges, ::testing::ValuesIn(recordcases::kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ValidateChecker, NoExportStopsAfterTheGates) {
  const modulecheck::CheckReport report =
      modulecheck::CheckModule(BuildPath(NO_EXPORT), Isolated());
  ASSERT_EQ(report.lines.size(), 2u) << modulecheck::FormatReport(report);
  EXPECT_TRUE(report.lines[0].passed);
  EXPECT_FALSE(report.lines[1].passed);
}

// A module that hangs is given its time once: the check it hung in fails,
// and every later one fails at once as not run. Each line reaches the
// callback as its check ends, in the report's order.
TEST(ValidateChecker, HangingModuleIsNotRunAgain) {
  modulecheck::CheckOptions options = Isolated();
  options.timeoutSeconds = 1;
  std::vector<std::string> seen;
  const modulecheck::CheckReport report =
      modulecheck::CheckModule(BuildPath(HANGER), options, [&](const modulecheck::CheckLine &line) {
        seen.push_back(line.name);
      });
  const std::string text = modulecheck::FormatReport(report);
  ASSERT_EQ(seen.size(), report.lines.size()) << text;
  bool hung = false;
  for (size_t i = 0; i < report.lines.size(); ++i) {
    const modulecheck::CheckLine &line = report.lines[i];
    EXPECT_EQ(seen[i], line.name);
    if (line.name == "record-unchanged-by-calls") {
      hung = true;
      EXPECT_TRUE(line.hung) << text;
      EXPECT_NE(line.detail.find("did not finish within 1 s during: render"), std::string::npos)
          << text;
    } else if (hung) {
      EXPECT_FALSE(line.passed) << text;
      EXPECT_EQ(line.detail, "not run: the module hung in record-unchanged-by-calls") << text;
    } else {
      EXPECT_TRUE(line.passed) << text; // nothing before it renders
    }
  }
  EXPECT_TRUE(hung) << text;
  EXPECT_NE(Find(report, "long-run"), nullptr) << text;
}

#ifndef _WIN32
namespace fs = std::filesystem;

std::string Contents(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary folder is anyone's: a folder planted there under the name
// the checker once used, full of links to a file of the user's, must get
// none of the checker's writes, whether the checks copy the module (in
// this process) or only save settings (in child processes).
TEST(ValidateChecker, WorksInAFolderOfItsOwn) {
  for (bool isolate : {true, false}) {
    SCOPED_TRACE(isolate ? "a child process each" : "in this process");
    std::string base = (fs::temp_directory_path() / "quillmere-planted-XXXXXX").string();
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    const fs::path temp = base;
    const fs::path victim = temp / "victim";
    std::ofstream(victim) << "the user's own file\n";
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path planted = temp / ("quillmere-validate-" + std::to_string(getpid()));
    fs::create_directory(planted);
    fs::permissions(planted, fs::perms::all);
    const std::string moduleName = fs::path(OUR_MODULE).filename().string();
    std::vector<std::string> names;
    for (int copy = 0; copy < 64; ++copy) {
      names.push_back(std::to_string(copy) + "-" + moduleName);
    }
    for (const char *settings : {"settings-round-trip-first.ini", "settings-round-trip-saved.ini",
                                 "settings-variants-variant-0.ini"}) {
      names.emplace_back(settings);
    }
    for (const std::string &name : names) {
      fs::create_symlink(victim, planted / name);
    }

    const char *previous = std::getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TMPDIR", temp.c_str(), 1);
    modulecheck::CheckOptions options = Isolated();
    options.isolate = isolate;
    const modulecheck::CheckReport report = modulecheck::CheckModule(OUR_MODULE, options);
    if (previous != nullptr) {
      setenv("TMPDIR", saved.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }

    EXPECT_TRUE(report.Passed()) << modulecheck::FormatReport(report);
    EXPECT_EQ(Contents(victim), "the user's own file\n");
    struct stat info {};
    ASSERT_EQ(stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    size_t left = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(planted)) {
      EXPECT_TRUE(entry.is_symlink()) << entry.path();
      ++left;
    }
    EXPECT_EQ(left, names.size());
    // Its own folder is gone again: only what was planted is left.
    size_t entries = 0;
    for ([[maybe_unused]] const fs::directory_entry &entry : fs::directory_iterator(temp)) {
      ++entries;
    }
    EXPECT_EQ(entries, 2u);
    fs::remove_all(temp);
  }
}
#endif

// The headers of a Windows image: a DOS header pointing at the PE header
// at byte 64, one section of raw data at 512 .. sectionEnd, the file cut
// to fileSize bytes (0: sectionEnd).
struct Image {
  uint16_t machine = 0x14c; // x86
  uint16_t magic = 0x10b;   // PE32
  uint16_t characteristics = 0x2102;
  uint32_t sectionEnd = 1024;
  size_t fileSize = 0;
};

std::string ImageBytes(const Image &image) {
  std::string bytes(std::max<size_t>(image.sectionEnd, 512), '\0');
  auto put = [&](size_t at, uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
  };
  bytes[0] = 'M';
  bytes[1] = 'Z';
  put(0x3c, 64, 4);
  bytes.replace(64, 4, std::string("PE\0\0", 4));
  put(64 + 4, image.machine, 2);
  put(64 + 6, 1, 2);    // one section
  put(64 + 20, 224, 2); // a PE32 optional header's size
  put(64 + 22, image.characteristics, 2);
  put(64 + 24, image.magic, 2);
  const size_t section = 64 + 24 + 224;
  put(section + 16, image.sectionEnd - 512, 4); // its raw size
  put(section + 20, 512, 4);                    // and where it starts
  bytes.resize(image.fileSize != 0 ? image.fileSize : image.sectionEnd);
  return bytes;
}

struct ImageCase {
  const char *label;
  std::string bytes;
  const char *problem; // a part of the message; "" for none
};

void PrintTo(const ImageCase &c, std::ostream *out) { *out << c.label; }

class WindowsImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(WindowsImage, SaysWhyItCannotLoad) {
  const ImageCase &c = GetParam();
  const std::string file = testing::TempDir() + "image-" + c.label + ".svp";
  std::ofstream(file, std::ios::binary) << c.bytes;
  const std::optional<std::string> problem = modulecheck::WindowsImageProblem(file);
  if (*c.problem == '\0') {
    EXPECT_FALSE(problem) << *problem;
  } else {
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
  }
  std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    ValidateChecker, WindowsImage,
    ::testing::Values(
        ImageCase{"Sound", ImageBytes({}), ""},
        ImageCase{"Text", "This is text.", "does not start with a DOS header"},
        ImageCase{"DosHeaderCut", std::string("MZ\x90\0", 4),
                  "truncated: 4 bytes, less than a DOS header"},
        ImageCase{"PeHeaderCut", ImageBytes({.fileSize = 70}), "truncated, or not a PE file"},
        ImageCase{"SectionsCut", ImageBytes({.fileSize = 700}),
                  "truncated: 700 bytes, and its sections run to byte 1024"},
        ImageCase{"SixtyFourBit", ImageBytes({.machine = 0x8664, .magic = 0x20b}),
                  "a 64-bit (PE32+, x86-64) DLL"},
        ImageCase{"Arm", ImageBytes({.machine = 0x1c4}), "built for ARM, not for 32-bit x86"},
        ImageCase{"Program", ImageBytes({.characteristics = 0x0102}), "(.exe), not a DLL"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(ValidateChecker, SummarySaysCheckForOne) {
  modulecheck::CheckReport report;
  report.lines.push_back({"loads", false, "no such file"});
  EXPECT_EQ(modulecheck::FormatSummary(report), "validate: 1 check, 1 failed\n");
  report.lines.push_back({"exports-query-module", true, ""});
  report.lines.front().passed = true;
  EXPECT_EQ(modulecheck::FormatSummary(report), "validate: 2 checks, all passed\n");
}

} // namespace
