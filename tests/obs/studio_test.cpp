// The plug-in in the real obs program: installed in OBS's per-user plug-in
// folder of a HOME of the test's own, in a scene the test writes (a media
// source playing a WAV, and Quillmere following it), recorded to MKV under
// Xvfb with Mesa's software OpenGL.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "temp_folder.h"
#include "x_server.h"

namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path &file, const std::string &text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

std::string ReadText(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// OBS's settings in HOME: no first-run wizard, the profile and the scene
// collection named Quillmere, a 320 x 180 canvas at 30 frames a second
// recorded to MKV in `recordings`, no audio devices.
void WriteObsConfig(const fs::path &home, const fs::path &recordings, const fs::path &song) {
  const fs::path config = home / ".config/obs-studio";
  WriteText(config / "global.ini", "[General]\nFirstRun=false\nLastVersion=486539266\n"
                                   "ConfirmOnExit=false\nEnableAutoUpdates=false\n"
                                   "[Basic]\nProfile=Quillmere\nProfileDir=Quillmere\n"
                                   "SceneCollection=Quillmere\nSceneCollectionFile=Quillmere\n");
  WriteText(config / "basic/profiles/Quillmere/basic.ini",
            fmt::format("[General]\nName=Quillmere\n"
                        "[Video]\nBaseCX=320\nBaseCY=180\nOutputCX=320\nOutputCY=180\n"
                        "FPSType=0\nFPSCommon=30\n"
                        "[Audio]\nSampleRate=48000\nChannelSetup=Stereo\n"
                        "[Output]\nMode=Simple\n"
                        "[SimpleOutput]\nFilePath={}\nRecFormat=mkv\nRecQuality=Small\n"
                        "RecEncoder=x264\nStreamEncoder=x264\nPreset=ultrafast\n",
                        recordings.string()));
  WriteText(config / "basic/scenes/Quillmere.json",
            fmt::format(R"({{"name": "Quillmere", "current_scene": "Scene",
 "current_program_scene": "Scene", "scene_order": [{{"name": "Scene"}}],
 "groups": [], "transitions": [], "current_transition": "Fade", "transition_duration": 300,
 "sources": [
  {{"id": "scene", "versioned_id": "scene", "name": "Scene", "settings": {{"id_counter": 2,
    "items": [{{"name": "Song", "id": 1, "visible": true}},
              {{"name": "Quillmere", "id": 2, "visible": true}}]}}}},
  {{"id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "Song",
    "settings": {{"local_file": "{}", "is_local_file": true, "looping": true}}}},
  {{"id": "quillmere_source", "versioned_id": "quillmere_source", "name": "Quillmere",
    "settings": {{"audio_source": "Song", "width": 320, "height": 180}}}}
 ]}})",
                        song.string()));
}

// The plug-in as a user installs it by hand: the plug-in and the module in
// plugins/quillmere/bin/64bit, its data in plugins/quillmere/data.
void InstallPlugin(const fs::path &home) {
  const fs::path plugin = home / ".config/obs-studio/plugins/quillmere";
  fs::create_directories(plugin / "bin/64bit");
  fs::copy_file(QUILLMERE_OBS_PLUGIN, plugin / "bin/64bit/quillmere.so");
  fs::copy_file(QUILLMERE_MODULE_FILE, plugin / "bin/64bit/libquillmere.so");
  fs::copy(QUILLMERE_OBS_DATA, plugin / "data", fs::copy_options::recursive);
}

