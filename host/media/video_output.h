// Encodes the module's frames and the track's audio into a video file
// through FFmpeg's libraries: MP4 (with faststart) or MKV with H.264 and AAC,
// WebM with VP9 and Opus. Frames arrive as the module draws them (Pixel:
// 0x00RRGGBB); audio in the host's format (audio_source.h).
#ifndef QUILLMERE_MEDIA_VIDEO_OUTPUT_H
#define QUILLMERE_MEDIA_VIDEO_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "containers/containers.h"
#include "module/module_abi.h"

class PublishedSound;

// By the output's extension (.mp4, .m4v, .mkv, .webm, .mov); throws UsageError
// for any other.
Container ContainerFor(const std::filesystem::path &output);

enum class PixelLayout {
  Yuv420, // the default: plays everywhere
  Yuv444, // full colour resolution
  Rgb,    // H.264 in RGB (libx264rgb): with lossless, frames decode exactly
};

struct VideoSettings {
  int width = 1280;
  int height = 720;
  int fps = 30;
  PixelLayout layout = PixelLayout::Yuv420;
  int crf = -1;                       // the encoder's quality scale; -1: the quality's per codec
  bool lossless = false;              // H.264 at qp 0, VP9 in its lossless mode
  std::string preset;                 // x264 speed preset; empty: the quality's
  Quality quality = Quality::Publish; // the preset and CRF unless given
  int threads = 0;                    // the video encoder's threads; 0: EncoderThreads' choice
  // The dark parts see-through: each pixel's opacity is its brightest
  // channel and its colour is divided by it (straight alpha), so that laid
  // over black it is the frame as drawn. VP9 in WebM, ProRes 4444 in MOV.
  bool alpha = false;
};

// The largest frame the encoders' levels define (H.264 level 6.2: 139 264
// macroblocks of 16 x 16, as many pixels as VP9 level 6.2 allows) and the
// largest rate of them (H.264 level 6.2: 16 711 680 macroblocks a second).
inline constexpr int64_t kMaxFrameMacroblocks = 139264;
inline constexpr int64_t kMaxMacroblockRate = 16711680;

// The video encoder's thread count for these settings: settings.threads
// when given, otherwise what fills this machine (the CPUs this process may
// run on), bounded by what the frame size can use. H.264's bitstream
// follows the count (each thread codes a whole frame, and what it may
// reference depends on how many are in flight), so the count is written
// into the file's comment and --threads N repeats it.
int EncoderThreads(Container container, const VideoSettings &settings);

// Throws UsageError for combinations the container's codecs cannot do, such
// as odd sizes in 4:2:0, frames or rates beyond the largest level, or RGB in
// WebM.
void CheckVideoSettings(Container container, const VideoSettings &settings);

// One frame in the video encoder's own layout, made by
// VideoWriter::ConvertVideo and used up by VideoWriter::WriteConverted; kept
// and handed back in, its storage is reused.
struct ConvertedFrame;
struct ConvertedFrameDeleter {
  void operator()(ConvertedFrame *frame) const;
};
using ConvertedFramePtr = std::unique_ptr<ConvertedFrame, ConvertedFrameDeleter>;

class VideoWriter {
public:
  // Opens the encoders and writes the header to file (the muxer is chosen by
  // container, not by file's name). Throws HostError.
  // file: where the bytes go, a local file always (a temporary name beside
  // the output), or standard output when empty; shownAs:
  // the name messages use, the output the user asked for.
  VideoWriter(const std::filesystem::path &file, Container container, const VideoSettings &settings,
              const std::string &shownAs);
  // The same with the source's own sound (published_sound.h) in place of
  // the host's: WriteAudio's samples then only say how far the video has
  // come, and the sound up to there is taken from the source.
  VideoWriter(const std::filesystem::path &file, Container container, const VideoSettings &settings,
              const std::string &shownAs, std::unique_ptr<PublishedSound> sound);
  ~VideoWriter();
  VideoWriter(const VideoWriter &) = delete;
  VideoWriter &operator=(const VideoWriter &) = delete;

  // Interleaved stereo at 44.1 kHz, in order.
  void WriteAudio(const float *interleaved, std::size_t frames);
  // One frame of width x height pixels, rows `pitch` pixels apart.
  void WriteVideo(const Pixel *pixels, int pitch);
  // WriteVideo in two steps, so that they can run on two threads. The
  // conversion into the encoder's layout (into `into`, made when empty)
  // touches nothing the other calls do, and may run on its own thread, one
  // call at a time. WriteConverted encodes the frames in the order given;
  // afterwards `converted` may be converted into again.
  void ConvertVideo(const Pixel *pixels, int pitch, ConvertedFramePtr &into) const;
  void WriteConverted(ConvertedFrame &converted);
  // Drains both encoders and writes the trailer. Must be called for a
  // playable file; the destructor only releases.
  void Finish();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif
