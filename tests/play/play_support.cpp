#include "play_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <numbers>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "quillmere-play-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code error;
  fs::remove_all(path_, error);
}

std::vector<float> BeatSamples(double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * 44100);
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    const double sinceBeat = std::fmod(t, 0.5);
    const double loud = std::fmod(t, 2.0) < 0.5 ? 0.9 : 0.6;
    const double kick =
        loud * std::exp(-sinceBeat * 9.0) * std::sin(2.0 * std::numbers::pi * 55.0 * sinceBeat);
    const double chord = 0.08 * (std::sin(2.0 * std::numbers::pi * 440.0 * t) +
                                 std::sin(2.0 * std::numbers::pi * 660.0 * t));
    samples[2 * i] = static_cast<float>(kick + chord);
    samples[2 * i + 1] = static_cast<float>(kick - chord);
  }
  return samples;
}

void WriteBeatWav(const fs::path &file, double seconds) {
  const std::vector<float> samples = BeatSamples(seconds);
  std::ofstream out(file, std::ios::binary);
  const auto word = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    }
  };
  const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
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
    const auto value = static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767));
    word(static_cast<uint16_t>(value), 2);
  }
}

namespace {

std::string ReadAll(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

ChildResult RunChild(const std::vector<std::string> &argv,
                     const std::map<std::string, std::optional<std::string>> &env,
                     double timeoutSeconds) {
  std::map<std::string, std::string> variables;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) {
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  for (const auto &[name, value] : env) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> envText;
  for (const auto &[name, value] : variables) {
    envText.push_back(name + "=" + value);
  }
  std::vector<char *> envp, args;
  for (std::string &text : envText) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (std::string &arg : argvCopy) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);

  ScratchFolder output;
  const fs::path outFile = output / "out", errFile = output / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000));
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.out = ReadAll(outFile);
  result.err = ReadAll(errFile);
  return result;
}

uint64_t PixelHash(const uint32_t *pixels, std::size_t count) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < count; ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash = (hash ^ ((pixels[i] >> shift) & 0xffu)) * 0x100000001b3ull;
    }
  }
  return hash;
}
