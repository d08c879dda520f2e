// The batch's reading of what comes from outside: manifests in their three
// forms, output names that must stay in the folder, names shown in a log or
// a JSON report, and the shard a job engine's environment gives.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>
#include <map>
#include <tuple>
#include <unistd.h>

#include "batch/batch_job.h"
#include "batch/batch_manifest.h"
#include "report/errors.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// What one entry should read as. The line is where the entry begins, counted from 1 in the text
// and including the header, blanks and comments.
struct Expected {
  std::size_t line;
  std::string input, output, options;
  std::string problem; // a part of it; empty: none
};

// The text is a std::string so that it can hold a NUL byte; the case that does so uses the s
// suffix, without which the literal would end at the NUL.
struct ManifestCase {
  std::string name;
  ManifestFormat format;
  std::string text;
  std::vector<Expected> lines;
};

} // namespace

TEST(Manifest, EachFormSplitsIntoItsLines) {
  const std::vector<ManifestCase> cases = {
      {"a list keeps each line whole, skipping blanks and comments",
       ManifestFormat::List,
       "a.wav\n\n# a note\n  b, \"c\".flac\r\nlast.mp3",
       {{1, "a.wav", "", "", ""}, {4, "  b, \"c\".flac", "", "", ""}, {5, "last.mp3", "", "", ""}}},
      {"CSV quotes commas, quotes and line breaks",
       ManifestFormat::Csv,
       "input,output,options\n"
       "\"we, \"\"the\"\" best.wav\",x.mp4,\"--size 64x48\"\n"
       "\"two\nlines.wav\",,\n"
       "plain.wav\n",
       {{2, "we, \"the\" best.wav", "x.mp4", "--size 64x48", ""},
        {3, "two\nlines.wav", "", "", ""},
        {5, "plain.wav", "", "", ""}}},
      {"CSV from a spreadsheet: a UTF-8 mark, capitals, CRLF, columns in any order",
       ManifestFormat::Csv,
       "\xef\xbb\xbfOptions,Title,Input\r\n--fps 60,Song,a.wav\r\n",
       {{2, "a.wav", "", "--fps 60", ""}}},
      {"a CSV line that is not CSV fails alone",
       ManifestFormat::Csv,
       "input,output\na\"b.wav,x.mp4\n\"c.wav\"d,y.mp4\nfine.wav,z.mp4\n"
       "one.wav,two.mp4,three\n\"open.wav,w.mp4\n",
       {{2, "a\"b.wav", "x.mp4", "", "a quote inside a field"},
        {3, "c.wavd", "y.mp4", "", "a quote inside a field"},
        {4, "fine.wav", "z.mp4", "", ""},
        {5, "one.wav", "two.mp4", "", "3 fields where the header has 2"},
        {6, "open.wav,w.mp4\n", "", "", "not closed"}}},
      {"TSV splits at tabs and quotes nothing",
       ManifestFormat::Tsv,
       "input\toutput\toptions\n\"q\".wav\tsub/q.mkv\t--gain track\nshort.wav\n",
       {{2, "\"q\".wav", "sub/q.mkv", "--gain track", ""}, {3, "short.wav", "", "", ""}}},
      {"a NUL or a missing input fails its line",
       ManifestFormat::Csv,
       "input,output\na\0b.wav,x.mp4\n,y.mp4\n"s,
       {{2, "a\0b.wav"s, "x.mp4", "", "NUL"}, {3, "", "y.mp4", "", "no input"}}},
      {"a line past the bounds fails alone, the next in its place",
       ManifestFormat::Csv,
       "input,output\n" + std::string(kMaxManifestField + 10, 'a') + ",x.mp4\n" +
           std::string(kMaxManifestFields + 5, ',') + "\nnext.wav,n.mp4\n",
       {{2, std::string(kMaxManifestField, 'a'), "x.mp4", "", "longer than 4096 bytes"},
        {3, "", "", "", "more than 64 fields"},
        {4, "next.wav", "n.mp4", "", ""}}},
  };
  for (const ManifestCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Manifest manifest = ParseManifest(c.text, c.format, "m");
    ASSERT_EQ(manifest.lines.size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const ManifestLine &got = manifest.lines[i];
      const Expected &want = c.lines[i];
      SCOPED_TRACE(want.line);
      EXPECT_EQ(got.line, want.line);
      EXPECT_EQ(got.input, want.input);
      EXPECT_EQ(got.output, want.output);
      EXPECT_EQ(got.options, want.options);
      // An expected problem is only searched for as a part, and an empty string is found in any
      // text, so entries that should have no problem need this exact comparison.
      if (want.problem.empty()) {
        EXPECT_EQ(got.problem, "");
      } else {
        EXPECT_NE(got.problem.find(want.problem), std::string::npos) << got.problem;
      }
    }
  }
}

