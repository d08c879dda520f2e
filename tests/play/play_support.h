// What the play tests share: a generated track, a child process with its own
// environment and a time limit, a temporary folder, and the pixel hash the
// frame log writes.
#ifndef QUILLMERE_TESTS_PLAY_SUPPORT_H
#define QUILLMERE_TESTS_PLAY_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A folder of its own for one test, removed afterwards.
class ScratchFolder {
public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }
  const std::filesystem::path &Path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Stereo 44.1 kHz samples with loud bass beats (a decaying 55 Hz kick every
// half second, a louder one every other second) over a quiet two-note chord,
// so the module changes modes and colours within a few seconds. The same
// samples on every call.
std::vector<float> BeatSamples(double seconds);
// The same written as a 16-bit WAV file.
void WriteBeatWav(const std::filesystem::path &file, double seconds);

struct ChildResult {
  int exitCode = -1; // -1 when killed at the time limit
  std::string out;
  std::string err;
};

// Runs argv (no shell) with the environment changed as `env` says: a value
// sets the variable, nullopt removes it. Killed after timeoutSeconds.
ChildResult RunChild(const std::vector<std::string> &argv,
                     const std::map<std::string, std::optional<std::string>> &env,
                     double timeoutSeconds);

// FNV-1a over the bytes of 32-bit pixels, low byte first: the frame log's
// hash.
uint64_t PixelHash(const uint32_t *pixels, std::size_t count);

#endif
