// A folder of the fuzz target's own for the files it makes: in memory where
// there is a place for it, since the INI layer syncs every write to the disk
// and that would take most of the time, and removed with everything in it
// when the program exits.
#ifndef QUILLMERE_FUZZ_FUZZ_FOLDER_H
#define QUILLMERE_FUZZ_FUZZ_FOLDER_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <system_error>

inline const std::string &FuzzFolder() {
  static const std::string folder = [] {
    char inMemory[] = "/dev/shm/quillmere-fuzz-XXXXXX";
    char onDisk[] = "/tmp/quillmere-fuzz-XXXXXX";
    const char *made = mkdtemp(inMemory);
    if (made == nullptr) {
      made = mkdtemp(onDisk);
    }
    if (made == nullptr) {
      std::fprintf(stderr, "cannot make a temporary folder\n");
      std::abort();
    }
    return std::string(made);
  }();
  // Registered after the folder's name is made, so it runs while the name
  // is still there.
  static const bool removedAtExit = [] {
    return std::atexit([] {
             std::error_code ignored;
             std::filesystem::remove_all(folder, ignored);
           }) == 0;
  }();
  (void)removedAtExit;
  return folder;
}

#endif
