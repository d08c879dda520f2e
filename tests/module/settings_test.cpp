// Tests of the settings subsystem: the two callbacks and the two INI
// operations under them. The same tests run on the native build against our
// own INI layer and on the Windows build, under Wine, against the system's
// profile-string functions, so each case states what both must do; where
// only our layer promises more (keeping every byte it need not change), the
// check says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "module_state.h"
#include "settings/profile_string.h"
#include "settings/visual_settings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

const char *const section = "Quillmere :: drelk (v1.0b) {lite}";

#ifdef _WIN32
constexpr bool ownLayer = false;
#else
constexpr bool ownLayer = true;
#endif

// The four switches in the order of the file.
struct Switches {
  int32_t resize;
  int32_t doubled;
  int32_t blendUnresized;
  int32_t blendResized;
  bool operator==(const Switches &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Switches &s) {
  return out << "{resize " << s.resize << ", double " << s.doubled << ", blendUnresized "
             << s.blendUnresized << ", blendResized " << s.blendResized << "}";
}

Switches CurrentSwitches() {
  return {visualState.resizeImageBuffer, visualState.doubleUnsizedBuffer,
          visualState.blendUnresized, visualState.blendResized};
}

void SetSwitches(const Switches &s) {
  visualState.resizeImageBuffer = s.resize;
  visualState.doubleUnsizedBuffer = s.doubled;
  visualState.blendUnresized = s.blendUnresized;
  visualState.blendResized = s.blendResized;
}

std::string ReadBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The lines of a file that are not blank, without their line breaks.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) {
        lines.push_back(line);
      }
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

std::string ReadValue(const char *sectionName, const char *key, const fs::path &path,
                      uint32_t size = 256) {
  std::vector<char> buffer(size + 1, '#');
  ReadIniValue(sectionName, key, "<missing>", buffer.data(), size, path.string().c_str());
  return buffer.data();
}

// Bytes that no text editor would write: NULs, control characters, brackets
// and "=" in no order, from a fixed generator.
std::string BinaryBytes(size_t count) {
  std::string bytes;
  uint32_t x = 12345;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    bytes += static_cast<char>(x >> 23);
  }
  return bytes;
}

// Our section's header with CR LF, then body.
std::string SettingsFile(const std::string &body) {
  std::string text = "[";
  text.append(section).append("]\r\n").append(body);
  return text;
}

// Whether the current user can still open a file after its read permission
// is gone; then permission cases cannot be shown and are skipped.
bool PermissionsBindUs(const fs::path &folder) {
#ifdef _WIN32
  (void)folder;
  return false;
#else
  fs::path probe = folder / "probe";
  WriteBytes(probe, "x");
  fs::permissions(probe, fs::perms::none);
  int fd = open(probe.c_str(), O_RDONLY);
  if (fd >= 0) {
    close(fd);
  }
  fs::permissions(probe, fs::perms::owner_all);
  fs::remove(probe);
  return fd < 0;
#endif
}

class SettingsFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetModuleState();
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = fs::temp_directory_path() / ("quillmere-settings-" + std::string(info->name()) + "-" +
#ifdef _WIN32
                                          std::to_string(GetCurrentProcessId()));
#else
                                          std::to_string(getpid()));
