// The window of the live commands. It shows a picture: the pixels the
// module drew, at the window's own pixel size, so the module draws at the
// size the user sees (its presentation changes with the size: centred,
// doubled or stretched).
#ifndef QUILLMERE_LIVE_WINDOW_OUTPUT_H
#define QUILLMERE_LIVE_WINDOW_OUTPUT_H

#include <filesystem>
#include <string>
#include <vector>

#include "live/sdl_handles.h"
#include "module/module_abi.h"

inline constexpr int kDefaultWindowSide = 512;

struct WindowOptions {
  int width = kDefaultWindowSide;
  int height = kDefaultWindowSide;
  int display = 0; // the monitor the window opens on, and goes full screen on
  bool fullscreen = false;
};

class WindowOutput {
public:
  // Throws HostError when there is no display ("no display available ...")
  // or the window cannot be made, UsageError when options.display does not
  // exist.
  explicit WindowOutput(const WindowOptions &options);
  ~WindowOutput();
  WindowOutput(const WindowOutput &) = delete;
  WindowOutput &operator=(const WindowOutput &) = delete;

  // The drawable size in pixels, which on a high-density screen is more than
  // the window's size in screen units.
  void PixelSize(int &width, int &height) const;

  // Shows a picture of width x height pixels (rows width apart), which
  // should be the current PixelSize; a picture of another size is scaled to
  // the window.
  void Show(const Pixel *picture, int width, int height);

  // From now on, reads every picture back from the renderer as it is shown
  // (a cost on a GPU), for SaveLastPicture.
  void RememberPictures() { remember_ = true; }
  // Writes what the last Show put in the window, as read back from the
  // renderer, as a binary PPM (P6). Throws HostError when the file cannot be
  // written or nothing was shown.
  void SaveLastPicture(const std::filesystem::path &file) const;

  void ToggleFullscreen();
  // Any bytes: what is not UTF-8 shows as U+FFFD.
  void SetTitle(const std::string &title);

private:
  SdlSubsystem video_{SDL_INIT_VIDEO};
  SdlWindow window_;
  SdlRenderer renderer_;
  SdlTexture texture_;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  std::string title_;
  // The last picture as read back at Show, when SaveLastPicture is wanted.
  std::vector<Pixel> shown_;
  int shownWidth_ = 0;
  int shownHeight_ = 0;
  bool fullscreen_ = false;
  bool remember_ = false;
};

#endif
