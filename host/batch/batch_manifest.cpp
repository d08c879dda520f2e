/*
 * Reads a manifest of inputs, outputs and options from a file or from text in memory, a byte at a
 * time, and checks the output names it leads to. The constructors run ReadHeader, which fixes the
 * columns; each Next then pulls one row through NextRow, which hands it to PlainRow or CsvRow, and
 * they take their bytes from Peek and Get. The readers share one forward position, so rows come
 * once and in order. What spoils the whole manifest throws HostError, while what spoils one row
 * after the header travels in that line's problem, and the reading goes on.
 */
#include "batch/batch_manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <utility>

#include "report/errors.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

namespace {

// Whatever Shown would alter counts, so a name that passes can be put into a message as it is.
bool HasControl(std::string_view text) { return Shown(text) != text; }

// Also true of a row with only separators, such as ",,", which is therefore skipped like a blank
// line.
bool AllEmpty(const std::vector<std::string> &fields) {
  return std::all_of(fields.begin(), fields.end(),
                     [](const std::string &field) { return field.empty(); });
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Whether a field may be taken as it is: bounded, and no NUL, which no path
// or option holds and which would cut the name short where the system
// reads it.
std::string FieldProblem(const std::string &field, const char *what) {
  if (field.size() > kMaxManifestField) {
    return fmt::format("the {} is longer than {} bytes", what, kMaxManifestField);
  }
  if (field.find('\0') != std::string::npos) {
    return fmt::format("the {} holds a NUL byte", what);
  }
  return {};
}

} // namespace

std::string Shown(std::string_view text) { return PrintableText(text); }

// Gives a quoted JSON string that is valid whatever bytes come in. Each byte that starts no valid
// UTF-8 sequence becomes one U+FFFD, and the scan moves on by that byte alone, so the valid text
// after it is kept.
std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = Utf8Length(text, at);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      json += fmt::format("\\u{:04x}", c);
    } else if (length == 0) {
      json += "\\ufffd";
    } else if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0) {
      json += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[at + 1]));
    } else {
      json.append(text.substr(at, length));
    }
    at += length == 0 ? 1 : length;
  }
  json += '"';
  return json;
}

// The extension alone decides, in either case: "Songs.CSV" is CSV, and any other name, or one with
// no extension, is a plain list.
ManifestFormat ManifestFormatFor(const fs::path &manifest) {
  const std::string extension = Lower(manifest.extension().string());
  if (extension == ".csv") {
    return ManifestFormat::Csv;
  }
  if (extension == ".tsv") {
    return ManifestFormat::Tsv;
  }
  return ManifestFormat::List;
}

// A row of fields and the line it starts on.
struct ManifestReader::Row {
  std::size_t line = 0;
  std::vector<std::string> fields;
  std::string problem;

  // Ends the field being read; past kMaxManifestFields the rest are dropped.
  void EndField(std::string &field) {
    if (fields.size() < kMaxManifestFields) {
      fields.push_back(std::move(field));
    } else if (problem.empty()) {
      problem = fmt::format("more than {} fields", kMaxManifestFields);
    }
    // A moved-from string has no promised content, and a dropped field still holds its bytes; the
    // clear makes the next field start empty in both cases.
    field.clear();
  }
  // One byte more of the field, kept while it is within its bound: the
  // rest of the row is still read, so the rows after it stay where they
  // are.
  void Add(std::string &field, char c) {
    if (field.size() < kMaxManifestField) {
      field += c;
    } else if (problem.empty() || problem.rfind("a field is longer", 0) != 0) {
      problem = fmt::format("a field is longer than {} bytes", kMaxManifestField);
    }
  }
};

