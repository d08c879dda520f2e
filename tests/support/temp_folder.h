// A folder of its own for one test, removed with everything in it afterwards.
#ifndef QUILLMERE_TESTS_TEMP_FOLDER_H
#define QUILLMERE_TESTS_TEMP_FOLDER_H

#include <filesystem>
#include <string>
#include <vector>

class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  const std::filesystem::path &Path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }
  // Names of the files in the folder, sorted.
  std::vector<std::string> Files() const;

private:
  std::filesystem::path path_;
};

// A whole file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path &file);

#endif
