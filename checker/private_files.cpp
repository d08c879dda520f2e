// rand_s, the C runtime's numbers from the system's random source, is
// declared only when this comes before any of its headers.
#ifdef _WIN32
#define _CRT_RAND_S
#endif
#include "checker/private_files.h"

#include <system_error>

#include <fmt/format.h>

#ifdef _WIN32
#include <cstdlib>
#include <fstream>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace modulecheck {

namespace fs = std::filesystem;

#ifdef _WIN32

std::optional<fs::path> MakePrivateFolder(const std::string &prefix, std::string &error) {
  std::error_code code;
  const fs::path temp = fs::temp_directory_path(code);
  if (code) {
    error = fmt::format("no temporary folder: {}", code.message());
    return std::nullopt;
  }
  // CreateDirectory fails on any name already taken, a link included; the
  // user's temporary folder is the user's own.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Two draws give 64 random bits, written as sixteen hex digits after the prefix, zeros
    // included, so each name has the same length.
    unsigned int high = 0;
    unsigned int low = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0) {
      error = "no random numbers for a folder name";
      return std::nullopt;
    }
    const fs::path folder = temp / fmt::format("{}-{:08x}{:08x}", prefix, high, low);
    if (CreateDirectoryA(folder.string().c_str(), nullptr)) {
      return folder;
    }
    // Only a name already taken is worth another draw; any other error ends the search at once.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      error = fmt::format("cannot make a folder in {}: error {}", temp.string(), GetLastError());
      return std::nullopt;
    }
  }
  error = fmt::format("cannot make a folder of its own in {}", temp.string());
  return std::nullopt;
}

std::optional<std::string> CopyToNewFile(const fs::path &from, const fs::path &to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) {
    return fmt::format("cannot read {}", from.string());
  }
  // CREATE_NEW fails if the name exists, and the share mode of 0 keeps others from opening the
  // file until the handle is closed.
  HANDLE out = CreateFileA(to.string().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    return fmt::format("cannot create {}: error {}", to.string(), GetLastError());
  }
  char chunk[65536];
  bool written = true;
  while (written) {
    in.read(chunk, sizeof chunk);
    const auto got = static_cast<DWORD>(in.gcount());
    // Zero bytes means the end of the file or a failed read; the eof test after the loop tells
    // them apart. An empty source ends here on the first pass and gives an empty copy.
    if (got == 0) {
      break;
    }
    DWORD done = 0;
    written = WriteFile(out, chunk, got, &done, nullptr) && done == got;
  }
  // CloseHandle stands first so that the handle is closed even after a failed write, where &&
  // would otherwise skip it.
  written = CloseHandle(out) && written && in.eof();
  return written ? std::nullopt : std::optional(fmt::format("cannot write {}", to.string()));
}

#else

std::optional<fs::path> MakePrivateFolder(const std::string &prefix, std::string &error) {
  std::error_code code;
  const fs::path temp = fs::temp_directory_path(code);
  if (code) {
    error = fmt::format("no temporary folder: {}", code.message());
    return std::nullopt;
  }
  // mkdtemp: a random name, created here or not at all, mode 0700.
  std::string pattern = (temp / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in the buffer itself, so pattern holds the finished name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    error = fmt::format("cannot make a folder in {}: {}", temp.string(), std::strerror(errno));
    return std::nullopt;
  }
  return fs::path(pattern);
}

namespace {

// Repeats write until everything is out, because one call may take fewer bytes than asked: if 4096
// of 10000 are taken, the next call starts 4096 further on with 5904 left. A call interrupted by a
// signal before writing anything is simply made again.
bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

} // namespace

std::optional<std::string> CopyToNewFile(const fs::path &from, const fs::path &to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return fmt::format("cannot read {}: {}", from.string(), std::strerror(errno));
  }
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    // Saved first, because close can change errno before the message is built.
    const int cause = errno;
    close(in);
    return fmt::format("cannot create {}: {}", to.string(), std::strerror(cause));
  }
  char chunk[65536];
  ssize_t got = 0;
  bool written = true;
  // A read interrupted by a signal enters the body with got below 0, writes nothing, and leaves
  // written true so that the read is tried again. Any other read error ends the loop with got
  // still negative.
  while (written && ((got = read(in, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))) {
    written = got < 0 || WriteAll(out, chunk, static_cast<size_t>(got));
  }
  const int cause = errno;
  close(in);
  // close comes first so that out is closed whatever happened before, and because it can itself
  // report a write error. got is 0 only when the loop stopped at the end of the source, so a
  // failed read is not taken for a complete copy.
  written = close(out) == 0 && written && got == 0;
  if (!written) {
    return fmt::format("cannot copy {} to {}: {}", from.string(), to.string(),
                       std::strerror(cause));
  }
  return std::nullopt;
}

#endif

} // namespace modulecheck
