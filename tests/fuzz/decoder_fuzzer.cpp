// Feeds damaged audio files through the host's decoder and analysis, as
// `quillmere` does with a file a user names. Whatever the bytes, opening and
// reading either work or throw HostError with a message; nothing crashes,
// hangs, or reads or writes out of bounds, and every AudioFrame the analysis
// builds from the decoded samples comes out whole. Any other exception
// escapes and counts as a fault.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "analysis/analysis.h"
#include "analysis/gain.h"
#include "byte_reader.h"
#include "fuzz_folder.h"
#include "media/decoder.h"
#include "report/errors.h"

namespace {

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "decoder fuzzer: %s\n", what);
  std::abort();
}

// The name tells FFmpeg's probe where to look first, as a user's file name
// does; the bytes decide in the end.
constexpr const char *extensions[] = {".wav", ".flac", ".mp3", ".ogg"};

// About five seconds of audio: enough for every stage of a render's input,
// and a file that claims hours is not read to its end.
constexpr std::size_t maxFrames = 5 * kSampleRate;
// One render call at 60 calls per second.
constexpr std::size_t framesPerCall = kSampleRate / 60;

const std::string &Folder() {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  return FuzzFolder();
}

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
  ByteReader in(data, size);
  const uint8_t kind = in.Byte();
  const std::string path = Folder() + "/input" + extensions[kind % std::size(extensions)];
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    Fail("cannot write the input file");
  }
  if (size > 1) {
    std::fwrite(data + 1, 1, size - 1, file);
  }
  std::fclose(file);
  try {
    Decode(path, (kind & 0x80) != 0);
  } catch (const HostError &error) {
    if (std::string(error.what()).find(path) == std::string::npos) {
      std::fprintf(stderr, "message: %s\n", error.what());
      Fail("an error message does not name the file");
    }
  }
  unlink(path.c_str());
  return 0;
}
