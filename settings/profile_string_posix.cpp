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
#include "profile_string.h"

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

struct Text {
  const char *start;
  size_t length;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

Text Trimmed(const char *text) {
  size_t length = std::strlen(text);
  while (length > 0 && IsBlank(*text)) {
    ++text;
    --length;
  }
  while (length > 0 && IsBlank(text[length - 1])) {
    --length;
  }
  return {text, length};
}

// Compares a name that arrives one character at a time with the wanted one,
// without regard to letter case and ignoring blanks around the name. Blanks
// inside it must be the same. A run of blanks is held back until the next
// character shows whether it lies inside the name or after it.
struct NameMatch {
  Text wanted;
  size_t matched; // characters of wanted matched so far
  size_t held;    // blanks after them, matching wanted as far as they go
  bool heldFits;  // false once a held blank differs from wanted
  bool started;   // the first non-blank has arrived
  bool failed;
};

NameMatch StartName(Text wanted) { return {wanted, 0, 0, true, false, false}; }

void FeedName(NameMatch &name, char c) {
  if (IsBlank(c)) {
    if (!name.started || name.failed) {
      return;
    }
    size_t next = name.matched + name.held;
    if (name.heldFits && next < name.wanted.length && name.wanted.start[next] == c) {
      ++name.held;
    } else {
      name.heldFits = false;
    }
    return;
  }
  name.started = true;
  if (name.failed) {
    return;
  }
  if (!name.heldFits) {
    name.failed = true;
    return;
  }
  name.matched += name.held;
  name.held = 0;
  if (name.matched < name.wanted.length && Lower(name.wanted.start[name.matched]) == Lower(c)) {
    ++name.matched;
  } else {
    name.failed = true;
  }
}

bool NameMatches(const NameMatch &name) {
  return !name.failed && name.matched == name.wanted.length;
}

// What a scan of the file learnt about one section and one key in it.
struct ScanResult {
  bool sectionFound;
  bool keyFound;
  bool keyHasEquals;
  // The key's value without the blanks around it. For a key written
  // without "=", both lie just after its name.
  off_t valueStart;
  off_t valueEnd;
  char valueFirst;
  char valueLast;
  // Where a new key of the section goes: just after the section's last
  // line that is not blank, ending with the same line break as that line.
  // insertNeedsBreak: that line ends the file without a line break.
  off_t insertAt;
  bool insertNeedsBreak;
  char insertBreak[3];
  bool endsWithBreak; // the file is empty or its last line has a line break
  char lastBreak[3];  // the file's last line break; CR LF when it has none
};

enum class LineKind { Blank, Header, Entry };

struct Line {
  LineKind kind;
  NameMatch name;
  bool bracketSeen;   // header: a "]" has arrived
  bool headerMatches; // header: the name up to the last "]" is the wanted one
  bool equalsSeen;    // entry: the name has ended
  off_t equalsAt;
  off_t nameEnd;    // entry: just after the name's last non-blank
  off_t valueStart; // entry: first non-blank after "=", -1 when none
  off_t valueEnd;
  char valueFirst;
  char valueLast;
};

struct Scanner {
  Text section;
  Text key;
  bool inSection;
  Line line;
  ScanResult result;
};

void StartLine(Scanner &scan) {
  scan.line = {};
  scan.line.kind = LineKind::Blank;
  scan.line.valueStart = -1;
}

void FeedLine(Scanner &scan, char c, off_t at) {
  Line &line = scan.line;
  switch (line.kind) {
  case LineKind::Blank:
    if (IsBlank(c)) {
      return;
    }
    if (c == '[') {
      line.kind = LineKind::Header;
      line.name = StartName(scan.section);
      return;
    }
    line.kind = LineKind::Entry;
    line.name = StartName(scan.key);
    [[fallthrough]];
  case LineKind::Entry:
    if (!line.equalsSeen) {
      if (c == '=') {
        line.equalsSeen = true;
        line.equalsAt = at;
        return;
      }
      FeedName(line.name, c);
      if (!IsBlank(c)) {
        line.nameEnd = at + 1;
      }
      return;
    }
    if (!IsBlank(c)) {
      if (line.valueStart < 0) {
        line.valueStart = at;
        line.valueFirst = c;
      }
      line.valueEnd = at + 1;
      line.valueLast = c;
    }
    return;
  case LineKind::Header:
    // The name runs to the last "]" of the line; whatever follows it is
    // ignored.
    if (c == ']') {
      line.bracketSeen = true;
      line.headerMatches = NameMatches(line.name);
    }
    FeedName(line.name, c);
    return;
  }
}

void NoteInsertPoint(ScanResult &result, off_t breakEnd, const char *lineBreak) {
  result.insertAt = breakEnd;
  result.insertNeedsBreak = lineBreak == nullptr;
  std::strcpy(result.insertBreak, lineBreak != nullptr ? lineBreak : result.lastBreak);
}

// breakEnd: just after the line and its line break; lineBreak: that break,
// null for a last line without one.
void FinishLine(Scanner &scan, off_t breakEnd, const char *lineBreak) {
  Line &line = scan.line;
  ScanResult &result = scan.result;
  if (lineBreak != nullptr) {
    std::strcpy(result.lastBreak, lineBreak);
  }
  if (line.kind == LineKind::Blank) {
    return;
  }
  if (line.kind == LineKind::Header && line.bracketSeen) {
    // Only the first section of the name counts; later ones are never read
    // or written.
    scan.inSection = !result.sectionFound && line.headerMatches;
    if (scan.inSection) {
      result.sectionFound = true;
      NoteInsertPoint(result, breakEnd, lineBreak);
    }
    return;
  }
  if (!scan.inSection) {
    return;
  }
  NoteInsertPoint(result, breakEnd, lineBreak);
  // A "[" without "]" starts no section, but it is no key of ours either.
  if (result.keyFound || line.kind != LineKind::Entry || !NameMatches(line.name)) {
    return;
  }
  result.keyFound = true;
  result.keyHasEquals = line.equalsSeen;
  if (!line.equalsSeen) {
    result.valueStart = result.valueEnd = line.nameEnd;
  } else if (line.valueStart < 0) {
    result.valueStart = result.valueEnd = line.equalsAt + 1;
  } else {
    result.valueStart = line.valueStart;
    result.valueEnd = line.valueEnd;
    result.valueFirst = line.valueFirst;
    result.valueLast = line.valueLast;
  }
}

bool ReadSome(int fd, char *data, size_t size, ssize_t &got) {
  do {
    got = read(fd, data, size);
  } while (got < 0 && errno == EINTR);
  return got >= 0;
}

// Reads the whole file from its start. A line ends at LF, CR LF or a lone
// CR, as Windows reads it. A UTF-8 byte-order mark before the first line is
// not part of it.
bool ScanFile(int fd, Text section, Text key, ScanResult &result) {
  Scanner scan = {};
  scan.section = section;
  scan.key = key;
  std::strcpy(scan.result.lastBreak, "\r\n");
  StartLine(scan);

  char chunk[chunkSize];
  ssize_t got = 0;
  if (lseek(fd, 0, SEEK_SET) != 0 || !ReadSome(fd, chunk, 3, got)) {
    return false;
  }
  off_t at = (got == 3 && std::memcmp(chunk, "\xEF\xBB\xBF", 3) == 0) ? 3 : 0;
  if (lseek(fd, at, SEEK_SET) != at) {
    return false;
  }

  bool afterCarriageReturn = false;
  char last = '\n';
  for (;;) {
    if (!ReadSome(fd, chunk, sizeof chunk, got)) {
      return false;
    }
    if (got == 0) {
      break;
    }
    for (ssize_t i = 0; i < got; ++i, ++at) {
      char c = chunk[i];
      last = c;
      if (afterCarriageReturn) {
        afterCarriageReturn = false;
        if (c == '\n') {
          FinishLine(scan, at + 1, "\r\n");
          StartLine(scan);
          continue;
        }
        FinishLine(scan, at, "\r");
        StartLine(scan);
      }
      if (c == '\r') {
        afterCarriageReturn = true;
      } else if (c == '\n') {
        FinishLine(scan, at + 1, "\n");
        StartLine(scan);
      } else {
        FeedLine(scan, c, at);
      }
    }
  }
  FinishLine(scan, at, afterCarriageReturn ? "\r" : nullptr);
  scan.result.endsWithBreak = at == 0 || last == '\n' || last == '\r';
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

bool WriteText(int fd, Text text) { return WriteAll(fd, text.start, text.length); }

bool WriteString(int fd, const char *text) { return WriteAll(fd, text, std::strlen(text)); }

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
// replaced, or with the key or the section added.
bool WriteChanged(int source, int target, const ScanResult &scan, Text section, Text key,
                  const char *value) {
  if (source >= 0 && lseek(source, 0, SEEK_SET) != 0) {
    return false;
  }
  if (scan.keyFound) {
    return CopyUpTo(source, target, 0, scan.valueStart) &&
           (scan.keyHasEquals || WriteString(target, "=")) && WriteString(target, value) &&
           lseek(source, scan.valueEnd, SEEK_SET) == scan.valueEnd &&
           CopyUpTo(source, target, scan.valueEnd, -1);
  }
  if (scan.sectionFound) {
    return CopyUpTo(source, target, 0, scan.insertAt) &&
           (!scan.insertNeedsBreak || WriteString(target, scan.insertBreak)) &&
           WriteText(target, key) && WriteString(target, "=") && WriteString(target, value) &&
           WriteString(target, scan.insertBreak) && CopyUpTo(source, target, scan.insertAt, -1);
  }
  const char *lineBreak = scan.lastBreak;
  return (source < 0 || CopyUpTo(source, target, 0, -1)) &&
         (scan.endsWithBreak || WriteString(target, lineBreak)) && WriteString(target, "[") &&
         WriteText(target, section) && WriteString(target, "]") && WriteString(target, lineBreak) &&
         WriteText(target, key) && WriteString(target, "=") && WriteString(target, value) &&
         WriteString(target, lineBreak);
}

void CopyFallback(const char *fallback, char *buffer, uint32_t size) {
  uint32_t i = 0;
  for (; i + 1 < size && fallback[i] != '\0'; ++i) {
    buffer[i] = fallback[i];
  }
  buffer[i] = '\0';
}

// Reads the found value into buffer; false when the file cannot be read.
bool CopyValue(int fd, const ScanResult &scan, char *buffer, uint32_t size) {
  off_t start = scan.valueStart;
  off_t end = scan.valueEnd;
  bool quoted = scan.valueFirst == '"' || scan.valueFirst == '\'';
  if (end - start >= 2 && quoted && scan.valueLast == scan.valueFirst) {
    ++start;
    --end;
  }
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
  Text sectionName = Trimmed(section);
  Text keyName = Trimmed(key);

  struct stat info = {};
  bool missing = false;
  int source = OpenRegularFile(path, info, missing);
  if (source < 0 && !missing) {
    return; // a folder, or a file we may not read: leave it be
  }
  ScanResult scan = {};
  std::strcpy(scan.lastBreak, "\r\n");
  scan.endsWithBreak = true;
  if (source >= 0 && !ScanFile(source, sectionName, keyName, scan)) {
    close(source);
    return;
  }

  char name[pathCapacity];
  int target = CreateFileBeside(path, name);
  if (target >= 0) {
    bool written = (source < 0 || fchmod(target, info.st_mode & 07777) == 0) &&
                   WriteChanged(source, target, scan, sectionName, keyName, value) &&
                   fsync(target) == 0;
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
  ScanResult scan = {};
  bool found = ScanFile(fd, Trimmed(section), Trimmed(key), scan) && scan.keyFound &&
               scan.keyHasEquals && CopyValue(fd, scan, buffer, size);
  close(fd);
  if (!found) {
    CopyFallback(fallback, buffer, size);
  }
}