#endif
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder);
    file = folder / "settings.ini";
  }

  void TearDown() override {
    std::error_code error;
    for (const auto &entry : fs::recursive_directory_iterator(folder, error)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(folder, error);
  }

  std::set<std::string> FolderNames() const {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::string Path() const { return file.string(); }

  fs::path folder;
  fs::path file;
};

// ---------------------------------------------------------------------------
// Saving

TEST_F(SettingsFileTest, SaveWritesTheContactTextAndTheFourSwitchesInOrder) {
  EXPECT_EQ(SaveVisualSettings(Path().c_str()), 1);
  const std::vector<std::string> expected = {
      "[Quillmere :: drelk (v1.0b) {lite}]",
      std::string("Bug / Comments=") + settingsContactText,
      "Resize Image Buffer=True",
      "Double The Unsized Buffer=True",
      "Secondary Blending On None Resized Buffer=False",
      "Secondary Blending On Resized Buffer=True",
  };
  std::string text = ReadBytes(file);
  EXPECT_EQ(Lines(text), expected);
  // A new file is laid out as the Windows functions lay it out, so the two
  // builds write the same bytes.
  EXPECT_EQ(text, "[Quillmere :: drelk (v1.0b) {lite}]\r\nBug / Comments=" +
                      std::string(settingsContactText) +
                      "\r\nResize Image Buffer=True\r\nDouble The Unsized Buffer=True\r\n"
                      "Secondary Blending On None Resized Buffer=False\r\n"
                      "Secondary Blending On Resized Buffer=True\r\n");
  EXPECT_EQ(CurrentSwitches(), (Switches{1, 1, 0, 1})) << "a save changes no setting";
  EXPECT_EQ(FolderNames(), std::set<std::string>{"settings.ini"}) << "no file left beside it";
}

TEST_F(SettingsFileTest, ContactTextNamesTheIssueTrackerAndNoAddress) {
  std::string text = settingsContactText;
  EXPECT_NE(text.find("issue tracker"), std::string::npos) << text;
  EXPECT_EQ(text.find('@'), std::string::npos) << text;
}

struct SaveCase {
  const char *name;
  std::optional<std::string> before; // nullopt: no file yet
  Switches switches;
  // What the Windows functions read back afterwards, key by key of our
  // section, plus keys of other sections that must survive.
  std::vector<std::vector<std::string>> reads; // {section, key, value}
  // Our layer changes nothing but the values it writes: the exact result.
  std::optional<std::string> ownLayerResult;
};

const std::string contact = settingsContactText;
const std::string longLine(100000, 'x');

std::vector<SaveCase> SaveCases() {
  return {
      {"a digit value is replaced by a word",
       SettingsFile("Resize Image Buffer=1\r\n"),
       {0, 1, 0, 1},
       {{section, "Resize Image Buffer", "False"}, {section, "Double The Unsized Buffer", "True"}},
       SettingsFile("Resize Image Buffer=False\r\nBug / Comments=" + contact +
                    "\r\nDouble The Unsized Buffer=True\r\n"
                    "Secondary Blending On None Resized Buffer=False\r\n"
                    "Secondary Blending On Resized Buffer=True\r\n")},
      {"a switch that is neither 0 nor 1 leaves its key as it was",
       SettingsFile("Resize Image Buffer=Tomato\r\nDouble The Unsized Buffer=1\r\n"),
       {2, -1, 0, 7},
       {{section, "Resize Image Buffer", "Tomato"},
        {section, "Double The Unsized Buffer", "1"},
        {section, "Secondary Blending On None Resized Buffer", "False"},
        {section, "Secondary Blending On Resized Buffer", "<missing>"}},
       SettingsFile("Resize Image Buffer=Tomato\r\nDouble The Unsized Buffer=1\r\nBug / Comments=" +
                    contact + "\r\nSecondary Blending On None Resized Buffer=False\r\n")},
      {"the host's sections, comments and line breaks stay as they were",
       "; written by the host\n[Host]\nvolume = 11 \n\n"
       "[Quillmere :: drelk (v1.0b) {lite}]\r\n  Resize Image Buffer =  False  \r\n"
       "; a note\r\n\r\n[Host Two]\rkey=value\r"
       "[quillmere :: drelk (v1.0b) {lite}]\r\nResize Image Buffer=second\r\nlast line",
       {1, 1, 0, 1},
       {{section, "Resize Image Buffer", "True"},
        {section, "Secondary Blending On Resized Buffer", "True"},
        {"Host", "volume", "11"},
        {"Host Two", "key", "value"}},
       "; written by the host\n[Host]\nvolume = 11 \n\n"
       "[Quillmere :: drelk (v1.0b) {lite}]\r\n  Resize Image Buffer =  True  \r\n"
       "; a note\r\nBug / Comments=" +
           contact +
           "\r\nDouble The Unsized Buffer=True\r\n"
           "Secondary Blending On None Resized Buffer=False\r\n"
           "Secondary Blending On Resized Buffer=True\r\n"
           "\r\n[Host Two]\rkey=value\r"
           "[quillmere :: drelk (v1.0b) {lite}]\r\nResize Image Buffer=second\r\nlast line"},
      {"a new section goes after a last line without a line break",
       "[Host]\nkey=value",
       {1, 0, 1, 0},
       {{"Host", "key", "value"}, {section, "Double The Unsized Buffer", "False"}},
       "[Host]\nkey=value\n[Quillmere :: drelk (v1.0b) {lite}]\nBug / Comments=" + contact +
           "\nResize Image Buffer=True\nDouble The Unsized Buffer=False\n"
           "Secondary Blending On None Resized Buffer=True\n"
           "Secondary Blending On Resized Buffer=False\n"},
      {"a key without \"=\" gets its value",
       SettingsFile("Resize Image Buffer\r\n"),
       {0, 1, 0, 1},
       {{section, "Resize Image Buffer", "False"}},
       SettingsFile("Resize Image Buffer=False\r\nBug / Comments=" + contact +
                    "\r\nDouble The Unsized Buffer=True\r\n"
                    "Secondary Blending On None Resized Buffer=False\r\n"
                    "Secondary Blending On Resized Buffer=True\r\n")},
      {"very long lines",
       "[Host]\r\nlong=" + longLine + "\r\n" +
           SettingsFile("Bug / Comments=" + longLine + "\r\nResize Image Buffer=F" + longLine +
                        "\r\n"),
       {1, 1, 0, 1},
       {{section, "Resize Image Buffer", "True"}, {section, "Bug / Comments", contact}},
       "[Host]\r\nlong=" + longLine + "\r\n" +
           SettingsFile("Bug / Comments=" + contact +
                        "\r\nResize Image Buffer=True\r\nDouble The Unsized Buffer=True\r\n"
                        "Secondary Blending On None Resized Buffer=False\r\n"
                        "Secondary Blending On Resized Buffer=True\r\n")},
      // The Windows functions may take such a file for another encoding and
      // rewrite all of it; our layer keeps its bytes and adds the section.
      {"a binary file",
       BinaryBytes(3000),
       {0, 0, 1, 1},
       {{section, "Resize Image Buffer", "False"},
        {section, "Secondary Blending On Resized Buffer", "True"}},
       std::nullopt},
  };
}

TEST_F(SettingsFileTest, SaveChangesOnlyTheValuesItWrites) {
  for (const SaveCase &c : SaveCases()) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.before) {
      WriteBytes(file, *c.before);
    }
    SetSwitches(c.switches);
    EXPECT_EQ(SaveVisualSettings(Path().c_str()), 1);
    EXPECT_EQ(CurrentSwitches(), c.switches);
    for (const auto &read : c.reads) {
      EXPECT_EQ(ReadValue(read[0].c_str(), read[1].c_str(), file), read[2])
          << "[" << read[0] << "] " << read[1];
    }
    if (ownLayer && c.ownLayerResult) {
      EXPECT_EQ(ReadBytes(file), *c.ownLayerResult);
    }
    EXPECT_EQ(FolderNames(), std::set<std::string>{"settings.ini"});
  }
}

