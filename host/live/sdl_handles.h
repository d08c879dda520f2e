// Owning wrappers over the SDL handles the live commands use, so every exit
// path, an exception included, closes the device, the texture and the window
// in the right order.
#ifndef QUILLMERE_LIVE_SDL_HANDLES_H
#define QUILLMERE_LIVE_SDL_HANDLES_H

#include <SDL.h>
#include <memory>
#include <string>
#include <utility>

#include "live/system_messages.h"

// One SDL subsystem (SDL_INIT_VIDEO, SDL_INIT_AUDIO), started for the
// object's life. SDL counts the starts, so two objects for one subsystem are
// fine.
class SdlSubsystem {
public:
  // Check Started() (and SDL_GetError() right after) instead of catching:
  // callers decide whether a missing subsystem is an error or a fallback.
  explicit SdlSubsystem(Uint32 flags) : flags_(flags) {
    QuietSystemMessages(); // before SDL first talks to the sound and display libraries
    started_ = SDL_InitSubSystem(flags) == 0;
  }
  ~SdlSubsystem() {
    if (started_) {
      SDL_QuitSubSystem(flags_);
    }
  }
  SdlSubsystem(const SdlSubsystem &) = delete;
  SdlSubsystem &operator=(const SdlSubsystem &) = delete;

  bool Started() const { return started_; }

private:
  Uint32 flags_;
  bool started_ = false;
};

struct SdlWindowDeleter {
  void operator()(SDL_Window *window) const { SDL_DestroyWindow(window); }
};
struct SdlRendererDeleter {
  void operator()(SDL_Renderer *renderer) const { SDL_DestroyRenderer(renderer); }
};
struct SdlTextureDeleter {
  void operator()(SDL_Texture *texture) const { SDL_DestroyTexture(texture); }
};

using SdlWindow = std::unique_ptr<SDL_Window, SdlWindowDeleter>;
using SdlRenderer = std::unique_ptr<SDL_Renderer, SdlRendererDeleter>;
using SdlTexture = std::unique_ptr<SDL_Texture, SdlTextureDeleter>;

// An open audio device (output or capture). Closing it stops its callback
// first, so nothing the callback uses may die before this object.
class SdlAudioDevice {
public:
  SdlAudioDevice() = default;
  explicit SdlAudioDevice(SDL_AudioDeviceID id) : id_(id) {}
  SdlAudioDevice(SdlAudioDevice &&other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SdlAudioDevice &operator=(SdlAudioDevice &&other) noexcept {
    if (this != &other) {
      Close();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SdlAudioDevice(const SdlAudioDevice &) = delete;
  SdlAudioDevice &operator=(const SdlAudioDevice &) = delete;
  ~SdlAudioDevice() { Close(); }

  SDL_AudioDeviceID Id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

private:
  void Close() {
    if (id_ != 0) {
      SDL_CloseAudioDevice(id_);
      id_ = 0;
    }
  }
  SDL_AudioDeviceID id_ = 0;
};

// Holds the device's lock (and so keeps its callback out) for a scope.
class SdlAudioLock {
public:
  explicit SdlAudioLock(SDL_AudioDeviceID id) : id_(id) { SDL_LockAudioDevice(id_); }
  ~SdlAudioLock() { SDL_UnlockAudioDevice(id_); }
  SdlAudioLock(const SdlAudioLock &) = delete;
  SdlAudioLock &operator=(const SdlAudioLock &) = delete;

private:
  SDL_AudioDeviceID id_;
};

// SDL's last error as text, for messages.
inline std::string SdlError() {
  const char *error = SDL_GetError();
  return error != nullptr && *error != '\0' ? error : "unknown error";
}

#endif
