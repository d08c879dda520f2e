// The batch's files, the one place it meets the system's calls (in
// output_folder_posix.cpp): the folder, held open, and the folders inside
// it reached from it a part at a time without following a symbolic link,
// so that an output the manifest names lands where its name says, never
// through a link someone planted inside the folder (`out/etc` -> `/etc`);
// files opened without following a link or waiting on a FIFO; a file
// replaced whole or not at all; the shard's locked report. The folder
// itself is the command line's and may be reached through links.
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
  bool exists = false;
  bool regular = false;
  bool folder = false;
  bool ours = false; // owned by this process's user
  unsigned long long device = 0, inode = 0;
  long long size = 0;
  long long modifiedSeconds = 0, modifiedNanoseconds = 0;
};
FileFacts FactsOf(int fd);
// The same for leaf in the folder dir, a link judged as itself.
FileFacts FactsAt(int dir, const std::string &leaf);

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

// Opens leaf in the folder dir (kWorkingFolder: a path from here) for
// reading, not following a link and not waiting on a FIFO; an invalid
// descriptor (errno set, ELOOP for a link) when it cannot.
extern const int kWorkingFolder;
FileDescriptor OpenInFolder(int dir, const std::string &leaf);
// Opens file for reading, not waiting on a FIFO (a link is followed: an
// input may be one).
FileDescriptor OpenForReading(const std::filesystem::path &file);

// Up to size bytes of fd from offset; the count read, 0 at the end, -1
// (errno set) when it cannot be read.
long long ReadAt(int fd, char *data, std::size_t size, long long offset);

// Writes text as leaf in the folder dir whole or not at all: to a private
// temporary name beside it, then moved over it. Throws HostError saying
// "LEAF: cannot write WHAT: why".
void ReplaceFile(int dir, const std::string &leaf, const std::string &text, const char *what);

// The shard's report, leaf in the folder dir: made or emptied, a regular
// file only, and locked for this process while it is open (a second run of
// the same shard is refused). Throws HostError naming file.
FileDescriptor OpenLockedReport(int dir, const std::string &leaf,
                                const std::filesystem::path &file);
// Appends text to fd; false (errno set) when it cannot.
bool WriteAll(int fd, const std::string &text);

#endif