TEST_F(SettingsFileTest, SaveKeepsEveryByteOfABinaryFile) {
  if (!ownLayer) {
    GTEST_SKIP() << "the Windows functions rewrite a file they cannot read as text";
  }
  const std::string bytes = BinaryBytes(3000);
  WriteBytes(file, bytes);
  SaveVisualSettings(Path().c_str());
  std::string after = ReadBytes(file);
  ASSERT_GE(after.size(), bytes.size());
  EXPECT_EQ(after.substr(0, bytes.size()), bytes);
}

TEST_F(SettingsFileTest, SaveCreatesNothingWhereItCannotWrite) {
  fs::create_directory(folder / "folder");
  const std::string cases[] = {
      (folder / "folder").string(),                   // a folder where the file should be
      (folder / "no such folder" / "a.ini").string(), // a folder that does not exist
  };
  for (const std::string &path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SaveVisualSettings(path.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(folder / "folder"));
    EXPECT_TRUE(fs::is_empty(folder / "folder"));
    EXPECT_EQ(FolderNames(), std::set<std::string>{"folder"});
  }
}

// A settings file kept elsewhere (in a repository of dotfiles, say) and
// linked into place: the save reaches the file the links lead to, which may
// not exist yet, and every link stays a link.
TEST_F(SettingsFileTest, SaveThroughSymbolicLinksWritesWhereTheyLead) {
  if (!ownLayer) {
    GTEST_SKIP() << "links are a matter of our own layer";
  }
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> links; // link, where it leads
    bool targetExists;
  } cases[] = {
      {"absolute", {{"settings.ini", "ABS/dotfiles/mine.ini"}}, true},
      {"relative", {{"settings.ini", "dotfiles/mine.ini"}}, true},
      {"chain", {{"settings.ini", "hop.ini"}, {"hop.ini", "../FOLDER/dotfiles/mine.ini"}}, true},
      {"target not made yet", {{"settings.ini", "dotfiles/mine.ini"}}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder / "dotfiles");
    const fs::path target = folder / "dotfiles" / "mine.ini";
    if (c.targetExists) {
      WriteBytes(target, "; kept\r\n");
    }
    for (const auto &[link, leads] : c.links) {
      std::string to = leads;
      if (to.rfind("ABS/", 0) == 0) {
        to = (folder / to.substr(4)).string();
      }
      if (const std::size_t at = to.find("FOLDER"); at != std::string::npos) {
        to.replace(at, 6, folder.filename().string());
      }
      fs::create_symlink(to, folder / link);
    }
    SetSwitches({0, 1, 1, 0});
    EXPECT_EQ(SaveVisualSettings(Path().c_str()), 1);
    for (const auto &[link, leads] : c.links) {
      EXPECT_TRUE(fs::is_symlink(folder / link)) << link;
    }
    EXPECT_EQ(ReadValue(section, "Resize Image Buffer", target), "False");
    EXPECT_EQ(ReadValue(section, "Secondary Blending On None Resized Buffer", file), "True");
    if (c.targetExists) {
      EXPECT_EQ(ReadBytes(target).rfind("; kept\r\n", 0), 0u);
    }
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder / "dotfiles")) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::set<std::string>{"mine.ini"}) << "a temporary file was left";
  }
}