// A file is read a piece at a time: a line, a quoted field or a CRLF cut
// by the end of a piece reads as the whole text does.
TEST(Manifest, AFileReadsAsItsText) {
  std::string text = "input,output,options\r\n";
  // Fills at least three pieces, so the reader has to join several. Every third row has a comma,
  // doubled quotes and a line break inside its quotes, and the row lengths vary with i, which
  // shifts where the cuts fall. The options run from --fps 20 to --fps 59.
  for (int i = 0; text.size() < 3 * kManifestPiece; ++i) {
    text += i % 3 == 0 ? fmt::format("\"song {}, \"\"live\"\"\ntake.wav\",,\r\n", i)
                       : fmt::format("s{}.wav,out/s{}.mp4,--fps {}\r\n", i, i, 20 + i % 40);
  }
  // The process id keeps test processes running at the same time from sharing the file. Its .csv
  // ending matters, since ReadManifest is not told the format, while the ParseManifest call below
  // is.
  const fs::path file = fs::temp_directory_path() / fmt::format("pieces-{}.csv", getpid());
  std::ofstream(file, std::ios::binary) << text;
  const Manifest read = ReadManifest(file);
  fs::remove(file);
  const Manifest parsed = ParseManifest(text, ManifestFormat::Csv, "m.csv");
  ASSERT_EQ(read.lines.size(), parsed.lines.size());
  for (std::size_t i = 0; i < read.lines.size(); ++i) {
    const ManifestLine &a = read.lines[i], &b = parsed.lines[i];
    // Compares all five fields at once and stops at the first entry that differs, since after one
    // wrong cut the rest would most likely fail as well.
    ASSERT_EQ(std::tie(a.line, a.input, a.output, a.options, a.problem),
              std::tie(b.line, b.input, b.output, b.options, b.problem))
        << i;
  }
}

TEST(Manifest, ATableNamesItsColumnsOrIsRefused) {
  // A fault in the header refuses the whole table with an exception, where the same fault in a
  // later row fails only that row. Column names are compared without regard to capitals, so
  // "input,Input" is a repeat.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "no header"},
      {"output,options\nx.mp4,\n", "no input column"},
      {"input,Input\na.wav,b.wav\n", "'input' is there twice"},
      {"\"input\n", "not closed"},
  };
  for (const auto &[text, message] : refused) {
    SCOPED_TRACE(text);
    try {
      ParseManifest(text, ManifestFormat::Csv, "m.csv");
      ADD_FAILURE() << "accepted";
    } catch (const HostError &error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
      // rfind from position 0 can match only at the start, so this checks that the message begins
      // with the manifest's name.
      EXPECT_EQ(std::string(error.what()).rfind("m.csv: ", 0), 0u) << error.what();
    }
  }
  const Manifest manifest =
      ParseManifest("input,artist,title\x1b\na.wav,x,y\n", ManifestFormat::Csv, "m.csv");
  // Unused columns are reported rather than refused, with their names already escaped for display.
  // Below, the format follows the last extension only, whatever its capitals, and anything but csv
  // or tsv is a list.
  EXPECT_EQ(manifest.ignoredColumns, (std::vector<std::string>{"artist", "title\\x1b"}));
  EXPECT_EQ(ManifestFormatFor("a/list.CSV"), ManifestFormat::Csv);
  EXPECT_EQ(ManifestFormatFor("list.tsv"), ManifestFormat::Tsv);
  EXPECT_EQ(ManifestFormatFor("list.csv.txt"), ManifestFormat::List);
}

