// Every way a command can go wrong: one clear line naming the file and the
// problem, exit code 2 for a command line that cannot be right and 1 for
// the rest, no crash, and nothing left under the output's name or beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gain_texts.h"
#include "program_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the built command-line program as a child process and judges it from outside, by its exit
// code, its error text and the files left in a temporary folder. The first test drives a table of
// these records: it builds its input files once, lists the folder, then expands and runs each row
// and compares the three results. A second group reads tables of option texts with their verdicts
// from files, and expects the program to take or refuse each text in the table's own words. One
// test needs standard output to be a terminal, so a helper forks the program onto a
// pseudo-terminal and catches its errors through a pipe.
struct ErrorCase {
  std::string name;
  std::vector<std::string> args; // {dir} stands for the test's folder
  int exitCode;
  // Looked for in the error text exactly as written here, since {dir} is expanded in args but not
  // in this field. A row that must name a full path therefore builds its message from the track
  // variable.
  std::string message; // a part of what must be said
};

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file.
// The content is thus on hand for a program started on the next line. Binary mode keeps the bytes
// as given, and a file already there is replaced.
void WriteFile(const fs::path &file, const std::string &content) {
  std::ofstream(file, std::ios::binary) << content;
}

// Replaces the first {dir} and no later one, so an argument may hold the marker once. With a
// folder /tmp/a, "{dir}/nope.wav" becomes "/tmp/a/nope.wav"; an argument without the marker comes
// back unchanged.
std::string Expand(const std::string &arg, const fs::path &dir) {
  std::string out = arg;
  const std::size_t at = out.find("{dir}");
  if (at != std::string::npos) {
    // The 5 is the length of "{dir}" and must change along with the marker.
    out.replace(at, 5, dir.string());
  }
  return out;
}

