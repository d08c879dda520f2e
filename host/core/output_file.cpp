#include "core/output_file.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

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
  leaf.append(".part-XXXXXX");
  leaf.append(extension);
  const std::string pattern = (folder / leaf).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemps(name.data(), static_cast<int>(extension.size()));
  if (fd < 0) {
    throw HostError(fmt::format("{}: cannot write in {} ({})", target_.string(), folder.string(),
                                std::strerror(errno)));
  }
  close(fd);
  temp_ = name.data();
}

PendingOutput::~PendingOutput() {
  if (!committed_ && !temp_.empty()) {
    std::error_code ignored;
    fs::remove(temp_, ignored);
  }
}

void PendingOutput::Commit() {
  // mkstemps made the file private to us; give it the permissions any new
  // file of ours would get.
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