namespace {

// A manifest that is a regular file and not a link: a FIFO would block
// the open and a device would never end.
FileDescriptor OpenManifest(const fs::path &manifest, const std::string &name) {
  FileDescriptor fd = OpenInFolder(kWorkingFolder, manifest.string());
  if (!fd.Valid()) {
    // Copied at once, since later calls may change errno before the message is built.
    const int cause = errno;
    throw HostError(fmt::format("{}: cannot open the manifest: {}", name,
                                cause == ELOOP ? "it is a symbolic link; give the file it names"
                                               : std::strerror(cause)));
  }
  const FileFacts facts = FactsOf(fd.Get());
  if (!facts.regular) {
    throw HostError(fmt::format("{}: cannot read the manifest: {}", name,
                                facts.folder ? std::strerror(EISDIR)
                                             : "not a regular file (render-batch reads it twice)"));
  }
  return fd;
}

} // namespace

// OpenManifest uses name_ in its messages, so name_ has to be declared before fd_ in the class:
// members are initialised in the order of their declaration.
ManifestReader::ManifestReader(const fs::path &manifest)
    : name_(Shown(manifest.string())), format_(ManifestFormatFor(manifest)),
      fd_(OpenManifest(manifest, name_)) {
  ReadHeader();
}

// The reader keeps only a view of the text, which must outlive it. With no valid descriptor, Peek
// never reads a file and the end of the text is the end of the manifest.
ManifestReader::ManifestReader(std::string_view text, ManifestFormat format, std::string name)
    : name_(std::move(name)), format_(format), left_(text) {
  ReadHeader();
}

ManifestReader::~ManifestReader() = default;

// The next byte without taking it, or -1 at the end.
int ManifestReader::Peek() {
  // left_ points into piece_, so the buffer is refilled only once left_ is used up. bytes_ is both
  // the total read so far and the offset of the next read.
  while (left_.empty() && fd_.Valid()) {
    piece_.resize(kManifestPiece);
    const long long got =
        ReadAt(fd_.Get(), piece_.data(), piece_.size(), static_cast<long long>(bytes_));
    if (got < 0) {
      throw HostError(fmt::format("{}: cannot read the manifest: {}", name_, std::strerror(errno)));
    }
    if (got == 0) {
      // Dropping the descriptor marks the end: later calls return -1 without reading again.
      fd_ = FileDescriptor();
      break;
    }
    bytes_ += static_cast<std::size_t>(got);
    if (bytes_ > kMaxManifestBytes) {
      throw HostError(fmt::format("{}: larger than {} MB; split the catalogue", name_,
                                  kMaxManifestBytes >> 20));
    }
    left_ = std::string_view(piece_.data(), static_cast<std::size_t>(got));
  }
  return left_.empty() ? -1 : static_cast<unsigned char>(left_.front());
}

int ManifestReader::Get() {
  const int c = Peek();
  if (c >= 0) {
    left_.remove_prefix(1);
  }
  return c;
}

// One row of a list or TSV: the bytes to the next line feed, without a
// carriage return before it, split by tabs for TSV.
void ManifestReader::PlainRow(Row &row) {
  std::string field;
  for (int c = Get(); c >= 0 && c != '\n'; c = Get()) {
    if (format_ == ManifestFormat::Tsv && c == '\t') {
      // A carriage return is dropped before a line feed or at the end of the file, and kept
      // elsewhere: "a\r\n" gives "a", while "a\rb" stays whole.
      row.EndField(field);
    } else if (c != '\r' || (Peek() != '\n' && Peek() >= 0)) {
      row.Add(field, static_cast<char>(c));
    }
  }
  ++line_;
  row.EndField(field);
}