// Counts line ends rather than lines: "a\n" gives 1, while "a" and an empty text give 0. An
// expected count of 1 therefore also demands that the message ends its line.
int LineCount(const std::string &text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// The rows share one folder and run one after another, so each relies on the earlier ones having
// changed nothing. Files the rows need must be made before the folder is listed, or that
// comparison fails for every row.
TEST(Errors, EachSaysWhatAndWhereAndWritesNothing) {
  TempFolder dir;
  // The inputs the cases refer to.
  MakeTrack(dir / "track.wav", 1.0);
  WriteFile(dir / "empty.wav", "");
  WriteFile(dir / "notes.txt", "these are words, not sound\n");
  {
    // Keeps the first 30 bytes of a real track, fewer than the 44 of a plain PCM WAV header. The
    // file thus starts like a WAV but breaks off early, which tells this case apart from the empty
    // file and from the plain words.
    std::ifstream whole(dir / "track.wav", std::ios::binary);
    std::string head(30, '\0');
    whole.read(head.data(), 30);
    WriteFile(dir / "truncated.wav", head);
  }
  // Makes one second of a generated test picture with no sound, giving a valid media file whose
  // only lack is an audio stream.
  const ProcessResult silentVideo =
      RunProcess({FFMPEG_PROGRAM, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32:d=1",
                  "-c:v", "ffv1", (dir / "picture-only.mkv").string()});
  // Stops the test here if the file could not be made, because the rows that use it would
  // otherwise fail for a misleading reason.
  ASSERT_EQ(silentVideo.exitCode, 0) << silentVideo.err;
  WriteFile(dir / "existing.mp4", "keep me");
  WriteFile(dir / "fake-module.so", "not a library");
  // A song that is a video file, and other names for it and for the track.
  const ProcessResult song =
      RunProcess({FFMPEG_PROGRAM, "-v", "error", "-i", (dir / "track.wav").string(), "-c:a", "flac",
                  (dir / "song.mkv").string()});
  ASSERT_EQ(song.exitCode, 0) << song.err;
  // A relative link target is resolved from the link's own folder, so this points at the song
  // beside it wherever the test is started from.
  fs::create_symlink("song.mkv", dir / "song-link.mkv");
  fs::create_hard_link(dir / "song.mkv", dir / "song-again.mkv");
  // The link ends in .png because snapshot refuses other picture types by name, with exit code 2.
  // With this name the run gets as far as finding that the output is the input.
  fs::create_symlink(dir / "track.wav", dir / "track-link.png");
  // The later folder comparison looks at the list of files, which would not show an input
  // overwritten in place. These copies of the bytes are what reveals that.
  const std::string songBytes = ReadFileBytes(dir / "song.mkv");
  const std::string trackBytes = ReadFileBytes(dir / "track.wav");
  const std::vector<std::string> before = dir.Files();

  const std::string track = (dir / "track.wav").string();
  const std::string out = (dir / "out.mp4").string();
  // Rows with close values test different limits. 9000x9000 breaks the limit of 8192 on a side,
  // while 8192x8192 keeps to it and fails on area: 8192x4352 is 512 by 272 macroblocks, or 139264,
  // the most H.264's level 6.2 allows in a frame. 7680x4320 is 129600 macroblocks and fits, but at
  // that level's 16711680 a second it can run at 128 frames a second and not 240. Likewise
  // "--start 1:99" is wrong as text and gives 2, while "--start 5" is wrong only for this
  // one-second track and gives 1.
  const std::vector<ErrorCase> cases = {
      {"missing input", {"render", "{dir}/nope.wav", "-o", out}, 1, "nope.wav: no such file"},
      {"empty input", {"render", "{dir}/empty.wav", "-o", out}, 1, "empty.wav: the file is empty"},
      {"truncated input", {"render", "{dir}/truncated.wav", "-o", out}, 1, "truncated.wav: "},
      {"not audio", {"render", "{dir}/notes.txt", "-o", out}, 1, "notes.txt: not an audio file"},
      {"no audio stream",
       {"render", "{dir}/picture-only.mkv", "-o", out},
       1,
       "picture-only.mkv: has no audio stream"},
      {"input is a folder", {"render", "{dir}", "-o", out}, 1, "is a folder"},
      {"missing output folder",
       {"render", track, "-o", "{dir}/no/such/folder/out.mp4"},
       1,
       "does not exist"},
      {"unwritable output folder",
       {"render", track, "-o", "/proc/out.mp4"},
       1,
       "/proc/out.mp4: cannot write in /proc"},
      {"existing output",
       {"render", track, "-o", "{dir}/existing.mp4"},
       1,
       "existing.mp4: already exists (add --force"},
      {"unknown option", {"render", track, "-o", out, "--colour", "red"}, 2, "--colour"},
      {"no input", {"render", "-o", out}, 2, "INPUT"},
      {"no subcommand", {}, 2, "subcommand"},
      {"misspelt subcommand", {"rendr", track}, 2, "did you mean 'render'"},
      {"unknown subcommand", {"paint", track}, 2, "commands: render, snapshot"},
      {"zero size", {"render", track, "-o", out, "--size", "0x0"}, 2, "--size"},
      {"size not numbers", {"render", track, "-o", out, "--size", "abc"}, 2, "'abc'"},
      {"size too large", {"render", track, "-o", out, "--size", "9000x9000"}, 2, "8192"},
      {"size past every level",
       {"render", track, "-o", out, "--size", "8192x8192"},
       2,
       "8192x4352"},
      {"size and rate past every level",
       {"render", track, "-o", out, "--size", "7680x4320", "--fps", "240"},
       2,
       "--fps 128 or less"},
      {"negative threads", {"render", track, "-o", out, "--threads", "-1"}, 2, "--threads"},
      {"threads not a count", {"render", track, "-o", out, "--threads", "many"}, 2, "'many'"},
      {"odd size in 4:2:0", {"render", track, "-o", out, "--size", "161x120"}, 2, "even"},
      {"fps zero", {"render", track, "-o", out, "--fps", "0"}, 2, "--fps"},
      {"fps too high", {"render", track, "-o", out, "--fps", "1000"}, 2, "--fps"},
      {"fps not a number", {"render", track, "-o", out, "--fps", "fast"}, 2, "--fps"},
      {"bad gain", {"render", track, "-o", out, "--gain", "loud"}, 2, "--gain"},
      {"bad start", {"render", track, "-o", out, "--start", "1:99"}, 2, "--start"},
      {"zero duration", {"render", track, "-o", out, "--duration", "0"}, 2, "--duration"},
      {"start past the end",
       {"render", track, "-o", out, "--start", "5"},
       1,
       "--start 0:05.0: past the end of " + track + " (0:01.0 long)"},
      {"unknown output type",
       {"render", track, "-o", "{dir}/out.avi"},
       2,
       "out.avi: unknown video type"},
      {"mov to standard output",
       {"render", track, "-o", "-", "--format", "mov"},
       2,
       "-o -: MOV puts its index at the front and cannot be written as a stream"},
      {"crf past H.264's scale", {"render", track, "-o", out, "--crf", "55"}, 2, "0 .. 51"},
      {"negative crf",
       {"render", track, "-o", out, "--crf", "-1"},
       2,
       "--crf: -1 is out of range 0 .. 51 for H.264, 0 .. 63 for VP9"},
      {"crf not a number",
       {"render", track, "-o", out, "--crf", "high"},
       2,
       "--crf: 'high' is not a whole number"},
      {"module timeout zero",
       {"render", track, "-o", out, "--module-timeout", "0"},
       2,
       "--module-timeout: 0 is out of range 1 .. 3600"},
      {"batch jobs zero",
       {"render-batch", "{dir}/none.txt", "--jobs", "0"},
       2,
       "--jobs: 0 is out of range 1 .. 256"},
      {"unknown preset", {"render", track, "-o", out, "--preset", "quick"}, 2, "--preset"},
      {"unknown quality",
       {"render", track, "-o", out, "--quality", "best"},
       2,
       "--quality: 'best' is not a quality: draft, publish or archive"},
      {"bad fit", {"render", track, "-o", out, "--fit", "crop"}, 2, "--fit"},
      {"rgb in webm",
       {"render", track, "-o", "{dir}/out.webm", "--pixel-format", "rgb"},
       2,
       "WebM"},
      {"missing settings",
       {"render", track, "-o", out, "--settings", "{dir}/none.ini"},
       1,
       "none.ini: settings file not found"},
      {"missing module",
       {"render", track, "-o", out, "--module", "{dir}/none.so"},
       1,
       "none.so: module not found"},
      {"module that does not load",
       {"render", track, "-o", out, "--module", "{dir}/fake-module.so"},
       1,
       "fake-module.so: cannot load module"},
      {"library without QueryModule",
       {"render", track, "-o", out, "--module", NOT_A_MODULE_FILE},
       1,
       "has no QueryModule export"},
      {"module with an incomplete record",
       {"render", track, "-o", out, "--module", INCOMPLETE_MODULE_FILE},
       1,
       "incomplete_module.so: not a usable visual module: onRender is null"},
      {"snapshot past the end, as render says it",
       {"snapshot", track, "--at", "3", "-o", "{dir}/late.png"},
       1,
       "--at 0:03.0: past the end of " + track + " (0:01.0 long)"},
      {"snapshot bad time", {"snapshot", track, "--at", "soon", "-o", "{dir}/x.png"}, 2, "--at"},
      {"snapshot to an unknown picture type",
       {"snapshot", track, "--at", "0", "-o", "{dir}/x.bmp"},
       2,
       "x.bmp: name a .png or .jpg file"},
      {"snapshot missing input",
       {"snapshot", "{dir}/nope.wav", "--at", "0", "-o", "{dir}/x.png"},
       1,
       "nope.wav: no such file"},
      {"a name that holds control characters",
       {"render", "{dir}/x\x1b[31mmissing\x9b.wav", "-o", out},
       1,
       "x\\x1b[31mmissing\\x9b.wav: no such file"},
      // An output that is the input, by any name, even with --force.
      {"output is the input",
       {"render", "{dir}/song.mkv", "-o", "{dir}/song.mkv", "--force"},
       1,
       "song.mkv: is the input"},
      {"output is the input without --force",
       {"render", "{dir}/song.mkv", "-o", "{dir}/song.mkv"},
       1,
       "song.mkv: is the input"},
      {"output is the input by another path",
       {"render", "{dir}/song.mkv", "-o",
        "{dir}/../" + dir.Path().filename().string() + "/./song.mkv", "--force"},
       1,
       "song.mkv: is the input"},
      {"output is a link to the input",
       {"render", "{dir}/song.mkv", "-o", "{dir}/song-link.mkv", "--force"},
       1,
       "song-link.mkv: is the input"},
      {"output is a hard link of the input",
       {"render", "{dir}/song.mkv", "-o", "{dir}/song-again.mkv", "--force"},
       1,
       "song-again.mkv: is the input"},
      {"snapshot over its input",
       {"snapshot", track, "--at", "0", "-o", "{dir}/track-link.png", "--force"},
       1,
       "track-link.png: is the input"},
  };
  for (const ErrorCase &c : cases) {
    // Adds the row's name to any failure below. The checks in this loop are EXPECT rather than
    // ASSERT, so one bad row does not hide the rows after it.
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string &arg : c.args) {
      args.push_back(Expand(arg, dir.Path()));
    }
    const ProcessResult run = Quillmere(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // One line, in the same form whoever found the fault.
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the text begins with the program's name.
    EXPECT_EQ(run.err.rfind("quillmere: ", 0), 0u) << run.err;
    // The last character is left out because it is the line end, itself below 0x20. The cast
    // matters where char is signed: a byte such as 0x9b would be negative and count as a control
    // character. Such bytes pass here, and the row with control characters checks through its
    // message that 0x9b is spelt out as \x9b.
    EXPECT_TRUE(std::none_of(run.err.begin(), run.err.end() - 1,
                             [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        << "a control character reached the terminal: " << run.err;
    EXPECT_EQ(dir.Files(), before) << "something was left behind";
  }
  // The refused run without --force must have left the old content whole. Had it emptied the file,
  // getline would leave the string empty and the comparison would fail.
  std::ifstream kept(dir / "existing.mp4");
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ(content, "keep me");
  EXPECT_EQ(ReadFileBytes(dir / "song.mkv"), songBytes);
  EXPECT_EQ(ReadFileBytes(dir / "track.wav"), trackBytes);
}

// The counterpart of the refusal above: the same kind of clash succeeds once --force is given. The
// time 0.2 lies inside the half-second track, so nothing else stands in the way.
TEST(Errors, ForceOverwritesAnExistingOutput) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 0.5);
  WriteFile(dir / "out.png", "old");
  const ProcessResult run =
      Quillmere({"snapshot", (dir / "track.wav").string(), "--at", "0.2", "-o",
                 (dir / "out.png").string(), "--size", "64x48", "--force"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The old content is 3 bytes long and a PNG's signature alone is 8, so a larger file shows that
  // the content was replaced.
  EXPECT_GT(fs::file_size(dir / "out.png"), 3u);
  // Also shows that no working file stays beside the finished picture.
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"out.png", "track.wav"}));
}

// The program with its standard output on a terminal (a pseudo-terminal's
// far end) and its errors caught: the exit code and what it said.
std::pair<int, std::string> RunOnTerminal(const std::vector<std::string> &args) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The far end can be opened only after grantpt and unlockpt have succeeded, in that order, so
  // both come before the fork.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    // ASSERT macros return nothing and cannot be used in a function with a result, so the failure
    // is recorded by hand. The -1 cannot be mistaken for a real exit code, which lies in 0 .. 255.
    ADD_FAILURE() << "no pseudo-terminal";
    return {-1, ""};
  }
  // Copied into a string at once, as ptsname returns a pointer to storage that a later call may
  // overwrite.
  const std::string terminal = ptsname(master);
  int errors[2];
  if (pipe(errors) != 0) {
    ADD_FAILURE() << "no pipe";
    return {-1, ""};
  }
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    dup2(out, STDOUT_FILENO);
    // Errors go through a pipe and not the terminal, which keeps them apart from the output. It
    // also leaves "\n" as written, where a terminal would by default turn it into "\r\n".
    dup2(errors[1], STDERR_FILENO);
    // execv wants pointers to non-const characters but does not write through them. The vector
    // borrows the strings' storage, which must stay in place until the call; args outlives it.
    std::vector<char *> argv{const_cast<char *>(QUILLMERE_PROGRAM)};
    for (const std::string &arg : args) {
      argv.push_back(const_cast<char *>(arg.c_str()));
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves without running the test program's exit handlers
    // or flushing its copied buffers a second time, and 127 is the shell's code for a command that
    // could not be found.
    _exit(127);
  }
  // The parent must drop its own copy of the writing end. While any copy is open the pipe never
  // reports its end, and the loop below would wait for ever.
  close(errors[1]);
  // What reaches the terminal is read and dropped, so that a program that
  // writes there anyway ends rather than waits on a full terminal.
  std::string said;
  char buffer[4096];
  for (bool open = true; open;) {
    // Built afresh on each pass, so the results start at zero. The -1 below means waiting without
    // a time limit; the loop ends when the error pipe does, and a hang-up of the terminal alone
    // does not end it.
    pollfd ends[2] = {{errors[0], POLLIN, 0}, {master, POLLIN, 0}};
    if (poll(ends, 2, -1) < 0) {
      break;
    }
    if (ends[1].revents & POLLIN) {
      (void)!read(master, buffer, sizeof buffer);
    }
    // POLLHUP is needed as well as POLLIN, because a pipe that is empty and whose writers have
    // gone may report the hang-up alone. The read then returns 0, which closes the loop; a failed
    // read, -1, closes it too.
    if (ends[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t got = read(errors[0], buffer, sizeof buffer);
      open = got > 0;
      if (open) {
        said.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  close(errors[0]);
  int status = 0;
  // Waits only after the pipe has been read to its end, since a child with much to say could
  // otherwise block on a full pipe while the parent waits for it.
  waitpid(child, &status, 0);
  // Kept open until the child has ended, because closing this side earlier would hang up the
  // terminal under it.
  close(master);
  // A child ended by a signal has no exit code and gives -1, so a crash cannot pass for an
  // expected refusal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

TEST(Errors, AVideoIsNotWrittenOntoATerminal) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 0.5);
  const auto [exitCode, said] =
      RunOnTerminal({"render", (dir / "track.wav").string(), "-o", "-", "--size", "64x48"});
  EXPECT_EQ(exitCode, 2);
  // The whole text is compared, not a part, so any further line of error output would fail the
  // test too.
  EXPECT_EQ(said, "quillmere: -o -: standard output is a terminal; pipe it to a player "
                  "(| ffplay -) or redirect it to a file\n");
}

TEST(Errors, EveryGainTextIsTakenOrRefusedAsTheOtherFrontEndsDo) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 0.5);
  const GainTexts texts = ReadGainTexts();
  for (const GainText &c : texts.cases) {
    // The quotes make an empty text, or one with blanks at its ends, visible in a failure.
    SCOPED_TRACE("'" + c.text + "'");
    // Each pass names the same out.mkv without --force, so a run that succeeds must not cause the
    // next to be refused for an output that already exists.
    const ProcessResult run =
        Quillmere({"render", (dir / "track.wav").string(), "-o", (dir / "out.mkv").string(),
                   "--null-output", "--size", "64x48", "--gain", c.text});
    if (c.taken == "refused") {
      EXPECT_EQ(run.exitCode, 2);
      // Equality with the whole error text holds the program to the table's wording and rules out
      // anything said before or after it.
      EXPECT_EQ(run.err, "quillmere: --gain: " + texts.Refusal(c.text) + "\n");
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.err;
    }
  }
}

