// Fuzzes the INI layer off Windows with any file and any names. A reference
// reader of its own, written for plainness rather than speed, reads the file
// before and after every call and says what must hold:
//   - a read copies the value the reference finds, or the fallback, cut to
//     size - 1 characters and a NUL, and touches nothing past size (every
//     buffer is a heap block of exactly that size);
//   - a write makes exactly one change: the first matching key of the first
//     matching section takes the new value, or the key is added at the end of
//     that section, or the section and the key are added at the end; every
//     other section, key and value comes through as it was;
//   - a write leaves nothing else beside the file, and a read none at all;
//   - the scanner's view of every line, as the host and the checker see
//     it, is the reference's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "byte_reader.h"
#include "fuzz_folder.h"
#include "settings/ini_scanner.h"
#include "settings/profile_string.h"

namespace {

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "profile string fuzzer: %s\n", what);
  std::abort();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string Trim(const std::string &text) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end && IsBlank(text[start])) {
    ++start;
  }
  while (end > start && IsBlank(text[end - 1])) {
    --end;
  }
  return text.substr(start, end - start);
}

// Names compare without regard to ASCII letter case, blanks around them
// dropped; blanks inside must be the same.
std::string NameKey(const std::string &name) {
  std::string key = Trim(name);
  for (char &c : key) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

// One line of the file that is not blank, as the reference reads it.
struct Line {
  enum Kind { Header, Entry, Other } kind;
  std::string name;  // header or key name, as written (not trimmed)
  bool hasEquals;    // entry: "=" follows the name
  std::string value; // entry: after the first "=", blanks around dropped

  bool operator==(const Line &other) const {
    return kind == other.kind && name == other.name && hasEquals == other.hasEquals &&
           value == other.value;
  }
};

// Splits at LF, CR LF and a lone CR; a byte-order mark before the first line
// is not part of it. Blank lines are dropped.
std::vector<Line> ParseIni(const std::string &file) {
  std::string text = file;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.erase(0, 3);
  }
  std::vector<std::string> raw;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      raw.push_back(current);
      current.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
    } else {
      current += c;
    }
  }
  raw.push_back(current);

  std::vector<Line> lines;
  for (const std::string &content : raw) {
    std::string trimmed = Trim(content);
    if (trimmed.empty()) {
      continue;
    }
    if (trimmed[0] == '[') {
      size_t close = trimmed.rfind(']');
      if (close == std::string::npos) {
        lines.push_back({Line::Other, trimmed, false, ""});
      } else {
        lines.push_back({Line::Header, trimmed.substr(1, close - 1), false, ""});
      }
      continue;
    }
    size_t equals = trimmed.find('=');
    if (equals == std::string::npos) {
      lines.push_back({Line::Entry, trimmed, false, ""});
    } else {
      lines.push_back(
          {Line::Entry, trimmed.substr(0, equals), true, Trim(trimmed.substr(equals + 1))});
    }
  }
  return lines;
}

// Where the first section of a name starts (its header) and ends (the next
// header, or the end).
struct SectionSpan {
  size_t header;
  size_t end;
};

std::optional<SectionSpan> FindSection(const std::vector<Line> &lines, const std::string &name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == Line::Header && NameKey(lines[i].name) == NameKey(name)) {
      size_t end = i + 1;
      while (end < lines.size() && lines[end].kind != Line::Header) {
        ++end;
      }
      return SectionSpan{i, end};
    }
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const std::vector<Line> &lines, SectionSpan span,
                              const std::string &key) {
  for (size_t i = span.header + 1; i < span.end; ++i) {
    if (lines[i].kind == Line::Entry && NameKey(lines[i].name) == NameKey(key)) {
      return i;
    }
  }
  return std::nullopt;
}

// What a read must give: the value without one pair of matching quotes, or
// the fallback; at most size - 1 characters.
std::string ExpectedRead(const std::vector<Line> *lines, const std::string &section,
                         const std::string &key, const std::string &fallback, uint32_t size) {
  std::string value = fallback;
  if (lines != nullptr) {
    if (auto span = FindSection(*lines, section)) {
      if (auto at = FindKey(*lines, *span, key); at && (*lines)[*at].hasEquals) {
        value = (*lines)[*at].value;
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
            value.back() == value[0]) {
          value = value.substr(1, value.size() - 2);
        }
      }
    }
  }
  // A C string stops at its first NUL.
  value = value.c_str();
  return value.substr(0, size - 1);
}

