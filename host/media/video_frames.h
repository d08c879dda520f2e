// Decodes the pictures of any video file FFmpeg reads, one frame at a time,
// as the module's pixels (0x00RRGGBB): what the flash check of a finished
// video looks at. Frames after a change of size are scaled to the first
// frame's size.
#ifndef QUILLMERE_MEDIA_VIDEO_FRAMES_H
#define QUILLMERE_MEDIA_VIDEO_FRAMES_H

#include <filesystem>
#include <memory>
#include <vector>

#include "module/module_abi.h"

class VideoFrameReader {
public:
  // Opens the file's best video stream and decodes its first frame. Throws
  // HostError naming the file when it is missing, not a media file, has no
  // video stream or no frame.
  explicit VideoFrameReader(const std::filesystem::path &file);
  ~VideoFrameReader();
  VideoFrameReader(const VideoFrameReader &) = delete;
  VideoFrameReader &operator=(const VideoFrameReader &) = delete;

  int Width() const;
  int Height() const;
  // The frames per second the stream declares, 0 when it declares none.
  double FrameRate() const;
  // How long the video says it is, 0 when it does not say.
  double EstimatedSeconds() const;

  // The next frame, Width() x Height() pixels, rows Width() apart, and the
  // time it is shown from. False at the end of the stream. rows, when
  // given: only those rows (in order) are wanted; others may hold anything.
  // Where the frame's rows convert alone (no vertical chroma subsampling,
  // no scaling, not 4:2:0's direct converter), only they are converted,
  // the same pixels as a whole frame's.
  bool Next(std::vector<Pixel> &pixels, double &seconds, const std::vector<int> *rows = nullptr);

  // Damaged packets are skipped, as players do, and counted here.
  std::string Problems() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif
