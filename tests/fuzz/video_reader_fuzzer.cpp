// Feeds damaged video files through the host's video reader and the flash
// check, as `quillmere check-flashes` does with a file a user names. Whatever
// the bytes, opening and reading either work or throw HostError with a
// message that names the file; nothing crashes, hangs, or reads or writes
// out of bounds, and every frame comes out at the size the reader gave, at
// a time that is a number. Any other exception escapes and counts as a
// fault.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flashes/flash_check.h"
#include "media/video_frames.h"
#include "media_file_input.h"

namespace {

[[noreturn]] void Fail(const char *what) { FailTarget("video reader", what); }

constexpr const char *extensions[] = {".mkv", ".mp4", ".webm", ".avi", ".gif", ".y4m"};

// Enough frames for the check's one-second windows to fill at 30 fps; a
// file that claims hours is not read to its end.
constexpr int maxFrames = 40;

void Check(const std::string &path) {
  VideoFrameReader reader(path);
  const int width = reader.Width();
  const int height = reader.Height();
  if (width <= 0 || height <= 0) {
    Fail("the reader opened a video without a size");
  }
  if (!(reader.FrameRate() >= 0.0)) {
    Fail("the frame rate is not a number of zero or more");
  }
  FlashCheck check(width, height);
  std::vector<Pixel> pixels;
  double seconds = 0.0;
  for (int frame = 0; frame < maxFrames && reader.Next(pixels, seconds); ++frame) {
    if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
      Fail("a frame is not the size the reader gave");
    }
    if (!std::isfinite(seconds)) {
      Fail("a frame's time is not a number");
    }
    check.Add(pixels.data(), width, seconds);
  }
  (void)check.Passes();
  (void)reader.Problems();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ReadAsMediaFile("video reader", data, size, extensions,
                  [](const std::string &path, uint8_t) { Check(path); });
  return 0;
}
