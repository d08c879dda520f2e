/*
 * Works on open descriptors instead of path strings, so a step lands in the folder already opened
 * even if its path has since been renamed or replaced. An OutputFolder holds the root, OpenParent
 * walks down from it, and the descriptor it returns can serve as the dir of the functions that
 * take one. Failure is told in two ways. The plain openers, ReadAt and WriteAll leave errno for
 * the caller, who must read it before any other call; the constructor, OpenParent, ReplaceFile and
 * OpenLockedReport turn it into a HostError.
 */
#include "batch/output_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/errors.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

const int kWorkingFolder = AT_FDCWD;

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept {
  // Moving an object onto itself must change nothing: without this test the descriptor would be
  // closed and then lost.
  if (this != &other) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

namespace {

FileFacts FactsFrom(const struct stat &info) {
  FileFacts facts;
  facts.exists = true;
  facts.regular = S_ISREG(info.st_mode);
  facts.folder = S_ISDIR(info.st_mode);
  facts.ours = info.st_uid == geteuid();
  facts.device = info.st_dev;
  facts.inode = info.st_ino;
  facts.size = static_cast<long long>(info.st_size);
  facts.modifiedSeconds = static_cast<long long>(info.st_mtim.tv_sec);
  facts.modifiedNanoseconds = info.st_mtim.tv_nsec;
  return facts;
}

} // namespace

FileFacts FactsOf(int fd) {
  struct stat info {};
  // A bad descriptor or a failed fstat gives the default facts, so exists is false and no error is
  // thrown.
  return fd >= 0 && fstat(fd, &info) == 0 ? FactsFrom(info) : FileFacts{};
}

FileFacts FactsAt(int dir, const std::string &leaf) {
  struct stat info {};
  return fstatat(dir, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? FactsFrom(info)
                                                                     : FileFacts{};
}

OutputFolder::OutputFolder(const fs::path &folder) : path_(folder) {
  std::error_code error;
  // An error here is only kept, since the open below decides; if that fails too, this earlier
  // cause is the one reported.
  fs::create_directories(folder, error);
  fd_ = FileDescriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.Valid()) {
    throw HostError(fmt::format("{}: cannot make the folder: {}", PrintableText(folder.string()),
                                error ? error.message() : std::strerror(errno)));
  }
}

FileDescriptor OutputFolder::OpenParent(const std::string &name, bool create) const {
  const fs::path parent = fs::path(name).parent_path();
  // The walk closes each folder it leaves, so it starts from a duplicate and fd_ stays open. A
  // name with no folder part, such as "a.mp4", skips the loop and gets this duplicate back.
  FileDescriptor dir(fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0));
  fs::path reached;
  for (const fs::path &part : parent) {
    reached /= part;
    // EEXIST passes whatever stands there, also when another process has just made it; the openat
    // below finds out whether it is a folder.
    if (create && mkdirat(dir.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      throw HostError(fmt::format("{}: cannot make the folder: {}", PrintableText(reached.string()),
                                  std::strerror(errno)));
    }
    FileDescriptor next(
        openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) {
      // Saved first, because building the message may change errno.
      const int cause = errno;
      throw HostError(fmt::format(
          "{}: {}", PrintableText(reached.string()),
          cause == ELOOP || cause == ENOTDIR
              ? "is not a folder of the batch's (a symbolic link or a file); outputs are "
                "written inside the folder only"
              : std::strerror(cause)));
    }
    // Closes the folder just left: for "a/b/c.mp4" the walk opens a, then b, and returns b alone.
    dir = std::move(next);
  }
  return dir;
}

FileDescriptor OpenInFolder(int dir, const std::string &leaf) {
  return FileDescriptor(
      openat(dir, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
}

FileDescriptor OpenForReading(const fs::path &file) {
  return FileDescriptor(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

long long ReadAt(int fd, char *data, std::size_t size, long long offset) {
  for (;;) {
    const ssize_t got = pread(fd, data, size, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

void ReplaceFile(int dir, const std::string &leaf, const std::string &text, const char *what) {
  const auto fail = [&](int cause) {
    throw HostError(
        fmt::format("{}: cannot write {}: {}", PrintableText(leaf), what, std::strerror(cause)));
  };
  std::random_device random;
  std::string temp;
  FileDescriptor fd;
  // As any new file of ours: the umask's mode, made by this job alone.
  for (int tries = 0; tries < 100 && !fd.Valid(); ++tries) {
    // The temporary name stays in the same folder, so the rename below never has to cross file
    // systems.
    temp = fmt::format("{}.{:08x}", leaf, random());
    fd = FileDescriptor(
        openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // Only a name already taken is worth another try; other errors would come again.
    if (!fd.Valid() && errno != EEXIST) {
      break;
    }
  }
  if (!fd.Valid()) {
    fail(errno);
  }
  const bool written = WriteAll(fd.Get(), text);
  // Means something only when the write failed; kept because later calls may overwrite errno.
  const int cause = errno;
  if (!written || renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0) {
    const int why = written ? errno : cause;
    unlinkat(dir, temp.c_str(), 0);
    fail(why);
  }
}

namespace {

// A Slurm task started again (its node lost, or cut off while its run goes
// on) may find the run it replaces still holding the shard. It waits for
// that run to end and then takes over what is left, where failing would
// leave the shard unfinished; the lock still keeps two runs from writing
// one output. False, at once, for any other run.
bool WaitForRunBefore(int fd, const fs::path &file) {
  const char *restarts = std::getenv("SLURM_RESTART_COUNT");
  if (restarts == nullptr || std::strtol(restarts, nullptr, 10) <= 0) {
    return false;
  }
  PrintLine(stdout, fmt::format("{}: the run of this shard before this one still holds it; "
                                "waiting for it to end",
                                PrintableText(file.string())));
  // The wait has no time limit, so the line must be out before it begins.
  std::fflush(stdout);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
    usleep(200000);
  }
  return true;
}

} // namespace

FileDescriptor OpenLockedReport(int dir, const std::string &leaf, const fs::path &file) {
  const auto fail = [&](const std::string &why) {
    throw HostError(fmt::format("{}: {}", PrintableText(file.string()), why));
  };
  // Opened without O_TRUNC: until the lock is held, the contents may belong to a run still writing
  // them.
  FileDescriptor fd(
      openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.Valid()) {
    fail(fmt::format("cannot write the report: {}", std::strerror(errno)));
  }
  if (!FactsOf(fd.Get()).regular) {
    fail("cannot write the report: not a regular file");
  }
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && !WaitForRunBefore(fd.Get(), file)) {
    fail("another run of this shard is going on");
  }
  // Emptied only now that the lock is held. The lock lives as long as the returned descriptor, so
  // the caller must keep it open.
  if (ftruncate(fd.Get(), 0) != 0) {
    fail(fmt::format("cannot write the report: {}", std::strerror(errno)));
  }
  return fd;
}

bool WriteAll(int fd, const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part: of 10 bytes it may take 6, and the next turn sends the other 4.
    // Empty text succeeds without a write.
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}
