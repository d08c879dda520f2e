// The settings file of `play`: reading and editing one switch of an INI text
// the way the module reads it, where the file lives, and the toggles reaching
// the module.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "checker/child_process.h"
#include "hosting/switch_settings.h"
#include "hosting/visual_config.h"
#include "play_support.h"
#include "report/errors.h"

namespace fs = std::filesystem;

using modulecheck::ChildOptions;
using modulecheck::ChildResult;
using modulecheck::RunningChild;

namespace {

constexpr const char *kSection = "Quillmere :: drelk (v1.0b) {lite}";

struct ReadCase {
  const char *name;
  const char *text;
  const char *key;
  std::optional<bool> expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

const ReadCase kReadCases[] = {
    {"true", "[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer=True\n",
     "Resize Image Buffer", true},
    {"first_letter_only", "[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer=fast\n",
     "Resize Image Buffer", false},
    {"case_and_blanks_of_names",
     "[ quillmere :: DRELK (v1.0b) {lite} ]\r\n  resize image buffer  =  true\r\n",
     "Resize Image Buffer", true},
    {"digit_is_no_value", "[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer=1\n",
     "Resize Image Buffer", std::nullopt},
    {"empty_value", "[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer=\n",
     "Resize Image Buffer", std::nullopt},
    {"other_section_only", "[Another]\nResize Image Buffer=True\n", "Resize Image Buffer",
     std::nullopt},
    {"first_section_of_the_name_counts",
     "[Quillmere :: drelk (v1.0b) {lite}]\nA=B\n[Quillmere :: drelk (v1.0b) {lite}]\n"
     "Resize Image Buffer=True\n",
     "Resize Image Buffer", std::nullopt},
    {"key_is_not_a_prefix",
     "[Quillmere :: drelk (v1.0b) {lite}]\nSecondary Blending On Resized Buffer=True\n",
     "Secondary Blending On None Resized Buffer", std::nullopt},
};

class PlayIniRead : public testing::TestWithParam<ReadCase> {};

TEST_P(PlayIniRead, ReadsTheSwitchAsTheModuleDoes) {
  EXPECT_EQ(IniSwitch(GetParam().text, kSection, GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayIniRead, testing::ValuesIn(kReadCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct WriteCase {
  const char *name;
  const char *text;
  const char *key;
  bool value;
  const char *expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

const WriteCase kWriteCases[] = {
    {"replaces_the_value_only",
     "; mine\n[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer = True\nX=1\n",
     "Resize Image Buffer", false,
     "; mine\n[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer = False\nX=1\n"},
    {"keeps_crlf_and_other_sections",
     "[A]\r\nResize Image Buffer=True\r\n[Quillmere :: drelk (v1.0b) {lite}]\r\n"
     "Resize Image Buffer=False\r\n[B]\r\nC=D\r\n",
     "Resize Image Buffer", true,
     "[A]\r\nResize Image Buffer=True\r\n[Quillmere :: drelk (v1.0b) {lite}]\r\n"
     "Resize Image Buffer=True\r\n[B]\r\nC=D\r\n"},
    {"adds_a_missing_key_inside_its_section",
     "[Quillmere :: drelk (v1.0b) {lite}]\nA=B\n\n[Other]\nC=D\n", "Resize Image Buffer", true,
     "[Quillmere :: drelk (v1.0b) {lite}]\nA=B\nResize Image Buffer=True\n\n[Other]\nC=D\n"},
    {"adds_a_missing_section", "[Other]\nC=D", "Resize Image Buffer", false,
     "[Other]\nC=D\n[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer=False\n"},
    // With no line break to follow, the module's own is CR LF.
    {"fills_an_empty_file", "", "Double The Unsized Buffer", true,
     "[Quillmere :: drelk (v1.0b) {lite}]\r\nDouble The Unsized Buffer=True\r\n"},
};

class PlayIniWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(PlayIniWrite, ChangesOneValueAndNothingElse) {
  const WriteCase &c = GetParam();
  const std::string written = WithIniSwitch(c.text, kSection, c.key, c.value);
  EXPECT_EQ(written, c.expected);
  EXPECT_EQ(IniSwitch(written, kSection, c.key), c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayIniWrite, testing::ValuesIn(kWriteCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Sets or removes environment variables for one test.
class EnvironmentChange {
public:
  void Set(const char *name, const char *value) {
    const char *old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvironmentChange() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct PathCase {
  const char *name;
  const char *xdg;
  const char *home;
  const char *expected; // nullptr: an error
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

const PathCase kPathCases[] = {
    {"xdg_config_home", "/x/config", "/home/u", "/x/config/quillmere/quillmere.ini"},
    {"empty_xdg_falls_back", "", "/home/u", "/home/u/.config/quillmere/quillmere.ini"},
    {"relative_xdg_is_ignored", "rel/config", "/home/u", "/home/u/.config/quillmere/quillmere.ini"},
    {"unset_xdg", nullptr, "/home/u", "/home/u/.config/quillmere/quillmere.ini"},
    {"no_place_at_all", nullptr, nullptr, nullptr},
};

class PlaySettingsPath : public testing::TestWithParam<PathCase> {};

TEST_P(PlaySettingsPath, FollowsTheXdgRules) {
  EnvironmentChange env;
  env.Set("XDG_CONFIG_HOME", GetParam().xdg);
  env.Set("HOME", GetParam().home);
  if (GetParam().expected == nullptr) {
    EXPECT_THROW(DefaultSettingsPath(), std::runtime_error);
  } else {
    EXPECT_EQ(DefaultSettingsPath(), fs::path(GetParam().expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaySettingsPath, testing::ValuesIn(kPathCases),
                         [](const auto &info) { return std::string(info.param.name); });

std::string ReadText(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the module itself holds, as it saves it: the only way to ask it.
std::optional<bool> ModuleSwitch(const VisualModule &module, const fs::path &probe,
                                 std::size_t index) {
  fs::remove(probe);
  module.SaveSettings(probe);
  return IniSwitch(ReadText(probe), kSection, kSwitchKeys[index]);
}

class PlaySwitchSettings : public testing::Test {
protected:
  TempFolder folder_;
  // Loaded afresh per test: the module's switches live in its image.
  VisualModule module_ = VisualModule::Load(QUILLMERE_MODULE_FILE);
};

TEST_F(PlaySwitchSettings, AFirstRunMakesTheFolderAndWritesTheModuleDefaults) {
  const fs::path file = folder_ / "deep/er/quillmere.ini";
  SwitchSettings settings(module_, file);
  const bool defaults[] = {true, true, false, true};
  for (std::size_t i = 0; i < kSwitchKeys.size(); ++i) {
    EXPECT_EQ(IniSwitch(ReadText(file), kSection, kSwitchKeys[i]), defaults[i]) << kSwitchKeys[i];
    EXPECT_EQ(settings.Get(i), defaults[i]);
  }
}

TEST_F(PlaySwitchSettings, EachToggleWritesTheFileAndReachesTheModule) {
  const fs::path file = folder_ / "quillmere.ini";
  SwitchSettings settings(module_, file);
  for (std::size_t i = 0; i < kSwitchKeys.size(); ++i) {
    const bool before = settings.Get(i);
    EXPECT_EQ(settings.Toggle(i, module_), !before);
    EXPECT_EQ(IniSwitch(ReadText(file), kSection, kSwitchKeys[i]), !before);
    EXPECT_EQ(ModuleSwitch(module_, folder_ / "probe.ini", i), !before) << kSwitchKeys[i];
    EXPECT_EQ(settings.Toggle(i, module_), before);
    EXPECT_EQ(ModuleSwitch(module_, folder_ / "probe.ini", i), before) << kSwitchKeys[i];
  }
}

TEST_F(PlaySwitchSettings, AnEarlierRunsFileIsLoadedAndKept) {
  const fs::path file = folder_ / "quillmere.ini";
  std::ofstream(file) << "; my notes\n[Quillmere :: drelk (v1.0b) {lite}]\n"
                         "Resize Image Buffer=False\n"
                         "Secondary Blending On None Resized Buffer=True\n";
  SwitchSettings settings(module_, file);
  EXPECT_FALSE(settings.Get(0));
  EXPECT_TRUE(settings.Get(2));
  EXPECT_EQ(ModuleSwitch(module_, folder_ / "probe.ini", 0), false);
  EXPECT_EQ(ModuleSwitch(module_, folder_ / "probe.ini", 2), true);
  EXPECT_EQ(ReadText(file).rfind("; my notes\n", 0), 0u);
}

// A settings file kept in a repository of dotfiles and linked into place:
// the module's save and the toggles both write where the link leads (a file
// that may not exist yet), and the link stays a link.
struct LinkCase {
  const char *name;
  bool absolute;
  bool targetExists;
};

void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

const LinkCase kLinkCases[] = {
    {"absolute", true, true},
    {"relative", false, true},
    {"target_not_made_yet", false, false},
};

class PlaySettingsLink : public testing::TestWithParam<LinkCase> {
protected:
  TempFolder folder_;
  VisualModule module_ = VisualModule::Load(QUILLMERE_MODULE_FILE);
};

TEST_P(PlaySettingsLink, TheLinksTargetIsWrittenAndTheLinkStays) {
  fs::create_directories(folder_ / "dotfiles");
  fs::create_directories(folder_ / "config");
  const fs::path target = folder_ / "dotfiles/quillmere.ini", link = folder_ / "config/q.ini";
  if (GetParam().targetExists) {
    std::ofstream(target) << "; in git\n[Quillmere :: drelk (v1.0b) {lite}]\n"
                             "Resize Image Buffer=False\n";
  }
  fs::create_symlink(GetParam().absolute ? target : fs::path("../dotfiles/quillmere.ini"), link);
  {
    SwitchSettings settings(module_, link);
    EXPECT_TRUE(settings.Saved());
    EXPECT_EQ(settings.Get(0), !GetParam().targetExists);
    EXPECT_EQ(settings.Toggle(0, module_), GetParam().targetExists);
    EXPECT_EQ(ModuleSwitch(module_, folder_ / "probe.ini", 0), GetParam().targetExists);
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(IniSwitch(ReadText(target), kSection, kSwitchKeys[0]), GetParam().targetExists);
  EXPECT_EQ(IniSwitch(ReadText(target), kSection, kSwitchKeys[1]), true);
  if (GetParam().targetExists) {
    EXPECT_EQ(ReadText(target).rfind("; in git\n", 0), 0u);
  }
  std::vector<std::string> dotfiles;
  for (const auto &entry : fs::directory_iterator(folder_ / "dotfiles")) {
    dotfiles.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(dotfiles, std::vector<std::string>{"quillmere.ini"}) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaySettingsLink, testing::ValuesIn(kLinkCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Several runs of play on one settings file, each toggling as fast as it
// can: every toggle of every run is written, none ever fails, and the file
// is always whole.
TEST_F(PlaySwitchSettings, SeveralRunsToggleOneFileAtOnce) {
  const fs::path file = folder_ / "quillmere.ini";
  constexpr int kRuns = 3, kToggles = 300;
  // Each run a forked copy of this process, all at once.
  const std::function<int(int)> toggleRun = [&](int) {
    int status = 0;
    try {
      SwitchSettings settings(module_, file);
      for (int i = 0; i < kToggles && settings.Saved(); ++i) {
        settings.Toggle(static_cast<std::size_t>(i) % kSwitchKeys.size(), module_);
        if (!LookUpIni(ReadText(file), kSection, "").sectionFound) {
          status = 3; // a file caught half written
        }
      }
      status = settings.Saved() ? status : 2;
    } catch (const std::exception &) {
      status = 1;
    }
    std::fflush(stderr);
    return status;
  };
  std::vector<std::unique_ptr<RunningChild>> runs;
  for (int run = 0; run < kRuns; ++run) {
    runs.push_back(std::make_unique<RunningChild>(toggleRun, ChildOptions{}));
  }
  for (const std::unique_ptr<RunningChild> &run : runs) {
    while (!run->Poll(20)) {
    }
    const ChildResult &ended = run->Result();
    EXPECT_TRUE(ended.ending == ChildResult::Ending::Exited && ended.status == 0)
        << "a run ended with " << ended.status << " " << ended.problem;
  }
  for (const char *key : kSwitchKeys) {
    EXPECT_TRUE(IniSwitch(ReadText(file), kSection, key)) << key;
  }
  EXPECT_EQ(folder_.Files(), std::vector<std::string>{"quillmere.ini"});
}

// The folder of the settings file goes away while playing: the toggle
// warns, still reaches the module through a stand-in, and the run goes on.
// With the file gone, the switches are as no file sets them: off.
TEST_F(PlaySwitchSettings, AToggleThatCannotBeSavedWarnsAndStillTakesEffect) {
  const fs::path file = folder_ / "config/quillmere.ini";
  std::optional<fs::path> standIn;
  {
    SwitchSettings settings(module_, file);
    fs::remove_all(folder_ / "config");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(settings.Toggle(0, module_));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("quillmere: warning: " + file.string() +
                            ": cannot write the settings "
                            "file (",
                        0),
              0u)
        << err;
    EXPECT_FALSE(settings.Saved());
    EXPECT_EQ(ModuleSwitch(module_, folder_ / "probe.ini", 0), true);
    EXPECT_FALSE(settings.Toggle(0, module_));
    EXPECT_EQ(ModuleSwitch(module_, folder_ / "probe.ini", 0), false);
    standIn = settings.File();
  }
  EXPECT_FALSE(fs::exists(*standIn));
  EXPECT_FALSE(fs::exists(standIn->parent_path())) << "the stand-in's folder outlived the run";
}

// A file far larger than a settings file is some other file named by
// mistake: play refuses it as render does, and leaves it alone.
TEST_F(PlaySwitchSettings, AFileFarTooLargeIsRefusedAndLeftAlone) {
  const fs::path file = folder_ / "quillmere.ini";
  std::ofstream(file) << std::string(3u << 20, ';');
  try {
    SwitchSettings settings(module_, file);
    FAIL() << "a 3 MB settings file was taken";
  } catch (const HostError &error) {
    EXPECT_NE(std::string(error.what()).find(file.string() + ": 3.1 MB is far too large"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(fs::file_size(file), 3u << 20);
}

// A module whose settings callbacks write nothing, as the ABI allows: one
// warning that names it, and play goes on; the toggles still write the file
// for it to load.
TEST(PlaySilentModule, IsNamedOnceAndPlaysOn) {
  TempFolder folder;
  const VisualModule module = VisualModule::Load(SILENT_SETTINGS_MODULE);
  const fs::path file = folder / "quillmere.ini";
  testing::internal::CaptureStderr();
  SwitchSettings settings(module, file);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "quillmere: warning: " + std::string(SILENT_SETTINGS_MODULE) +
                     ": the module saves no display switches in its settings file; keys 1 to 4 "
                     "may change nothing\n");
  EXPECT_TRUE(settings.Saved());
  EXPECT_TRUE(settings.Toggle(0, module));
  EXPECT_EQ(IniSwitch(ReadText(file), "Silent Settings", kSwitchKeys[0]), true);
}

// Files the module reads and writes whatever their line ends, and whatever
// follows a section's "]": play keeps its switches in them, and a toggle
// keeps their line ends.
struct LineEndCase {
  const char *name;
  const char *text;
  const char *lineEnd; // what every line of the file ends with, after toggles
};

void PrintTo(const LineEndCase &c, std::ostream *os) { *os << c.name; }

const LineEndCase kLineEndCases[] = {
    {"header_with_trailing_text",
     "[Quillmere :: drelk (v1.0b) {lite}] ; my switches\nResize Image Buffer=False\n", "\n"},
    {"lone_cr", "[Quillmere :: drelk (v1.0b) {lite}]\rResize Image Buffer=False\r", "\r"},
    {"crlf", "[Quillmere :: drelk (v1.0b) {lite}]\r\nResize Image Buffer=False\r\n", "\r\n"},
    {"mixed_line_ends", "; mine\n[Quillmere :: drelk (v1.0b) {lite}]\rResize Image Buffer=False\r",
     nullptr},
};

class PlayLineEnds : public testing::TestWithParam<LineEndCase> {
protected:
  TempFolder folder_;
  VisualModule module_ = VisualModule::Load(QUILLMERE_MODULE_FILE);
};

TEST_P(PlayLineEnds, TheSwitchesAreReadKeptAndToggled) {
  const fs::path file = folder_ / "quillmere.ini";
  std::ofstream(file, std::ios::binary) << GetParam().text;
  SwitchSettings settings(module_, file);
  EXPECT_TRUE(settings.Saved());
  EXPECT_FALSE(settings.Get(0));
  EXPECT_EQ(ModuleSwitch(module_, folder_ / "probe.ini", 0), false);
  EXPECT_TRUE(settings.Toggle(0, module_));
  EXPECT_TRUE(settings.Toggle(2, module_));
  EXPECT_EQ(ModuleSwitch(module_, folder_ / "probe.ini", 0), true);
  EXPECT_EQ(ModuleSwitch(module_, folder_ / "probe.ini", 2), true);
  const std::string text = ReadText(file);
  EXPECT_EQ(text.rfind(std::string(GetParam().text).substr(0, 20), 0), 0u) << text;
  if (GetParam().lineEnd != nullptr) {
    // Every line break of the file is the file's own kind.
    const std::string breaks = [&] {
      std::string all;
      for (char c : text) {
        if (c == '\r' || c == '\n') {
          all += c;
        }
      }
      return all;
    }();
    std::string expected;
    while (expected.size() < breaks.size()) {
      expected += GetParam().lineEnd;
    }
    EXPECT_EQ(breaks, expected) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayLineEnds, testing::ValuesIn(kLineEndCases),
                         [](const auto &info) { return std::string(info.param.name); });

// play --settings FILE reads the file twice, as every front end reads it and
// as its switches file: a value the module ignores is named once, and the
// module's save then puts the switch's value in its place.
TEST(PlaySettingsWarnings, AnIgnoredValueIsNamedOnce) {
  TempFolder folder;
  const fs::path file = folder / "quillmere.ini";
  std::ofstream(file) << "[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer=banana\n";
  VisualConfig config;
  config.modulePath = QUILLMERE_MODULE_FILE;
  config.settings = file;
  testing::internal::CaptureStderr();
  const VisualModule module = OpenConfiguredModule(config);
  SwitchSettings settings(module, file);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "\"Resize Image Buffer=banana\" is ignored";
  ASSERT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;
  EXPECT_TRUE(settings.Saved());
  EXPECT_EQ(IniSwitch(ReadText(file), kSection, kSwitchKeys[0]), true); // the default
}

// A settings file play may not write: it plays on with a stand-in that the
// toggles write to and fresh modules load, and the file stays as it was.
class PlayUnwritableSettings : public testing::Test {
protected:
  void TearDown() override {
    if (immutable_) {
      RunProcess({"/usr/bin/chattr", "-i", immutable_->string()});
    }
  }

  void ExpectAStandIn(const fs::path &file) {
    const std::string before = ReadText(file);
    // Links planted in the temporary folder under the names the stand-in
    // once had get nothing.
    const fs::path temp = folder_ / "tmp";
    fs::create_directory(temp);
    const fs::path victim = folder_ / "victim";
    std::ofstream(victim) << "the user's own file";
    const std::string planted = "quillmere-" + std::to_string(getpid()) + "-switches.ini";
    fs::create_symlink(victim, temp / planted);
    fs::create_symlink(victim, temp / (planted + ".new"));
    const char *previous = std::getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TMPDIR", temp.c_str(), 1);
    testing::internal::CaptureStderr();
    std::optional<fs::path> standIn;
    {
      SwitchSettings settings(module_, file);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(settings.Saved());
      EXPECT_NE(settings.File(), file);
      EXPECT_NE(err.find(file.string() + ": cannot write the settings file"), std::string::npos)
          << err;
      EXPECT_NE(err.find("the switches will not be saved"), std::string::npos) << err;
      EXPECT_FALSE(settings.Get(0)); // as the file says
      EXPECT_TRUE(settings.Toggle(0, module_));
      EXPECT_EQ(ModuleSwitch(module_, folder_ / "probe.ini", 0), true);
      EXPECT_EQ(IniSwitch(ReadText(settings.File()), kSection, kSwitchKeys[0]), true);
      standIn = settings.File();
    }
    previous != nullptr ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    EXPECT_EQ(ReadText(file), before);
    EXPECT_FALSE(fs::exists(*standIn)) << "the stand-in outlived the run";
    EXPECT_EQ(ReadText(victim), "the user's own file");
  }

  TempFolder folder_;
  VisualModule module_ = VisualModule::Load(QUILLMERE_MODULE_FILE);
  std::optional<fs::path> immutable_;
};

constexpr const char *kSavedSwitches =
    "[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer=False\n"
    "Double The Unsized Buffer=True\nSecondary Blending On None Resized Buffer=False\n"
    "Secondary Blending On Resized Buffer=True\n";

TEST_F(PlayUnwritableSettings, AnImmutableFile) {
  const fs::path file = folder_ / "quillmere.ini";
  std::ofstream(file) << kSavedSwitches;
  if (RunProcess({"/usr/bin/chattr", "+i", file.string()}).exitCode != 0) {
    GTEST_SKIP() << "cannot make a file immutable here (chattr needs root and ext4 or alike)";
  }
  immutable_ = file;
  ExpectAStandIn(file);
}

TEST_F(PlayUnwritableSettings, AReadOnlyFile) {
  const fs::path file = folder_ / "quillmere.ini";
  std::ofstream(file) << kSavedSwitches;
  fs::permissions(file, fs::perms::owner_read);
  if (access(file.c_str(), W_OK) == 0) {
    GTEST_SKIP() << "file permissions do not bind this user";
  }
  ExpectAStandIn(file);
}

} // namespace
