// The batch's folder, held open, and the folders inside it reached from it
// a part at a time without following a symbolic link: an output the
// manifest names lands where its name says, never through a link someone
// planted inside the folder (`out/etc` -> `/etc`). The folder itself is the
// command line's and may be reached through links.
#ifndef QUILLMERE_BATCH_OUTPUT_FOLDER_H
#define QUILLMERE_BATCH_OUTPUT_FOLDER_H

#include <filesystem>
#include <string>

// A descriptor closed with its owner.
class FileDescriptor {
public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor &operator=(FileDescriptor &&other) noexcept;
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

// What the batch judges a file by, as fstat gives it.
struct FileFacts {
  bool regular = false;
  bool ours = false; // owned by this process's user
  unsigned long long device = 0, inode = 0;
  long long size = 0;
  long long modifiedSeconds = 0, modifiedNanoseconds = 0;
};
FileFacts FactsOf(int fd);

class OutputFolder {
public:
  // Makes the folder when it is missing and opens it. Throws HostError.
  explicit OutputFolder(const std::filesystem::path &folder);

  const std::filesystem::path &Path() const { return path_; }
  int Fd() const { return fd_.Get(); }

  // The folder that holds name (a name OutputInside accepted), opened from
  // this folder part by part with O_NOFOLLOW, its missing parts made when
  // create is set. Throws HostError saying which part is in the way.
  FileDescriptor OpenParent(const std::string &name, bool create) const;

private:
  std::filesystem::path path_;
  FileDescriptor fd_;
};

// Opens leaf in the folder dir for reading, not following a link and not
// waiting on a FIFO; an invalid descriptor (errno set) when it cannot.
FileDescriptor OpenInFolder(int dir, const std::string &leaf);

#endif
