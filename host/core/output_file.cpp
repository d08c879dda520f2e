#include "core/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/errors.h"

namespace fs = std::filesystem;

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
  std::string leaf = ".";
  leaf.append(target_.filename().string());
  leaf.append(".part");
  leaf.append(extension);
  temp_ = folder / leaf;
  // O_NOFOLLOW: a link planted under the partial name must not send our
  // bytes elsewhere.
  lock_ = open(temp_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_ < 0) {
    const int cause = errno;
    temp_.clear();
    throw HostError(fmt::format("{}: cannot write in {} ({})", target_.string(), folder.string(),
                                std::strerror(cause)));
  }
  struct stat info {};
  if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    close(lock_);
    lock_ = -1;
    temp_.clear(); // someone else's
    throw HostError(fmt::format("{}: another job is writing it now", target_.string()));
  }
  if (fstat(lock_, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(lock_, 0) != 0) {
    const int cause = errno;
    close(lock_);
    lock_ = -1;
    temp_.clear();
    throw HostError(fmt::format("{}: cannot write in {} ({})", target_.string(), folder.string(),
                                std::strerror(cause)));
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
  chmod(temp_.c_str(), 0666 & ~mask);
  std::error_code error;
  fs::rename(temp_, target_, error);
  if (error) {
    throw HostError(fmt::format("{}: cannot move the finished file into place ({})",
                                target_.string(), error.message()));
  }
  committed_ = true;
}
