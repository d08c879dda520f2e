// The settings file as `snapshot` (and so `render`) reads it: the program
// must say of a file only what the module will make of it. Every file here
// turns "Resize Image Buffer" off, which the picture shows, so a file the
// module reads gives the plain file's picture, and the program must not
// warn that it has no section.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <ostream>

#include "program_support.h"

namespace fs = std::filesystem;

namespace {

struct FileCase {
  const char *name;
  const char *text;
};

void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

const FileCase kFileCases[] = {
    {"header_with_trailing_text",
     "[Quillmere :: drelk (v1.0b) {lite}] ; my switches\nResize Image Buffer=False\n"},
    {"lone_cr", "[Quillmere :: drelk (v1.0b) {lite}]\rResize Image Buffer=False\r"},
    {"crlf", "[Quillmere :: drelk (v1.0b) {lite}]\r\nResize Image Buffer=False\r\n"},
    {"mixed_line_ends",
     "; mine\r[Quillmere :: drelk (v1.0b) {lite}]\r\n; note\nResize Image Buffer=False\r"},
};

void WriteText(const fs::path &file, const std::string &text) {
  std::ofstream(file, std::ios::binary) << text;
}

ProcessResult Snapshot(const fs::path &dir, const std::string &png,
                       const std::optional<std::string> &settingsText) {
  std::vector<std::string> args = {"snapshot", (dir / "track.wav").string(), "--at",   "0.5",
                                   "-o",       (dir / png).string(),         "--size", "400x300",
                                   "--force"};
  if (settingsText) {
    WriteText(dir / "settings.ini", *settingsText);
    args.insert(args.end(), {"--settings", (dir / "settings.ini").string()});
  }
  return Quillmere(args);
}

class SettingsFile : public testing::TestWithParam<FileCase> {
protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    MakeTrack(folder_->Path() / "track.wav", 1.0);
    const ProcessResult plain =
        Snapshot(folder_->Path(), "plain.png",
                 "[Quillmere :: drelk (v1.0b) {lite}]\nResize Image Buffer=False\n");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(plain.err, "");
    const ProcessResult defaults = Snapshot(folder_->Path(), "defaults.png", std::nullopt);
    ASSERT_EQ(defaults.exitCode, 0) << defaults.err;
    // Compared as a whole: the pixels are far too many to print.
    ASSERT_TRUE(DecodePngRgb(*folder_ / "plain.png") != DecodePngRgb(*folder_ / "defaults.png"));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static TempFolder *folder_;
};

TempFolder *SettingsFile::folder_ = nullptr;

TEST_P(SettingsFile, IsReadAsTheModuleReadsIt) {
  const fs::path dir = *folder_ / GetParam().name;
  fs::create_directory(dir);
  fs::copy_file(*folder_ / "track.wav", dir / "track.wav");
  const ProcessResult run = Snapshot(dir, "frame.png", GetParam().text);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(DecodePngRgb(dir / "frame.png") == DecodePngRgb(*folder_ / "plain.png"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFile, testing::ValuesIn(kFileCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A value the module ignores gets one warning, naming the file, the key and
// the value; a value it takes (only the first letter counts) gets none.
TEST(SettingsFileValues, EachIgnoredValueIsNamedOnce) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  const ProcessResult run = Snapshot(dir.Path(), "frame.png",
                                     "[Quillmere :: drelk (v1.0b) {lite}]\n"
                                     "Resize Image Buffer=1\n"
                                     "Double The Unsized Buffer=yes\n"
                                     "Secondary Blending On None Resized Buffer=banana\n"
                                     "Secondary Blending On Resized Buffer=fine\n"
                                     "[Other]\nResize Image Buffer=nonsense\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string file = (dir / "settings.ini").string();
  for (const std::string value : {"Resize Image Buffer=1", "Double The Unsized Buffer=yes",
                                  "Secondary Blending On None Resized Buffer=banana"}) {
    const std::string line = "quillmere: warning: " + file + ": \"" + value + "\" is ignored";
    const std::size_t at = run.err.find(line);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(line, at + 1), std::string::npos) << run.err;
  }
  EXPECT_EQ(run.err.find("fine"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("nonsense"), std::string::npos) << run.err;
}

// A key the module does not read in its section is most likely a misspelt
// switch: one warning each, with the switch meant when it is a slip of a
// few letters. Names the module reads in any letter case, the contact line
// it writes itself, and keys of other sections get none.
TEST(SettingsFileValues, EachKeyTheModuleDoesNotReadIsNamedOnce) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 1.0);
  const ProcessResult run = Snapshot(dir.Path(), "frame.png",
                                     "[Quillmere :: drelk (v1.0b) {lite}]\n"
                                     "Bug / Comments=anything\n"
                                     "Resize Image Bufer=False\n"
                                     "resize image BUFFER=False\n"
                                     "Secondary Blending On None Resised Buffer = True\n"
                                     "Colour=Blue\n"
                                     "; Colours=Blue\n"
                                     "[Other]\nResize Image Bufer=False\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string file = (dir / "settings.ini").string();
  const std::string expected[] = {
      "\"Resize Image Bufer\" is not a key the module reads: did you mean \"Resize Image "
      "Buffer\"?",
      "\"Secondary Blending On None Resised Buffer\" is not a key the module reads: did you "
      "mean \"Secondary Blending On None Resized Buffer\"?",
      "\"Colour\" is not a key the module reads\n",
  };
  for (const std::string &part : expected) {
    const std::string line = "quillmere: warning: " + file + ": " + part;
    const std::size_t at = run.err.find(line);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(line, at + 1), std::string::npos) << run.err;
  }
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
}

} // namespace
