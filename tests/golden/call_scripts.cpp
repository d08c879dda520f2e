/*
 * Builds fixed lists of module calls for the golden tests. A table pairs each script name with a
 * function that makes its own audio sources from constant seeds and strings calls together through
 * ScriptBuilder. Audio is generated while the script is built and stored in the render calls, so a
 * finished script holds plain data and no generator. Because a source usually runs on through a
 * whole script, adding, removing or moving one of its renders changes the audio of those after it.
 */
#include "call_scripts.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "audio_synth.h"

namespace golden {

namespace {

// Collects calls in the order its methods are called; it only records them and does not touch the
// module. Methods return the builder so that a script reads as one chain, and Build ends it.
class ScriptBuilder {
public:
  ScriptBuilder(std::string name, std::string purpose) {
    script_.name = std::move(name);
    script_.purpose = std::move(purpose);
  }

  ScriptBuilder &Init() { return Add(CallKind::Init); }

  // Draws a new frame from the source for each call, so a later Render with the same source picks
  // up where this one stopped. A count of zero or less adds no calls and leaves the source where
  // it was.
  ScriptBuilder &Render(Geometry geometry, SignalSource &source, const char *name,
                        int32_t frames = 1) {
    for (int32_t i = 0; i < frames; ++i) {
      Render(geometry, source.NextFrame(), name);
    }
    return *this;
  }

  // Repeats the same audio in every call, unlike the overload that takes a source.
  ScriptBuilder &Render(Geometry geometry, const AudioFrame &audio, const char *name,
                        int32_t frames = 1) {
    for (int32_t i = 0; i < frames; ++i) {
      // The reference is good only until the next call is appended, since the vector may move its
      // elements; all fields are therefore set within this pass.
      Call &call = Added(CallKind::Render);
      call.geometry = geometry;
      call.audio = audio;
      call.audioName = name;
    }
    return *this;
  }

  ScriptBuilder &Load(Switches switches) {
    Added(CallKind::LoadSwitches).switches = switches;
    return *this;
  }

  ScriptBuilder &LoadMissing() { return Add(CallKind::LoadMissing); }
  ScriptBuilder &Save() { return Add(CallKind::Save); }
  ScriptBuilder &LoadSaved() { return Add(CallKind::LoadSaved); }

  // Moves the script out, so the builder must not be used afterwards.
  Script Build() { return std::move(script_); }

private:
  Call &Added(CallKind kind) {
    script_.calls.emplace_back();
    script_.calls.back().kind = kind;
    return script_.calls.back();
  }
  ScriptBuilder &Add(CallKind kind) {
    Added(kind);
    return *this;
  }

