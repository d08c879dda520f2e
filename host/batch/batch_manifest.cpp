#include "render/batch_manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "report/errors.h"
#include "report/message_line.h"

namespace fs = std::filesystem;

namespace {

bool HasControl(std::string_view text) { return Shown(text) != text; }

// A row of fields and the line it starts on.
struct Row {
  std::size_t line = 0;
  std::vector<std::string> fields;
  std::string problem;
};

std::string_view WithoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

// Splits text into rows: by line feeds for a list or TSV; for CSV as RFC
// 4180 says, a quoted field holding commas, quotes ("") and line breaks.
std::vector<Row> SplitRows(std::string_view text, ManifestFormat format) {
  std::vector<Row> rows;
  std::size_t line = 1;
  std::size_t at = 0;
  while (at < text.size()) {
    Row row;
    row.line = line;
    if (format != ManifestFormat::Csv) {
      std::size_t end = text.find('\n', at);
      end = end == std::string_view::npos ? text.size() : end;
      const std::string_view whole = WithoutCarriageReturn(text.substr(at, end - at));
      if (format == ManifestFormat::List) {
        row.fields.emplace_back(whole);
      } else {
        for (std::size_t begin = 0;;) {
          const std::size_t tab = whole.find('\t', begin);
          row.fields.emplace_back(whole.substr(
              begin, tab == std::string_view::npos ? std::string_view::npos : tab - begin));
          if (tab == std::string_view::npos) {
            break;
          }
          begin = tab + 1;
        }
      }
      at = end + 1;
      ++line;
      rows.push_back(std::move(row));
      continue;
    }
    // CSV: one record, which may run over several lines.
    std::string field;
    bool quoted = false, wasQuoted = false, done = false;
    while (!done) {
      if (at >= text.size()) {
        if (quoted) {
          row.problem = "a quoted field is not closed before the end of the file";
        }
        row.fields.push_back(std::exchange(field, std::string()));
        break;
      }
      const char c = text[at++];
      if (quoted) {
        if (c == '"') {
          if (at < text.size() && text[at] == '"') {
            field += '"';
            ++at;
          } else {
            quoted = false;
          }
        } else {
          line += c == '\n' ? 1 : 0;
          field += c;
        }
      } else if (c == ',') {
        row.fields.push_back(std::exchange(field, std::string()));
        wasQuoted = false;
      } else if (c == '\n' || (c == '\r' && at < text.size() && text[at] == '\n')) {
        at += c == '\r' ? 1 : 0;
        ++line;
        row.fields.push_back(std::exchange(field, std::string()));
        done = true;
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
        field += c;
      } else {
        field += c;
      }
      if (field.size() > kMaxManifestField) {
        // Still read to the end of the record, so the rows after it stay
        // where they are; the field is only no longer kept.
        row.problem = fmt::format("a field is longer than {} bytes", kMaxManifestField);
        field.resize(kMaxManifestField);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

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

Manifest ParseManifest(std::string_view text, ManifestFormat format, const std::string &name) {
  // A spreadsheet's UTF-8 mark is no part of the first name.
  if (text.substr(0, 3) == "\xef\xbb\xbf") {
    text.remove_prefix(3);
  }
  std::vector<Row> rows = SplitRows(text, format);
  Manifest manifest;
  std::optional<std::size_t> inputColumn, outputColumn, optionsColumn;
  std::size_t columns = 1;
  auto row = rows.begin();
  if (format == ManifestFormat::List) {
    inputColumn = 0;
  } else {
    while (row != rows.end() && AllEmpty(row->fields) && row->problem.empty()) {
      ++row;
    }
    if (row == rows.end()) {
      throw HostError(fmt::format("{}: no header line (input, output, options)", name));
    }
    if (!row->problem.empty()) {
      throw HostError(fmt::format("{}: line {}: {}", name, row->line, row->problem));
    }
    columns = row->fields.size();
    for (std::size_t i = 0; i < columns; ++i) {
      const std::string column = Lower(row->fields[i]);
      std::optional<std::size_t> *known = column == "input"     ? &inputColumn
                                          : column == "output"  ? &outputColumn
                                          : column == "options" ? &optionsColumn
                                                                : nullptr;
      if (known == nullptr) {
        manifest.ignoredColumns.push_back(Shown(row->fields[i]));
      } else if (known->has_value()) {
        throw HostError(
            fmt::format("{}: line {}: the column '{}' is there twice", name, row->line, column));
      } else {
        *known = i;
      }
    }
    if (!inputColumn) {
      throw HostError(fmt::format("{}: line {}: the header names no input column (columns: "
                                  "input, output, options)",
                                  name, row->line));
    }
    ++row;
  }
  for (; row != rows.end(); ++row) {
    if (AllEmpty(row->fields) && row->problem.empty()) {
      continue;
    }
    if (format == ManifestFormat::List && row->fields[0].front() == '#') {
      continue;
    }
    if (manifest.lines.size() == kMaxManifestLines) {
      throw HostError(fmt::format("{}: more than {} lines", name, kMaxManifestLines));
    }
    ManifestLine line;
    line.line = row->line;
    line.problem = row->problem;
    const auto field = [&](const std::optional<std::size_t> &column) {
      return column && *column < row->fields.size() ? row->fields[*column] : std::string();
    };
    line.input = field(inputColumn);
    line.output = field(outputColumn);
    line.options = field(optionsColumn);
    if (line.problem.empty() && row->fields.size() > columns) {
      line.problem = fmt::format("{} fields where the header has {}", row->fields.size(), columns);
    }
    for (const auto &[value, what] : {std::pair{&line.input, "input"},
                                      {&line.output, "output name"},
                                      {&line.options, "options"}}) {
      if (line.problem.empty()) {
        line.problem = FieldProblem(*value, what);
      }
    }
    if (line.problem.empty() && line.input.empty()) {
      line.problem = "no input";
    }
    manifest.lines.push_back(std::move(line));
  }
  return manifest;
}

Manifest ReadManifest(const fs::path &manifest) {
  const std::string name = Shown(manifest.string());
  const int fd = open(manifest.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw HostError(fmt::format("{}: cannot open the manifest: {}", name, std::strerror(errno)));
  }
  std::string text;
  struct stat info {};
  bool tooLarge = false;
  int cause = 0;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    cause = S_ISDIR(info.st_mode) ? EISDIR : errno;
  } else {
    // Read in pieces whatever fstat says: a pipe or /proc file has no size.
    char buffer[65536];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        cause = got < 0 ? errno : 0;
        break;
      }
      if (text.size() + static_cast<std::size_t>(got) > kMaxManifestBytes) {
        tooLarge = true;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  if (cause != 0) {
    throw HostError(fmt::format("{}: cannot read the manifest: {}", name, std::strerror(cause)));
  }
  if (tooLarge) {
    throw HostError(
        fmt::format("{}: larger than {} MB; split the catalogue", name, kMaxManifestBytes >> 20));
  }
  return ParseManifest(text, ManifestFormatFor(manifest), name);
}

fs::path OutputInside(const fs::path &folder, const std::string &name) {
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

std::string OutputNameFor(const std::string &input, const std::string &extension) {
  fs::path leaf = fs::path(input).filename();
  return leaf.replace_extension(extension).string();
}
