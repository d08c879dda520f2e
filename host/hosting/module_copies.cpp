#include "hosting/module_copies.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <system_error>
#include <unistd.h>

#include "report/errors.h"

namespace fs = std::filesystem;

namespace {

// The loader's message about the copy, told of the file the user named.
std::string NamingOriginal(std::string message, const fs::path &copy, const fs::path &original) {
  const std::string from = copy.string();
  for (std::size_t at = message.find(from); at != std::string::npos;
       at = message.find(from, at + original.string().size())) {
    message.replace(at, from.size(), original.string());
  }
  return message;
}

// Copies the file into fd; false, with errno set, when it cannot.
bool CopyInto(const fs::path &from, int fd) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return false;
  }
  char chunk[65536];
  bool good = true;
  for (;;) {
    const ssize_t got = read(in, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      good = got == 0;
      break;
    }
    for (ssize_t done = 0; good && done < got;) {
      const ssize_t written = write(fd, chunk + done, static_cast<std::size_t>(got - done));
      if (written < 0 && errno == EINTR) {
        continue;
      }
      good = written > 0;
      done += written > 0 ? written : 0;
    }
    if (!good) {
      break;
    }
  }
  const int cause = errno;
  close(in);
  errno = cause;
  return good;
}

} // namespace

ModuleCopies::ModuleCopies(fs::path modulePath, std::optional<fs::path> settingsFile)
    : modulePath_(std::move(modulePath)), settingsFile_(std::move(settingsFile)) {}

VisualModule ModuleCopies::Load() {
  std::error_code error;
  if (!fs::exists(modulePath_, error)) {
    throw HostError(fmt::format("{}: module not found", modulePath_.string()));
  }
  // A name no other copy has, in this process or another: the loader takes
  // a second load of a name it holds for the first, state and all. The copy
  // goes in a folder that mkdtemp makes for it (mode 0700), where no one
  // else can put or swap a file for the loader to run, and is created there
  // by this call alone (O_EXCL, mode 0600).
  std::string folderName = (fs::temp_directory_path(error) / "quillmere-module-XXXXXX").string();
  if (mkdtemp(folderName.data()) == nullptr) {
    throw HostError(fmt::format("{}: cannot make a private copy of the module in {}: {}",
                                modulePath_.string(), fs::temp_directory_path(error).string(),
                                std::strerror(errno)));
  }
  const fs::path folder = folderName;
  const fs::path copy = folder / modulePath_.filename();
  // Once loaded, the image lives on without its file.
  struct RemoveCopy {
    const fs::path &folder;
    ~RemoveCopy() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } remove{folder};
  const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const bool copied = fd >= 0 && CopyInto(modulePath_, fd);
  const int cause = errno;
  if ((fd >= 0 && close(fd) != 0) || !copied) {
    throw HostError(fmt::format("{}: cannot make a private copy of the module: {}",
                                modulePath_.string(), std::strerror(copied ? errno : cause)));
  }
  try {
    VisualModule module = VisualModule::Load(copy);
    if (settingsFile_) {
      module.LoadSettings(*settingsFile_);
    }
    return module;
  } catch (const HostError &failure) {
    throw HostError(NamingOriginal(failure.what(), copy, modulePath_));
  }
}
