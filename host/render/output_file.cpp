#include "render/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "report/errors.h"

namespace fs = std::filesystem;

namespace {

// Whether name is prefix, six characters of mkstemps' and suffix.
bool IsPartialName(const std::string &name, const std::string &prefix, const std::string &suffix) {
  constexpr std::size_t kRandom = 6;
  return name.size() == prefix.size() + kRandom + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

// Removes the partial files of jobs for this output that ended without
// removing theirs: plain files of this user's, not locked. Returns false
// when one is locked, that is another job is writing it now.
bool ClearLeftovers(const fs::path &folder, const std::string &prefix, const std::string &suffix,
                    const std::string &ours) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return true; // nothing to clear that can be seen
  }
  DIR *entries = fdopendir(dup(dir));
  bool alone = true;
  while (entries != nullptr && alone) {
    const dirent *entry = readdir(entries);
    if (entry == nullptr) {
      break;
    }
    const std::string name = entry->d_name;
    if (name == ours || !IsPartialName(name, prefix, suffix)) {
      continue;
    }
    // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO under such a name is
    // neither followed nor waited on, and fails the checks below.
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    struct stat info {};
    struct stat named {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        info.st_nlink == 1) {
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        alone = false;
      } else if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                 named.st_ino == info.st_ino && named.st_dev == info.st_dev) {
        unlinkat(dir, name.c_str(), 0); // removed before its lock goes
      }
    }
    close(fd);
  }
  if (entries != nullptr) {
    closedir(entries);
  }
  close(dir);
  return alone;
}

} // namespace

PendingOutput::PendingOutput(fs::path target, bool overwrite) : target_(std::move(target)) {
  std::error_code error;
  if (fs::is_directory(target_, error)) {
    throw HostError(fmt::format("{}: is a folder", target_.string()));
  }
  if (fs::exists(target_, error) && !overwrite) {
    throw HostError(
        fmt::format("{}: already exists (add --force to overwrite it)", target_.string()));
  }
  const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, error)) {
    const bool exists = fs::exists(folder, error);
    throw HostError(fmt::format("{}: {} {}", target_.string(), folder.string(),
                                exists ? "is not a folder" : "does not exist as a folder"));
  }
  // Hidden, in the same folder (so the rename is atomic), and keeping the
  // extension at the end for anyone who looks.
  const std::string extension = target_.extension().string();
  std::string prefix = ".";
  prefix.append(target_.filename().string());
  prefix.append(".part-");
  std::string leaf = prefix;
  leaf.append("XXXXXX");
  leaf.append(extension);
  std::string name = (target_.parent_path() / leaf).string();
  lock_ = mkostemps(name.data(), static_cast<int>(extension.size()), O_CLOEXEC);
  if (lock_ < 0) {
    const int cause = errno;
    throw HostError(fmt::format("{}: cannot write in {} ({})", target_.string(), folder.string(),
                                std::strerror(cause)));
  }
  temp_ = name;
  // Another job's sweep below may hold the new file's lock for a moment, or
  // have removed it already: that job is starting on the same output.
  struct stat info {};
  if (flock(lock_, LOCK_EX | LOCK_NB) != 0 || fstat(lock_, &info) != 0 || info.st_nlink == 0) {
    close(lock_);
    lock_ = -1;
    temp_.clear(); // the other job clears it away
    throw HostError(fmt::format("{}: another job is writing it now", target_.string()));
  }
  const std::string ours = temp_.filename().string();
  if (!ClearLeftovers(folder, prefix, extension, ours)) {
    unlink(temp_.c_str());
    close(lock_);
    lock_ = -1;
    temp_.clear();
    throw HostError(fmt::format("{}: another job is writing it now", target_.string()));
  }
}

PendingOutput::~PendingOutput() {
  // Removed before the lock goes, so no other job can take over a file that
  // is about to vanish.
  if (!committed_ && !temp_.empty()) {
    std::error_code ignored;
    fs::remove(temp_, ignored);
  }
  if (lock_ >= 0) {
    close(lock_);
  }
}

void PendingOutput::Commit() {
  // The partial file was private to us; give the output the permissions any
  // new file of ours would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(lock_, 0666 & ~mask);
  std::error_code error;
  fs::rename(temp_, target_, error);
  if (error) {
    throw HostError(fmt::format("{}: cannot move the finished file into place ({})",
                                target_.string(), error.message()));
  }
  committed_ = true;
}

void RefuseOutputThatIsInput(const fs::path &input, const fs::path &output) {
  struct stat in {};
  struct stat out {};
  if (stat(input.c_str(), &in) != 0 || stat(output.c_str(), &out) != 0) {
    return; // no such output yet, or an input that fails with its own message
  }
  if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    throw HostError(fmt::format("{}: is the input, {}; name another output (--force does not "
                                "overwrite the file being read)",
                                output.string(), input.string()));
  }
}