// obs, started in HOME on the display, its output in log; stopped by PID.
class ObsProgram {
public:
  ObsProgram(const fs::path &home, const std::string &display, const fs::path &log) {
    pid_ = fork();
    if (pid_ == 0) {
      // Gone with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out, 1);
      dup2(out, 2);
      if (chdir(home.c_str()) != 0) {
        _exit(126);
      }
      setenv("HOME", home.c_str(), 1);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      unsetenv("XDG_CONFIG_HOME");
      unsetenv("QUILLMERE_MODULE");
      execlp(OBS_PROGRAM, OBS_PROGRAM, "--collection", "Quillmere", "--profile", "Quillmere",
             "--startrecording", "--multi", "--disable-missing-files-check",
             static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~ObsProgram() { Stop(); }
  ObsProgram(const ObsProgram &) = delete;
  ObsProgram &operator=(const ObsProgram &) = delete;

  bool Running() {
    if (pid_ <= 0) {
      return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  // SIGTERM, then SIGKILL when it has not gone within a few seconds.
  void Stop() {
    if (pid_ <= 0) {
      return;
    }
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && Running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

private:
  pid_t pid_ = -1;
};

// A recording's video as small grey frames at 10 a second, and its sound's
// level over the same tenths of a second.
struct Recording {
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 36;
  std::vector<std::string> frames;
  std::vector<double> levels;
};

Recording Decode(const fs::path &video, const TempFolder &work) {
  Recording recording;
  const fs::path grey = work / "grey.raw";
  const fs::path sound = work / "sound.raw";
  const ProcessResult frames = RunProcess(
      {FFMPEG_PROGRAM, "-v", "error", "-y", "-i", video.string(), "-vf",
       fmt::format("fps=10,scale={}:{},format=gray", Recording::kWidth, Recording::kHeight), "-f",
       "rawvideo", grey.string(), "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", sound.string()});
  EXPECT_TRUE(fs::exists(grey)) << frames.err;
  const std::string bytes = ReadText(grey);
  constexpr std::size_t kFrame = Recording::kWidth * Recording::kHeight;
  for (std::size_t at = 0; at + kFrame <= bytes.size(); at += kFrame) {
    recording.frames.push_back(bytes.substr(at, kFrame));
  }
  const std::string samples = ReadText(sound);
  constexpr std::size_t kTenth = 800 * 2;
  for (std::size_t at = 0; at + kTenth <= samples.size(); at += kTenth) {
    double sum = 0;
    for (std::size_t i = at; i < at + kTenth; i += 2) {
      int16_t sample = 0;
      std::memcpy(&sample, samples.data() + i, 2);
      sum += static_cast<double>(sample) * sample;
    }
    recording.levels.push_back(std::sqrt(sum / 800) / 32768.0);
  }
  return recording;
}

double Brightness(const std::string &frame) {
  double sum = 0;
  for (const char c : frame) {
    sum += static_cast<unsigned char>(c);
  }
  return sum / static_cast<double>(frame.size());
}

double Motion(const std::string &frame, const std::string &before) {
  double sum = 0;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    sum += std::abs(static_cast<unsigned char>(frame[i]) - static_cast<unsigned char>(before[i]));
  }
  return sum / static_cast<double>(frame.size());
}

TEST(ObsStudio, RecordsTheVisualFollowingAMediaSource) {
  XServer display;
  if (display.Display().empty()) {
    GTEST_SKIP() << "OBS cannot start: " << display.Problem();
  }
  TempFolder work;
  const fs::path home = work / "home";
  const fs::path recordings = work / "recordings";
  fs::create_directories(recordings);
  // Four seconds of music and four of silence, looped.
  const fs::path song = work / "song.wav";
  const auto music = [](int note) {
    return fmt::format(
        "lt(mod(t,8),4)*(0.7*sin(2*PI*55*mod(t,0.5))*exp(-9*mod(t,0.5))+0.2*sin(2*PI*{}*t))", note);
  };
  const ProcessResult made = RunProcess(
      {FFMPEG_PROGRAM, "-v", "error", "-y", "-f", "lavfi", "-i",
       fmt::format("aevalsrc='{}|{}':s=48000:d=8", music(440), music(660)), song.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  WriteObsConfig(home, recordings, song);
  InstallPlugin(home);

  const fs::path log = work / "obs.log";
  fs::path video;
  {
    ObsProgram obs(home, display.Display(), log);
    const auto started = std::chrono::steady_clock::now();
    while (video.empty() && obs.Running() &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (const auto &entry : fs::directory_iterator(recordings)) {
        video = entry.path();
      }
    }
    ASSERT_FALSE(video.empty()) << "OBS recorded nothing:\n" << ReadText(log);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    ASSERT_TRUE(obs.Running()) << "OBS stopped by itself:\n" << ReadText(log);
  }
  const std::string said = ReadText(log);
  EXPECT_NE(said.find("- source: 'Quillmere' (quillmere_source)"), std::string::npos) << said;
  EXPECT_EQ(said.find("[quillmere]"), std::string::npos) << said;

  const Recording recording = Decode(video, work);
  ASSERT_GE(recording.frames.size(), 80u);
  // A tenth is heard as music or as silence when the sound is so for
  // 0.7 s each side of it: the video and the sound may be apart by a few
  // frames, and the picture takes a moment to follow.
  const std::size_t tenths = std::min(recording.frames.size(), recording.levels.size());
  const auto all = [&](std::size_t k, auto test) {
    for (std::size_t i = k < 7 ? 0 : k - 7; i <= std::min(tenths - 1, k + 7); ++i) {
      if (!test(recording.levels[i])) {
        return false;
      }
    }
    return true;
  };
  double loudLight = 0, loudMotion = 0, quietLight = 0, quietMotion = 0;
  int loud = 0, quiet = 0;
  for (std::size_t k = 1; k < tenths; ++k) {
    const double light = Brightness(recording.frames[k]);
    const double motion = Motion(recording.frames[k], recording.frames[k - 1]);
    if (all(k, [](double level) { return level > 0.05; })) {
      loudLight += light;
      loudMotion += motion;
      ++loud;
    } else if (all(k, [](double level) { return level < 0.001; })) {
      quietLight += light;
      quietMotion += motion;
      ++quiet;
    }
  }
  ASSERT_GE(loud, 10) << "too little music recorded";
  ASSERT_GE(quiet, 10) << "too little silence recorded";
  loudLight /= loud;
  loudMotion /= loud;
  quietLight /= quiet;
  quietMotion /= quiet;
  SCOPED_TRACE(fmt::format("music: light {:.1f}, motion {:.1f}; silence: light {:.1f}, motion "
                           "{:.1f}",
                           loudLight, loudMotion, quietLight, quietMotion));
  EXPECT_GT(loudLight, 2 * quietLight + 1);
  EXPECT_GT(loudMotion, 4 * quietMotion + 0.5);
}

} // namespace
