// An output file that appears under its name only when it is complete: the
// job writes to a temporary name in the same folder and Commit renames it
// into place. Destroyed without Commit, the temporary file is removed, so an
// error or an interruption never leaves a broken file under the real name.
#ifndef QUILLMERE_HOST_OUTPUT_FILE_H
#define QUILLMERE_HOST_OUTPUT_FILE_H

#include <filesystem>

class PendingOutput {
public:
  // Throws HostError when the file exists and overwrite is false, or the
  // folder does not exist or cannot be written.
  PendingOutput(std::filesystem::path target, bool overwrite);
  ~PendingOutput();
  PendingOutput(const PendingOutput &) = delete;
  PendingOutput &operator=(const PendingOutput &) = delete;

  const std::filesystem::path &TempPath() const { return temp_; }
  const std::filesystem::path &Target() const { return target_; }
  // Moves the finished file into place. Throws HostError if it cannot.
  void Commit();

private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool committed_ = false;
};

#endif
