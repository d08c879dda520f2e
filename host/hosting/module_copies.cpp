#include "hosting/module_copies.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "report/errors.h"

namespace fs = std::filesystem;

namespace {

// What every copy's folder is called, before the six characters mkdtemp
// picks.
constexpr std::string_view kFolderPrefix = "quillmere-module-";

// A descriptor closed with its scope.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int Get() const { return fd_; }
  // Closes now, for a caller that must know whether the close failed.
  bool Close() { return close(std::exchange(fd_, -1)) == 0; }
  int Release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// The loader's message about the copy, told of the file the user named.
std::string NamingOriginal(std::string message, const fs::path &copy, const fs::path &original) {
  const std::string from = copy.string();
  for (std::size_t at = message.find(from); at != std::string::npos;
       at = message.find(from, at + original.string().size())) {
    message.replace(at, from.size(), original.string());
  }
  return message;
}

std::string TooLarge(const fs::path &path) {
  return fmt::format("{}: cannot load module: more than the {} MiB a module may have",
                     path.string(), kMaxModuleBytes >> 20);
}

// The module's file, open for reading: a regular file no larger than a
// module may be. Opened without waiting, so that a pipe or a device named
// as the module is refused rather than read for ever.
int OpenModuleFile(const fs::path &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      throw HostError(fmt::format("{}: module not found", path.string()));
    }
    throw HostError(fmt::format("{}: cannot load module: {}", path.string(), std::strerror(errno)));
  }
  Descriptor file(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    throw HostError(fmt::format("{}: cannot load module: {}", path.string(), std::strerror(errno)));
  }
  if (!S_ISREG(info.st_mode)) {
    throw HostError(fmt::format("{}: cannot load module: not a regular file", path.string()));
  }
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxModuleBytes) {
    throw HostError(TooLarge(path));
  }
  return file.Release();
}

// Copies the file open at in into out, kMaxModuleBytes at most (a file that
// grows while it is copied is stopped there). Returns 0, or the errno of
// the failure; EFBIG when the file had more.
int CopyInto(int in, int out) {
  char chunk[65536];
  std::uintmax_t total = 0;
  for (;;) {
    const ssize_t got = read(in, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return errno;
    }
    if (got == 0) {
      return 0;
    }
    total += static_cast<std::uintmax_t>(got);
    if (total > kMaxModuleBytes) {
      return EFBIG;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t written = write(out, chunk + done, static_cast<std::size_t>(got - done));
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        return written < 0 ? errno : EIO;
      }
      done += written;
    }
  }
}

} // namespace

void ClearStaleModuleCopies(const fs::path &folder, std::chrono::seconds age) {
  std::error_code error;
  const std::time_t before = std::time(nullptr) - static_cast<std::time_t>(age.count());
  for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
    if (!entry.path().filename().string().starts_with(kFolderPrefix)) {
      continue;
    }
    // Never through a link: only a folder of this user's own.
    const int fd = open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    const Descriptor held(fd);
    struct stat info {};
    // A live process holds its folder's lock from just after making it
    // until the copy is gone; the age leaves alone a folder made a moment
    // ago whose lock is not taken yet.
    if (fstat(fd, &info) == 0 && info.st_uid == geteuid() && info.st_mtime < before &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fs::remove_all(entry.path(), error);
    }
  }
}

ModuleCopies::ModuleCopies(fs::path modulePath, std::optional<fs::path> settingsFile)
    : modulePath_(std::move(modulePath)), settingsFile_(std::move(settingsFile)) {}

VisualModule ModuleCopies::Load() {
  const Descriptor source(OpenModuleFile(modulePath_));
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  static std::once_flag cleared;
  std::call_once(cleared, [&] { ClearStaleModuleCopies(temporary); });
  // A name no other copy has, in this process or another: the loader takes
  // a second load of a name it holds for the first, state and all. The copy
  // goes in a folder that mkdtemp makes for it (mode 0700), where no one
  // else can put or swap a file for the loader to run, and is created there
  // by this call alone (O_EXCL, mode 0600).
  std::string folderName = (temporary / kFolderPrefix).string() + "XXXXXX";
  if (mkdtemp(folderName.data()) == nullptr) {
    throw HostError(fmt::format("{}: cannot make a private copy of the module in {}: {}",
                                modulePath_.string(), temporary.string(), std::strerror(errno)));
  }
  const fs::path folder = folderName;
  const fs::path copy = folder / modulePath_.filename();
  // Held until the copy is gone, to tell other processes clearing stale
  // copies that this one is alive.
  const Descriptor lock(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (lock.Get() >= 0) {
    flock(lock.Get(), LOCK_EX);
  }
  // Once loaded, the image lives on without its file.
  struct RemoveCopy {
    const fs::path &folder;
    ~RemoveCopy() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } remove{folder};
  Descriptor out(open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  int failure = out.Get() < 0 ? errno : CopyInto(source.Get(), out.Get());
  if (out.Get() >= 0 && !out.Close() && failure == 0) {
    failure = errno;
  }
  if (failure == EFBIG) {
    throw HostError(TooLarge(modulePath_));
  }
  if (failure != 0) {
    throw HostError(fmt::format("{}: cannot make a private copy of the module: {}",
                                modulePath_.string(), std::strerror(failure)));
  }
  try {
    VisualModule module = VisualModule::Load(copy);
    if (settingsFile_) {
      module.LoadSettings(*settingsFile_);
    }
    return module;
  } catch (const HostError &refused) {
    throw HostError(NamingOriginal(refused.what(), copy, modulePath_));
  }
}