TEST_F(SettingsFileTest, SaveWithoutAPathWritesNowhere) {
  EXPECT_EQ(SaveVisualSettings(nullptr), 1);
  EXPECT_EQ(CurrentSwitches(), (Switches{1, 1, 0, 1}));
#ifdef _WIN32
  // The system functions would fall back on win.ini.
  char buffer[16];
  GetProfileStringA(section, "Resize Image Buffer", "absent", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "absent");
#endif
}

TEST_F(SettingsFileTest, SaveThatCannotWriteLeavesTheOldFileAsItWas) {
  if (!PermissionsBindUs(folder)) {
    GTEST_SKIP() << "file permissions do not bind this user";
  }
  const std::string before = SettingsFile("Resize Image Buffer=1\r\n; kept\r\n");
  struct Case {
    const char *name;
    fs::perms filePerms;
    fs::perms folderPerms;
  } cases[] = {
      {"a folder we may not write to", fs::perms::owner_read | fs::perms::owner_write,
       fs::perms::owner_read | fs::perms::owner_exec},
      {"a file we may not read", fs::perms::none, fs::perms::owner_all},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove(file);
    WriteBytes(file, before);
    fs::permissions(file, c.filePerms);
    fs::permissions(folder, c.folderPerms);
    SaveVisualSettings(Path().c_str());
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, c.filePerms);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(FolderNames(), std::set<std::string>{"settings.ini"});
  }
}