std::optional<std::string> ReadWhole(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, got);
  }
  std::fclose(file);
  return text;
}

void WriteWhole(const std::string &path, const std::string &text) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    Fail("cannot write the test file");
  }
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

const std::string &Folder() { return FuzzFolder(); }

// Names of everything in the folder but the file itself.
std::vector<std::string> Strays(const std::string &keep) {
  std::vector<std::string> names;
  DIR *dir = opendir(Folder().c_str());
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && name != keep) {
      names.push_back(name);
    }
  }
  closedir(dir);
  return names;
}

void DumpFile(const char *label, const std::optional<std::string> &text) {
  std::fprintf(stderr, "--- %s ---\n", label);
  if (text) {
    std::fwrite(text->data(), 1, text->size(), stderr);
    std::fprintf(stderr, "\n--- end ---\n");
  } else {
    std::fprintf(stderr, "(missing)\n");
  }
}

// A name for a call: one of the file's own (with its case and blanks
// changed, which must not matter), or any text at all.
std::string PickName(ByteReader &in, const std::vector<Line> &lines, Line::Kind kind) {
  const uint8_t pick = in.Byte();
  std::vector<const std::string *> names;
  for (const Line &line : lines) {
    if (line.kind == kind) {
      names.push_back(&line.name);
    }
  }
  if (pick < 192 && !names.empty()) {
    std::string name = *names[in.Byte() % names.size()];
    if (pick & 1) {
      for (char &c : name) {
        if (c >= 'a' && c <= 'z') {
          c = static_cast<char>(c - 'a' + 'A');
        }
      }
    }
    if (pick & 2) {
      name = " \t" + name + " ";
    }
    return name;
  }
  return in.Text(40);
}

// What a write can be asked to store and later give back: one line, and a
// key that is neither a header nor holds "=".
std::string OneLine(std::string text) {
  for (char &c : text) {
    if (c == '\r' || c == '\n' || c == '\0') {
      c = '_';
    }
  }
  return text;
}

std::string KeyName(std::string text) {
  text = OneLine(text);
  for (char &c : text) {
    if (c == '=') {
      c = '_';
    }
  }
  std::string trimmed = Trim(text);
  if (!trimmed.empty() && trimmed[0] == '[') {
    text = "k" + trimmed;
  }
  return text;
}

void CheckWrite(const std::optional<std::string> &before, const std::optional<std::string> &after,
                const std::string &section, const std::string &key, const std::string &value) {
  if (!after) {
    DumpFile("before", before);
    Fail("a write left no file behind");
  }
  std::vector<Line> old = before ? ParseIni(*before) : std::vector<Line>{};
  std::vector<Line> expected = old;
  const Line entry{Line::Entry, Trim(key), true, Trim(value)};
  if (auto span = FindSection(old, section)) {
    if (auto at = FindKey(old, *span, key)) {
      expected[*at].hasEquals = true;
      expected[*at].value = Trim(value);
    } else {
      expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(span->end), entry);
    }
  } else {
    expected.push_back({Line::Header, Trim(section), false, ""});
    expected.push_back(entry);
  }
  std::vector<Line> actual = ParseIni(*after);
  if (!(actual == expected)) {
    std::fprintf(stderr, "section [%s] key [%s] value [%s]\n", section.c_str(), key.c_str(),
                 value.c_str());
    DumpFile("before", before);
    DumpFile("after", after);
    Fail("a write changed more than its one key, or lost another");
  }
}

// The lines as the scanner reports them, in the reference's terms.
struct ScannedLines {
  const std::string *text;
  std::vector<Line> lines;
};

