/*
 * Opens the window, copies each picture into it through a streaming texture, and can write the
 * last one to a file. The constructor checks the display, then makes the window and then its
 * renderer, and throws at the first step that fails; the owning handles release what was made by
 * then. Show keeps its texture while the picture size stays the same. SaveLastPicture writes the
 * copy that Show reads back, so RememberPictures has to come before the picture to be saved.
 */
#include "live/window_output.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>

#include "report/errors.h"
#include "report/message_line.h"

namespace {

// SDL falls back to its window-less drivers when no display answers; they
// count as a display only when asked for by name (SDL_VIDEODRIVER).
bool OnlyOffscreen() {
  const char *driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr) {
    return true;
  }
  const std::string name = driver;
  if (name != "offscreen" && name != "dummy") {
    return false;
  }
  const char *wanted = SDL_getenv("SDL_VIDEODRIVER");
  // The whole value must match: with SDL_VIDEODRIVER=dummy the dummy driver counts as a display,
  // and with the variable unset it does not.
  return wanted == nullptr || name != wanted;
}

// The text with every byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD. SDL takes titles as UTF-8 and a file's name
// is only bytes: an old Latin-1 name would otherwise lose the whole title.
std::string ValidUtf8(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A length of 0 marks a byte that starts no well-formed sequence. Only that byte is replaced,
    // so the text after it is kept: "caf" followed by the byte E9 becomes "caf" and one U+FFFD.
    if (const std::size_t length = Utf8Length(text, i); length > 0) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

[[noreturn]] void NoDisplay(const std::string &reason) {
  throw HostError(fmt::format("no display available ({}): play needs a window; "
                              "`quillmere render` writes a video file instead",
                              reason));
}

} // namespace

WindowOutput::WindowOutput(const WindowOptions &options) {
  if (!video_.Started()) {
    NoDisplay(SdlError());
  }
  if (OnlyOffscreen()) {
    NoDisplay("no X11 or Wayland display answered");
  }
  const int displays = SDL_GetNumVideoDisplays();
  if (options.display < 0 || options.display >= displays) {
    throw UsageError(fmt::format("--display: {} does not exist: this screen has display{} 0{}",
                                 options.display, displays == 1 ? "" : "s",
                                 displays == 1 ? "" : fmt::format(" .. {}", displays - 1)));
  }
  // The macro carries the display's index inside the coordinate, so the same value serves for x
  // and y and centres the window on that display.
  const int position = SDL_WINDOWPOS_CENTERED_DISPLAY(options.display);
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    fullscreen_ = true;
  }
  window_.reset(
      SDL_CreateWindow("quillmere", position, position, options.width, options.height, flags));
  if (!window_) {
    throw HostError(fmt::format("cannot open a window: {}", SdlError()));
  }
  // Any renderer will do, the software one included: the picture is drawn
  // by the module on the CPU and only copied.
  renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
  if (!renderer_) {
    throw HostError(fmt::format("cannot draw into the window: {}", SdlError()));
  }
}

// Members go in reverse order of declaration: the texture, the renderer, the window, and the video
// subsystem last, since the others depend on it.
WindowOutput::~WindowOutput() = default;

void WindowOutput::PixelSize(int &width, int &height) const {
  // The fallback is in screen units, which may be fewer than the pixels. The lower bound of 1
  // below keeps a caller from getting an empty picture size.
  if (SDL_GetRendererOutputSize(renderer_.get(), &width, &height) != 0 || width < 1 || height < 1) {
    SDL_GetWindowSize(window_.get(), &width, &height);
  }
  width = std::max(width, 1);
  height = std::max(height, 1);
}

void WindowOutput::Show(const Pixel *picture, int width, int height) {
  if (!texture_ || width != textureWidth_ || height != textureHeight_) {
    // The module's pixels are 0x00RRGGBB: SDL's RGB888, whose top byte is
    // ignored.
    texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_RGB888,
                                     SDL_TEXTUREACCESS_STREAMING, width, height));
    if (!texture_) {
      throw HostError(fmt::format("cannot make a {}x{} picture: {}", width, height, SdlError()));
    }
    textureWidth_ = width;
    textureHeight_ = height;
  }
  SDL_UpdateTexture(texture_.get(), nullptr, picture, width * static_cast<int>(sizeof(Pixel)));
  SDL_RenderClear(renderer_.get());
  // Without rectangles the whole texture fills the whole window, which is where a picture of
  // another size gets scaled.
  SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, nullptr);
  // The read comes before SDL_RenderPresent, because the back buffer's content is not defined
  // after it. The size is that of the output, not of the picture passed in.
  if (remember_) {
    int outWidth = 0, outHeight = 0;
    PixelSize(outWidth, outHeight);
    shown_.resize(static_cast<std::size_t>(outWidth) * outHeight);
    if (SDL_RenderReadPixels(renderer_.get(), nullptr, SDL_PIXELFORMAT_RGB888, shown_.data(),
                             outWidth * static_cast<int>(sizeof(Pixel))) == 0) {
      shownWidth_ = outWidth;
      shownHeight_ = outHeight;
    }
  }
  SDL_RenderPresent(renderer_.get());
}

void WindowOutput::SaveLastPicture(const std::filesystem::path &file) const {
  // The width stays 0 until a read-back succeeds, so this also throws when RememberPictures was
  // never called.
  if (shownWidth_ == 0) {
    throw HostError(fmt::format("{}: no picture was shown to save", file.string()));
  }
  std::ofstream out(file, std::ios::binary);
  out << fmt::format("P6\n{} {}\n255\n", shownWidth_, shownHeight_);
  std::vector<char> row(static_cast<std::size_t>(shownWidth_) * 3);
  for (int y = 0; y < shownHeight_; ++y) {
    for (int x = 0; x < shownWidth_; ++x) {
      const Pixel pixel = shown_[static_cast<std::size_t>(y) * shownWidth_ + x];
      // PPM wants red, green and blue as single bytes in that order: 0x00336699 becomes 33, 66,
      // 99.
      row[3 * x] = static_cast<char>((pixel >> 16) & 0xff);
      row[3 * x + 1] = static_cast<char>((pixel >> 8) & 0xff);
      row[3 * x + 2] = static_cast<char>(pixel & 0xff);
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  // A file that could not be opened leaves the stream failed through all the writes above, so that
  // case ends here too.
  if (!out) {
    throw HostError(fmt::format("{}: cannot write the picture", file.string()));
  }
}

void WindowOutput::ToggleFullscreen() {
  fullscreen_ = !fullscreen_;
  SDL_SetWindowFullscreen(window_.get(), fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void WindowOutput::SetTitle(const std::string &title) {
  // The play loop sets a title on every pass, and this spares the window the repeats. The raw
  // bytes are compared and kept; only SDL gets the cleaned text.
  if (title != title_) {
    title_ = title;
    SDL_SetWindowTitle(window_.get(), ValidUtf8(title_).c_str());
  }
}
