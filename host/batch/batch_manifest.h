// The manifest of `render-batch`: the inputs of a catalogue, one a line, or
// a CSV or TSV table whose lines may also name their output and give render
// options of their own. A manifest comes from outside (a label's export, a
// script's output) and is read as hostile: its size and its fields are
// bounded, an output it names must stay inside the batch's folder, and every
// name is shown with its control characters escaped.
#ifndef QUILLMERE_BATCH_BATCH_MANIFEST_H
#define QUILLMERE_BATCH_BATCH_MANIFEST_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "batch/output_folder.h"

// Past these the manifest is refused whole (a catalogue of a million songs
// is a few hundred MB of paths less than this allows).
inline constexpr std::size_t kMaxManifestBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxManifestLines = 1000000;
// Past these one line is refused: no path of Linux is longer, and no set of
// render options needs more.
inline constexpr std::size_t kMaxManifestField = 4096;

enum class ManifestFormat {
  List, // one input a line; blank lines and lines starting with # are skipped
  Csv,  // RFC 4180, a header naming the columns input, output, options
  Tsv,  // tab-separated, no quoting, the same header
};

// By the manifest's extension: .csv, .tsv, anything else a plain list.
ManifestFormat ManifestFormatFor(const std::filesystem::path &manifest);

struct ManifestLine {
  std::size_t line = 0; // where it starts in the file, from 1
  std::string input;    // as written
  std::string output;   // as written; empty: named from the input
  std::string options;  // render options, as written
  // Why the line cannot be used; empty when it can. Such a line still has
  // its place (and so its shard): it fails alone.
  std::string problem;
};

struct Manifest {
  std::vector<ManifestLine> lines;
  // Columns of a table that the batch does not use (a catalogue's titles,
  // say): kept out of the way, but named, so a misspelt one is noticed.
  std::vector<std::string> ignoredColumns;
};

// A manifest read a line at a time, in pieces of kManifestPiece bytes:
// what it holds at once is that piece and one line (its fields bounded by
// kMaxManifestField, their number by kMaxManifestFields), however long the
// file. The file is opened without following a link or waiting on a FIFO,
// and only a regular file is read. Throws HostError naming the file when
// it cannot be read, is too large, or its header has no input column.
inline constexpr std::size_t kManifestPiece = 64 * 1024;
inline constexpr std::size_t kMaxManifestFields = 64;
class ManifestReader {
public:
  explicit ManifestReader(const std::filesystem::path &manifest);
  // The same over text already read (name: for messages).
  ManifestReader(std::string_view text, ManifestFormat format, std::string name);
  ~ManifestReader();
  ManifestReader(const ManifestReader &) = delete;
  ManifestReader &operator=(const ManifestReader &) = delete;

  // The next line, false at the end.
  bool Next(ManifestLine &line);
  const std::vector<std::string> &IgnoredColumns() const { return ignoredColumns_; }
  struct Row;

private:
  int Peek();
  int Get();
  bool NextRow(Row &row);
  void PlainRow(Row &row);
  void CsvRow(Row &row);
  void ReadHeader();

  std::string name_;
  ManifestFormat format_;
  FileDescriptor fd_;
  std::string piece_;
  std::string_view left_;
  std::size_t bytes_ = 0;
  std::size_t line_ = 1;
  std::size_t lines_ = 0;
  std::size_t inputColumn_ = 0, columns_ = 1;
  std::size_t outputColumn_ = kNoColumn, optionsColumn_ = kNoColumn;
  std::vector<std::string> ignoredColumns_;
  static constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);
};

// Reads and splits a whole manifest (ManifestReader's lines, kept).
Manifest ReadManifest(const std::filesystem::path &manifest);

// The same from text already read (name: for messages).
Manifest ParseManifest(std::string_view text, ManifestFormat format, const std::string &name);

// The output's path under folder, checked: relative, with no component that
// is empty, "." or "..", or starts with a dot (those names are the batch's
// own partial files and records), and without control characters. Throws
// UsageError saying what is wrong.
std::filesystem::path OutputInside(const std::filesystem::path &folder, const std::string &name);

// The output's name for an input the manifest names no output for: its file
// name with extension (".mp4") in place of its own.
std::string OutputNameFor(const std::string &input, const std::string &extension);

// The text as it can be shown on a terminal or in a log: control
// characters and bytes that are not UTF-8 as \xHH (report/message_line.h).
std::string Shown(std::string_view text);

// The text as a JSON string: quoted, its control characters escaped (C1
// too, which a terminal showing the report could take as commands), and
// any byte that is not UTF-8 as U+FFFD.
std::string JsonString(std::string_view text);

#endif