// ---------------------------------------------------------------------------
// Loading

constexpr int32_t keep = -1;

struct LoadCase {
  const char *name;
  enum Kind { File, Missing, Folder, NullPath } kind;
  std::string text;
  Switches expected; // keep: the switch is left as it was
};

std::vector<LoadCase> LoadCases() {
  const std::string allFalse = "Resize Image Buffer=False\r\nDouble The Unsized Buffer=False\r\n"
                               "Secondary Blending On None Resized Buffer=False\r\n"
                               "Secondary Blending On Resized Buffer=False\r\n";
  return {
      {"a file that does not exist", LoadCase::Missing, "", {keep, keep, keep, keep}},
      {"a folder", LoadCase::Folder, "", {keep, keep, keep, keep}},
      {"no path", LoadCase::NullPath, "", {keep, keep, keep, keep}},
      {"an empty file", LoadCase::File, "", {keep, keep, keep, keep}},
      {"the keys under another section",
       LoadCase::File,
       "[Quillmere]\r\n" + allFalse + "[Other]\r\n" + allFalse,
       {keep, keep, keep, keep}},
      {"the keys before any section", LoadCase::File, allFalse, {keep, keep, keep, keep}},
      {"digits",
       LoadCase::File,
       SettingsFile("Resize Image Buffer=1\r\nDouble The Unsized Buffer=0\r\n"
                    "Secondary Blending On None Resized Buffer=1\r\n"
                    "Secondary Blending On Resized Buffer=0\r\n"),
       {keep, keep, keep, keep}},
      {"empty values",
       LoadCase::File,
       SettingsFile("Resize Image Buffer=\r\nDouble The Unsized Buffer=   \r\n"
                    "Secondary Blending On None Resized Buffer=\r\n"
                    "Secondary Blending On Resized Buffer=\r\n"),
       {keep, keep, keep, keep}},
      {"keys without \"=\"",
       LoadCase::File,
       SettingsFile("Resize Image Buffer\r\nDouble The Unsized Buffer False\r\n"),
       {keep, keep, keep, keep}},
      {"only the first letter counts",
       LoadCase::File,
       SettingsFile("Resize Image Buffer=Tomato\r\nDouble The Unsized Buffer=false\r\n"
                    "Secondary Blending On None Resized Buffer=TRUE\r\n"
                    "Secondary Blending On Resized Buffer=Fnord\r\n"),
       {1, 0, 1, 0}},
      {"the one switch that starts off, switched on",
       LoadCase::File,
       SettingsFile("Secondary Blending On None Resized Buffer=true\r\n"),
       {keep, keep, 1, keep}},
      {"names in other letter case and padded with blanks",
       LoadCase::File,
       "  [  quillmere :: DRELK (V1.0B) {LITE}  ]  \r\n\t resize IMAGE buffer \t=  false \r\n"
       "Double  The Unsized Buffer=False\r\n",
       {0, keep, keep, keep}},
      {"the first of two keys",
       LoadCase::File,
       SettingsFile("Resize Image Buffer=False\r\nResize Image Buffer=True\r\n"),
       {0, keep, keep, keep}},
      {"the first of two sections",
       LoadCase::File,
       SettingsFile("Resize Image Buffer=False\r\n") +
           SettingsFile("Resize Image Buffer=True\r\nDouble The Unsized Buffer=False\r\n"),
       {0, keep, keep, keep}},
      {"line feeds alone",
       LoadCase::File,
       "[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer=False\n"
       "Double The Unsized Buffer=False\n",
       {0, 0, keep, keep}},
      {"carriage returns alone",
       LoadCase::File,
       "[Quillmere :: drelk (v1.0b) {lite}]\rResize Image Buffer=False\r"
       "Double The Unsized Buffer=False\r",
       {0, 0, keep, keep}},
      {"a last line without a line break",
       LoadCase::File,
       SettingsFile("Secondary Blending On Resized Buffer=False"),
       {keep, keep, keep, 0}},
      {"comments and blank lines",
       LoadCase::File,
       "; host settings\r\n\r\n" +
           SettingsFile("; Resize Image Buffer=False\r\n\r\n\r\nDouble The Unsized Buffer=False\r\n"
                        "; end\r\n"),
       {keep, 0, keep, keep}},
      {"quoted values",
       LoadCase::File,
       SettingsFile("Resize Image Buffer=\"False\"\r\nDouble The Unsized Buffer='false'\r\n"
                    "Secondary Blending On None Resized Buffer=\"True\"\r\n"),
       {0, 0, 1, keep}},
      {"a UTF-8 byte-order mark",
       LoadCase::File,
       "\xEF\xBB\xBF" + SettingsFile("Resize Image Buffer=False\r\n"),
       {0, keep, keep, keep}},
      {"a binary file", LoadCase::File, BinaryBytes(3000), {keep, keep, keep, keep}},
      {"very long lines",
       LoadCase::File,
       "[Host]\r\n" + longLine + "\r\n" +
           SettingsFile("Bug / Comments=" + longLine + "\r\nResize Image Buffer=F" + longLine +
                        "\r\n" + longLine + "=True\r\nDouble The Unsized Buffer=False\r\n"),
       {0, 0, keep, keep}},
  };
}

