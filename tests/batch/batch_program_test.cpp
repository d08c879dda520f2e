// `quillmere render-batch` end to end on one machine: files equal to
// `render`'s byte for byte, a second run that renders only what is missing
// or out of date, shards that share the lines out exactly, and a manifest's
// lines that cannot reach outside their options or their folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "program_support.h"

namespace fs = std::filesystem;

namespace {

// The video facts checked at the end of ALineGivesRenderOptionsOfItsOwnAndStaysInItsFolder are
// this size written out as 64 and 48, so a change here needs one there too.
const std::string kSize = "64x48";

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the content is on disk before a program started afterwards reads it. Binary mode
// keeps the bytes exactly as given.
void WriteFile(const fs::path &file, const std::string &content) {
  std::ofstream(file, std::ios::binary) << content;
}

// The job engines' variables of the environment the tests run in are not
// the test's: only what a case sets reaches the program.
ProcessResult Batch(const std::vector<std::string> &args, EnvironmentChanges environment = {}) {
  // A name the case has already set keeps its value, because emplace does not replace an existing
  // key; the others are entered with no value. Reading a further variable in the program means
  // adding it to this list, or the surrounding job could change a test's shard.
  for (const char *name :
       {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT", "SLURM_ARRAY_TASK_MIN",
        "SLURM_ARRAY_TASK_MAX", "SLURM_ARRAY_TASK_STEP", "JOB_COMPLETION_INDEX"}) {
    environment.emplace(name, std::nullopt);
  }
  std::vector<std::string> argv{QUILLMERE_PROGRAM, "render-batch"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, environment, 120.0);
}

// One object of the report. The strings are the raw JSON text between the quotes, so a quote in a
// name still has its backslash here.
struct ReportLine {
  int line = 0;
  std::string output, status, error;
};

// The text of a string field of one of the report's objects, its escapes
// left as they are; empty when the field is not there.
std::string Field(const std::string &object, const std::string &name) {
  // The key takes in the colon and the opening quote, so it matches only a whole field name with a
  // string value. A field holding null or a number therefore reads as empty, as does one that is
  // absent.
  const std::string key = "\"" + name + "\":\"";
  std::size_t at = object.find(key);
  if (at == std::string::npos) {
    return {};
  }
  at += key.size();
  std::size_t end = at;
  // An escape is stepped over as a pair, so the quote in \" does not end the value. If the text
  // breaks off after a backslash, end passes the size by one, which substr tolerates because it
  // cuts the length to what is there.
  while (end < object.size() && object[end] != '"') {
    end += object[end] == '\\' ? 2 : 1;
  }
  return object.substr(at, end - at);
}

// The report's objects, read with just enough JSON for the fields the
// batch writes, each checked for all of them in their order.
std::vector<ReportLine> ReadReport(const fs::path &file) {
  std::vector<ReportLine> lines;
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) {
    std::size_t at = 0;
    // Each search starts where the previous key was found, which is what checks the order; further
    // fields may stand in between. Once a key is not found, at is npos and the later searches fail
    // as well.
    for (const char *key : {"{\"line\":", ",\"input\":\"", ",\"output\":\"", ",\"status\":\"",
                            ",\"seconds\":", ",\"error\":"}) {
      at = text.find(key, at);
      EXPECT_NE(at, std::string::npos) << key << " in " << text;
    }
    EXPECT_EQ(text.back(), '}') << text;
    // The 8 is the length of {"line": at the start of the text, and atoi stops at the comma after
    // the number. For {"line":5,"input":... it yields 5.
    lines.push_back({std::atoi(text.c_str() + 8), Field(text, "output"), Field(text, "status"),
                     Field(text, "error")});
  }
  return lines;
}

// Puts the whole report into one string, such as "1:rendered 2:failed ", so that a single
// comparison checks the line numbers, their order and their statuses. Each entry ends in a space,
// the last one too, so expected strings must as well.
std::string Statuses(const std::vector<ReportLine> &report) {
  std::string text;
  for (const ReportLine &line : report) {
    text += fmt::format("{}:{} ", line.line, line.status);
  }
  return text;
}