void NoteLine(void *context, const IniLine &line) {
  ScannedLines &scanned = *static_cast<ScannedLines *>(context);
  auto slice = [&](int64_t start, int64_t end) {
    return scanned.text->substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  };
  switch (line.kind) {
  case IniLineKind::Blank:
    return;
  case IniLineKind::Section:
    scanned.lines.push_back({Line::Header, slice(line.nameStart, line.nameEnd), false, ""});
    return;
  case IniLineKind::Other:
    scanned.lines.push_back({Line::Other, Trim(slice(line.start, line.end)), false, ""});
    return;
  case IniLineKind::Entry:
    scanned.lines.push_back({Line::Entry, slice(line.nameStart, line.nameEnd), line.hasEquals,
                             slice(line.valueStart, line.valueEnd)});
    return;
  }
}

void CheckScannedLines(const std::string &text) {
  ScannedLines scanned{&text, {}};
  IniScanner scan;
  StartIniScan(scan, {"", 0}, {"", 0}, NoteLine, &scanned);
  // In two pieces, as a chunked read would feed it.
  const size_t half = text.size() / 2;
  FeedIniScan(scan, text.data(), half);
  FeedIniScan(scan, text.data() + half, text.size() - half);
  FinishIniScan(scan);
  std::vector<Line> expected = ParseIni(text);
  for (Line &line : expected) {
    line.name = Trim(line.name); // the scanner reports names without blanks
    if (!line.hasEquals && line.kind == Line::Entry) {
      line.value.clear();
    }
  }
  if (!(scanned.lines == expected)) {
    DumpFile("file", text);
    Fail("the scanner's lines differ from the reference's");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ByteReader in(data, size);
  const std::string name = "settings.ini";
  const std::string path = Folder() + "/" + name;
  unlink(path.c_str());
  if (in.Byte() & 1) {
    WriteWhole(path, in.Text(8192));
  }

  for (int call = 0; call < 8 && !in.Empty(); ++call) {
    const uint8_t op = in.Byte();
    const std::optional<std::string> before = ReadWhole(path);
    const std::vector<Line> lines = before ? ParseIni(*before) : std::vector<Line>{};
    if (before && call == 0) {
      CheckScannedLines(*before);
    }
    const std::string section = OneLine(PickName(in, lines, Line::Header));
    const std::string key = KeyName(PickName(in, lines, Line::Entry));

    if (op % 4 == 3) {
      // Asked of a folder, both leave it alone and a read gives the fallback.
      char buffer[8];
      ReadIniValue(section.c_str(), key.c_str(), "fb", buffer, sizeof buffer, Folder().c_str());
      if (std::strcmp(buffer, "fb") != 0) {
        Fail("a read of a folder did not give the fallback");
      }
      WriteIniValue(section.c_str(), key.c_str(), "v", Folder().c_str());
      struct stat info = {};
      if (stat(Folder().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        Fail("a write to a folder's path replaced the folder");
      }
    } else if (op % 2 == 0) {
      const uint32_t bufferSize = in.Byte() % 12;
      const std::string fallback = in.Text(16);
      std::unique_ptr<char[]> buffer(new char[bufferSize]);
      std::memset(buffer.get(), 0x7F, bufferSize);
      ReadIniValue(section.c_str(), key.c_str(), fallback.c_str(), buffer.get(), bufferSize,
                   path.c_str());
      if (bufferSize > 0) {
        const void *nul = std::memchr(buffer.get(), '\0', bufferSize);
        if (nul == nullptr) {
          Fail("a read left its buffer without a NUL");
        }
        const std::string got(buffer.get());
        const std::string want =
            ExpectedRead(before ? &lines : nullptr, section, key, fallback, bufferSize);
        if (got != want) {
          std::fprintf(stderr, "section [%s] key [%s] size %u: read [%s], expected [%s]\n",
                       section.c_str(), key.c_str(), bufferSize, got.c_str(), want.c_str());
          DumpFile("file", before);
          Fail("a read gave the wrong text");
        }
      }
      if (ReadWhole(path) != before) {
        Fail("a read changed the file");
      }
    } else {
      const std::string value = OneLine(in.Text(40));
      WriteIniValue(section.c_str(), key.c_str(), value.c_str(), path.c_str());
      CheckWrite(before, ReadWhole(path), section, key, value);
    }
    if (!Strays(name).empty()) {
      Fail("a call left another file beside the settings file");
    }
  }
  return 0;
}
