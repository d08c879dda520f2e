/*
 * Makes the calls a host would make to the module under test and checks what each one left behind.
 * Frames sets up one guarded buffer and sends it through Render repeatedly, with audio from
 * AudioMaker; Render and Settings announce the call through the Probe, make it, and then compare
 * results and arguments. A broken expectation goes to Probe::Fail and comes back as false, so the
 * check body can stop there. The Probe keeps the outcome until the caller asks for it or has it
 * sent.
 */
#include "checker/check_session.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

namespace modulecheck {

namespace fs = std::filesystem;

void Probe::Step(const std::string &text) { Send("step " + text); }

// Later failures are ignored, since they may only follow from the first.
void Probe::Fail(const std::string &text) {
  if (!failure_) {
    failure_ = text;
  }
}

CheckLine Probe::Outcome(const std::string &name) const {
  return CheckLine{name, !failure_, failure_ ? *failure_ : note_};
}

void Probe::SendOutcome() { Send(failure_ ? "fail " + *failure_ : "pass " + note_); }

// The receiver gets one message per line, so line breaks inside a text become spaces. Only the
// sent copy is flattened; Outcome returns the text as recorded. Without a sender this does
// nothing.
void Probe::Send(const std::string &line) {
  if (send_) {
    std::string flat = line;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    send_(flat);
  }
}

// Cycles through six kinds. Kind 0 is silence, a flat 128 wave with empty bins, and kind 5 pairs
// that flat wave with random bins.
AudioFrame AudioMaker::Next() {
  AudioFrame frame;
  std::memset(&frame, 0, sizeof frame);
  const int kind = count_++ % 6;
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 512; ++i) {
      uint8_t wave = 128;
      switch (kind) {
      case 1:
        wave = 255;
        break;
      case 2:
        wave = static_cast<uint8_t>(Random());
        break;
      case 3:
        // The cast wraps at 256 and makes a sawtooth: on the left channel i = 36 gives 252 and i =
        // 37 gives 3.
        wave = static_cast<uint8_t>(i * 7 + c * 64);
        break;
      case 4:
        wave = (i / 16) % 2 != 0 ? 0 : 255;
        break;
      default:
        break;
      }
      frame.waveform[c][i] = wave;
    }
    for (int i = 0; i < 256; ++i) {
      uint8_t bin = 0;
      switch (kind) {
      case 1:
        bin = 255;
        break;
      case 2:
        bin = static_cast<uint8_t>(Random() % 64);
        break;
      case 3:
        bin = static_cast<uint8_t>(255 - i);
        break;
      case 4:
        bin = i < 40 ? 200 : static_cast<uint8_t>(Random() % 16);
        break;
      case 5:
        bin = static_cast<uint8_t>(Random());
        break;
      default:
        break;
      }
      frame.spectrum[c][i] = bin;
    }
  }
  return frame;
}

// Xorshift would stay at zero forever from a zero state, so the seed must not be zero.
uint32_t AudioMaker::Random() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_;
}

bool CheckSession::Render(GuardedBuffer &buffer, AudioMaker &audio, const std::string &what) {
  const Geometry &g = buffer.Window();
  probe.Step(fmt::format("render {}{}{}", Describe(g), what.empty() ? "" : ", ", what));
  const AudioFrame frame = audio.Next();
  // The module gets a writable copy, and the untouched original shows afterwards whether it wrote
  // there.
  AudioFrame passed = frame;
  const int32_t result = info.onRender(buffer.Origin(), g.width, g.height, g.pitch, &passed);
  if (result != 1) {
    probe.Fail(fmt::format("render {} returned {}, not 1", Describe(g), result));
    return false;
  }
  if (std::memcmp(&passed, &frame, sizeof frame) != 0) {
    probe.Fail(fmt::format("render {} wrote into the audio frame", Describe(g)));
    return false;
  }
  if (auto fault = buffer.FirstFault()) {
    probe.Fail(
        fmt::format("render {}{}{}: {}", Describe(g), what.empty() ? "" : ", ", what, *fault));
    return false;
  }
  return true;
}

// All frames share one buffer, so damage is caught at the frame that did it. A count of zero
// passes.
bool CheckSession::Frames(Geometry geometry, AudioMaker &audio, int count,
                          const std::string &what) {
  GuardedBuffer buffer(geometry);
  for (int i = 0; i < count; ++i) {
    if (!Render(buffer, audio,
                what.empty() ? fmt::format("frame {}", i + 1)
                             : fmt::format("{}, frame {}", what, i + 1))) {
      return false;
    }
  }
  return true;
}

bool CheckSession::Init(const char *what) {
  probe.Step(fmt::format("init ({})", what));
  info.onInit();
  return true;
}

bool CheckSession::Settings(bool save, const fs::path &path) {
  const std::string text = path.string();
  // The callback takes a writable, zero-terminated text, so it gets a copy and the original
  // remains for the comparison.
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  probe.Step(fmt::format("{} settings {}", save ? "save" : "load", text));
  const int32_t result = save ? info.onSaveSettings(copy.data()) : info.onLoadSettings(copy.data());
  if (result != 1) {
    probe.Fail(fmt::format("{} settings returned {}, not 1", save ? "save" : "load", result));
    return false;
  }
  if (text != copy.data()) {
    probe.Fail(fmt::format("{} settings wrote into the path text", save ? "save" : "load"));
    return false;
  }
  return true;
}

// An empty file gives an empty string, and only a file that cannot be opened gives nullopt. Binary
// mode keeps line endings as stored.
std::optional<std::string> ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. If the file cannot be opened, the write does nothing and the
// result is false.
bool WriteFile(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

} // namespace modulecheck
