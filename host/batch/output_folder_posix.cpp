#include "batch/output_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/errors.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileFacts FactsOf(int fd) {
  FileFacts facts;
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    return facts;
  }
  facts.regular = S_ISREG(info.st_mode);
  facts.ours = info.st_uid == geteuid();
  facts.device = info.st_dev;
  facts.inode = info.st_ino;
  facts.size = static_cast<long long>(info.st_size);
  facts.modifiedSeconds = static_cast<long long>(info.st_mtim.tv_sec);
  facts.modifiedNanoseconds = info.st_mtim.tv_nsec;
  return facts;
}

OutputFolder::OutputFolder(const fs::path &folder) : path_(folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  fd_ = FileDescriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.Valid()) {
    throw HostError(fmt::format("{}: cannot make the folder: {}", PrintableText(folder.string()),
                                error ? error.message() : std::strerror(errno)));
  }
}

FileDescriptor OutputFolder::OpenParent(const std::string &name, bool create) const {
  const fs::path parent = fs::path(name).parent_path();
  FileDescriptor dir(fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0));
  fs::path reached;
  for (const fs::path &part : parent) {
    reached /= part;
    if (create && mkdirat(dir.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      throw HostError(fmt::format("{}: cannot make the folder: {}", PrintableText(reached.string()),
                                  std::strerror(errno)));
    }
    FileDescriptor next(
        openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) {
      const int cause = errno;
      throw HostError(fmt::format(
          "{}: {}", PrintableText(reached.string()),
          cause == ELOOP || cause == ENOTDIR
              ? "is not a folder of the batch's (a symbolic link or a file); outputs are "
                "written inside the folder only"
              : std::strerror(cause)));
    }
    dir = std::move(next);
  }
  return dir;
}

FileDescriptor OpenInFolder(int dir, const std::string &leaf) {
  return FileDescriptor(
      openat(dir, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
}
