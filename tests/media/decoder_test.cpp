// The decoder's conversion into the host's one format: 44.1 kHz, stereo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <netinet/in.h>
#include <numbers>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "loopback_http.h"
#include "media/decoder.h"
#include "media/media_input.h"
#include "process.h"
#include "report/errors.h"

namespace fs = std::filesystem;

namespace {

// A 16-bit PCM WAV file, written by hand: interleaved samples in -1 .. 1.
void WriteWav(const fs::path &file, int rate, int channels, const std::vector<float> &samples) {
  std::ofstream out(file, std::ios::binary);
  const auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
  const auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
  const auto bytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels * 2));
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(bytes);
  for (const float s : samples) {
    u16(static_cast<uint16_t>(static_cast<int16_t>(std::lrint(s * 32767.0f))));
  }
}

std::vector<float> Sine(int rate, int channels, double hz, double amplitude, int frames) {
  std::vector<float> out;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      out.push_back(static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    }
  }
  return out;
}

std::vector<float> DecodeAll(const fs::path &file) {
  AudioDecoder decoder(file);
  std::vector<float> all;
  std::vector<float> block(2 * 1000);
  while (const std::size_t got = decoder.Read(block.data(), 1000)) {
    all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
  }
  return all;
}

class Decoder : public ::testing::Test {
protected:
  fs::path dir_ =
      fs::temp_directory_path() / ("quillmere-decoder-test-" + std::to_string(getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
};

} // namespace

TEST_F(Decoder, StereoAtTheHostRateComesThroughUnchanged) {
  const std::vector<float> samples = Sine(44100, 2, 1000, 0.5, 4410);
  WriteWav(dir_ / "a.wav", 44100, 2, samples);
  const std::vector<float> decoded = DecodeAll(dir_ / "a.wav");
  ASSERT_EQ(decoded.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_NEAR(decoded[i], samples[i], 1.0 / 32767) << i;
  }
}

TEST_F(Decoder, MonoIsDuplicatedAtFullLevelAndResampled) {
  WriteWav(dir_ / "mono.wav", 22050, 1, Sine(22050, 1, 500, 0.5, 22050));
  const std::vector<float> decoded = DecodeAll(dir_ / "mono.wav");
  EXPECT_NEAR(static_cast<double>(decoded.size()) / 2, 44100, 64);
  float peak = 0.0f;
  for (std::size_t i = 0; i + 1 < decoded.size(); i += 2) {
    ASSERT_EQ(decoded[i], decoded[i + 1]) << "frame " << i / 2;
    peak = std::max(peak, std::abs(decoded[i]));
  }
  EXPECT_NEAR(peak, 0.5f, 0.01f) << "not mixed down by 3 dB";
}

TEST_F(Decoder, MoreChannelsAreMixedDownToTwo) {
  // Six channels, sound only in the first (front left).
  std::vector<float> samples;
  for (const float s : Sine(48000, 1, 300, 0.5, 4800)) {
    samples.insert(samples.end(), {s, 0, 0, 0, 0, 0});
  }
  WriteWav(dir_ / "six.wav", 48000, 6, samples);
  const std::vector<float> decoded = DecodeAll(dir_ / "six.wav");
  EXPECT_NEAR(static_cast<double>(decoded.size()) / 2, 4410, 64);
  float left = 0.0f, right = 0.0f;
  for (std::size_t i = 0; i + 1 < decoded.size(); i += 2) {
    left = std::max(left, std::abs(decoded[i]));
    right = std::max(right, std::abs(decoded[i + 1]));
  }
  EXPECT_GT(left, 0.1f);
  EXPECT_LT(right, 0.01f);
}

// A plain WAV names no channels. Counts with a usual layout mix by it (16:
// hexadecagonal); those without one (9, 64) mix evenly, each side the mean
// of every channel: a tone in one channel of n comes out at 1/n on both.
TEST_F(Decoder, ChannelsWithoutNamesAreMixedDown) {
  for (const int channels : {9, 16, 64}) {
    SCOPED_TRACE(channels);
    std::vector<float> samples;
    for (const float s : Sine(44100, 1, 300, 0.8, 4410)) {
      samples.push_back(s);
      samples.insert(samples.end(), channels - 1, 0.0f);
    }
    const fs::path file = dir_ / fmt::format("ch{}.wav", channels);
    WriteWav(file, 44100, channels, samples);
    const std::vector<float> decoded = DecodeAll(file);
    EXPECT_EQ(decoded.size(), 2u * 4410);
    float left = 0.0f, right = 0.0f;
    for (std::size_t i = 0; i + 1 < decoded.size(); i += 2) {
      left = std::max(left, std::abs(decoded[i]));
      right = std::max(right, std::abs(decoded[i + 1]));
    }
    EXPECT_GT(left, 0.0f);
    if (channels != 16) {
      EXPECT_NEAR(left, 0.8f / channels, 0.002f);
      EXPECT_NEAR(right, 0.8f / channels, 0.002f);
    }
  }
}

TEST_F(Decoder, SkipDropsExactlyThatMuch) {
  const std::vector<float> samples = Sine(44100, 2, 1000, 0.5, 4410);
  WriteWav(dir_ / "a.wav", 44100, 2, samples);
  AudioDecoder decoder(dir_ / "a.wav");
  EXPECT_EQ(decoder.Skip(1234), 1234u);
  float next[2];
  ASSERT_EQ(decoder.Read(next, 1), 1u);
  EXPECT_NEAR(next[0], samples[2 * 1234], 1.0 / 32767);
  EXPECT_EQ(decoder.Skip(100000), 4410u - 1235);
  EXPECT_EQ(decoder.Read(next, 1), 0u);
}

TEST_F(Decoder, SlowRatesInLongPacketsComeOutWholeAndApart) {
  // Each packet is converted a slice at a time. A tone on the left and
  // silence on the right: a slice that starts at the wrong sample breaks the
  // tone, and one that starts in the wrong plane or channel puts sound on
  // the right.
  struct SlowCase {
    const char *name;
    int rate;
    std::vector<std::string> codec;
  };
  const SlowCase cases[] = {
      {"slow.wav", 8000, {"-c:a", "pcm_s16le"}},                     // packed, 1024 a packet
      {"slow.flac", 1000, {"-c:a", "flac", "-frame_size", "65535"}}, // packed, 2000 a packet
      {"slow.ogg", 8000, {"-c:a", "libvorbis"}},                     // planar
  };
  constexpr double kSeconds = 2.0;
  constexpr double kHz = 123.0;
  for (const SlowCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> make = {
        FFMPEG_PROGRAM,
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        fmt::format("aevalsrc=0.5*sin(2*PI*{}*t)|0:s={}:d={}", kHz, c.rate, kSeconds)};
    make.insert(make.end(), c.codec.begin(), c.codec.end());
    make.push_back((dir_ / c.name).string());
    const ProcessResult made = RunProcess(make);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const std::vector<float> decoded = DecodeAll(dir_ / c.name);
    ASSERT_NEAR(static_cast<double>(decoded.size()) / 2, kSeconds * 44100, 2048);
    // The left channel against the one tone that fits it best, away from
    // the ends: what is left over is the codec's and the resampler's noise,
    // and every sample out of place.
    const std::size_t first = 4410, last = decoded.size() / 2 - 4410;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = first; i < last; ++i) {
      const double phase = 2 * std::numbers::pi * kHz * static_cast<double>(i) / 44100;
      const double s = std::sin(phase), co = std::cos(phase), y = decoded[2 * i];
      ss += s * s, sc += s * co, cc += co * co, ys += y * s, yc += y * co;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0;
    float right = 0.0f;
    for (std::size_t i = first; i < last; ++i) {
      const double phase = 2 * std::numbers::pi * kHz * static_cast<double>(i) / 44100;
      const double error = decoded[2 * i] - (a * std::sin(phase) + b * std::cos(phase));
      residual += error * error;
      right = std::max(right, std::abs(decoded[2 * i + 1]));
    }
    EXPECT_NEAR(std::hypot(a, b), 0.5, 0.05);
    EXPECT_LT(std::sqrt(residual / static_cast<double>(last - first)), 0.01);
    EXPECT_LT(right, 0.02f);
  }
}

TEST_F(Decoder, RatesNoAudioHasAreADamagedHeader) {
  // Below the slowest rate in use each sample would become dozens of ours:
  // at 1 Hz, a file of a quarter of a megabyte claims a day and a half.
  struct RateCase {
    int rate;
    int channels;
  };
  const RateCase cases[] = {{1, 1}, {1, 65535}, {999, 2}, {768001, 2}};
  for (const RateCase &c : cases) {
    SCOPED_TRACE(fmt::format("{} Hz, {} channels", c.rate, c.channels));
    const fs::path file = dir_ / "lying.wav";
    WriteWav(file, c.rate, c.channels,
             std::vector<float>(static_cast<std::size_t>(c.channels) * 64));
    try {
      DecodeAll(file);
      ADD_FAILURE() << "decoded";
    } catch (const HostError &error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(file.string() + ": "), std::string::npos) << message;
      EXPECT_NE(message.find(fmt::format("{} Hz", c.rate)), std::string::npos) << message;
      EXPECT_NE(message.find("damaged header"), std::string::npos) << message;
    }
  }
  // The slowest rate that is taken.
  WriteWav(dir_ / "slowest.wav", 1000, 1, Sine(1000, 1, 100, 0.5, 1000));
  EXPECT_NEAR(static_cast<double>(DecodeAll(dir_ / "slowest.wav").size()) / 2, 44100, 64);
}

