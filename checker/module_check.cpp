#include "checker/module_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "module_abi.h"
#include "settings/ini_scanner.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace modulecheck {

size_t CheckReport::Failures() const {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                           [](const CheckLine &line) { return !line.passed; }));
}

bool CanIsolate() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Loading the library the way a host does.

struct Library {
  void *handle = nullptr;
  QueryModuleFn query = nullptr;
  std::string error;
};

Library OpenLibrary(const std::string &path) {
  Library library;
#ifdef _WIN32
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) {
    library.error = fmt::format("LoadLibraryA failed with error {}", GetLastError());
    return library;
  }
  library.handle = reinterpret_cast<void *>(handle);
  library.query = reinterpret_cast<QueryModuleFn>(
      reinterpret_cast<void *>(GetProcAddress(handle, "QueryModule")));
#else
  library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library.handle == nullptr) {
    const char *error = dlerror();
    library.error = error != nullptr ? error : "dlopen failed";
    return library;
  }
  library.query = reinterpret_cast<QueryModuleFn>(dlsym(library.handle, "QueryModule"));
#endif
  return library;
}

void CloseLibrary(Library &library) {
  if (library.handle != nullptr) {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(library.handle));
#else
    dlclose(library.handle);
#endif
  }
  library = Library{};
}

long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

// ---------------------------------------------------------------------------
// The host's buffer, with the sentinel in every element and guard zones
// before and after it. Rows lie |pitch| apart; the gap between the end of a
// row and the start of the next, when the pitch is wider than the window, is
// outside the window as much as the guards are.

constexpr Pixel sentinel = 0xA5C3E1F7u; // bits 24..31 set: never a module pixel
// At least a whole row on each side, so that the commonest overrun, a row
// too many above or below, lands in the guard and not in someone's memory.
constexpr int32_t minimumGuard = 256;

struct Geometry {
  int32_t width;
  int32_t height;
  int32_t pitch;
};

std::string Describe(const Geometry &g) {
  return fmt::format("{}x{} pitch {}", g.width, g.height, g.pitch);
}

class GuardedBuffer {
public:
  explicit GuardedBuffer(Geometry geometry) : geometry_(geometry) {
    const bool hasPixels = geometry.width > 0 && geometry.height > 0;
    rows_ = hasPixels ? geometry.height : 0;
    columns_ = hasPixels ? std::abs(geometry.pitch) : 0;
    guard_ = std::max(minimumGuard, columns_ + 16);
    storage_.assign(2 * size_t(guard_) + size_t(rows_) * size_t(columns_), sentinel);
    origin_ = guard_;
    if (geometry.pitch < 0 && rows_ > 0) {
      origin_ += int64_t{rows_ - 1} * columns_;
    }
  }

  const Geometry &geometry() const { return geometry_; }
  Pixel *origin() { return storage_.data() + origin_; }

  // The first write outside the window and the first pixel inside it with
  // bits 24..31 set, in memory order; nothing when the buffer is sound.
  std::optional<std::string> FirstFault() const {
    const int64_t body = int64_t{rows_} * columns_;
    for (size_t i = 0; i < storage_.size(); ++i) {
      const Pixel value = storage_[i];
      if (value == sentinel) {
        continue;
      }
      const int64_t offset = static_cast<int64_t>(i) - guard_;
      if (offset < 0) {
        return fmt::format("wrote {:#010x} {} pixels before the start of the buffer", value,
                           -offset);
      }
      if (offset >= body) {
        return fmt::format("wrote {:#010x} {} pixels past the end of the buffer", value,
                           offset - body + 1);
      }
      const auto memoryRow = static_cast<int32_t>(offset / columns_);
      const auto column = static_cast<int32_t>(offset % columns_);
      const int32_t y = geometry_.pitch >= 0 ? memoryRow : rows_ - 1 - memoryRow;
      if (column >= geometry_.width) {
        return fmt::format("wrote {:#010x} at column {} of row {}, in the gap between rows", value,
                           column, y);
      }
      if ((value & 0xFF000000u) != 0) {
        return fmt::format("pixel ({}, {}) is {:#010x}: bits 24..31 set", column, y, value);
      }
    }
    return std::nullopt;
  }

private:
  Geometry geometry_;
  int32_t rows_ = 0;
  int32_t columns_ = 0;
  int32_t guard_ = minimumGuard;
  std::vector<Pixel> storage_;
  int64_t origin_ = 0;
};