// One CSV record as RFC 4180 says: a quoted field holds commas, quotes
// ("") and line breaks.
void ManifestReader::CsvRow(Row &row) {
  // The field "a,""b""" in its quotes is read as a,"b": the comma is plain text while quoted is
  // set, and each doubled quote gives one. wasQuoted remembers that the field had its quotes, so
  // that a second opening is refused even when the first pair held nothing.
  std::string field;
  bool quoted = false, wasQuoted = false;
  for (;;) {
    const int c = Get();
    if (c < 0) {
      if (quoted) {
        row.problem = "a quoted field is not closed before the end of the file";
      }
      break;
    }
    if (quoted) {
      if (c == '"' && Peek() == '"') {
        row.Add(field, static_cast<char>(Get()));
      } else if (c == '"') {
        quoted = false;
      } else {
        // Line breaks inside quotes count as well, so the rows after a field of several lines
        // still report their true place in the file.
        line_ += c == '\n' ? 1 : 0;
        row.Add(field, static_cast<char>(c));
      }
    } else if (c == ',') {
      row.EndField(field);
      wasQuoted = false;
    } else if (c == '\n' || (c == '\r' && Peek() == '\n')) {
      if (c == '\r') {
        Get();
      }
      ++line_;
      break;
    } else if (c == '"' && field.empty() && !wasQuoted) {
      quoted = true;
      wasQuoted = true;
    } else if (wasQuoted || c == '"') {
      // After a closing quote only a comma or the line's end may come, and
      // a quote inside a bare field is a mistake in the file, not a name.
      if (row.problem.empty()) {
        row.problem = "a quote inside a field (quote the whole field, and double the quotes "
                      "inside it)";
      }
      row.Add(field, static_cast<char>(c));
    } else {
      row.Add(field, static_cast<char>(c));
    }
  }
  // Reached from a line's end and from the end of the file alike, so a last row without a line
  // feed keeps its last field.
  row.EndField(field);
}

bool ManifestReader::NextRow(Row &row) {
  row = Row{};
  // Taken before the row is read, because CsvRow and PlainRow move line_ on to the next row.
  row.line = line_;
  if (Peek() < 0) {
    return false;
  }
  if (format_ == ManifestFormat::Csv) {
    CsvRow(row);
  } else {
    PlainRow(row);
  }
  return true;
}

void ManifestReader::ReadHeader() {
  // A spreadsheet's UTF-8 mark is no part of the first name.
  for (const char mark : std::string_view("\xef\xbb\xbf")) {
    if (Peek() != static_cast<unsigned char>(mark)) {
      break;
    }
    Get();
  }
  if (format_ == ManifestFormat::List) {
    return;
  }
  Row row;
  bool found = false;
  while ((found = NextRow(row)) && AllEmpty(row.fields) && row.problem.empty()) {
  }
  if (!found) {
    throw HostError(fmt::format("{}: no header line (input, output, options)", name_));
  }
  // A faulty header stops the reading, unlike a faulty row later, since no column could be relied
  // on.
  if (!row.problem.empty()) {
    throw HostError(fmt::format("{}: line {}: {}", name_, row.line, row.problem));
  }
  // Ignored columns count too. The header "Input,Notes,Output" gives three columns, input at 0 and
  // output at 2, with Notes listed as ignored.
  columns_ = row.fields.size();
  bool input = false;
  for (std::size_t i = 0; i < columns_; ++i) {
    const std::string column = Lower(row.fields[i]);
    std::size_t *known = column == "input"     ? &inputColumn_
                         : column == "output"  ? &outputColumn_
                         : column == "options" ? &optionsColumn_
                                               : nullptr;
    if (known == nullptr) {
      ignoredColumns_.push_back(Shown(row.fields[i]));
    } else if (*known != kNoColumn && (known != &inputColumn_ || input)) {
      throw HostError(
          fmt::format("{}: line {}: the column '{}' is there twice", name_, row.line, column));
    } else {
      *known = i;
      input = input || known == &inputColumn_;
    }
  }
  if (!input) {
    throw HostError(fmt::format("{}: line {}: the header names no input column (columns: "
                                "input, output, options)",
                                name_, row.line));
  }
}

