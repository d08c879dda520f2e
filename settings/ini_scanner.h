// The settings file's format, read in one pass: the bytes arrive in pieces of
// any size, nothing is kept of them, and the scan learns where one key of one
// section lies and where a new one would go. The INI layer off Windows reads
// and writes files with it, and the host reads the same files with it, so
// the two never disagree about what a file says.
//
// The format, as the Windows profile-string functions read it:
// - a line ends at LF, CR LF or a lone CR; a UTF-8 byte-order mark before
//   the first line is not part of it;
// - a line whose first non-blank is "[" and that holds a "]" starts a
//   section named by what lies between the "[" and the line's last "]";
//   whatever follows that "]" is ignored. A "[" without "]" starts nothing;
// - any other line that is not blank is a key: its name runs to the first
//   "=", its value from there to the end of the line. A line without "="
//   is a key without a value;
// - names match without regard to ASCII letter case, blanks (space, tab,
//   VT, FF) around names and values do not count, blanks inside names must
//   be the same;
// - only the first section of a name counts, and in it the first key of a
//   name.
//
// Plain data and functions: no allocation, no exceptions, nothing static.
#ifndef QUILLMERE_INI_SCANNER_H
#define QUILLMERE_INI_SCANNER_H

#include <cstddef>
#include <cstdint>

struct IniText {
  const char *start;
  size_t length;
};

// The text without the blanks around it.
IniText TrimmedIniName(const char *start, size_t length);

// What a scan learnt about its section and key. Offsets count from the
// file's first byte, the byte-order mark included.
struct IniScanResult {
  bool sectionFound;
  bool keyFound;
  bool keyHasEquals;
  // The key's value without the blanks around it. For a key written
  // without "=", both lie just after its name.
  int64_t valueStart;
  int64_t valueEnd;
  char valueFirst;
  char valueLast;
  // Where a new key of the section goes: just after the section's last
  // line that is not blank, ending with the same line break as that line.
  // insertNeedsBreak: that line ends the file without a line break.
  int64_t insertAt;
  bool insertNeedsBreak;
  char insertBreak[3];
  bool endsWithBreak; // the file is empty or its last line has a line break
  char lastBreak[3];  // the file's last line break; CR LF when it has none
};

// One line of the file, as the scan classified it, for a caller that wants
// to see every line. Offsets as in IniScanResult.
enum class IniLineKind {
  Blank,
  Section, // "[name]"
  Entry,   // a key, with or without "="
  Other,   // "[" without "]"
};

struct IniLine {
  IniLineKind kind;
  int64_t start;     // the line's first byte
  int64_t end;       // just after its last byte, before its line break
  int64_t nameStart; // section or key name without blanks around it
  int64_t nameEnd;
  bool hasEquals;        // entry
  int64_t valueStart;    // entry: its value without blanks around it; for a
  int64_t valueEnd;      // key without "=", both just after the name
  const char *lineBreak; // "\n", "\r\n", "\r", or null at the end of the file
};

typedef void (*IniLineHandler)(void *context, const IniLine &line);

// The scan's own state: set up by StartIniScan, read only through result.
struct IniNameMatch {
  IniText wanted;
  size_t matched; // characters of wanted matched so far
  size_t held;    // blanks after them, matching wanted as far as they go
  bool heldFits;  // false once a held blank differs from wanted
  bool started;   // the first non-blank has arrived
  bool failed;
};

struct IniLineState {
  int kind; // what the line is so far: blank, header or entry
  IniNameMatch name;
  int64_t start;
  bool bracketSeen;   // header: a "]" has arrived
  bool headerMatches; // header: the name up to the last "]" is the wanted one
  bool equalsSeen;    // entry: the name has ended
  int64_t equalsAt;
  int64_t nameStart;  // first non-blank of the name, -1 when none yet
  int64_t nameEnd;    // just after the name's last non-blank
  int64_t contentEnd; // header: just after the last non-blank so far
  int64_t valueStart; // entry: first non-blank after "=", -1 when none
  int64_t valueEnd;
  char valueFirst;
  char valueLast;
};

struct IniScanner {
  IniText section;
  IniText key;
  IniLineHandler onLine;
  void *context;
  bool inSection;
  bool afterCarriageReturn;
  bool markDecided; // whether the file starts with a byte-order mark is known
  int markHeld;     // bytes of a possible byte-order mark held back
  char last;        // the last byte fed, LF before any
  int64_t at;       // offset of the next byte
  IniLineState line;
  IniScanResult result;
};

// Starts a scan for key in section; both names without blanks around them
// (see TrimmedIniName). onLine, when not null, is called with context for
// every line, blank ones included, as it ends.
void StartIniScan(IniScanner &scan, IniText section, IniText key, IniLineHandler onLine,
                  void *context);

// The file's next bytes.
void FeedIniScan(IniScanner &scan, const char *data, size_t size);

// After the file's last byte: completes scan.result.
void FinishIniScan(IniScanner &scan);

// Where the found value lies as a read gives it: without one pair of
// matching quotes around it.
void IniReadSpan(const IniScanResult &result, int64_t &start, int64_t &end);

// How a write of value under the scanned key changes the file: the old
// bytes before keepUntil (all of them when -1), then the added texts in
// order, then the old bytes from resumeAt to the end (none when -1). The
// value replaces the first key of that name in the first section of that
// name; a missing key is added at the end of that section, a missing
// section with its key at the end of the file. The texts point into result,
// section, key and value, which must outlive the edit.
struct IniEdit {
  int64_t keepUntil;
  IniText added[9];
  size_t addedCount;
  int64_t resumeAt;
};

void PlanIniWrite(const IniScanResult &result, IniText section, IniText key, IniText value,
                  IniEdit &edit);

#endif