// `quillmere render` of the same input with the same options and the
// batch's thread count.
std::string RenderedAlone(const fs::path &input, const fs::path &output,
                          const std::vector<std::string> &options) {
  // The thread count is among the options that decide whether an output counts as done, so it is
  // fixed here for the bytes to be comparable. A case's own options come after it.
  std::vector<std::string> args{"render", input.string(), "-o", output.string(), "--threads", "4"};
  args.insert(args.end(), options.begin(), options.end());
  const ProcessResult run = Quillmere(args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return ReadFileBytes(output);
}

// A picture for --cover, made by ffmpeg.
void MakePicture(const fs::path &file, const std::string &colour) {
  // The -y lets a picture be overwritten, which the case that changes the cover in place relies
  // on. A failed ASSERT here leaves only this function: the test is marked failed, but its caller
  // goes on.
  const ProcessResult made =
      RunProcess({FFMPEG_PROGRAM, "-v", "error", "-y", "-f", "lavfi", "-i",
                  "color=c=" + colour + ":s=16x16", "-frames:v", "1", file.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

// The long options `render --help` lists.
std::set<std::string> RenderOptions() {
  const ProcessResult help = Quillmere({"render", "--help"});
  std::set<std::string> names;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("--");
    // Takes a line only if nothing but spaces, dashes, commas and small letters comes before its
    // first "--", as in "  -o, --output". A capital, digit or bracket earlier on the line marks it
    // as running text. The name keeps its dashes and ends at a space or an equals sign.
    if (at != std::string::npos && line.find_first_not_of(" -,abcdefghijklmnopqrstuvwxyz") >= at) {
      const std::size_t end = line.find_first_of(" =", at);
      names.insert(line.substr(at, end - at));
    }
  }
  return names;
}

} // namespace

TEST(RenderBatch, EachFileEqualsRendersAndASecondRunRendersNothing) {
  TempFolder dir;
  MakeTrack(dir / "one.wav", 1.0);
  MakeTrack(dir / "two.flac", 1.5);
  WriteFile(dir / "broken.wav", std::string(4000, '\x5a'));
  WriteFile(dir / "list.txt", "one.wav\nbroken.wav\n\n# not a line\ntwo.flac\n");
  const fs::path out = dir / "out";

  // All three at once: each file is still render's, and the log and the
  // report keep the manifest's order.
  const ProcessResult first =
      Batch({(dir / "list.txt").string(), "-o", out.string(), "--size", kSize, "--jobs", "3"});
  // One failed line makes the exit code 1, although the other two were rendered and are checked
  // below.
  EXPECT_EQ(first.exitCode, 1) << first.err;
  EXPECT_LT(first.out.find("line 1: one.wav"), first.out.find("line 2: broken.wav"));
  EXPECT_LT(first.out.find("line 2: broken.wav"), first.out.find("line 5: two.flac"));
  EXPECT_NE(first.err.find("1 of 3 lines failed"), std::string::npos) << first.err;
  EXPECT_NE(first.out.find("line 2: broken.wav -> broken.mp4: failed"), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("2 rendered, 0 done before, 1 failed of 3 lines"), std::string::npos);
  const fs::path report = out / "render-batch.0-of-1.jsonl";
  EXPECT_EQ(Statuses(ReadReport(report)), "1:rendered 2:failed 5:rendered ");
  for (const std::string name : {"one.wav", "two.flac"}) {
    SCOPED_TRACE(name);
    const std::string made = ReadFileBytes(out / fs::path(name).replace_extension(".mp4"));
    ASSERT_FALSE(made.empty());
    // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, so that a mismatch does not print
    // two whole videos into the log.
    EXPECT_TRUE(made == RenderedAlone(dir / name, dir / (name + ".alone.mp4"), {"--size", kSize}));
  }
  const auto madeAt = fs::last_write_time(out / "one.mp4");

  // Run without --jobs, so the number of jobs must not matter to what counts as done. The broken
  // line is tried again and fails again, while the unchanged write time shows that one.mp4 was
  // left alone rather than remade with equal bytes.
  const ProcessResult second =
      Batch({(dir / "list.txt").string(), "-o", out.string(), "--size", kSize});
  EXPECT_EQ(second.exitCode, 1) << second.err;
  EXPECT_EQ(Statuses(ReadReport(report)), "1:done 2:failed 5:done ");
  EXPECT_EQ(fs::last_write_time(out / "one.mp4"), madeAt);
  // Nothing half-made or stray is left beside them.
  std::set<std::string> files;
  for (const fs::directory_entry &entry : fs::directory_iterator(out)) {
    files.insert(entry.path().filename().string());
  }
  // Each rendered output has a hidden record beside it, its name between a dot and ".done". The
  // failed line leaves neither an output nor a record.
  EXPECT_EQ(files, (std::set<std::string>{".one.mp4.done", ".two.mp4.done", "one.mp4", "two.mp4",
                                          "render-batch.0-of-1.jsonl"}));
}

// After a first run, every render option changed alone, or a file the
// render reads changed in place, must not find the output done: without
// --force its line fails and the old output stays. A new render option
// needs a case here.
TEST(RenderBatch, AnOutputOfAnotherInputOrOtherOptionsIsNotTakenForDone) {
  // One difference between two runs into the same folder. The first run uses the options in first;
  // then change alters the folder; then the second run uses first followed by options. Its line
  // must fail.
  struct Case {
    std::string name;
    std::vector<std::string> options; // of the second run, over the first's
    std::function<void(const fs::path &dir)> change = [](const fs::path &) {};
    std::vector<std::string> first = {}; // the first run's, over the base
    bool asRoot = false;                 // needs to give a file away
  };
  // Order matters: neighbouring cases with equal first options share one first run, so grouping
  // them saves renders. The --alpha case starts from a webm run so that --alpha is the only thing
  // that differs in its second run.
  const std::vector<Case> cases = {
      {"--size", {"--size", "48x32"}},
      {"--fit pad", {"--fit", "pad"}},
      {"--fit cover", {"--fit", "cover"}},
      {"--pixel-format", {"--pixel-format", "yuv444p"}},
      {"--crf", {"--crf", "30"}},
      {"--lossless", {"--lossless"}},
      {"--preset", {"--preset", "veryfast"}},
      {"--quality", {"--quality", "draft"}},
      {"--threads", {"--threads", "2"}},
      {"--format", {"--format", "mkv"}},
      {"--audio", {"--audio", "aac"}},
      {"--audio-bitrate", {"--audio-bitrate", "96k"}},
      {"--title", {"--title", "A song"}},
      {"--artist", {"--artist", "Someone"}},
      {"--cover", {"--cover", "c.png"}},
      {"--limit-flashes", {"--limit-flashes"}},
      {"--start", {"--start", "0.1"}},
      {"--cold-start", {"--cold-start"}},
      {"--duration", {"--duration", "0.3"}},
      {"--module-timeout", {"--module-timeout", "20"}},
      {"--module", {"--module", "m.so"}},
      {"--fps", {"--fps", "20"}},
      {"--gain", {"--gain", "2"}},
      {"--settings", {"--settings", "s.ini"}},
      {"--verbose", {"--verbose"}},
      {"the input's bytes", {}, [](const fs::path &dir) { MakeTrack(dir / "song.wav", 0.6); }},
      {"the output replaced",
       {},
       [](const fs::path &dir) { WriteFile(dir / "out/song.mp4", "x"); }},
      {"the output made by hand",
       {},
       [](const fs::path &dir) { fs::remove(dir / "out/.song.mp4.done"); }},
      {"the record a FIFO",
       {},
       [](const fs::path &dir) {
         // mkfifo fails if the name exists, so the real record has to go first. Nobody writes to
         // the pipe, so a program that simply opened it for reading would wait there instead of
         // reporting the line.
         fs::remove(dir / "out/.song.mp4.done");
         ASSERT_EQ(mkfifo((dir / "out/.song.mp4.done").c_str(), 0600), 0);
       }},
      // The files a render reads, by what they hold.
      {"the cover's bytes",
       {},
       [](const fs::path &dir) { MakePicture(dir / "c.png", "red"); },
       {"--cover", "c.png"}},
      {"the settings' bytes",
       {},
       [](const fs::path &dir) { WriteFile(dir / "s.ini", "[Quillmere]\nmode=2\n"); },
       {"--settings", "s.ini"}},
      {"--alpha", {"--alpha"}, [](const fs::path &) {}, {"--format", "webm"}},
      {"the output another user's",
       {},
       [](const fs::path &dir) {
         // Only the owner changes; the bytes and the record stay as the first run left them.
         // Giving a file away needs root, hence the true at the end of the case.
         ASSERT_EQ(chown((dir / "out/song.mp4").c_str(), 65534, 65534), 0);
       },
       {"--format", "webm"},
       true},
      {"the record another user's",
       {},
       [](const fs::path &dir) {
         ASSERT_EQ(chown((dir / "out/.song.mp4.done").c_str(), 65534, 65534), 0);
       },
       {"--format", "webm"},
       true},
  };
  // Collects the words of the second runs only, since an option that appears just in first is
  // never tested as a change. Values such as "pad" land in the set too, but do no harm, because
  // the names looked up all begin with two dashes.
  std::set<std::string> covered;
  for (const Case &c : cases) {
    for (const std::string &word : c.options) {
      covered.insert(word);
    }
  }
  // Ties the table to the program's own help: an option added to render fails here until a case
  // covers it. The three exceptions are not settings to compare: --output is given by the run
  // itself, --force asks for a new render, and --help renders nothing.
  for (const std::string &option : RenderOptions()) {
    if (option != "--output" && option != "--force" && option != "--help") {
      EXPECT_TRUE(covered.count(option) > 0) << option << " has no case";
    }
  }
  TempFolder dir;
  // The fixtures' names stand for their paths; the size is the test's
  // unless the case gives one.
  const auto run = [&](const std::vector<std::string> &more) {
    std::vector<std::string> args{(dir / "list.csv").string(), "-o", (dir / "out").string()};
    for (const std::string &word : more) {
      // Only a word that is exactly one of the three fixture names becomes a path in the test's
      // folder. A new fixture has to be added to this condition, or the program receives its bare
      // name.
      args.push_back(word == "c.png" || word == "s.ini" || word == "m.so" ? (dir / word).string()
                                                                          : word);
    }
    // The default size is added only when the case names none, so the --size case passes its 48x32
    // and no second value.
    if (std::find(more.begin(), more.end(), "--size") == more.end()) {
      args.insert(args.end(), {"--size", kSize});
    }
    return Batch(args);
  };
  // The options of the first run now in the folder, or nothing when there is none to build on.
  // Nothing differs from an empty list, so the very first case makes a first run although its
  // first options are empty.
  std::optional<std::vector<std::string>> made;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without root these cases are passed over without a message, so an ordinary user's run does
    // not exercise the ownership checks.
    if (c.asRoot && geteuid() != 0) {
      continue;
    }
    if (made != c.first) {
      // A fresh first run, from the fixtures as they were.
      fs::remove_all(dir / "out");
      MakeTrack(dir / "song.wav", 0.5);
      MakePicture(dir / "c.png", "blue");
      WriteFile(dir / "s.ini", "[Quillmere]\nmode=1\n");
      // The test's folder outlives each first run and only "out" is removed, so m.so may be there
      // already; without overwrite_existing the copy would throw.
      fs::copy_file(QUILLMERE_MODULE, dir / "m.so", fs::copy_options::overwrite_existing);
      // The output named, so that --format writes the same name.
      WriteFile(dir / "list.csv", "input,output\nsong.wav,song.mp4\n");
      const ProcessResult first = run(c.first);
      ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
      made = c.first;
    }
    // Read after the first run and before the change. The case that replaces the output itself
    // therefore cannot match it later, and is left out of that comparison.
    const std::string before = ReadFileBytes(dir / "out/song.mp4");
    c.change(dir.Path());
    std::vector<std::string> second = c.first;
    second.insert(second.end(), c.options.begin(), c.options.end());
    const ProcessResult kept = run(second);
    EXPECT_EQ(kept.exitCode, 1) << kept.out << kept.err;
    EXPECT_NE(kept.out.find("song.mp4: exists, but this batch did not make it"), std::string::npos)
        << kept.out;
    EXPECT_EQ(Statuses(ReadReport(dir / "out/render-batch.0-of-1.jsonl")), "2:failed ");
    if (c.name != "the output replaced") {
      EXPECT_TRUE(ReadFileBytes(dir / "out/song.mp4") == before);
    }
    if (c.name == "the output made by hand" || c.name == "the record a FIFO" || c.asRoot) {
      made.reset(); // the record is gone, or no longer this user's
    }
  }
}

// What may change without the output changing: the input's time, and the
// run's own ways of working. A record of the earlier kind (which judged the
// input by its time) is rendered again without --force; --force renders
// again what is not the batch's.
TEST(RenderBatch, ADoneOutputIsJudgedByWhatDecidesItsBytes) {
  TempFolder dir;
  MakeTrack(dir / "song.wav", 0.5);
  WriteFile(dir / "list.txt", "song.wav\n");
  const std::vector<std::string> args{(dir / "list.txt").string(), "-o", (dir / "out").string(),
                                      "--size", kSize};
  const fs::path report = dir / "out/render-batch.0-of-1.jsonl";
  ASSERT_EQ(Batch(args).exitCode, 0);
  fs::last_write_time(dir / "song.wav",
                      fs::last_write_time(dir / "song.wav") + std::chrono::seconds(5));
  // Shard 0/1 is the whole list, so it writes to the same report name as a run without sharding,
  // and the report path above still holds.
  std::vector<std::string> more = args;
  more.insert(more.end(), {"--jobs", "3", "--shard", "0/1"});
  const ProcessResult touched = Batch(more);
  EXPECT_EQ(touched.exitCode, 0) << touched.out;
  EXPECT_EQ(Statuses(ReadReport(report)), "1:done ");

  // Overwrites the record but leaves the video in place. The run must recognise the first line's
  // older kind and render again, where an output with no record at all would be refused.
  WriteFile(dir / "out/.song.mp4.done", "quillmere render-batch record 1\ninput ...\n");
  const ProcessResult earlier = Batch(args);
  EXPECT_EQ(earlier.exitCode, 0) << earlier.out;
  EXPECT_NE(earlier.out.find("its record was of an earlier kind"), std::string::npos)
      << earlier.out;
  EXPECT_EQ(Statuses(ReadReport(report)), "1:rendered ");

  WriteFile(dir / "out/song.mp4", "not the batch's");
  std::vector<std::string> forced = args;
  forced.push_back("--force");
  EXPECT_EQ(Batch(forced).exitCode, 0);
  EXPECT_EQ(Statuses(ReadReport(report)), "1:rendered ");
  // A plain run after the forced one must find the output done, which shows that --force writes a
  // new record along with the new video. The comparison below shows that the foreign text was
  // really replaced.
  EXPECT_EQ(Batch(args).exitCode, 0);
  EXPECT_EQ(Statuses(ReadReport(report)), "1:done ");
  EXPECT_TRUE(ReadFileBytes(dir / "out/song.mp4") ==
              RenderedAlone(dir / "song.wav", dir / "alone.mp4", {"--size", kSize}));
}

// Runs the same five lines as three shards, once for each way of telling the program its shard.
// Batch clears the engine variables a way does not set, so each way is tested alone.
TEST(RenderBatch, EveryLineBelongsToExactlyOneShard) {
  struct Way {
    std::string name;
    std::function<std::vector<std::string>(int k)> args;
    std::function<EnvironmentChanges(int k)> environment;
  };
  const std::vector<Way> ways = {
      {"--shard",
       [](int k) {
         return std::vector<std::string>{"--shard", fmt::format("{}/3", k)};
       },
       [](int) { return EnvironmentChanges{}; }},
      {"a Slurm array", [](int) { return std::vector<std::string>{}; },
       [](int k) {
         return EnvironmentChanges{{"SLURM_ARRAY_TASK_ID", std::to_string(k)},
                                   {"SLURM_ARRAY_TASK_COUNT", "3"},
                                   {"SLURM_ARRAY_TASK_MIN", "0"},
                                   {"SLURM_ARRAY_TASK_MAX", "2"}};
       }},
      {"a Kubernetes indexed Job",
       [](int) {
         // The index variable says which shard this is but not how many there are, so the count
         // has to come from the command line.
         return std::vector<std::string>{"--shards", "3"};
       },
       [](int k) {
         return EnvironmentChanges{{"JOB_COMPLETION_INDEX", std::to_string(k)}};
       }},
  };
  TempFolder dir;
  std::string list;
  for (int i = 0; i < 5; ++i) {
    MakeTrack(dir / fmt::format("s{}.wav", i), 0.3);
    list += fmt::format("s{}.wav\n", i);
  }
  WriteFile(dir / "list.txt", list);
  for (const Way &way : ways) {
    SCOPED_TRACE(way.name);
    // A folder for each way, so that no output of an earlier way is found done; the check below
    // wants every line "rendered".
    const fs::path out = dir / way.name;
    // A multiset, so that a line taken by two shards shows up twice; a plain set would hide it.
    std::multiset<int> lines;
    for (int k = 0; k < 3; ++k) {
      std::vector<std::string> args{(dir / "list.txt").string(), "-o", out.string(), "--size",
                                    kSize};
      const std::vector<std::string> more = way.args(k);
      args.insert(args.end(), more.begin(), more.end());
      const ProcessResult run = Batch(args, way.environment(k));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_NE(run.out.find(fmt::format("shard {} of 3", k)), std::string::npos) << run.out;
      for (const ReportLine &line :
           ReadReport(out / fmt::format("render-batch.{}-of-3.jsonl", k))) {
        // Lines are dealt out in turn: shard 0 gets 1 and 4, shard 1 gets 2 and 5, shard 2 gets 3.
        // The list has no blanks or comments, so a line's number and its place among the entries
        // agree.
        EXPECT_EQ((line.line - 1) % 3, k) << line.line;
        EXPECT_EQ(line.status, "rendered");
        lines.insert(line.line);
      }
    }
    EXPECT_EQ(lines, (std::multiset<int>{1, 2, 3, 4, 5}));
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(fs::exists(out / fmt::format("s{}.mp4", i)));
    }
  }
}