// Each case starts once from the first switches and once from their opposite,
// so that a switch it should leave alone shows any change.
TEST_F(SettingsFileTest, LoadTakesTheFirstLetterAndIgnoresWhatItCannotRead) {
  fs::path folderPath = folder / "a folder";
  fs::create_directory(folderPath);
  const Switches starts[] = {{1, 1, 0, 1}, {0, 0, 1, 0}};
  for (const LoadCase &c : LoadCases()) {
    SCOPED_TRACE(c.name);
    std::string path = file.string();
    if (c.kind == LoadCase::File) {
      WriteBytes(file, c.text);
    } else {
      fs::remove(file);
    }
    if (c.kind == LoadCase::Folder) {
      path = folderPath.string();
    }
    for (const Switches &start : starts) {
      SetSwitches(start);
      EXPECT_EQ(LoadVisualSettings(c.kind == LoadCase::NullPath ? nullptr : path.c_str()), 1);
      Switches expected = c.expected;
      for (auto [want, from] : {std::pair{&expected.resize, start.resize},
                                {&expected.doubled, start.doubled},
                                {&expected.blendUnresized, start.blendUnresized},
                                {&expected.blendResized, start.blendResized}}) {
        if (*want == keep) {
          *want = from;
        }
      }
      EXPECT_EQ(CurrentSwitches(), expected) << "from " << start;
    }
    if (c.kind == LoadCase::File) {
      EXPECT_EQ(ReadBytes(file), c.text) << "a load writes nothing";
    }
  }
}

TEST_F(SettingsFileTest, LoadFromAFileWeMayNotReadChangesNothing) {
  if (!PermissionsBindUs(folder)) {
    GTEST_SKIP() << "file permissions do not bind this user";
  }
  WriteBytes(file,
             SettingsFile("Resize Image Buffer=False\r\nDouble The Unsized Buffer=False\r\n"));
  fs::permissions(file, fs::perms::none);
  LoadVisualSettings(Path().c_str());
  EXPECT_EQ(CurrentSwitches(), (Switches{1, 1, 0, 1}));
}

