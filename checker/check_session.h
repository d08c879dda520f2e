// What one check works with: the loaded record, a probe that says what the
// check is doing and how it ended, fixed audio, and the calls a host makes,
// each followed by what the host can see afterwards.
#ifndef QUILLMERE_CHECKER_CHECK_SESSION_H
#define QUILLMERE_CHECKER_CHECK_SESSION_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "checker/guarded_buffer.h"
#include "checker/module_check.h"
#include "module/module_abi.h"

namespace modulecheck {

// One check's run: its progress and its outcome. Every step is announced
// before the module is called, so whoever watches (a parent process, or the
// crash report of a run in this process) can name the call a check died in.
class Probe {
public:
  // Gets each line of progress: "step TEXT", then "pass TEXT" or "fail TEXT".
  using Sender = std::function<void(const std::string &line)>;

  explicit Probe(Sender send = {}) : send_(std::move(send)) {}

  // What the check is doing now.
  void Step(const std::string &text);
  // Records the first failure; the check body returns after it.
  void Fail(const std::string &text);
  bool Failed() const { return failure_.has_value(); }
  void Note(const std::string &text) { note_ = text; }

  CheckLine Outcome(const std::string &name) const;
  void SendOutcome();

private:
  void Send(const std::string &line);

  Sender send_;
  std::string note_;
  std::optional<std::string> failure_;
};

// Audio: a few kinds of frame in turn, from a fixed seed, so that a module
// whose drawing depends on the music goes through its variety.
class AudioMaker {
public:
  AudioFrame Next();

private:
  uint32_t Random();
  uint32_t state_ = 0x2545F491u;
  int count_ = 0;
};

// One check's view of the module under test, what its body gets: the
// loaded record, its probe and its folder.
struct CheckSession {
  const ModuleInfo &info;
  QueryModuleFn query;
  Probe &probe;
  std::filesystem::path workDir;
  std::string checkName;

  // A file of this check's own in the work folder.
  std::filesystem::path File(const char *suffix) const { return workDir / (checkName + suffix); }

  // One render call with everything a host can check afterwards: the
  // result, the audio frame untouched, the buffer sound.
  bool Render(GuardedBuffer &buffer, AudioMaker &audio, const std::string &what = {});
  // count frames in a fresh buffer of that geometry.
  bool Frames(Geometry geometry, AudioMaker &audio, int count, const std::string &what = {});
  bool Init(const char *what);
  // A save or a load of the settings at path; the callback gets a copy of
  // the text, which it must leave as it was.
  bool Settings(bool save, const std::filesystem::path &path);
};

std::optional<std::string> ReadFile(const std::filesystem::path &path);
bool WriteFile(const std::filesystem::path &path, const std::string &text);

} // namespace modulecheck

#endif
