// A capture device (a microphone, or the monitor of the system's output)
// as a live stream in the host's format. The device's thread appends what it
// records; the window's thread takes it.
#ifndef QUILLMERE_LIVE_CAPTURE_H
#define QUILLMERE_LIVE_CAPTURE_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "live/sdl_handles.h"

// What --capture takes for the monitor of the system's default output: what
// the computer plays, whatever plays it.
inline constexpr const char *kOutputMonitor = "output";

// The names SDL gives the capture devices, monitors of outputs included, for
// --list-devices and --capture DEVICE. Throws HostError when there is no
// audio at all.
std::vector<std::string> CaptureDeviceNames();

class CaptureInput {
public:
  // The named device, or the system's default one, or with kOutputMonitor
  // the default output's monitor. Under PulseAudio (PipeWire's included) a
  // source's own name, such as SINK.monitor, is taken as well. Throws
  // HostError naming the device when it cannot be opened.
  explicit CaptureInput(const std::optional<std::string> &device);
  ~CaptureInput();
  CaptureInput(const CaptureInput &) = delete;
  CaptureInput &operator=(const CaptureInput &) = delete;

  const std::string &Name() const { return name_; }

  // Appends everything recorded since the last call to out (interleaved
  // stereo) and returns the number of frames appended.
  std::size_t Take(std::vector<float> &out);

  void SetPaused(bool paused);

  struct Recorded;

private:
  std::unique_ptr<Recorded> recorded_; // outlives device_
  std::optional<SdlSubsystem> audio_;  // started again to change the default source
  SdlAudioDevice device_;
  std::string name_;
};

#endif
