// The private copies of the module every fresh module is loaded from: only
// a regular file of a module's size is copied, and no copy is left in the
// temporary folder however the load ends, nor one a killed process left.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hosting/module_copies.h"
#include "report/errors.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// $TMPDIR pointed at a folder of the test's own while it lives.
class OwnTemporaryFolder {
public:
  OwnTemporaryFolder() {
    if (const char *previous = std::getenv("TMPDIR")) {
      saved_ = previous;
    }
    setenv("TMPDIR", folder_.Path().c_str(), 1);
  }
  ~OwnTemporaryFolder() { saved_ ? setenv("TMPDIR", saved_->c_str(), 1) : unsetenv("TMPDIR"); }
  std::vector<std::string> Files() const { return folder_.Files(); }

private:
  TempFolder folder_;
  std::optional<std::string> saved_;
};

struct RefusedSource {
  const char *name;
  // Makes the file named as the module, in a folder of the test's.
  std::function<fs::path(const TempFolder &)> make;
  const char *problem; // after "<path>: cannot load module: "
};

class ModuleCopiesRefuse : public ::testing::TestWithParam<RefusedSource> {};

TEST_P(ModuleCopiesRefuse, WhatIsNoModuleAndCopyNothing) {
  TempFolder sources;
  const fs::path source = GetParam().make(sources);
  const OwnTemporaryFolder temporary;
  try {
    ModuleCopies(source, std::nullopt).Load();
    ADD_FAILURE() << "loaded " << source;
  } catch (const HostError &error) {
    EXPECT_EQ(error.what(), source.string() + ": cannot load module: " + GetParam().problem);
  }
  EXPECT_EQ(temporary.Files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ModuleCopiesRefuse,
    ::testing::Values(RefusedSource{"EndlessDevice",
                                    [](const TempFolder &) { return fs::path("/dev/zero"); },
                                    "not a regular file"},
                      // Opening a pipe with no writer would wait for one for ever.
                      RefusedSource{"Pipe",
                                    [](const TempFolder &folder) {
                                      const fs::path pipe = folder / "libquillmere.so";
                                      EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
                                      return pipe;
                                    },
                                    "not a regular file"},
                      RefusedSource{"Folder",
                                    [](const TempFolder &folder) { return folder.Path(); },
                                    "not a regular file"},
                      // Sparse: refused by its size before a byte of it is read.
                      RefusedSource{"OneByteTooLarge",
                                    [](const TempFolder &folder) {
                                      const fs::path file = folder / "libquillmere.so";
                                      std::ofstream(file).close();
                                      fs::resize_file(file, kMaxModuleBytes + 1);
                                      return file;
                                    },
                                    "more than the 64 MiB a module may have"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ModuleCopies, LeaveNoCopyOnceLoaded) {
  const OwnTemporaryFolder temporary;
  ModuleCopies copies(QUILLMERE_MODULE_FILE, std::nullopt);
  const VisualModule first = copies.Load();
  const VisualModule second = copies.Load();
  EXPECT_NE(first.Record().onRender, second.Record().onRender) << "one image for both";
  EXPECT_EQ(temporary.Files(), std::vector<std::string>{});
}

// Folders as a process killed while copying leaves them, and others.
TEST(ModuleCopies, ClearOnlyStaleCopiesNoOneHolds) {
  TempFolder folder;
  const auto makeCopy = [&](const std::string &name, bool old) {
    const fs::path made = folder / name;
    fs::create_directory(made);
    std::ofstream(made / "libquillmere.so") << "part of a module";
    if (old) {
      const timespec times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, made.c_str(), times, 0), 0);
    }
    return made;
  };
  makeCopy("quillmere-module-Stale1", true);
  makeCopy("quillmere-module-Young1", false);
  makeCopy("other-folder", true);
  // Another process, alive, still copying.
  const int held = open(makeCopy("quillmere-module-Held01", true).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // A link by a copy's name is followed nowhere.
  TempFolder elsewhere;
  const timespec old[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
  utimensat(AT_FDCWD, elsewhere.Path().c_str(), old, 0);
  fs::create_directory_symlink(elsewhere.Path(), folder / "quillmere-module-Link01");

  ClearStaleModuleCopies(folder.Path());
  close(held);

  EXPECT_EQ(folder.Files(),
            (std::vector<std::string>{"other-folder", "quillmere-module-Held01",
                                      "quillmere-module-Link01", "quillmere-module-Young1"}));
  EXPECT_TRUE(fs::is_directory(elsewhere.Path()));
}

} // namespace
