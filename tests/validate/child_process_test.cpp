// The process runner's ways of handing a program its input and environment
// and of passing on what it writes, over small shell scripts.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "checker/child_process.h"

namespace {

using modulecheck::ChildOptions;
using modulecheck::ChildResult;
using modulecheck::ChildVariable;

struct RunnerCase {
  const char *label;
  const char *script; // run by sh
  std::vector<ChildVariable> environment;
  const char *out;                // its standard output, byte for byte
  const char *err;                // its standard error, byte for byte
  std::vector<std::string> lines; // its standard output as lines
};

void PrintTo(const RunnerCase &c, std::ostream *out) { *out << c.label; }

const RunnerCase runnerCases[] = {
    // The bytes as they came, carriage returns and a last line without its
    // newline included; the lines without them.
    {"BytesAsWritten",
     R"(printf 'one\r\ntwo\n\nthree')",
     {},
     "one\r\ntwo\n\nthree",
     "",
     {"one", "two", "", "three"}},
    {"ErrorsApart", "printf out; printf err >&2; printf more", {}, "outmore", "err", {"outmore"}},
    // Standard input at its end at once: cat does not wait for this
    // process's.
    {"NoInput", "cat; printf done", {}, "done", "", {"done"}},
    {"VariablesSetAndRemoved",
     R"(printf '%s %s' "$QUILLMERE_SET" "${HOME-none}")",
     {{.name = "QUILLMERE_SET", .value = "given", .keepExisting = false, .remove = false},
      {.name = "HOME", .value = "", .keepExisting = false, .remove = true}},
     "given none",
     "",
     {"given none"}},
};

class ChildRunner : public testing::TestWithParam<RunnerCase> {};

TEST_P(ChildRunner, PassesOnWhatTheProgramWrites) {
  const RunnerCase &c = GetParam();
  std::string out, err;
  std::vector<std::string> lines;
  ChildOptions options;
  options.timeoutSeconds = 30;
  options.noInput = true;
  options.environment = c.environment;
  options.onOutput = [&](const char *data, size_t size) { out.append(data, size); };
  options.onErrorOutput = [&](const char *data, size_t size) { err.append(data, size); };
  options.onLine = [&](const std::string &line) { lines.push_back(line); };
  const ChildResult result = modulecheck::RunChildProgram({"/bin/sh", "-c", c.script}, options);
  EXPECT_EQ(result.ending, ChildResult::Ending::Exited) << result.problem;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(ValidateChecker, ChildRunner, testing::ValuesIn(runnerCases),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