TEST(Manifest, AnOutputNameStaysInsideTheFolder) {
  for (const std::string name : {"a.mp4", "sub/deeper/a b, c.webm", "é.mkv"}) {
    EXPECT_EQ(OutputInside("/out", name), fs::path("/out") / name);
  }
  // The rule applies to every part of the path: a part that starts with a dot is refused, whether
  // it is "..", "." or a hidden name. A line can thus never name one of the batch's own .done
  // records. The last two rows check that the message itself shows control characters escaped.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "empty"},
      {"../a.mp4", "'..' is not allowed"},
      {"sub/../../a.mp4", "'..' is not allowed"},
      {"/etc/a.mp4", "absolute"},
      {"./a.mp4", "'.' is not allowed"},
      {".hidden.mp4", "'.hidden.mp4' is not allowed"},
      {"sub/.a.mp4.part.mp4", "not allowed"},
      {"sub/", "is a folder"},
      {"a\x1b[2Jb.mp4", "a\\x1b[2Jb.mp4"},
      {"a\nb.mp4", "a\\x0ab.mp4"},
  };
  for (const auto &[name, message] : refused) {
    SCOPED_TRACE(name);
    try {
      OutputInside("/out", name);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError &error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
  // The folders are dropped and only the last extension is replaced, so a.b.flac keeps its "a.b";
  // a name without an extension simply gains one.
  EXPECT_EQ(OutputNameFor("music/a.b.flac", ".mp4"), "a.b.mp4");
  EXPECT_EQ(OutputNameFor("/abs/song", ".webm"), "song.webm");
}

TEST(Manifest, NamesAreShownWithTheirControlCharactersEscaped) {
  struct Case {
    std::string text, shown, json;
  };
  const std::vector<Case> cases = {
      {"plain name.wav", "plain name.wav", "\"plain name.wav\""},
      {"tab\tline\nret\r", "tab\\x09line\\x0aret\\x0d", "\"tab\\u0009line\\u000aret\\u000d\""},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f", "\"\\u001b[31mred\\u007f\""},
      {"quote \" and \\", "quote \" and \\", "\"quote \\\" and \\\\\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      // C1 controls, a stray byte, a cut sequence, an overlong slash
      {"\xc2\x9b"
       "1m",
       "\\xc2\\x9b1m", "\"\\u009b1m\""},
      {"a\xff"
       "b\xe2\x82",
       "a\\xffb\\xe2\\x82", "\"a\\ufffdb\\ufffd\\ufffd\""},
      {"\xc0\xaf", "\\xc0\\xaf", "\"\\ufffd\\ufffd\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(Shown(c.text), c.shown);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

TEST(Shards, TheEnvironmentOfAJobEngineGivesTheShard) {
  using Variables = std::map<std::string, std::string>;
  // In shards, 0 means that --shards was not given. A count of 0 marks a case that must be
  // refused, and then message is the part to look for in the error.
  struct Case {
    std::string name;
    Variables environment;
    std::optional<Shard> given;
    int shards;
    int index, count; // expected; count 0: refused
    std::string message;
  };
  const Variables slurm = {{"SLURM_ARRAY_TASK_ID", "2"},
                           {"SLURM_ARRAY_TASK_COUNT", "3"},
                           {"SLURM_ARRAY_TASK_MIN", "0"},
                           {"SLURM_ARRAY_TASK_MAX", "2"}};
  // The index is the distance from the array's first task in steps: task 5 of an array from 4 is
  // index 1, and task 6 in steps of 2 from 0 is index 3. Where no count is given it comes from the
  // range, here 0 to 6 in steps of 2, which makes 4.
  const std::vector<Case> cases = {
      {"nothing: every line", {}, std::nullopt, 0, 0, 1, ""},
      {"--shard wins over the engine", slurm, Shard{1, 5, "--shard"}, 0, 1, 5, ""},
      {"a Slurm array from 0", slurm, std::nullopt, 0, 2, 3, ""},
      {"a Slurm array from 4",
       {{"SLURM_ARRAY_TASK_ID", "5"},
        {"SLURM_ARRAY_TASK_MIN", "4"},
        {"SLURM_ARRAY_TASK_COUNT", "3"}},
       std::nullopt,
       0,
       1,
       3,
       ""},
      {"a Slurm array in steps of 2",
       {{"SLURM_ARRAY_TASK_ID", "6"},
        {"SLURM_ARRAY_TASK_STEP", "2"},
        {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_MAX", "6"}},
       std::nullopt,
       0,
       3,
       4,
       ""},
      {"a Slurm array with its count agreeing", slurm, std::nullopt, 3, 2, 3, ""},
      {"a Slurm task beyond the count",
       {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "3"}},
       std::nullopt,
       0,
       0,
       0,
       "not one of 3 tasks"},
      {"a Slurm task that is no number",
       {{"SLURM_ARRAY_TASK_ID", "2\x1b"}},
       std::nullopt,
       0,
       0,
       0,
       "'2\\x1b' is not a whole number"},
      {"--shards against the Slurm array", slurm, std::nullopt, 4, 0, 0, "array has 3 tasks"},
      {"a Kubernetes indexed Job", {{"JOB_COMPLETION_INDEX", "1"}}, std::nullopt, 4, 1, 4, ""},
      {"a Kubernetes index without --shards",
       {{"JOB_COMPLETION_INDEX", "1"}},
       std::nullopt,
       0,
       0,
       0,
       "give --shards N"},
      {"a Kubernetes index past --shards",
       {{"JOB_COMPLETION_INDEX", "4"}},
       std::nullopt,
       4,
       0,
       0,
       "not below --shards 4"},
      {"--shards with no index", {}, std::nullopt, 4, 0, 0, "no job engine's index"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Answers as getenv does, with a null pointer for a variable that is not set. The pointer
    // leads into the case's own map, which outlives the call.
    const auto lookup = [&c](const char *name) -> const char * {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    if (c.count == 0) {
      try {
        ChooseShard(c.given, c.shards, lookup);
        ADD_FAILURE() << "accepted";
      } catch (const UsageError &error) {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      }
      continue;
    }
    const Shard shard = ChooseShard(c.given, c.shards, lookup);
    EXPECT_EQ(shard.index, c.index);
    EXPECT_EQ(shard.count, c.count);
  }
}