// A digit is no setting: the load leaves it, and the next save replaces it.
TEST_F(SettingsFileTest, ADigitIsReplacedByTheNextSave) {
  WriteBytes(file, SettingsFile("Resize Image Buffer=1\r\n"));
  visualState.resizeImageBuffer = 0;
  LoadVisualSettings(Path().c_str());
  EXPECT_EQ(visualState.resizeImageBuffer, 0);
  SaveVisualSettings(Path().c_str());
  EXPECT_EQ(ReadValue(section, "Resize Image Buffer", file), "False");
}

// The module keeps nothing of the file: an edit between two loads shows.
TEST_F(SettingsFileTest, EveryLoadReadsTheFileAfresh) {
  WriteBytes(file, SettingsFile("Resize Image Buffer=False\r\n"));
  LoadVisualSettings(Path().c_str());
  EXPECT_EQ(visualState.resizeImageBuffer, 0);
  WriteBytes(file, SettingsFile("Resize Image Buffer=True\r\n"));
  LoadVisualSettings(Path().c_str());
  EXPECT_EQ(visualState.resizeImageBuffer, 1);
}

// ---------------------------------------------------------------------------
// Round trips

TEST_F(SettingsFileTest, EverySaveLoadsBackAndSavesTheSameFile) {
  for (int bits = 0; bits < 16; ++bits) {
    Switches saved = {bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1};
    SCOPED_TRACE(::testing::PrintToString(saved));
    fs::remove(file);
    SetSwitches(saved);
    SaveVisualSettings(Path().c_str());
    std::string first = ReadBytes(file);
    SetSwitches(
        {1 - saved.resize, 1 - saved.doubled, 1 - saved.blendUnresized, 1 - saved.blendResized});
    LoadVisualSettings(Path().c_str());
    EXPECT_EQ(CurrentSwitches(), saved);
    SaveVisualSettings(Path().c_str());
    EXPECT_EQ(ReadBytes(file), first);
  }
}

// ---------------------------------------------------------------------------
// The two INI operations themselves

TEST_F(SettingsFileTest, ReadCopiesAtMostSizeMinusOneCharacters) {
  WriteBytes(file, "[s]\r\nword=True\r\nempty=\r\n");
  struct Case {
    const char *key;
    const char *fallback;
    uint32_t size;
    const char *expected;
  } cases[] = {
      {"word", "0", 2, "T"},    {"word", "0", 3, "Tr"},
      {"word", "0", 5, "True"}, {"word", "0", 64, "True"},
      {"word", "0", 1, ""},     {"empty", "0", 3, ""},
      {"missing", "0", 3, "0"}, {"missing", "fallback", 4, "fal"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " into " + std::to_string(c.size));
    char buffer[80];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    ReadIniValue("s", c.key, c.fallback, buffer, c.size, Path().c_str());
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
  }
  char untouched[4] = "abc";
  ReadIniValue("s", "word", "0", untouched, 0, Path().c_str());
  EXPECT_STREQ(untouched, "abc");
}

TEST_F(SettingsFileTest, WriteReplacesInPlaceAndAppendsNewKeysAndSections) {
  const std::string path = Path();
  WriteIniValue("A", "one", "1", path.c_str());
  WriteIniValue("A", "two", "2", path.c_str());
  WriteIniValue("B", "three", "3", path.c_str());
  WriteIniValue("a", "ONE", "first", path.c_str());
  WriteIniValue("A", "four", "4", path.c_str());
  const std::vector<std::string> expected = {"[A]",    "one=first", "two=2",
                                             "four=4", "[B]",       "three=3"};
  EXPECT_EQ(Lines(ReadBytes(file)), expected);
  EXPECT_EQ(ReadValue("a", " One ", file), "first");
}

} // namespace
