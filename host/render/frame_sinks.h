// Where a render's frames go (render_job.h's FrameOutput): encoded with the
// sound into a video file, dropped, or written raw, each behind one small
// interface that the frame loop writes to.
#ifndef QUILLMERE_RENDER_FRAME_SINKS_H
#define QUILLMERE_RENDER_FRAME_SINKS_H

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "media/published_sound.h"
#include "media/video_output.h"
#include "module/module_abi.h"

class FrameSink {
public:
  virtual ~FrameSink() = default;
  virtual void WriteAudio(const float *interleaved, std::size_t frames) = 0;
  // width x height pixels, rows width apart.
  virtual void WriteVideo(const Pixel *pixels) = 0;
  virtual void Finish() = 0;
};

// The video encoder on threads of its own (encode_thread.h). file: a local
// file, or standard output when empty; shownAs names it in messages.
std::unique_ptr<FrameSink> MakeEncodeSink(const std::filesystem::path &file, Container container,
                                          const VideoSettings &video, const std::string &shownAs,
                                          std::unique_ptr<PublishedSound> sound);
// Drops everything: what the job costs without the encoder.
std::unique_ptr<FrameSink> MakeNullSink();
// The frames as drawn, one after another, nothing else; file empty:
// standard output.
std::unique_ptr<FrameSink> MakeRawSink(const std::filesystem::path &file, int width, int height);

#endif
