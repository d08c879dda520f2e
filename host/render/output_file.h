// An output file that appears under its name only when it is complete: the
// job writes to a partial file beside it, ".NAME.part-XXXXXX.EXT", and Commit
// renames it into place. Destroyed without Commit, the partial file is
// removed, so an error or an interruption never leaves a broken file under
// the real name.
//
// The partial file is made by mkstemps: its XXXXXX is random and the file is
// created by this job alone (O_EXCL, mode 0600), so no file or link that
// someone planted beside the output can receive the job's bytes. The job
// holds a lock on it while it writes. A job killed outright (kill -9, a
// power cut) cannot remove its partial file, but the next job for the same
// output finds it unlocked and clears it away, so leftovers never pile up;
// a job that finds one locked knows another one is writing the same output
// and refuses. Only the user's own plain files are touched that way.
#ifndef QUILLMERE_RENDER_OUTPUT_FILE_H
#define QUILLMERE_RENDER_OUTPUT_FILE_H

#include <filesystem>

class PendingOutput {
public:
  // Throws HostError when the file exists and overwrite is false, the folder
  // does not exist or cannot be written, or another job is writing the same
  // output.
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
  int lock_ = -1; // the open partial file, locked while it is ours
  bool committed_ = false;
};

// Throws HostError when output names the file input is, through whatever
// path or link (the same device and inode): writing it would replace what
// is being read, and --force does not make that what anyone asked for.
void RefuseOutputThatIsInput(const std::filesystem::path &input,
                             const std::filesystem::path &output);

#endif
