// The program's loader on every record of the table (record_cases.h): it
// takes the sound ones and refuses the others with the record check's words.
// And the switches' defaults every front end starts from, against what the
// module itself holds before any settings file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "hosting/module_copies.h"
#include "hosting/module_loader.h"
#include "hosting/settings_file.h"
#include "hosting/switch_settings.h"
#include "record_cases.h"
#include "report/errors.h"
#include "temp_folder.h"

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

// The module's first save, fresh from loading, writes exactly the defaults.
TEST(SwitchDefaults, AreWhatTheModuleSavesFirst) {
  TempFolder folder;
  const std::filesystem::path file = folder / "first.ini";
  const VisualModule module = ModuleCopies(QUILLMERE_MODULE_FILE, std::nullopt).Load();
  module.SaveSettings(file);
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    EXPECT_EQ(IniSwitch(text, module.DisplayName(), kSwitchKeys[i]), kSwitchDefaults[i])
        << kSwitchKeys[i] << " in\n"
        << text;
  }
}

} // namespace