TEST(Errors, EveryFpsTextIsTakenOrRefusedAsThePageDoes) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 0.5);
  const JudgedTexts texts = ReadJudgedTexts(QUILLMERE_FPS_TEXTS);
  for (const JudgedText &c : texts.cases) {
    SCOPED_TRACE("'" + c.text + "'");
    const ProcessResult run =
        Quillmere({"render", (dir / "track.wav").string(), "-o", (dir / "out.mkv").string(),
                   "--null-output", "--size", "64x48", "--fps", c.text});
    if (c.taken == "refused") {
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.err, "quillmere: --fps: " + texts.Refusal(c.text) + "\n");
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      // Takes what follows the first colon as the rate to be reported: "a:30" would give "30" and
      // look for "64x48 at 30 fps". With no colon, find returns npos, adding 1 wraps it to 0, and
      // the whole text is used.
      const std::string fps = c.taken.substr(c.taken.find(':') + 1);
      EXPECT_NE(run.err.find("64x48 at " + fps + " fps"), std::string::npos) << run.err;
    }
  }
}

// The fits the element and the page read too (fit_texts.txt): render and
// snapshot take what the table takes and refuse the rest in its words.
TEST(Errors, EveryFitTextIsTakenOrRefusedAsTheElementAndThePageDo) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 0.5);
  const JudgedTexts texts = ReadJudgedTexts(QUILLMERE_FIT_TEXTS);
  for (const JudgedText &c : texts.cases) {
    SCOPED_TRACE("'" + c.text + "'");
    // Both commands get the same text, so a difference between their readings shows up as a
    // failure naming the command. The snapshot needs --force because an accepted text leaves
    // at.png behind for the next pass to meet.
    const std::vector<std::vector<std::string>> runs = {
        {"render", (dir / "track.wav").string(), "-o", (dir / "out.mkv").string(), "--null-output",
         "--size", "64x48", "--fit", c.text},
        {"snapshot", (dir / "track.wav").string(), "--at", "0.2", "-o", (dir / "at.png").string(),
         "--size", "16x16", "--force", "--fit", c.text}};
    for (const std::vector<std::string> &args : runs) {
      const ProcessResult run = Quillmere(args);
      if (c.taken == "refused") {
        EXPECT_EQ(run.exitCode, 2) << args[0];
        EXPECT_EQ(run.err, "quillmere: --fit: " + texts.Refusal(c.text) + "\n") << args[0];
      } else {
        EXPECT_EQ(run.exitCode, 0) << args[0] << ": " << run.err;
      }
    }
  }
}

