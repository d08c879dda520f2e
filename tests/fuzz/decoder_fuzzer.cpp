// Feeds damaged audio files through the host's decoder and analysis, as
// `quillmere` does with a file a user names. Whatever the bytes, opening and
// reading either work or throw HostError with a message; nothing crashes,
// hangs, or reads or writes out of bounds, and every AudioFrame the analysis
// builds from the decoded samples comes out whole. Any other exception
// escapes and counts as a fault.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/gain.h"
#include "media/decoder.h"
#include "media_file_input.h"

namespace {

[[noreturn]] void Fail(const char *what) { FailTarget("decoder", what); }

constexpr const char *extensions[] = {".wav", ".flac", ".mp3", ".ogg"};

// About five seconds of audio: enough for every stage of a render's input,
// and a file that claims hours is not read to its end.
constexpr std::size_t maxFrames = 5 * kSampleRate;
// One render call at 60 calls per second.
constexpr std::size_t framesPerCall = kSampleRate / 60;

void Decode(const std::string &path, bool skipFirst) {
  AudioDecoder decoder(path);
  (void)decoder.EstimatedSeconds();
  if (skipFirst && decoder.Skip(framesPerCall) > framesPerCall) {
    Fail("Skip dropped more than asked");
  }
  FrameAnalyser analyser;
  GainCalibration calibration;
  std::vector<float> samples(framesPerCall * kChannels);
  std::size_t total = 0;
  while (total < maxFrames) {
    const std::size_t got = decoder.Read(samples.data(), framesPerCall);
    if (got > framesPerCall) {
      Fail("Read gave more frames than asked");
    }
    if (got == 0) {
      break;
    }
    total += got;
    analyser.Push(samples.data(), got);
    calibration.Add(analyser.BassAtUnitGain());
    AudioFrame frame;
    analyser.Fill(frame, calibration.Gain());
    (void)BassSum(frame);
  }
  const float gain = calibration.Gain();
  if (!(gain >= kMinGain && gain <= kMaxGain)) {
    Fail("the calibrated gain left its bounds");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ReadAsMediaFile("decoder", data, size, extensions,
                  [](const std::string &path, uint8_t kind) { Decode(path, (kind & 0x80) != 0); });
  return 0;
}
