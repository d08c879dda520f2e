// Running the built program and FFmpeg's command-line tools from tests.
#ifndef QUILLMERE_TESTS_HOST_PROGRAM_SUPPORT_H
#define QUILLMERE_TESTS_HOST_PROGRAM_SUPPORT_H

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "temp_folder.h"

// quillmere with these arguments.
ProcessResult Quillmere(const std::vector<std::string> &args);
// `quillmere render SOURCE -o OUTPUT --size SIZE`, then the options.
ProcessResult Render(const std::filesystem::path &source, const std::filesystem::path &output,
                     const std::string &size, const std::vector<std::string> &options = {});
// The options that make a video's frames the module's own to the byte.
inline const std::vector<std::string> kExactFrames = {"--pixel-format", "rgb", "--lossless"};

// Generates a short stereo "track" with the ffmpeg CLI: a kick every half
// second over a two-note chord, seconds long, at the given rate, in the
// format the file name's extension asks for.
void MakeTrack(const std::filesystem::path &file, double seconds, int rate = 48000);
// Re-encodes an audio file into another format (by extension), with extra
// ffmpeg arguments before the output.
void Convert(const std::filesystem::path &from, const std::filesystem::path &to,
             const std::vector<std::string> &extra = {});

struct VideoFacts {
  int width = 0;
  int height = 0;
  std::string frameRate; // as ffprobe gives it, e.g. "30/1"
  int frames = 0;
  std::string videoCodec;
  std::string pixelFormat;
  std::string audioCodec;
  double audioSeconds = 0.0; // from decoding the audio to the end
};
VideoFacts Probe(const std::filesystem::path &video);

// Every video frame decoded to 8-bit RGB, one string of bytes per frame.
std::vector<std::string> DecodeFramesRgb(const std::filesystem::path &video);
// A PNG's pixels as 8-bit RGB bytes.
std::string DecodePngRgb(const std::filesystem::path &png);

#endif