// The containers (container_texts.txt): render --format, and render-batch's
// --format and --container, take what the table takes, each in the table's
// words for the others. A batch of a manifest with no lines checks its
// options and makes nothing.
TEST(Errors, EveryContainerTextIsTakenOrRefusedByRenderAndTheBatch) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 0.5);
  // Holds the heading line alone, so an accepted option lets the batch end with exit code 0
  // without any track to render.
  std::ofstream(dir / "empty.csv") << "input,output,options\n";
  const JudgedTexts texts = ReadJudgedTexts(QUILLMERE_CONTAINER_TEXTS);
  for (const JudgedText &c : texts.cases) {
    SCOPED_TRACE("'" + c.text + "'");
    const std::string batch = (dir / "out").string();
    // Each run is paired with the option under test, because the expected refusal opens with that
    // option's name and render-batch is run once with each of its two.
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"--format",
         {"render", (dir / "track.wav").string(), "-o", (dir / "out.mkv").string(), "--null-output",
          "--size", "64x48", "--format", c.text}},
        {"--format",
         {"render-batch", (dir / "empty.csv").string(), "-o", batch, "--format", c.text}},
        {"--container",
         {"render-batch", (dir / "empty.csv").string(), "-o", batch, "--container", c.text}}};
    for (const auto &[option, args] : runs) {
      const ProcessResult run = Quillmere(args);
      if (c.taken == "refused") {
        EXPECT_EQ(run.exitCode, 2) << args[0] << " " << option;
        EXPECT_EQ(run.err, "quillmere: " + option + ": " + texts.Refusal(c.text) + "\n") << args[0];
      } else {
        EXPECT_EQ(run.exitCode, 0) << args[0] << " " << option << ": " << run.err;
      }
    }
  }
}