TEST(RenderBatch, ALineGivesRenderOptionsOfItsOwnAndStaysInItsFolder) {
  TempFolder dir;
  MakeTrack(dir / "one.wav", 0.5);
  fs::copy_file(dir / "one.wav", dir / "we, \"q\".wav");
  WriteFile(dir / "m.csv", "input,output,options,title\n"
                           "one.wav,sub/big.mkv,--size 96x64 --fps=20,A\n"
                           "\"we, \"\"q\"\".wav\",,,B\n"
                           "one.wav,../escape.mp4,,\n"
                           "one.wav,evil.mp4,--module /nonexistent/evil.so,\n"
                           "one.wav,elsewhere.mp4,-o /tmp/elsewhere.mp4,\n"
                           "one.wav,\"bell\x07.mp4\",,\n"
                           "one.wav,fast.mp4,--fps 500,\n"
                           "one.wav,typo.mp4,--sise 10x10,\n"
                           "one.wav,sub/big.mkv,,\n"
                           "one.wav,draft.mkv,--quality draft,\n");
  const fs::path out = dir / "out";
  const ProcessResult run =
      Batch({(dir / "m.csv").string(), "-o", out.string(), "--size", kSize, "--container", "mkv"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.out.find("not using the columns title"), std::string::npos) << run.out;
  EXPECT_EQ(Statuses(ReadReport(out / "render-batch.0-of-1.jsonl")),
            "2:rendered 3:rendered 4:failed 5:failed 6:failed 7:failed 8:failed 9:failed "
            "10:failed 11:rendered ");
  for (const std::string message :
       {"'..' is not allowed", "--module is the command line's alone",
        "--output is the command line's alone", "'bell\\x07.mp4' holds control characters",
        "--fps: '500' is not a whole number", "--sise", "sub/big.mkv: line 2's output too"}) {
    EXPECT_NE(run.out.find(message), std::string::npos) << message << "\n" << run.out;
  }
  // The bell character may appear only in its escaped spelling, so a name from the manifest cannot
  // send control characters to the terminal.
  EXPECT_EQ(run.out.find('\x07'), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "escape.mp4"));
  EXPECT_FALSE(fs::exists("/tmp/elsewhere.mp4"));

  // A line's options are render's: the same file as render with them.
  EXPECT_TRUE(
      ReadFileBytes(out / "sub/big.mkv") ==
      RenderedAlone(dir / "one.wav", dir / "alone.mkv", {"--size", "96x64", "--fps", "20"}));
  // The line gives no size of its own, so it takes the command's, whereas the line above it
  // overrides the command's size with 96x64.
  EXPECT_TRUE(
      ReadFileBytes(out / "draft.mkv") ==
      RenderedAlone(dir / "one.wav", dir / "draft.mkv", {"--size", kSize, "--quality", "draft"}));
  const VideoFacts facts = Probe(out / "we, \"q\".mkv");
  EXPECT_EQ(facts.width, 64);
  EXPECT_EQ(facts.height, 48);
}

