// The INI layer off Windows. It follows the behaviour of the Windows
// profile-string functions that a settings file relies on, so that a file
// written by one build reads the same on the other, and it keeps every byte
// of the file that it has no reason to change: other sections, comments,
// blank lines and line endings stay as the host or the user wrote them.
//
// Nothing is loaded into memory: every operation streams the file through
// one fixed chunk. A write first scans the file for where the value goes,
// then copies it into a new file beside it with the change made, and renames
// that over the old one, so the file is always either the old or the new one.
// A path that is a symbolic link (a settings file kept in a repository of
// dotfiles and linked into place) is written where the link leads: the new
// file goes beside the link's target and replaces it, and the link stays.
#include "settings/profile_string.h"

#include "settings/ini_scanner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr size_t chunkSize = 4096;
constexpr size_t pathCapacity = 4096;

IniText Trimmed(const char *text) { return TrimmedIniName(text, std::strlen(text)); }

bool ReadSome(int fd, char *data, size_t size, ssize_t &got) {
  do {
    got = read(fd, data, size);
  } while (got < 0 && errno == EINTR);
  return got >= 0;
}

// Reads the whole file from its start through the scanner; a missing file
// (fd negative) scans as an empty one.
bool ScanFile(int fd, IniText section, IniText key, IniScanResult &result) {
  IniScanner scan;
  StartIniScan(scan, section, key, nullptr, nullptr);
  if (fd >= 0 && lseek(fd, 0, SEEK_SET) != 0) {
    return false;
  }
  char chunk[chunkSize];
  while (fd >= 0) {
    ssize_t got = 0;
    if (!ReadSome(fd, chunk, sizeof chunk, got)) {
      return false;
    }
    if (got == 0) {
      break;
    }
    FeedIniScan(scan, chunk, static_cast<size_t>(got));
  }
  FinishIniScan(scan);
  result = scan.result;
  return true;
}

// The file at path, open for reading, when it is a regular file. missing
// tells a file that does not exist from one that cannot be read.
int OpenRegularFile(const char *path, struct stat &info, bool &missing) {
  missing = false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return -1;
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return false;
    }
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

bool WriteText(int fd, IniText text) { return WriteAll(fd, text.start, text.length); }

// Copies the source from its current position up to the offset end, or to
// its end when end is negative. A file that ends early fails the copy.
bool CopyUpTo(int source, int target, off_t from, off_t end) {
  char chunk[chunkSize];
  while (end < 0 || from < end) {
    size_t want = sizeof chunk;
    if (end >= 0 && static_cast<off_t>(want) > end - from) {
      want = static_cast<size_t>(end - from);
    }
    ssize_t got = 0;
    if (!ReadSome(source, chunk, want, got)) {
      return false;
    }
    if (got == 0) {
      return end < 0;
    }
    if (!WriteAll(target, chunk, static_cast<size_t>(got))) {
      return false;
    }
    from += got;
  }
  return true;
}

// The file that path names once symbolic links are followed, into target:
// path itself when it is no link, the file a link leads to even when that
// does not exist yet. Only the last part of a path needs following, as a
// rename follows links among the folders above it. False for a chain of
// links too long to be anything but a loop, or a path too long to hold.
bool FollowLinks(const char *path, char (&target)[pathCapacity]) {
  constexpr int mostLinks = 40; // as the kernel allows in one path
  size_t length = std::strlen(path);
  if (length >= sizeof target) {
    return false;
  }
  std::memcpy(target, path, length + 1);
  for (int links = 0; links < mostLinks; ++links) {
    struct stat info = {};
    if (lstat(target, &info) != 0 || !S_ISLNK(info.st_mode)) {
      return true;
    }
    char leads[pathCapacity];
    ssize_t got = readlink(target, leads, sizeof leads);
    if (got <= 0 || static_cast<size_t>(got) >= sizeof leads) {
      return false;
    }
    size_t size = static_cast<size_t>(got);
    // A relative link leads from the folder that holds it.
    const char *slash = std::strrchr(target, '/');
    size_t folder =
        leads[0] == '/' || slash == nullptr ? 0 : static_cast<size_t>(slash - target + 1);
    if (folder + size >= sizeof target) {
      return false;
    }
    std::memcpy(target + folder, leads, size);
    target[folder + size] = '\0';
  }
  return false;
}