  Script script_;
};

// The pitch equals the width, so rows follow each other without a gap.
constexpr Geometry Window(int32_t width, int32_t height) { return {width, height, width}; }
constexpr Geometry Window(int32_t width, int32_t height, int32_t pitch) {
  return {width, height, pitch};
}

// Switches from four bits, first key in the highest bit.
Switches SwitchesFromBits(int32_t bits) {
  // 0b0110 turns on doubleUnsizedBuffer and blendUnresized only, which DescribeCall writes as
  // FTTF.
  return Switches{.resizeImageBuffer = (bits & 8) != 0,
                  .doubleUnsizedBuffer = (bits & 4) != 0,
                  .blendUnresized = (bits & 2) != 0,
                  .blendResized = (bits & 1) != 0};
}

constexpr Switches defaultSwitches{};
// Differs from the defaults in doubleUnsizedBuffer alone.
constexpr Switches noDoubling{.resizeImageBuffer = true,
                              .doubleUnsizedBuffer = false,
                              .blendUnresized = false,
                              .blendResized = true};
// The opposite of the defaults in every switch but doubleUnsizedBuffer; the same set as bits
// 0b0110.
constexpr Switches noStretch{.resizeImageBuffer = false,
                             .doubleUnsizedBuffer = true,
                             .blendUnresized = true,
                             .blendResized = false};

// Spectrum gains that put the bass band of each source where the script
// wants it: music crosses the mode threshold often but not always.
constexpr int32_t musicGain = 380;
// Nearly four times unity gain, which is 256; the music's gain is about one and a half times.
constexpr int32_t bassGain = 1000;

// Window sizes across the three presentation paths and the edges between
// them, with a pitch wider than the row and upward (negative) pitches.
const std::vector<Geometry> &EdgeGeometries() {
  // The order is part of the script: WindowSizes runs one music source through the list, so a size
  // inserted in the middle gives all later sizes different audio.
  static const std::vector<Geometry> geometries = {
      Window(0, 0),           Window(-5, 10),         Window(10, -5),   Window(-1, -1, -1),
      Window(1, 1),           Window(1, 1, 7),        Window(100, 90),  Window(100, 90, 128),
      Window(100, 90, -100),  Window(128, 128),       Window(128, 300), Window(129, 129),
      Window(129, 129, -131), Window(256, 256),       Window(256, 300), Window(300, 256),
      Window(257, 100),       Window(100, 257),       Window(257, 257), Window(300, 280),
      Window(300, 280, 333),  Window(300, 280, -300), Window(640, 480), Window(640, 480, 700),
      Window(640, 480, -640), Window(1920, 1080),
  };
  return geometries;
}

// Init comes only after 26 renders and a save. The music source carries on across it, so the last
// six frames continue the signal instead of replaying it.
Script BeforeInit(const char *name) {
  ScriptBuilder script(name, "renders before any InitVisual: black until the countdown first "
                             "fills the colour table, the grid starting from zero cells");
  GeneratedMusic music(11, musicGain);
  script.Render(Window(64, 64), ConstantFrame(128, 0), "silence", 2)
      .Render(Window(640, 480), ConstantFrame(0x80, 0x80), "constant-80", 2)
      .Render(Window(100, 90), music, "music", 6)
      .Render(Window(100, 90), ConstantFrame(255, 255), "full-scale", 8)
      .Render(Window(300, 280), music, "music", 4)
      .Save()
      .Render(Window(129, 129), music, "music", 4)
      .Init()
      .Render(Window(129, 129), music, "music", 6);
  return script.Build();
}

Script InitRepeated(const char *name) {
  ScriptBuilder script(name, "InitVisual twice in a row, mid-run, and between every frame");
  GeneratedMusic music(23, musicGain);
  script.Init().Init().Render(Window(129, 129), music, "music", 20);
  script.Init().Render(Window(129, 129), music, "music", 10);
  script.Init().Init().Render(Window(300, 280), music, "music", 10);
  // One frame per Init, so no two of these renders share a run without an Init between them.
  for (int i = 0; i < 10; ++i) {
    script.Init().Render(Window(100, 90), music, "music");
  }
  // The same three frames are rendered on both sides of the Init, so the audio is not what sets
  // the two groups apart.
  script.Render(Window(100, 90), ConstantFrame(255, 255), "full-scale", 3).Init();
  script.Render(Window(100, 90), ConstantFrame(255, 255), "full-scale", 3);
  return script.Build();
}

// "silence" has the waveform at its midpoint 128, "zero" has it at the lowest value; both have an
// empty spectrum. The twelve music frames put something on the screen before the last forty silent
// ones.
Script Silence(const char *name) {
  ScriptBuilder script(name, "all-zero and constant audio: the mode and the colours "
                             "hold, carvings fade back to rest");
  GeneratedMusic music(37, musicGain);
  script.Init()
      .Render(Window(256, 256), ConstantFrame(128, 0), "silence", 20)
      .Render(Window(100, 90), ConstantFrame(0, 0), "zero", 20)
      .Render(Window(640, 480), ConstantFrame(128, 0), "silence", 3)
      .Render(Window(128, 128), music, "music", 12)
      .Render(Window(128, 128), ConstantFrame(128, 0), "silence", 40);
  return script.Build();
}

// The last two runs separate the inputs: waveform 0 with a full spectrum, then waveform 255 with
// an empty one. The audio names give the waveform byte only.
Script FullScale(const char *name) {
  ScriptBuilder script(name, "every byte 255: a new mode every frame and a new "
                             "colour scheme every sixth frame");
  script.Init()
      .Render(Window(128, 128), ConstantFrame(255, 255), "full-scale", 120)
      .Render(Window(300, 280), ConstantFrame(255, 255), "full-scale", 6)
      .Render(Window(128, 128), ConstantFrame(0, 255), "waveform-0", 30)
      .Render(Window(200, 150), ConstantFrame(255, 0), "waveform-255", 10);
  return script.Build();
}

// The first 150 frames are 76800 samples, a little over four beats of 18900, so all four steps of
// the bass walk are heard at the small size.
Script BassHeavyRun(const char *name) {
  ScriptBuilder script(name, "kick drum and square bass: loud low band, deepening "
                             "relaxation, frequent mode changes");
  BassHeavy bass(5, bassGain);
  script.Init()
      .Render(Window(200, 150), bass, "bass", 150)
      .Render(Window(640, 480), bass, "bass", 4);
  return script.Build();
}

Script QuietNoiseLevels(const char *name) {
  ScriptBuilder script(name, "white noise at four quiet levels, from barely above "
                             "silence to just under the mode threshold");
  script.Init();
  const int32_t levels[] = {64, 512, 2048, 8192};
  uint32_t seed = 101;
  for (int32_t level : levels) {
    // Each level gets its own seed, 101 to 104, so the levels are different noise and not one
    // pattern scaled. The gain is four times unity.
    QuietNoise noise(seed++, level, 1024);
    // The formatted name is a temporary that lives until the end of this statement; that is enough
    // because Render copies it into the call's string.
    script.Render(Window(128, 128), noise, fmt::format("noise-{}", level).c_str(), 40);
  }
  return script.Build();
}

Script SineSweeps(const char *name) {
  ScriptBuilder script(name, "sine sweeps up through the bass and the mid band, "
                             "and down again quietly");
  // Each sweep's frame count matches its render count below, so every sweep is used up to its end;
  // change the two together. At about 86 Hz per bin, 3000 Hz lies near bin 35 and 16000 Hz near
  // bin 186.
  SineSweep up(20, 3000, 120, 30000, 512);
  SineSweep down(3000, 20, 60, 4000, 512);
  SineSweep high(40, 16000, 80, 24000, 1024);
  script.Init()
      .Render(Window(160, 120), up, "sweep-up", 120)
      .Render(Window(257, 257), down, "sweep-down", 60)
      .Render(Window(100, 90), high, "sweep-high", 80);
  return script.Build();
}

// The 950 frames cover nearly six bars of about 161 frames. The quiet fifth bar starts around
// frame 646, so it falls mostly in the 129x129 run.
Script LongMusic(const char *name) {
  ScriptBuilder script(name, "a long run of generated music at small sizes on each "
                             "path; reaches every mode and every colour scheme");
  GeneratedMusic music(7, musicGain);
  script.Init()
      .Render(Window(100, 90), music, "music", 600)
      .Render(Window(129, 129), music, "music", 200)
      .Render(Window(257, 257), music, "music", 150);
  return script.Build();
}

Script WindowSizes(const char *name) {
  ScriptBuilder script(name, "every edge size of the three paths, with wide and "
                             "upward pitches, under default, no doubling and no "
                             "stretch switches");
  GeneratedMusic music(41, musicGain);
  script.Init().Render(Window(100, 90), music, "music", 10);
  // The passes follow each other without an Init, and the music runs on, so the same size gets
  // different audio in each pass.
  const Switches passes[] = {defaultSwitches, noDoubling, noStretch};
  for (const Switches &switches : passes) {
    script.Load(switches);
    for (const Geometry &geometry : EdgeGeometries()) {
      // Only 1920x1080, at 2073600 pixels, passes the limit and gets two frames; the other 25
      // sizes get three, which makes 77 renders per pass. Sizes with a zero or negative side fall
      // under the limit too.
      const int32_t frames = geometry.width * geometry.height > 1000000 ? 2 : 3;
      script.Render(geometry, music, "music", frames);
    }
  }
  return script.Build();
}

Script SwitchMatrix(const char *name) {
  ScriptBuilder script(name, "all sixteen combinations of the four switches, "
                             "loaded from INI files between frames");
  GeneratedMusic music(53, musicGain);
  const Geometry sizes[] = {Window(100, 90), Window(200, 150), Window(256, 300), Window(300, 280),
                            Window(640, 480)};
  script.Init().Render(Window(100, 90), music, "music", 10);
  // Counts from all switches off (0) to all on (15), rendering one frame per size: 80 frames after
  // the ten that open the script.
  for (int32_t bits = 0; bits < 16; ++bits) {
    script.Load(SwitchesFromBits(bits));
    for (const Geometry &geometry : sizes) {
      script.Render(geometry, music, "music");
    }
  }
  return script.Build();
}

// The first load and the first save come before Init. Later, the switches loaded before the second
// save, 0b0110, and after it, 0b1001, are opposite in all four bits, so loading the saved file
// back is a change in every switch if the file holds the earlier set.
Script SettingsCalls(const char *name) {
  ScriptBuilder script(name, "save and load at any time: before init, from a "
                             "missing file, and a saved file loaded back");
  GeneratedMusic music(67, musicGain);
  script.LoadMissing()
      .Save()
      .Init()
      .Render(Window(300, 280), music, "music", 4)
      .Load(SwitchesFromBits(0b0110))
      .Render(Window(300, 280), music, "music", 4)
      .Save()
      .Load(SwitchesFromBits(0b1001))
      .Render(Window(300, 280), music, "music", 4)
      .LoadSaved()
      .Render(Window(300, 280), music, "music", 4)
      .LoadMissing()
      .Render(Window(300, 280), music, "music", 4)
      .Load(defaultSwitches)
      .Render(Window(300, 280), music, "music", 4);
  return script.Build();
}

Script BandEdges(const char *name) {
  ScriptBuilder script(name, "spectra written byte by byte at the edges of the band "
                             "energies: bass sums of 500 and 501, odd channel sums");
  script.Init();
  // Bins 0..19 at 25 on both channels: a bass sum of exactly 500, no new mode.
  script.Render(Window(128, 128), BinsFrame(0, 19, 25, 25), "bass-500", 10);
  // One more on a single bin: 501 draws a new mode every frame.
  AudioFrame bass501 = BinsFrame(0, 19, 25, 25);
  // A bin counts half the sum of both channels, rounded down, so 26 and 25 would still count 25.
  // With 27 and 25 this bin counts 26, and the band 19 * 25 + 26 = 501.
  bass501.spectrum[0][3] = 27;
  bass501.spectrum[1][3] = 25;
  script.Render(Window(128, 128), bass501, "bass-501", 10);
  // 255 on one channel, 0 on the other: each bin counts 127.
  script.Render(Window(128, 128), BinsFrame(0, 255, 255, 0), "odd-sums", 20);
  // Only the mid band: levels for the spectrum drawings, no mode change.
  script.Render(Window(128, 128), BinsFrame(85, 169, 200, 255), "mid-only", 20);
  // The low band just below and at a hundred: relaxation coefficient steps.
  script.Render(Window(128, 128), BinsFrame(0, 19, 49, 50), "low-99", 10);
  // The number in these two names is the sum of both channels in one bin, 49 + 50 and 50 + 50,
  // whereas bass-500 and bass-501 name the total over twenty bins.
  script.Render(Window(128, 128), BinsFrame(0, 19, 50, 50), "low-100", 10);
  return script.Build();
}

} // namespace

// Built once on first use; its order is the order of AllScripts. Every entry needs a unique name,
// since the name is also that of the golden file.
const std::vector<ScriptEntry> &ScriptTable() {
  static const std::vector<ScriptEntry> table = {
      {"before-init", BeforeInit},
      {"init-repeated", InitRepeated},
      {"silence", Silence},
      {"full-scale", FullScale},
      {"bass-heavy", BassHeavyRun},
      {"quiet-noise", QuietNoiseLevels},
      {"sine-sweep", SineSweeps},
      {"music-long", LongMusic},
      {"window-sizes", WindowSizes},
      {"switch-matrix", SwitchMatrix},
      {"settings-calls", SettingsCalls},
      {"band-edges", BandEdges},
  };
  return table;
}

// Every render call holds its own copy of the audio, so the result keeps the frames of all scripts
// in memory at once. A caller that needs one script can call its table entry's build function
// instead.
std::vector<Script> AllScripts() {
  std::vector<Script> scripts;
  for (const ScriptEntry &entry : ScriptTable()) {
    scripts.push_back(entry.build(entry.name));
  }
  return scripts;
}

// Gives lines such as "render 300x280 pitch -300 music" or "load TTFT", with the switches in the
// order of their keys. The audio appears by name only, so a change in its bytes does not show
// here. The wording is part of the golden files and changing it changes them.
std::string DescribeCall(const Call &call) {
  auto flag = [](bool on) { return on ? 'T' : 'F'; };
  switch (call.kind) {
  case CallKind::Init:
    return "init";
  case CallKind::Render:
    return fmt::format("render {}x{} pitch {} {}", call.geometry.width, call.geometry.height,
                       call.geometry.pitch, call.audioName);
  case CallKind::LoadSwitches:
    return fmt::format("load {}{}{}{}", flag(call.switches.resizeImageBuffer),
                       flag(call.switches.doubleUnsizedBuffer), flag(call.switches.blendUnresized),
                       flag(call.switches.blendResized));
  case CallKind::LoadMissing:
    return "load missing-file";
  case CallKind::Save:
    return "save";
  case CallKind::LoadSaved:
    return "load saved-file";
  }
  // Reached only if kind holds a value outside the enumeration, as every enumerator returns above.
  return "?";
}

} // namespace golden