// A line reaches no further than its folder: not through a link planted in
// it, not over an input or the manifest, not with --force; an input is a
// file the batch can read again, and a line's files are the manifest's
// folder's.
TEST(RenderBatch, ALineWritesOnlyItsOwnOutputInsideTheFolder) {
  TempFolder dir;
  MakeTrack(dir / "a.wav", 0.3);
  MakeTrack(dir / "b.wav", 0.3);
  MakePicture(dir / "c.png", "green");
  ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
  fs::create_directory(dir / "elsewhere");
  WriteFile(dir / "elsewhere/passwd", "keep");
  // "etc" is a link inside the output folder, so the name etc/passwd contains no ".." and looks
  // harmless as text. Following it would write to elsewhere/passwd, whose content is checked at
  // the end.
  fs::create_directory_symlink(dir / "elsewhere", dir / "etc");
  const std::string manifest = "input,output,options\n"
                               "a.wav,etc/passwd,--format mp4\n"
                               "a.wav,forced.mp4,--force\n"
                               "a.wav,b.wav,--format mkv\n"
                               "b.wav,m.csv,--format mkv\n"
                               "fifo.wav,fifo.mp4,\n"
                               "a.wav,covered.mp4,--cover c.png --title A\n"
                               "a.wav,render-batch.0-of-1.jsonl,--format mkv\n";
  WriteFile(dir / "m.csv", manifest);
  const std::string before = ReadFileBytes(dir / "b.wav");
  // The folder is the manifest's own, so that outputs could meet inputs.
  const ProcessResult run =
      Batch({(dir / "m.csv").string(), "-o", dir.Path().string(), "--size", kSize, "--force"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // For the rendered line the message is empty, and searching for an empty string succeeds at
  // once, so that row checks only the number and the status.
  const struct {
    int line;
    std::string status, message;
  } expected[] = {
      {2, "failed", "etc: is not a folder of the batch's"},
      {3, "failed", "--force is the command line's alone"},
      {4, "failed", "b.wav: is the manifest or a line's input"},
      {5, "failed", "m.csv: is the manifest or a line's input"},
      {6, "failed", "fifo.wav: not a regular file"},
      {7, "rendered", ""},
      {8, "failed", "is a name of the shards' reports"},
  };
  const std::vector<ReportLine> report = ReadReport(dir / "render-batch.0-of-1.jsonl");
  // Stops the test on a different count, because the loop below indexes expected by the report's
  // rows.
  ASSERT_EQ(report.size(), std::size(expected)) << run.out;
  for (std::size_t i = 0; i < report.size(); ++i) {
    SCOPED_TRACE(expected[i].line);
    EXPECT_EQ(report[i].line, expected[i].line);
    EXPECT_EQ(report[i].status, expected[i].status) << report[i].error;
    EXPECT_NE(report[i].error.find(expected[i].message), std::string::npos) << report[i].error;
  }
  EXPECT_EQ(ReadFileBytes(dir / "elsewhere/passwd"), "keep");
  EXPECT_EQ(ReadFileBytes(dir / "m.csv"), manifest);
  EXPECT_TRUE(ReadFileBytes(dir / "b.wav") == before);
  // The report tells the flash check of what it rendered.
  EXPECT_NE(ReadFileBytes(dir / "render-batch.0-of-1.jsonl")
                .find("\"flashes\":{\"passes\":true,\"verdict\":\"passes the flash guideline"),
            std::string::npos);
}

// An output the manifest does not name is named for the type it is written
// in: the command's --format or the line's own, unless --container says.
TEST(RenderBatch, AnUnnamedOutputTakesTheTypeItIsWrittenIn) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> made; // file, video codec
  };
  // a.wav has no options and follows the command, while b.wav's own --format mkv wins over it. In
  // the last case --container changes a's extension to .mkv but not its codec, which stays vp9.
  const std::vector<Case> cases = {
      {{"--format", "webm"}, {{"a.webm", "vp9"}, {"b.mkv", "h264"}}},
      {{"--format", "mov"}, {{"a.mov", "prores"}, {"b.mkv", "h264"}}},
      {{"--format", "webm", "--container", "mkv"}, {{"a.mkv", "vp9"}, {"b.mkv", "h264"}}},
  };
  TempFolder dir;
  MakeTrack(dir / "a.wav", 0.3);
  MakeTrack(dir / "b.wav", 0.3);
  WriteFile(dir / "m.csv", "input,options\na.wav,\nb.wav,--format mkv\n");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    // The cases share output names such as b.mkv, so each needs its own folder; otherwise the
    // second would meet the first one's results.
    const fs::path out = dir / fmt::format("out{}", i);
    std::vector<std::string> args{(dir / "m.csv").string(), "-o", out.string(), "--size", kSize};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = Batch(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto &[file, codec] : c.made) {
      EXPECT_EQ(Probe(out / file).videoCodec, codec) << file;
    }
  }
}

