/*
 * Reads settings text in one forward pass to find one key in one section, then turns what it found
 * into a span to read or an edit that sets the key. StartIniScan comes first, then FeedIniScan for
 * each chunk and FinishIniScan once; only then is the result complete for IniReadSpan and
 * PlanIniWrite. FeedByte finds the line breaks, FeedLine splits the current line into name and
 * value, and FinishLine enters each ended line in the result. Everything pending is kept in
 * IniScanner, so chunks may be cut anywhere, even inside a line break.
 */
#include "settings/ini_scanner.h"

#include <cstring>

namespace {

// The first character that is not blank decides the kind. A line starting with ";" or "#" has no
// case of its own and counts as an entry.
enum LineKind { blankLine, headerLine, entryLine };

constexpr char byteOrderMark[3] = {'\xEF', '\xBB', '\xBF'};

// A line break ("\r\n", "\n" or "\r") into one of the result's three-byte
// fields: at most two bytes and the end.
void CopyBreak(char (&to)[3], const char *from) {
  int n = 0;
  while (n < 2 && from[n] != '\0') {
    to[n] = from[n];
    ++n;
  }
  to[n] = '\0';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Only A to Z are folded; other bytes, such as those of UTF-8 letters beyond ASCII, must be equal.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

IniText Text(const char *text) { return {text, std::strlen(text)}; }

// Compares a name that arrives one character at a time with the wanted one,
// without regard to letter case and ignoring blanks around the name. Blanks
// inside it must be the same. A run of blanks is held back until the next
// character shows whether it lies inside the name or after it.
IniNameMatch StartName(IniText wanted) { return {wanted, 0, 0, true, false, false}; }

// The wanted name must have no blanks at its ends, or it can never match. For wanted "a b" and
// text "a b ", "a" makes matched 1, the blank is held, and "b" commits both for 3. The last blank
// fits nowhere and clears heldFits, which fails the name only if another character follows.
void FeedName(IniNameMatch &name, char c) {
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

bool NameMatches(const IniNameMatch &name) {
  return !name.failed && name.matched == name.wanted.length;
}

void StartLine(IniScanner &scan, int64_t start) {
  scan.line = {};
  scan.line.kind = blankLine;
  scan.line.start = start;
  // -1 means not seen yet, since 0 is a valid offset.
  scan.line.nameStart = -1;
  scan.line.valueStart = -1;
}

void FeedLine(IniScanner &scan, char c, int64_t at) {
  IniLineState &line = scan.line;
  switch (line.kind) {
  case blankLine:
    if (IsBlank(c)) {
      return;
    }
    if (c == '[') {
      line.kind = headerLine;
      line.name = StartName(scan.section);
      line.contentEnd = line.nameEnd = at + 1;
      return;
    }
    line.kind = entryLine;
    line.name = StartName(scan.key);
    line.nameStart = line.nameEnd = at;
    [[fallthrough]];
  case entryLine:
    // Only the first "=" divides the line: in "a=b=c" the value is "b=c".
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
  case headerLine:
    // The name runs to the last "]" of the line; whatever follows it is
    // ignored.
    if (c == ']') {
      // Judged before this "]" is fed to the name, because a later one makes it part of the name:
      // "[a]b]" is tried as "a", then as "a]b", and the last verdict stands. contentEnd, too,
      // still ends before this bracket.
      line.bracketSeen = true;
      line.headerMatches = NameMatches(line.name);
      line.nameEnd = line.contentEnd;
    }
    if (!IsBlank(c)) {
      if (line.nameStart < 0) {
        line.nameStart = at;
      }
      line.contentEnd = at + 1;
    }
    FeedName(line.name, c);
    return;
  }
}

void ReportLine(const IniScanner &scan, int64_t breakEnd, const char *lineBreak) {
  const IniLineState &line = scan.line;
  IniLine report = {};
  report.start = line.start;
  report.end = breakEnd - static_cast<int64_t>(lineBreak != nullptr ? std::strlen(lineBreak) : 0);
  report.lineBreak = lineBreak;
  report.nameStart = report.nameEnd = report.valueStart = report.valueEnd = line.start;
  if (line.kind == headerLine) {
    report.kind = line.bracketSeen ? IniLineKind::Section : IniLineKind::Other;
    if (line.bracketSeen) {
      report.nameEnd = line.nameEnd;
      // In "[]" nameStart is the position of the "]" and equals nameEnd, so the name is reported
      // as empty.
      bool named = line.nameStart >= 0 && line.nameStart < line.nameEnd;
      report.nameStart = named ? line.nameStart : line.nameEnd;
    }
  } else if (line.kind == entryLine) {
    report.kind = IniLineKind::Entry;
    report.nameStart = line.nameStart;
    report.nameEnd = line.nameEnd;
    report.hasEquals = line.equalsSeen;
    if (!line.equalsSeen) {
      report.valueStart = report.valueEnd = line.nameEnd;
    } else if (line.valueStart < 0) {
      report.valueStart = report.valueEnd = line.equalsAt + 1;
    } else {
      report.valueStart = line.valueStart;
      report.valueEnd = line.valueEnd;
    }
  } else {
    report.kind = IniLineKind::Blank;
  }
  scan.onLine(scan.context, report);
}

// A line without a break is the last one, so anything put after it needs a break first. It borrows
// the latest one seen, or "\r\n" if there was none.
void NoteInsertPoint(IniScanResult &result, int64_t breakEnd, const char *lineBreak) {
  result.insertAt = breakEnd;
  result.insertNeedsBreak = lineBreak == nullptr;
  CopyBreak(result.insertBreak, lineBreak != nullptr ? lineBreak : result.lastBreak);
}

// breakEnd: just after the line and its line break; lineBreak: that break,
// null for a last line without one.
void FinishLine(IniScanner &scan, int64_t breakEnd, const char *lineBreak) {
  IniLineState &line = scan.line;
  IniScanResult &result = scan.result;
  if (scan.onLine != nullptr) {
    ReportLine(scan, breakEnd, lineBreak);
  }
  if (lineBreak != nullptr) {
    CopyBreak(result.lastBreak, lineBreak);
  }
  if (line.kind == blankLine) {
    return;
  }
  if (line.kind == headerLine && line.bracketSeen) {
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
  // Blank lines returned earlier and do not move this point, so a new key lands before the gap
  // that ends a section: in "[s]\na=1\n\n[t]" it goes in at offset 8.
  NoteInsertPoint(result, breakEnd, lineBreak);
  // A "[" without "]" starts no section, but it is no key of ours either.
  if (result.keyFound || line.kind != entryLine || !NameMatches(line.name)) {
    return;
  }
  // The first matching line wins; from here on keyFound keeps duplicates from replacing its
  // offsets.
  result.keyFound = true;
  result.keyHasEquals = line.equalsSeen;
  if (!line.equalsSeen) {
    // An empty span where a value would go: offset 1 for a first line "a", and 2 for "a=" in the
    // next case.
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

void FeedByte(IniScanner &scan, char c) {
  int64_t at = scan.at++;
  scan.last = c;
  // A "\r" ends its line only once the next byte shows whether "\n" belongs to it. If not, that
  // byte is already the next line's first and is handled below.
  if (scan.afterCarriageReturn) {
    scan.afterCarriageReturn = false;
    if (c == '\n') {
      FinishLine(scan, at + 1, "\r\n");
      StartLine(scan, at + 1);
      return;
    }
    FinishLine(scan, at, "\r");
    StartLine(scan, at);
  }
  if (c == '\r') {
    scan.afterCarriageReturn = true;
  } else if (c == '\n') {
    FinishLine(scan, at + 1, "\n");
    StartLine(scan, at + 1);
  } else {
    FeedLine(scan, c, at);
  }
}

// The first bytes were held back as the start of a byte-order mark, and
// are none: they are the first line's.
void ReleaseHeldBytes(IniScanner &scan) {
  int held = scan.markHeld;
  scan.markDecided = true;
  scan.markHeld = 0;
  // The held bytes were already counted, so counting restarts before they are fed again. They
  // equalled the mark's bytes, so the constant can replay them.
  scan.at = 0;
  for (int i = 0; i < held && i < 3; ++i) {
    FeedByte(scan, byteOrderMark[i]);
  }
}

} // namespace

IniText TrimmedIniName(const char *start, size_t length) {
  while (length > 0 && IsBlank(*start)) {
    ++start;
    --length;
  }
  while (length > 0 && IsBlank(start[length - 1])) {
    --length;
  }
  return {start, length};
}

// The characters of section and key are not copied and must stay in place until the scan ends.
void StartIniScan(IniScanner &scan, IniText section, IniText key, IniLineHandler onLine,
                  void *context) {
  scan = {};
  scan.section = section;
  scan.key = key;
  scan.onLine = onLine;
  scan.context = context;
  // Makes a text of nothing but a byte-order mark count as ending in a break.
  scan.last = '\n';
  CopyBreak(scan.result.lastBreak, "\r\n");
  StartLine(scan, 0);
}

void FeedIniScan(IniScanner &scan, const char *data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    char c = data[i];
    if (!scan.markDecided) {
      if (c == byteOrderMark[scan.markHeld]) {
        ++scan.markHeld;
        ++scan.at;
        if (scan.markHeld == 3) {
          scan.markDecided = true;
          // Offsets include the mark, so the first line starts at 3.
          scan.line.start = scan.at;
        }
        continue;
      }
      ReleaseHeldBytes(scan);
    }
    FeedByte(scan, c);
  }
}

void FinishIniScan(IniScanner &scan) {
  if (!scan.markDecided) {
    ReleaseHeldBytes(scan);
  }
  // After a final "\n" the line still open is empty, and a handler receives it as blank.
  FinishLine(scan, scan.at, scan.afterCarriageReturn ? "\r" : nullptr);
  scan.afterCarriageReturn = false;
  scan.result.endsWithBreak = scan.at == 0 || scan.last == '\n' || scan.last == '\r';
}

void IniReadSpan(const IniScanResult &result, int64_t &start, int64_t &end) {
  start = result.valueStart;
  end = result.valueEnd;
  bool quoted = result.valueFirst == '"' || result.valueFirst == '\'';
  // The length test keeps a lone quote mark, which is both first and last, as the value itself.
  if (end - start >= 2 && quoted && result.valueLast == result.valueFirst) {
    ++start;
    --end;
  }
}

// The line-break pieces point into result, so it must outlive the edit, as must the characters of
// section, key and value.
void PlanIniWrite(const IniScanResult &result, IniText section, IniText key, IniText value,
                  IniEdit &edit) {
  edit = {};
  size_t &count = edit.addedCount;
  if (result.keyFound) {
    // For "a = 1" this keeps 4 bytes and resumes at 5, so the spacing and whatever follows
    // survive. Quotes around the old value lie inside the span and are replaced with it.
    edit.keepUntil = result.valueStart;
    if (!result.keyHasEquals) {
      edit.added[count++] = Text("=");
    }
    edit.added[count++] = value;
    edit.resumeAt = result.valueEnd;
    return;
  }
  if (result.sectionFound) {
    edit.keepUntil = result.insertAt;
    if (result.insertNeedsBreak) {
      edit.added[count++] = Text(result.insertBreak);
    }
    edit.added[count++] = key;
    edit.added[count++] = Text("=");
    edit.added[count++] = value;
    edit.added[count++] = Text(result.insertBreak);
    edit.resumeAt = result.insertAt;
    return;
  }
  // The new section follows the whole text. This is the longest plan, up to nine pieces, which
  // added must have room for.
  edit.keepUntil = -1;
  if (!result.endsWithBreak) {
    edit.added[count++] = Text(result.lastBreak);
  }
  edit.added[count++] = Text("[");
  edit.added[count++] = section;
  edit.added[count++] = Text("]");
  edit.added[count++] = Text(result.lastBreak);
  edit.added[count++] = key;
  edit.added[count++] = Text("=");
  edit.added[count++] = value;
  edit.added[count++] = Text(result.lastBreak);
  edit.resumeAt = -1;
}