bool ManifestReader::Next(ManifestLine &line) {
  Row row;
  while (NextRow(row)) {
    if (AllEmpty(row.fields) && row.problem.empty()) {
      continue;
    }
    // A list's row has exactly one field, and it is not empty here: an empty one was skipped
    // above, and PlainRow sets a problem in a list only for a field already full. So front() has a
    // character to look at.
    if (format_ == ManifestFormat::List && row.fields[0].front() == '#') {
      continue;
    }
    // Only rows handed out count, not blank ones or a list's comments. Exactly kMaxManifestLines
    // are allowed, and the next one throws.
    if (lines_ == kMaxManifestLines) {
      throw HostError(fmt::format("{}: more than {} lines", name_, kMaxManifestLines));
    }
    ++lines_;
    line = ManifestLine{};
    line.line = row.line;
    line.problem = row.problem;
    // Moves the text out of the row, so each column can be taken once. A column past the row's end
    // gives an empty string, which is how a row shorter than the header is accepted.
    const auto field = [&](std::size_t column) {
      return column < row.fields.size() ? std::move(row.fields[column]) : std::string();
    };
    if (line.problem.empty() && row.fields.size() > columns_) {
      line.problem = fmt::format("{} fields where the header has {}", row.fields.size(), columns_);
    }
    line.input = field(inputColumn_);
    line.output = field(outputColumn_);
    line.options = field(optionsColumn_);
    for (const auto &[value, what] : {std::pair{&line.input, "input"},
                                      {&line.output, "output name"},
                                      {&line.options, "options"}}) {
      // The first problem found is the one kept; a line with a problem is still returned, so the
      // caller can report it and its place in the count stays the same.
      if (line.problem.empty()) {
        line.problem = FieldProblem(*value, what);
      }
    }
    if (line.problem.empty() && line.input.empty()) {
      line.problem = "no input";
    }
    return true;
  }
  return false;
}

namespace {

Manifest ReadAll(ManifestReader &reader) {
  Manifest manifest;
  for (ManifestLine line; reader.Next(line);) {
    // The line can be moved from because Next assigns a fresh ManifestLine before filling it.
    manifest.lines.push_back(std::move(line));
  }
  manifest.ignoredColumns = reader.IgnoredColumns();
  return manifest;
}

} // namespace

Manifest ReadManifest(const fs::path &manifest) {
  ManifestReader reader(manifest);
  return ReadAll(reader);
}

Manifest ParseManifest(std::string_view text, ManifestFormat format, const std::string &name) {
  ManifestReader reader(text, format, name);
  return ReadAll(reader);
}

fs::path OutputInside(const fs::path &folder, const std::string &name) {
  // Comes first because front() and back() below need at least one character. The control check
  // follows, so that the later messages can print the name unchanged.
  if (name.empty()) {
    throw UsageError("the output name is empty");
  }
  if (HasControl(name)) {
    throw UsageError(fmt::format(
        "the output name '{}' holds control characters or bytes that are not UTF-8", Shown(name)));
  }
  const fs::path relative(name);
  if (relative.is_absolute() || name.front() == '/') {
    throw UsageError(fmt::format("the output name '{}' is absolute; outputs stay inside {}", name,
                                 Shown(folder.string())));
  }
  if (name.back() == '/') {
    throw UsageError(fmt::format("the output name '{}' is a folder", name));
  }
  // Checks each part, not only the first: "a/../b" is refused at "..", and "a/.b" at ".b".
  for (const fs::path &part : relative) {
    const std::string text = part.string();
    if (text.empty() || text == "." || text == ".." || text.front() == '.') {
      throw UsageError(fmt::format(
          "the output name '{}': '{}' is not allowed (no empty, '.' or '..' parts, none "
          "starting with a dot); outputs stay inside {}",
          name, text, Shown(folder.string())));
    }
  }
  return folder / relative;
}

// Drops the input's folder and replaces only the last extension: "songs/take.1.wav" with ".mp4"
// gives "take.1.mp4". Inputs of the same leaf name in different folders therefore get the same
// output name.
std::string OutputNameFor(const std::string &input, const std::string &extension) {
  fs::path leaf = fs::path(input).filename();
  return leaf.replace_extension(extension).string();
}