TEST(RenderBatch, ACommandThatCannotBeRightStopsBeforeAnyLine) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    EnvironmentChanges environment;
    int exitCode;
    std::string message;
  };
  // Each case is refused with exit code 2, before the output folder is made. Shards count from 0,
  // so 3/3 is one past the last, 2/3.
  const std::vector<Case> cases = {
      {"a shard past the count", {"--shard", "3/3"}, {}, 2, "--shard: '3/3' is not K/N"},
      {"--shards with no index", {"--shards", "3"}, {}, 2, "no job engine's index"},
      {"an index with no count", {}, {{"JOB_COMPLETION_INDEX", "0"}}, 2, "give --shards N"},
      {"both ways of sharding", {"--shard", "0/2", "--shards", "2"}, {}, 2, "excludes"},
      {"a bad size", {"--size", "0x0"}, {}, 2, "--size"},
      {"a diagnostic output", {"--null-output"}, {}, 2, "render-batch writes video files"},
  };
  TempFolder dir;
  MakeTrack(dir / "song.wav", 0.3);
  WriteFile(dir / "list.txt", "song.wav\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{(dir / "list.txt").string(), "-o", (dir / "out").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = Batch(args, c.environment);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
  WriteFile(dir / "nothing.csv", "output\nx.mp4\n");
  // The link points to a list that is itself valid, so only its being a link can cause the
  // refusal. These manifest errors end with exit code 1, unlike the wrong commands above.
  ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
  fs::create_symlink(dir / "list.txt", dir / "link.txt");
  for (const auto &[manifest, message] : std::vector<std::pair<std::string, std::string>>{
           {"missing.txt", "missing.txt: cannot open the manifest"},
           {"fifo.txt", "fifo.txt: cannot read the manifest: not a regular file"},
           {"link.txt", "link.txt: cannot open the manifest: it is a symbolic link"},
           {"nothing.csv", "nothing.csv: line 1: the header names no input column"}}) {
    const ProcessResult run = Batch({(dir / manifest).string(), "-o", (dir / "out").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}