// The sounds (audio_codec_texts.txt): render --audio takes what the table
// takes, into an MKV, which holds them all, and refuses the rest in its
// words.
TEST(Errors, EveryAudioCodecTextIsTakenOrRefusedAsTheTableSays) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 0.5);
  const JudgedTexts texts = ReadJudgedTexts(QUILLMERE_AUDIO_CODEC_TEXTS);
  for (const JudgedText &c : texts.cases) {
    SCOPED_TRACE("'" + c.text + "'");
    // The other options stay fixed and known to be good, so a refusal can be put down to the text
    // given to --audio.
    const ProcessResult run =
        Quillmere({"render", (dir / "track.wav").string(), "-o", (dir / "out.mkv").string(),
                   "--null-output", "--size", "64x48", "--audio", c.text});
    if (c.taken == "refused") {
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.err, "quillmere: --audio: " + texts.Refusal(c.text) + "\n");
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.err;
    }
  }
}

// The times the page reads too (time_texts.txt): snapshot --at takes what the
// table takes (a time past this short track then fails as such) and refuses
// the rest in the table's words; --start and --duration read them alike.
TEST(Errors, EveryTimeTextIsTakenOrRefusedAsThePageDoes) {
  TempFolder dir;
  MakeTrack(dir / "track.wav", 0.5);
  const JudgedTexts texts = ReadJudgedTexts(QUILLMERE_TIME_TEXTS);
  for (const JudgedText &c : texts.cases) {
    SCOPED_TRACE("'" + c.text + "'");
    const ProcessResult run =
        Quillmere({"snapshot", (dir / "track.wav").string(), "--at", c.text, "-o",
                   (dir / "at.png").string(), "--size", "16x16", "--force"});
    if (c.taken == "refused") {
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.err, "quillmere: --at: " + texts.Refusal(c.text) + "\n");
    } else {
      // An accepted time may still lie beyond the half-second track and fail with exit code 1, so
      // success cannot be demanded. What matters is that the code is not 2, the one for a command
      // line that cannot be right.
      EXPECT_NE(run.exitCode, 2) << run.err;
      // Guards the same point by wording: a time that was understood but lies too late must not be
      // reported as unreadable.
      EXPECT_EQ(run.err.find("is not a time"), std::string::npos) << run.err;
    }
  }
}
