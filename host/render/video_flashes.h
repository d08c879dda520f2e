// The flash check of a video file, as its frames decode: what
// `check-flashes` reports on any video, and what `render` judges the video
// it wrote by, so that the two always agree.
#ifndef QUILLMERE_RENDER_VIDEO_FLASHES_H
#define QUILLMERE_RENDER_VIDEO_FLASHES_H

#include <functional>
#include <optional>

#include "flashes/flash_check.h"
#include "media/video_frames.h"

// Every frame the reader has left. keepGoing is asked every few frames,
// with the time of the video reached; once it says no, gives nothing.
std::optional<FlashCheck> CheckVideoFlashes(VideoFrameReader &reader,
                                            const std::function<bool(double seconds)> &keepGoing);

#endif