// A URL is read within bounds: a body without end stops at the byte bound
// (--pipe-limit's), a drip of a byte at a time at the waiting bound, each
// with the line that names it, not a render that never ends.
TEST(UrlInput, AnEndlessOrDrippingBodyEndsAtItsBound) {
  struct Case {
    LoopbackHttp::Body body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {LoopbackHttp::Body::Endless, "x.wav: more than 1 MiB came from it; only that much of a URL "
                                    "is read"},
      {LoopbackHttp::Body::Drip, "the server stalls"},
  };
  SetPipeLimit(int64_t{1} << 20);
  SetUrlLimits(UrlLimits{0.5, 16 * 1024});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    LoopbackHttp server(c.body);
    try {
      AudioDecoder decoder(server.Url("x.wav"));
      std::vector<float> block(2 * 4096);
      while (decoder.Read(block.data(), 4096) > 0) {
      }
      ADD_FAILURE() << "the input ended without a word";
    } catch (const HostError &error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  SetPipeLimit(kDefaultPipeLimit);
  SetUrlLimits(UrlLimits{});
}

// A URL where no server listens is said to be unreachable, not "not an
// audio file": the address is held by a socket of the test's that never
// listens, so the connection is refused and no other server can take it.
TEST(UrlInput, NoServerAtTheAddressIsSaidSo) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
  const std::string url = fmt::format("http://127.0.0.1:{}/x.wav", ntohs(address.sin_port));
  try {
    AudioDecoder decoder(url);
    ADD_FAILURE() << "opened " << url;
  } catch (const HostError &error) {
    EXPECT_EQ(std::string(error.what()), url + ": cannot reach the server (Connection refused)");
  }
  close(fd);
}