// ---------------------------------------------------------------------------
// Audio: a few kinds of frame in turn, from a fixed seed, so that a module
// whose drawing depends on the music goes through its variety.

class AudioMaker {
public:
  AudioFrame Next() {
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

private:
  uint32_t Random() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint32_t state_ = 0x2545F491u;
  int count_ = 0;
};

// Window sizes a host may pass, the odd ones first: nothing to draw, a single
// pixel, single rows and columns, a pitch wider than the window and an
// upward (negative) pitch, and sizes either side of common thresholds.
const std::vector<Geometry> &OddGeometries() {
  static const std::vector<Geometry> geometries = {
      {0, 0, 0},       {-1, -1, -1},    {-7, 5, -7},      {5, -7, 5},         {1, 1, 1},
      {1, 1, 9},       {2, 300, 2},     {300, 2, 300},    {100, 90, 100},     {100, 90, 131},
      {100, 90, -100}, {128, 300, 128}, {129, 129, -140}, {256, 256, 256},    {257, 100, 257},
      {300, 280, 320}, {640, 480, 640}, {640, 480, -704}, {1920, 1080, 1920},
  };
  return geometries;
}

// ---------------------------------------------------------------------------
// One check's run: where its progress goes, and its outcome.

class Probe {
public:
  explicit Probe(int fd) : fd_(fd) {}

  // What the check is doing now; a crash report names the last step.
  void Step(const std::string &text) {
    step_ = text;
    Send("step " + text);
  }
  // Records the first failure; the check body returns after it.
  void Fail(const std::string &text) {
    if (!failure_) {
      failure_ = text;
    }
  }
  bool Failed() const { return failure_.has_value(); }
  void Note(const std::string &text) { note_ = text; }

  CheckLine Outcome(const std::string &name) const {
    return CheckLine{name, !failure_, failure_ ? *failure_ : note_};
  }
  void SendOutcome() { Send(failure_ ? "fail " + *failure_ : "pass " + note_); }

private:
  void Send(std::string line) {
#ifndef _WIN32
    if (fd_ < 0) {
      return;
    }
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    const char *data = line.data();
    size_t left = line.size();
    while (left > 0) {
      const ssize_t written = write(fd_, data, left);
      if (written <= 0) {
        return;
      }
      data += written;
      left -= static_cast<size_t>(written);
    }
#else
    (void)line;
#endif
  }

  int fd_;
  std::string step_;
  std::string note_;
  std::optional<std::string> failure_;
};

// What a check body gets: the loaded record, its probe and its folder.
struct Session {
  const ModuleInfo &info;
  QueryModuleFn query;
  Probe &probe;
  fs::path workDir;
  std::string checkName;

  fs::path File(const char *suffix) const { return workDir / (checkName + suffix); }