// A new file in the same folder as path, so that a rename can replace path
// with it. Created with the usual mode for new files; the caller copies the
// old file's mode when there is one.
int CreateFileBeside(const char *path, char (&name)[pathCapacity]) {
  const char *slash = std::strrchr(path, '/');
  int folder = slash == nullptr ? 0 : static_cast<int>(slash - path + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int length = std::snprintf(name, sizeof name, "%.*s.quillmere-%ld-%d.tmp", folder, path,
                               static_cast<long>(getpid()), attempt);
    if (length < 0 || static_cast<size_t>(length) >= sizeof name) {
      return -1;
    }
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

// Writes the file with the change made: the old file's bytes with the value
// replaced, or with the key or the section added. A missing file (source
// negative) has no bytes to keep.
bool WriteChanged(int source, int target, const IniEdit &edit) {
  if (source >= 0 &&
      (lseek(source, 0, SEEK_SET) != 0 || !CopyUpTo(source, target, 0, edit.keepUntil))) {
    return false;
  }
  for (size_t i = 0; i < edit.addedCount; ++i) {
    if (!WriteText(target, edit.added[i])) {
      return false;
    }
  }
  return source < 0 || edit.resumeAt < 0 ||
         (lseek(source, edit.resumeAt, SEEK_SET) == edit.resumeAt &&
          CopyUpTo(source, target, edit.resumeAt, -1));
}

void CopyFallback(const char *fallback, char *buffer, uint32_t size) {
  uint32_t i = 0;
  for (; i + 1 < size && fallback[i] != '\0'; ++i) {
    buffer[i] = fallback[i];
  }
  buffer[i] = '\0';
}

// Reads the found value into buffer; false when the file cannot be read.
bool CopyValue(int fd, const IniScanResult &scan, char *buffer, uint32_t size) {
  int64_t start = 0;
  int64_t end = 0;
  IniReadSpan(scan, start, end);
  size_t count = static_cast<size_t>(end - start);
  if (count > size - 1) {
    count = size - 1;
  }
  size_t done = 0;
  while (done < count) {
    ssize_t got = pread(fd, buffer + done, count - done, start + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    done += static_cast<size_t>(got);
  }
  buffer[count] = '\0';
  return true;
}

} // namespace

void WriteIniValue(const char *section, const char *key, const char *value, const char *path) {
  if (section == nullptr || key == nullptr || value == nullptr || path == nullptr ||
      *path == '\0') {
    return;
  }
  IniText sectionName = Trimmed(section);
  IniText keyName = Trimmed(key);
  char file[pathCapacity];
  if (!FollowLinks(path, file)) {
    return;
  }
  path = file;

  struct stat info = {};
  bool missing = false;
  int source = OpenRegularFile(path, info, missing);
  if (source < 0 && !missing) {
    return; // a folder, or a file we may not read: leave it be
  }
  // A missing file scans as an empty one.
  IniScanResult scan = {};
  if (!ScanFile(source, sectionName, keyName, scan)) {
    close(source);
    return;
  }
  IniEdit edit;
  PlanIniWrite(scan, sectionName, keyName, IniText{value, std::strlen(value)}, edit);

  char name[pathCapacity];
  int target = CreateFileBeside(path, name);
  if (target >= 0) {
    bool written = (source < 0 || fchmod(target, info.st_mode & 07777) == 0) &&
                   WriteChanged(source, target, edit) && fsync(target) == 0;
    written = close(target) == 0 && written;
    if (!written || std::rename(name, path) != 0) {
      unlink(name);
    }
  }
  if (source >= 0) {
    close(source);
  }
}

void ReadIniValue(const char *section, const char *key, const char *fallback, char *buffer,
                  uint32_t size, const char *path) {
  if (buffer == nullptr || size == 0) {
    return;
  }
  if (fallback == nullptr) {
    fallback = "";
  }
  if (section == nullptr || key == nullptr || path == nullptr) {
    CopyFallback(fallback, buffer, size);
    return;
  }
  struct stat info = {};
  bool missing = false;
  int fd = OpenRegularFile(path, info, missing);
  if (fd < 0) {
    CopyFallback(fallback, buffer, size);
    return;
  }
  IniScanResult scan = {};
  bool found = ScanFile(fd, Trimmed(section), Trimmed(key), scan) && scan.keyFound &&
               scan.keyHasEquals && CopyValue(fd, scan, buffer, size);
  close(fd);
  if (!found) {
    CopyFallback(fallback, buffer, size);
  }
}
