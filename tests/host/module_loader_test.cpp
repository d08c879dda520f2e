// The program's loader on every record of the table (record_cases.h): it
// takes the sound ones and refuses the others with the record check's words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hosting/module_loader.h"
#include "record_cases.h"
#include "report/errors.h"

namespace {

class LoaderJudge : public ::testing::TestWithParam<recordcases::RecordCase> {};

TEST_P(LoaderJudge, TakesOrRefusesTheRecordAsTheTableSays) {
  const recordcases::RecordCase &c = GetParam();
  setenv(recordcases::kVariable, c.name, 1);
  if (c.verdict == nullptr) {
    EXPECT_NO_THROW(VisualModule::Load(RECORD_CASES));
    return;
  }
  try {
    VisualModule::Load(RECORD_CASES);
    ADD_FAILURE() << "the loader took the record";
  } catch (const HostError &error) {
    const std::string expected = std::string(RECORD_CASES) + ": not a usable visual module: ";
    EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
    EXPECT_NE(std::string(error.what()).find(c.verdict), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Records, LoaderJudge, ::testing::ValuesIn(recordcases::kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