  // One render call with everything a host can check afterwards.
  bool Render(GuardedBuffer &buffer, AudioMaker &audio, const std::string &what = {}) {
    const Geometry &g = buffer.geometry();
    probe.Step(fmt::format("render {}{}{}", Describe(g), what.empty() ? "" : ", ", what));
    const AudioFrame frame = audio.Next();
    AudioFrame passed = frame;
    const int32_t result = info.onRender(buffer.origin(), g.width, g.height, g.pitch, &passed);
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

  bool Frames(Geometry geometry, AudioMaker &audio, int count, const std::string &what = {}) {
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

  bool Init(const char *what) {
    probe.Step(fmt::format("init ({})", what));
    info.onInit();
    return true;
  }

  bool Settings(bool save, const fs::path &path) {
    const std::string text = path.string();
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    probe.Step(fmt::format("{} settings {}", save ? "save" : "load", text));
    const int32_t result =
        save ? info.onSaveSettings(copy.data()) : info.onLoadSettings(copy.data());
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
};

std::optional<std::string> ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the values that read True or False lie in a saved settings file, as
// the module's own scanner sees its lines: the first four of them.
struct SwitchValues {
  const std::string *text;
  std::vector<std::pair<size_t, size_t>> spans; // start and end of each
};

void NoteSwitchValue(void *context, const IniLine &line) {
  SwitchValues &found = *static_cast<SwitchValues *>(context);
  if (line.kind != IniLineKind::Entry || !line.hasEquals || found.spans.size() >= 4) {
    return;
  }
  const auto start = static_cast<size_t>(line.valueStart);
  const auto end = static_cast<size_t>(line.valueEnd);
  std::string value = found.text->substr(start, end - start);
  for (char &c : value) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (value == "true" || value == "false") {
    found.spans.emplace_back(start, end);
  }
}

// Variants of a saved settings file: every combination of the first four
// values that read True or False, every other byte kept as it is.
std::vector<std::string> SwitchVariants(const std::string &saved) {
  SwitchValues found{&saved, {}};
  IniScanner scan;
  StartIniScan(scan, {"", 0}, {"", 0}, NoteSwitchValue, &found);
  FeedIniScan(scan, saved.data(), saved.size());
  FinishIniScan(scan);
  std::vector<std::string> variants;
  if (found.spans.empty()) {
    return variants;
  }
  for (uint32_t bits = 0; bits < (1u << found.spans.size()); ++bits) {
    std::string text;
    size_t kept = 0;
    for (size_t s = 0; s < found.spans.size(); ++s) {
      text.append(saved, kept, found.spans[s].first - kept);
      text += ((bits >> s) & 1u) != 0 ? "True" : "False";
      kept = found.spans[s].second;
    }
    text.append(saved, kept);
    variants.push_back(std::move(text));
  }
  return variants;
}

bool WriteFile(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// ---------------------------------------------------------------------------
// The checks. Each gets a freshly loaded module.

void CheckRecordFields(Session &s) {
  const ModuleInfo &info = s.info;
  if (info.displayName == nullptr) {
    s.probe.Fail("displayName is null");
    return;
  }
  size_t length = 0;
  while (length < 256 && info.displayName[length] != '\0') {
    const auto c = static_cast<unsigned char>(info.displayName[length]);
    if (c < 0x20 || c == 0x7F) {
      s.probe.Fail(fmt::format("displayName holds the control character {:#04x} at {}", c, length));
      return;
    }
    ++length;
  }
  if (length == 0) {
    s.probe.Fail("displayName is empty");
    return;
  }
  if (length == 256) {
    s.probe.Fail("displayName has no NUL within 256 characters");
    return;
  }
  const std::pair<const char *, bool> callbacks[] = {
      {"onInit", info.onInit != nullptr},
      {"onRender", info.onRender != nullptr},
      {"onSaveSettings", info.onSaveSettings != nullptr},
      {"onLoadSettings", info.onLoadSettings != nullptr},
  };
  for (const auto &[name, present] : callbacks) {
    if (!present) {
      s.probe.Fail(fmt::format("{} is null", name));
      return;
    }
  }
  for (int i = 0; i < 5; ++i) {
    if (info.reserved[i] != 0) {
      s.probe.Fail(fmt::format("reserved word {} (record word {}) is {:#010x}, not 0", i, 7 + i,
                               static_cast<uint32_t>(info.reserved[i])));
      return;
    }
  }
  s.probe.Note(fmt::format("\"{}\", host values {} and {}", info.displayName, info.hostValueA,
                           info.hostValueB));
}

void CheckRecordUnchanged(Session &s) {
  const ModuleInfo before = s.info;
  const std::string name = s.info.displayName != nullptr ? s.info.displayName : "";
  AudioMaker audio;
  if (!s.Init("first") || !s.Frames({100, 90, 100}, audio, 3) ||
      !s.Settings(true, s.File("-saved.ini")) || !s.Settings(false, s.File("-saved.ini")) ||
      !s.Init("again") || !s.Frames({300, 280, 300}, audio, 2)) {
    return;
  }
  if (std::memcmp(&before, &s.info, sizeof before) != 0) {
    s.probe.Fail("the record changed after the callbacks ran");
  } else if (name != (s.info.displayName != nullptr ? s.info.displayName : "")) {
    s.probe.Fail("the display name text changed after the callbacks ran");
  } else {
    s.probe.Note("the same words and name after init, render, save and load");
  }
}

void CheckRenderBeforeInit(Session &s) {
  AudioMaker audio;
  if (s.Frames({64, 64, 64}, audio, 6, "before any init") &&
      s.Frames({640, 480, 640}, audio, 6, "before any init")) {
    s.probe.Note("12 frames");
  }
}

void CheckInitRepeated(Session &s) {
  AudioMaker audio;
  GuardedBuffer buffer({200, 150, 200});
  if (!s.Init("1") || !s.Init("2, straight after") || !s.Render(buffer, audio) ||
      !s.Init("3, between frames") || !s.Render(buffer, audio) || !s.Render(buffer, audio)) {
    return;
  }
  for (int i = 0; i < 6; ++i) {
    if (!s.Init("between every frame") || !s.Render(buffer, audio)) {
      return;
    }
  }
  s.probe.Note("9 inits, twice in a row and between frames; 9 frames");
}

void CheckSettingsBeforeInit(Session &s) {
  AudioMaker audio;
  if (!s.Settings(false, s.workDir / "no-such-folder" / "missing.ini") ||
      !s.Settings(true, s.File("-saved.ini")) || !s.Settings(false, s.File("-saved.ini"))) {
    return;
  }
  s.probe.Note(fs::exists(s.File("-saved.ini"))
                   ? "load of a missing file, save and load, all before init; then frames"
                   : "load of a missing file, save (which wrote no file) and load; then frames");
  if (s.Frames({100, 90, 100}, audio, 3, "after settings, before init")) {
    s.Init("after the settings calls");
    s.Frames({100, 90, 100}, audio, 2, "after init");
  }
}

void CheckSettingsRoundTrip(Session &s) {
  AudioMaker audio;
  const fs::path first = s.File("-first.ini");
  const fs::path second = s.File("-second.ini");
  if (!s.Init("first") || !s.Frames({100, 90, 100}, audio, 2) || !s.Settings(true, first)) {
    return;
  }
  const std::optional<std::string> saved = ReadFile(first);
  if (!saved || saved->empty()) {
    // A module without settings may well save nothing at all.
    s.probe.Note("the module saved nothing: no settings to round-trip");
    return;
  }
  if (!s.Settings(false, first) || !s.Settings(true, second)) {
    return;
  }
  const std::optional<std::string> again = ReadFile(second);
  if (!again || *again != *saved) {
    s.probe.Fail(fmt::format("saving what was loaded from {} gave a different file {}",
                             first.string(), second.string()));
    return;
  }
  if (s.Frames({100, 90, 100}, audio, 2, "after the round trip")) {
    s.probe.Note(fmt::format("{} bytes saved, loaded and saved again unchanged", saved->size()));
  }
}

void CheckSettingsVariants(Session &s) {
  AudioMaker audio;
  const fs::path saved = s.File("-saved.ini");
  if (!s.Init("first") || !s.Settings(true, saved)) {
    return;
  }
  const std::vector<std::string> variants = SwitchVariants(ReadFile(saved).value_or(""));
  if (variants.empty()) {
    s.probe.Note("the saved file holds no True or False values to vary");
    return;
  }
  const Geometry sizes[] = {{100, 90, 100}, {200, 150, 232}, {300, 280, -300}, {640, 480, 640}};
  for (size_t v = 0; v < variants.size(); ++v) {
    const fs::path path = s.File(fmt::format("-variant-{}.ini", v).c_str());
    if (!WriteFile(path, variants[v])) {
      s.probe.Fail(fmt::format("cannot write {}", path.string()));
      return;
    }
    if (!s.Settings(false, path)) {
      return;
    }
    for (const Geometry &g : sizes) {
      if (!s.Frames(g, audio, 2, fmt::format("switch variant {}", v))) {
        return;
      }
    }
  }
  s.probe.Note(
      fmt::format("{} combinations of the saved switches, each at 4 sizes", variants.size()));
}

void CheckGeometry(Session &s, const Geometry &geometry) {
  AudioMaker audio;
  GuardedBuffer buffer(geometry);
  if (!s.Render(buffer, audio, "before init") || !s.Init("first")) {
    return;
  }
  const int frames = int64_t{geometry.width} * geometry.height > 1000000 ? 4 : 24;
  for (int i = 0; i < frames; ++i) {
    if (!s.Render(buffer, audio, fmt::format("frame {}", i + 1))) {
      return;
    }
  }
  s.probe.Note(fmt::format("{} frames", frames + 1));
}

void CheckLongRun(Session &s) {
  AudioMaker audio;
  if (!s.Init("first")) {
    return;
  }
  const auto &geometries = OddGeometries();
  int frames = 0;
  for (int round = 0; round < 4; ++round) {
    for (const Geometry &g : geometries) {
      const int count = int64_t{g.width} * g.height > 1000000 ? 1 : 12;
      if (!s.Frames(g, audio, count, fmt::format("round {}", round + 1))) {
        return;
      }
      frames += count;
    }
    if (!s.Settings(true, s.File("-saved.ini")) || !s.Settings(false, s.File("-saved.ini")) ||
        !s.Init("between rounds")) {
      return;
    }
  }
  s.probe.Note(fmt::format("{} frames across {} sizes, settings and init between rounds", frames,
                           geometries.size()));
}

void CheckQueryStable(Session &s) {
  const ModuleInfo *first = &s.info;
  for (int call = 2; call <= 4; ++call) {
    s.probe.Step(fmt::format("QueryModule call {}", call));
    const ModuleInfo *again = s.query();
    if (again != first) {
      s.probe.Fail(fmt::format("call {} returned {}, the first returned {}", call,
                               static_cast<const void *>(again), static_cast<const void *>(first)));
      return;
    }
  }
  s.probe.Note("the same record on four calls");
}

// ---------------------------------------------------------------------------
// Running checks, in a child process or here.

// What a check needs before its body can run; a module that lacks it fails
// the check with the reason.
enum class Needs {
  Library,   // only that the file loads
  Export,    // and that it exports QueryModule
  Record,    // and that QueryModule gives a record
  Callbacks, // and that the record has all four callbacks
};

struct Check {
  std::string name;
  Needs needs;
  std::function<void(Session &)> body;
};

std::vector<Check> Checks() {
  std::vector<Check> checks = {
      {"query-returns-same-record", Needs::Record, CheckQueryStable},
      {"record-fields", Needs::Record, CheckRecordFields},
      {"record-unchanged-by-calls", Needs::Callbacks, CheckRecordUnchanged},
      {"render-before-init", Needs::Callbacks, CheckRenderBeforeInit},
      {"init-repeated", Needs::Callbacks, CheckInitRepeated},
      {"settings-before-init", Needs::Callbacks, CheckSettingsBeforeInit},
      {"settings-round-trip", Needs::Callbacks, CheckSettingsRoundTrip},
      {"settings-variants", Needs::Callbacks, CheckSettingsVariants},
  };
  for (const Geometry &g : OddGeometries()) {
    checks.push_back({fmt::format("geometry-{}x{}-pitch-{}", g.width, g.height, g.pitch),
                      Needs::Callbacks, [g](Session &s) { CheckGeometry(s, g); }});
  }
  checks.push_back({"long-run", Needs::Callbacks, CheckLongRun});
  return checks;
}

// Loads the module (a copy of its own when the checks share this process),
// takes the record and runs the body.
void RunBody(const std::string &path, const fs::path &workDir, const Check &check, Probe &probe,
             bool copyFirst) {
  std::string loadPath = path;
  if (copyFirst) {
    static int copies = 0;
    const fs::path copy =
        workDir / fmt::format("{}-{}", copies++, fs::path(path).filename().string());
    std::error_code error;
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing, error);
    if (error) {
      probe.Fail(fmt::format("cannot copy the module to {}: {}", copy.string(), error.message()));
      return;
    }
    loadPath = copy.string();
  }
  probe.Step("load the library");
  Library library = OpenLibrary(loadPath);
  if (library.handle == nullptr) {
    probe.Fail(library.error);
  } else if (check.needs == Needs::Library) {
    probe.Note(fs::path(path).filename().string());
  } else if (library.query == nullptr) {
    probe.Fail(check.needs == Needs::Export ? "no export named QueryModule"
                                            : "not run: no QueryModule export");
  } else if (check.needs == Needs::Export) {
    probe.Note("found, undecorated");
  } else {
    probe.Step("QueryModule");
    const ModuleInfo *info = library.query();
    if (info == nullptr) {
      probe.Fail("QueryModule returned null");
    } else if (check.needs == Needs::Callbacks &&
               (info->onInit == nullptr || info->onRender == nullptr ||
                info->onSaveSettings == nullptr || info->onLoadSettings == nullptr)) {
      probe.Fail("not run: the record lacks a callback (see record-fields)");
    } else {
      Session session{*info, library.query, probe, workDir, check.name};
      check.body(session);
    }
  }
  CloseLibrary(library);
}

#ifndef _WIN32
std::string SignalName(int number) {
  const char *text = strsignal(number);
  return fmt::format("signal {} ({})", number, text != nullptr ? text : "unknown");
}

CheckLine RunIsolated(const std::string &path, const fs::path &workDir, const Check &check,
                      int timeoutSeconds) {
  int fds[2];
  if (pipe(fds) != 0) {
    return CheckLine{check.name, false, "cannot create a pipe for the child process"};
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return CheckLine{check.name, false, "cannot start a child process"};
  }
  if (child == 0) {
    close(fds[0]);
    alarm(static_cast<unsigned>(timeoutSeconds));
    Probe probe(fds[1]);
    RunBody(path, workDir, check, probe, false);
    probe.SendOutcome();
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string received;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got > 0) {
      received.append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  std::string lastStep;
  std::optional<CheckLine> outcome;
  std::istringstream lines(received);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("step ", 0) == 0) {
      lastStep = line.substr(5);
    } else if (line.rfind("pass ", 0) == 0) {
      outcome = CheckLine{check.name, true, line.substr(5)};
    } else if (line.rfind("fail ", 0) == 0) {
      outcome = CheckLine{check.name, false, line.substr(5)};
    }
  }
  if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    const std::string what = number == SIGALRM
                                 ? fmt::format("did not finish within {} s", timeoutSeconds)
                                 : "crashed with " + SignalName(number);
    return CheckLine{check.name, false, fmt::format("{} during: {}", what, lastStep)};
  }
  if (!outcome) {
    return CheckLine{check.name, false,
                     fmt::format("the process ended with status {} during: {}",
                                 WIFEXITED(status) ? WEXITSTATUS(status) : -1, lastStep)};
  }
  return *outcome;
}
#endif

CheckLine RunHere(const std::string &path, const fs::path &workDir, const Check &check) {
  Probe probe(-1);
  RunBody(path, workDir, check, probe, true);
  return probe.Outcome(check.name);
}

CheckLine Run(const std::string &path, const fs::path &workDir, const Check &check,
              const CheckOptions &options) {
#ifndef _WIN32
  if (options.isolate) {
    return RunIsolated(path, workDir, check, options.timeoutSeconds);
  }
#else
  (void)options;
#endif
  return RunHere(path, workDir, check);
}

} // namespace

CheckReport CheckModule(const std::string &givenPath, const CheckOptions &options) {
  CheckReport report;
  // The loaders search their own folders for a bare file name; the user
  // means the file in the current folder.
  std::error_code absoluteError;
  const fs::path absolute = fs::absolute(givenPath, absoluteError);
  const std::string path = absoluteError ? givenPath : absolute.string();
  fs::path workDir = options.workDir;
  bool ownWorkDir = false;
  std::error_code error;
  if (workDir.empty()) {
    workDir = fs::temp_directory_path(error) / fmt::format("quillmere-validate-{}", ProcessId());
    ownWorkDir = true;
  }
  fs::create_directories(workDir, error);

  // Loading and the export gate the rest: without them nothing can run.
  const Check gates[] = {
      {"loads", Needs::Library, [](Session &) {}},
      {"exports-query-module", Needs::Export, [](Session &) {}},
  };
  bool open = true;
  for (const Check &gate : gates) {
    if (open) {
      report.lines.push_back(Run(path, workDir, gate, options));
      open = report.lines.back().passed;
    }
  }
  if (open) {
    for (const Check &check : Checks()) {
      report.lines.push_back(Run(path, workDir, check, options));
    }
  }
  if (ownWorkDir) {
    fs::remove_all(workDir, error);
  }
  return report;
}

std::string FormatReport(const CheckReport &report) {
  std::string text;
  for (const CheckLine &line : report.lines) {
    text += fmt::format("{}  {:<34} {}\n", line.passed ? "pass" : "FAIL", line.name, line.detail);
  }
  const size_t failures = report.Failures();
  text += failures == 0
              ? fmt::format("validate: {} checks, all passed\n", report.lines.size())
              : fmt::format("validate: {} checks, {} failed\n", report.lines.size(), failures);
  return text;
}

} // namespace modulecheck
