/*
 * Runs command-line programs as child processes and turns what they leave behind into values a
 * test can compare. Everything goes through one runner, which waits for the child and returns its
 * exit code and captured output. On top of it sit the launcher for the program under test and the
 * ffmpeg and ffprobe helpers that make, convert, measure and decode media. Intermediate files live
 * in temporary folders that are deleted when their owner goes out of scope, so results are read
 * into memory first.
 */
#include "program_support.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

extern char **environ;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Blank lines are dropped and a last line without a newline is kept: "a\n\nb" gives "a" and "b".
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

} // namespace

// argv must not be empty, and argv[0] must be a path, as posix_spawn does not search PATH. If the
// start fails, exitCode keeps its initial value and err holds the reason.
RunResult RunProgram(const std::vector<std::string> &argv) {
  // Output goes through files: no pipe to fill up and block the child.
  TempFolder capture;
  const fs::path outFile = capture / "out";
  const fs::path errFile = capture / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input gets end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char *> args;
  for (const std::string &arg : argv) {
    // The pointers borrow from argv's strings, which outlive the spawn call.
    args.push_back(const_cast<char *>(arg.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  RunResult result;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    result.err = "cannot start " + argv[0];
    return result;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives 3; death by signal 11 gives 139, as a shell reports it.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadAll(outFile);
  result.err = ReadAll(errFile);
  return result;
}

RunResult Quillmere(const std::vector<std::string> &args) {
  std::vector<std::string> argv{QUILLMERE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

// The process id keeps parallel test processes apart, the random number the folders within one
// process.
TempFolder::TempFolder() {
  std::random_device random;
  path_ =
      fs::temp_directory_path() / fmt::format("quillmere-host-test-{}-{:08x}", getpid(), random());
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  fs::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::Files() const {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, so sorting lets a test compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void MakeTrack(const fs::path &file, double seconds, int rate) {
  // Left: kick (a 55 Hz thump every 0.5 s) and an A; right: kick and an E.
  const std::string kick = "0.7*sin(2*PI*55*mod(t,0.5))*exp(-9*mod(t,0.5))";
  // mod(t,0.5) restarts the thump every half second, by when exp(-4.5) has faded it to about 1%.
  // The peaks add up to at most 0.7 + 0.2 = 0.9, below full scale.
  const std::string expr = fmt::format("{0}+0.2*sin(2*PI*440*t)|{0}+0.2*sin(2*PI*660*t)", kick);
  // The single quotes keep the commas inside mod() from being read as filter separators.
  const RunResult made =
      RunProgram({FFMPEG_PROGRAM, "-v", "error", "-y", "-f", "lavfi", "-i",
                  fmt::format("aevalsrc='{}':s={}:d={}", expr, rate, seconds), file.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

// The extra arguments stand between input and output, so ffmpeg applies them to the output.
void Convert(const fs::path &from, const fs::path &to, const std::vector<std::string> &extra) {
  std::vector<std::string> argv{FFMPEG_PROGRAM, "-v", "error", "-y", "-i", from.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(to.string());
  const RunResult made = RunProgram(argv);
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

// Frames are counted by decoding, not taken from the container's header. A property ffprobe does
// not print leaves its field at the initial value.
VideoFacts Probe(const fs::path &video) {
  VideoFacts facts;
  const RunResult v = RunProgram(
      {FFPROBE_PROGRAM, "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
       "stream=codec_name,width,height,r_frame_rate,pix_fmt,nb_read_frames", "-of", "default=nw=1",
       video.string()});
  for (const std::string &line : Lines(v.out)) {
    const std::size_t eq = line.find('=');
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name")
      facts.videoCodec = value;
    if (key == "width")
      facts.width = std::stoi(value);
    if (key == "height")
      facts.height = std::stoi(value);
    if (key == "r_frame_rate")
      facts.frameRate = value;
    if (key == "pix_fmt")
      facts.pixelFormat = value;
    if (key == "nb_read_frames")
      facts.frames = std::stoi(value);
  }
  const RunResult a =
      RunProgram({FFPROBE_PROGRAM, "-v", "error", "-select_streams", "a:0", "-show_entries",
                  "stream=codec_name", "-of", "default=nw=1:nk=1", video.string()});
  const std::vector<std::string> codec = Lines(a.out);
  facts.audioCodec = codec.empty() ? "" : codec[0];
  // The decoded length, so every container is measured alike.
  TempFolder scratch;
  const fs::path raw = scratch / "audio.raw";
  const RunResult decoded =
      RunProgram({FFMPEG_PROGRAM, "-v", "error", "-i", video.string(), "-map", "0:a:0", "-f",
                  "s16le", "-ac", "1", "-ar", "48000", raw.string()});
  // Without an audio stream the mapping fails, and audioSeconds keeps its initial value.
  if (decoded.exitCode == 0) {
    // Mono 16-bit samples take 2 bytes each, so 192000 bytes are 96000 samples, or 2 seconds.
    facts.audioSeconds = static_cast<double>(fs::file_size(raw)) / 2.0 / 48000.0;
  }
  return facts;
}

// Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so each string
// is one decoded frame.
std::vector<std::string> DecodeFramesRgb(const fs::path &video) {
  TempFolder scratch;
  const fs::path raw = scratch / "frames.rgb";
  const RunResult decoded =
      RunProgram({FFMPEG_PROGRAM, "-v", "error", "-i", video.string(), "-map", "0:v:0", "-fps_mode",
                  "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()});
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  const RunResult size =
      RunProgram({FFPROBE_PROGRAM, "-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=width,height", "-of", "csv=p=0:s=x", video.string()});
  int width = 0, height = 0;
  std::sscanf(size.out.c_str(), "%dx%d", &width, &height);
  const std::string bytes = ReadAll(raw);
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3;
  std::vector<std::string> frames;
  // A 64x36 frame takes 6912 bytes. An unread size leaves frameBytes at 0, which would loop
  // forever without the first test; an incomplete last frame is left out.
  for (std::size_t at = 0; frameBytes > 0 && at + frameBytes <= bytes.size(); at += frameBytes) {
    frames.push_back(bytes.substr(at, frameBytes));
  }
  return frames;
}

// The bytes carry no dimensions: a 2x3 and a 3x2 picture both give 18.
std::string DecodePngRgb(const fs::path &png) {
  TempFolder scratch;
  const fs::path raw = scratch / "picture.rgb";
  const RunResult decoded = RunProgram({FFMPEG_PROGRAM, "-v", "error", "-i", png.string(), "-f",
                                        "rawvideo", "-pix_fmt", "rgb24", raw.string()});
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  return ReadAll(raw);
}
