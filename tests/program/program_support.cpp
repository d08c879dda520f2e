/*
 * Runs the built program and the ffmpeg and ffprobe tools as child processes and turns their
 * results into values that tests can compare. Audio sources are generated or converted by ffmpeg,
 * and rendered files are read back either as a set of stream facts or as raw RGB bytes. Raw data
 * goes through a file in a scratch folder, while short text answers are taken from standard
 * output. Failures of the tools are mostly reported as test failures with the tool's error text.
 */
#include "program_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Drops empty lines, so a tool that printed nothing, or just a newline, gives an empty list. A
// last line without a newline still counts.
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

ProcessResult Quillmere(const std::vector<std::string> &args) {
  std::vector<std::string> argv{QUILLMERE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv);
}

ProcessResult Render(const fs::path &source, const fs::path &output, const std::string &size,
                     const std::vector<std::string> &options) {
  std::vector<std::string> args{"render", source.string(), "-o", output.string(), "--size", size};
  args.insert(args.end(), options.begin(), options.end());
  return Quillmere(args);
}

void MakeTrack(const fs::path &file, double seconds, int rate) {
  // Left: kick (a 55 Hz thump every 0.5 s) and an A; right: kick and an E.
  const std::string kick = "0.7*sin(2*PI*55*mod(t,0.5))*exp(-9*mod(t,0.5))";
  const std::string expr = fmt::format("{0}+0.2*sin(2*PI*440*t)|{0}+0.2*sin(2*PI*660*t)", kick);
  // The bar in the expression separates the two channels. The single quotes keep the commas inside
  // mod(t,0.5) from ending the filter in ffmpeg's graph syntax.
  const ProcessResult made =
      RunProcess({FFMPEG_PROGRAM, "-v", "error", "-y", "-f", "lavfi", "-i",
                  fmt::format("aevalsrc='{}':s={}:d={}", expr, rate, seconds), file.string()});
  // A fatal assertion returns from this helper alone; the calling test carries on and meets the
  // missing file later.
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

void Convert(const fs::path &from, const fs::path &to, const std::vector<std::string> &extra) {
  std::vector<std::string> argv{FFMPEG_PROGRAM, "-v", "error", "-y", "-i", from.string()};
  // ffmpeg applies options to the next file named, so the extras must stand after the input and
  // before the output.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(to.string());
  const ProcessResult made = RunProcess(argv);
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

VideoFacts Probe(const fs::path &video) {
  VideoFacts facts;
  // With -count_frames ffprobe decodes the stream and counts, so nb_read_frames does not rest on
  // what the container's header claims.
  const ProcessResult v = RunProcess(
      {FFPROBE_PROGRAM, "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
       "stream=codec_name,width,height,r_frame_rate,pix_fmt,nb_read_frames", "-of", "default=nw=1",
       video.string()});
  for (const std::string &line : Lines(v.out)) {
    // A line without an equals sign gives npos, and npos + 1 wraps to 0: key and value are then
    // both the whole line, which matches no key below.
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
  const ProcessResult a =
      RunProcess({FFPROBE_PROGRAM, "-v", "error", "-select_streams", "a:0", "-show_entries",
                  "stream=codec_name", "-of", "default=nw=1:nk=1", video.string()});
  const std::vector<std::string> codec = Lines(a.out);
  facts.audioCodec = codec.empty() ? "" : codec[0];
  // The decoded length, so every container is measured alike.
  TempFolder scratch;
  const fs::path raw = scratch / "audio.raw";
  const ProcessResult decoded =
      RunProcess({FFMPEG_PROGRAM, "-v", "error", "-i", video.string(), "-map", "0:a:0", "-f",
                  "s16le", "-ac", "1", "-ar", "48000", raw.string()});
  // When there is no audio stream to decode, ffmpeg fails and the length stays 0.
  if (decoded.exitCode == 0) {
    // Mono samples of 2 bytes at 48000 a second: 192000 bytes are 2.0 s.
    facts.audioSeconds = static_cast<double>(fs::file_size(raw)) / 2.0 / 48000.0;
  }
  return facts;
}

std::vector<std::string> DecodeFramesRgb(const fs::path &video) {
  TempFolder scratch;
  const fs::path raw = scratch / "frames.rgb";
  // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so the count
  // is the file's own.
  const ProcessResult decoded =
      RunProcess({FFMPEG_PROGRAM, "-v", "error", "-i", video.string(), "-map", "0:v:0", "-fps_mode",
                  "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()});
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  const ProcessResult size =
      RunProcess({FFPROBE_PROGRAM, "-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=width,height", "-of", "csv=p=0:s=x", video.string()});
  int width = 0, height = 0;
  std::sscanf(size.out.c_str(), "%dx%d", &width, &height);
  const std::string bytes = ReadFileBytes(raw);
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3;
  std::vector<std::string> frames;
  // At 160x120 a frame is 57600 bytes. If the size could not be read, frameBytes is 0 and the
  // first test prevents an endless loop; an incomplete last frame is left out.
  for (std::size_t at = 0; frameBytes > 0 && at + frameBytes <= bytes.size(); at += frameBytes) {
    frames.push_back(bytes.substr(at, frameBytes));
  }
  return frames;
}

// ffmpeg detects the picture format itself, so this serves a JPEG as well. The result holds no
// size: callers must know the width to find a pixel.
std::string DecodePngRgb(const fs::path &png) {
  TempFolder scratch;
  const fs::path raw = scratch / "picture.rgb";
  const ProcessResult decoded = RunProcess({FFMPEG_PROGRAM, "-v", "error", "-i", png.string(), "-f",
                                            "rawvideo", "-pix_fmt", "rgb24", raw.string()});
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  return ReadFileBytes(raw);
}
