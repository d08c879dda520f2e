/*
 * Silences ALSA and the Wayland client by looking up their handler setters at run time and
 * installing handlers that do nothing. A library that cannot be loaded gives a null symbol and is
 * passed over. KeepSystemMessages only sets a flag: it must come before the first
 * QuietSystemMessages, as it does not restore handlers already replaced.
 */
#include "live/system_messages.h"

#include <atomic>
#include <cstdarg>
#include <dlfcn.h>
#include <mutex>

namespace {

std::atomic<bool> keep{false};

// The handlers' types as the two libraries declare them.
extern "C" {
using AlsaErrorHandler = void (*)(const char *file, int line, const char *function, int error,
                                  const char *format, ...);
using AlsaSetHandler = int (*)(AlsaErrorHandler handler);
using WaylandLogHandler = void (*)(const char *format, va_list arguments);
using WaylandSetHandler = void (*)(WaylandLogHandler handler);

void DropAlsaError(const char *, int, const char *, int, const char *, ...) {}
void DropWaylandMessage(const char *, va_list) {}
}

// The symbol from the library, which stays loaded: never closed.
void *Symbol(const char *library, const char *name) {
  void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  return handle != nullptr ? dlsym(handle, name) : nullptr;
}

} // namespace

void QuietSystemMessages() {
  static std::once_flag once;
  // Tested before call_once, so a call that returns here does not use up the one installation.
  if (keep) {
    return;
  }
  std::call_once(once, [] {
    if (auto set = reinterpret_cast<AlsaSetHandler>(
            Symbol("libasound.so.2", "snd_lib_error_set_handler"))) {
      set(DropAlsaError);
    }
    if (auto set = reinterpret_cast<WaylandSetHandler>(
            Symbol("libwayland-client.so.0", "wl_log_set_handler_client"))) {
      set(DropWaylandMessage);
    }
  });
}

void KeepSystemMessages() { keep = true; }
