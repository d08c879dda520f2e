/*
 * Computes a test track from time alone and packs it as a WAV file. WriteBeatWav takes its samples
 * from BeatSamples, so both match up to 16-bit rounding.
 */
#include "play_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>

namespace fs = std::filesystem;

std::vector<float> BeatSamples(double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * 44100);
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    const double sinceBeat = std::fmod(t, 0.5);
    // The first of every four beats is louder: 0.9 at 0 s, then 0.6 at 0.5, 1.0 and 1.5 s.
    const double loud = std::fmod(t, 2.0) < 0.5 ? 0.9 : 0.6;
    const double kick =
        loud * std::exp(-sinceBeat * 9.0) * std::sin(2.0 * std::numbers::pi * 55.0 * sinceBeat);
    const double chord = 0.08 * (std::sin(2.0 * std::numbers::pi * 440.0 * t) +
                                 std::sin(2.0 * std::numbers::pi * 660.0 * t));
    samples[2 * i] = static_cast<float>(kick + chord);
    // Subtracting the chord here makes the channels differ.
    samples[2 * i + 1] = static_cast<float>(kick - chord);
  }
  return samples;
}

void WriteBeatWav(const fs::path &file, double seconds) {
  const std::vector<float> samples = BeatSamples(seconds);
  std::ofstream out(file, std::ios::binary);
  // Writes the low byte first, whatever the host's byte order.
  const auto word = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    }
  };
  const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // Counts the bytes after this field: 4 for WAVE, 24 for the fmt chunk, 8 for the data header,
  // then the samples.
  word(36 + dataBytes, 4);
  out.write("WAVEfmt ", 8);
  word(16, 4);
  word(1, 2); // PCM
  word(2, 2);
  word(44100, 4);
  word(44100 * 4, 4);
  word(4, 2);
  word(16, 2);
  out.write("data", 4);
  word(dataBytes, 4);
  for (float sample : samples) {
    // Without the clamp, a sum past full scale could wrap in int16_t.
    const auto value = static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767));
    word(static_cast<uint16_t>(value), 2);
  }
}
