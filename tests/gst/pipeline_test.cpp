// The plug-in as GStreamer's own tools load it from the build tree: listed
// by gst-inspect, in playbin's visualisation slot, in a pipeline that makes
// an MP4 with sound, byte for byte the frames of `quillmere render`, and
// from Python.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_support.h"

namespace fs = std::filesystem;

namespace {

// Every run finds the plug-in in the build tree, keeps its registry apart
// from the user's and from other tests running at once, and ends within a
// minute, hung or not.
ProcessResult RunTool(const std::vector<std::string> &argv) {
  static const TempFolder registry;
  return RunProcess(argv,
                    {{"GST_PLUGIN_PATH", QUILLMERE_PLUGIN_DIR},
                     {"GST_REGISTRY", (registry / "registry.bin").string()}},
                    60.0);
}

ProcessResult Launch(const std::string &pipeline, bool verbose = false) {
  std::vector<std::string> argv{GST_LAUNCH_PROGRAM};
  if (verbose) {
    argv.push_back("-v");
  }
  // gst-launch joins its arguments and parses them itself; one word each.
  std::istringstream words(pipeline);
  for (std::string word; words >> word;) {
    argv.push_back(word);
  }
  return RunTool(argv);
}

TEST(GstPipeline, InspectListsTheElementAndItsProperties) {
  const ProcessResult run = RunTool({GST_INSPECT_PROGRAM, "quillmere"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const char *expected : {"Visualization",
                               "GstAudioVisualizer",
                               "module",
                               "settings",
                               "resize-image-buffer",
                               "double-unsized-buffer",
                               "blend-unresized",
                               "blend-resized",
                               "gain",
                               "fit",
                               "limit-flashes",
                               "shader",
                               "display-name",
                               "calls",
                               "rate: 44100",
                               "width: 640",
                               "height: 480",
                               "framerate: 30/1",
                               "format: BGRx",
                               "MIT/X11"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected;
  }
  // The module a bare element loads: the build tree's.
  EXPECT_NE(run.out.find(QUILLMERE_MODULE_FILE), std::string::npos) << run.out;
}

TEST(GstPipeline, PlaybinShowsItInItsVisualisationSlot) {
  // With the sound on, as a player has it: playbin's flags=vis alone (no
  // audio) now and then never reaches the end, with any visualiser.
  TempFolder work;
  MakeTrack(work / "track.wav", 3.0);
  const ProcessResult run = Launch("playbin uri=file://" + (work / "track.wav").string() +
                                       " flags=audio+vis vis-plugin=quillmere"
                                       " video-sink=\"fakesink silent=false sync=false\""
                                       " audio-sink=\"fakesink sync=false\"",
                                   true);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // fakesink tells of each frame it gets, the first one twice (preroll).
  std::set<std::string> stamps;
  for (std::size_t at = run.out.find("pts: "); at != std::string::npos;
       at = run.out.find("pts: ", at + 1)) {
    stamps.insert(run.out.substr(at, run.out.find(',', at) - at));
  }
  EXPECT_EQ(stamps.size(), 90u); // 3 s at 30 calls a second
}

// The README's players (playbin, gst123, autovideosink) show the picture
// in a window: without an X11 video sink, autovideosink falls back to none
// and they play the sound alone.
TEST(GstPipeline, PlayersHaveAWindowToShowItIn) {
  const ProcessResult run = RunTool({GST_INSPECT_PROGRAM, "ximagesink"});
  EXPECT_EQ(run.exitCode, 0) << "no ximagesink (scripts/install-deps installs gstreamer1.0-x)\n"
                             << run.err;
}

TEST(GstPipeline, MakesAnMp4WithSound) {
  TempFolder work;
  MakeTrack(work / "track.wav", 2.0);
  const fs::path video = work / "video.mp4";
  const ProcessResult run =
      Launch("-q -e uridecodebin uri=file://" + (work / "track.wav").string() +
             " ! audioconvert ! audioresample ! tee name=t"
             " t. ! queue ! quillmere ! videoconvert ! x264enc ! mux."
             " t. ! queue ! audioconvert ! avenc_aac ! mux."
             " mp4mux name=mux ! filesink location=" +
             video.string());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const VideoFacts facts = Probe(video);
  EXPECT_EQ(facts.width, 640);
  EXPECT_EQ(facts.height, 480);
  EXPECT_EQ(facts.frameRate, "30/1");
  EXPECT_EQ(facts.frames, 60);
  EXPECT_EQ(facts.videoCodec, "h264");
  EXPECT_EQ(facts.audioCodec, "aac");
  EXPECT_NEAR(facts.audioSeconds, 2.0, 0.1);
}

// The element's frames are render's raw frames for the same samples: as
// drawn, with the flash limiter on a track that flashes at a high gain
// (60 Hz pulsing four times a second), damped frame for frame as render
// damps them, and covering a wide and a tall frame, whose middles differ.
TEST(GstPipeline, DrawsTheFramesRenderDraws) {
  struct Case {
    std::string name;
    bool pulses;
    std::string gain;
    bool limit;
    std::string fit; // the default when empty
    int width;
    int height;
  };
  const std::vector<Case> cases = {{"as drawn", false, "3", false, "", 320, 272},
                                   {"with the flash limiter", true, "400", true, "", 320, 272},
                                   {"covering a wide frame", false, "3", false, "cover", 320, 198},
                                   {"covering a tall frame", false, "3", false, "cover", 198, 320}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder work;
    const fs::path track = work / "track.wav";
    if (c.pulses) {
      const ProcessResult made =
          RunProcess({FFMPEG_PROGRAM, "-v", "error", "-y", "-f", "lavfi", "-i",
                      "sine=f=60:d=2.5,volume='if(lt(mod(t,0.25),0.125),1,0)':eval=frame", "-ac",
                      "2", track.string()});
      ASSERT_EQ(made.exitCode, 0) << made.err;
    } else {
      MakeTrack(track, 2.5, 44100);
    }
    const std::string size = fmt::format("{}x{}", c.width, c.height);
    std::vector<std::string> args = {
        "render", track.string(), "--raw-frames", "-o", (work / "render.raw").string(),
        "--size", size,           "--fps",        "25", "--gain",
        c.gain};
    if (c.limit) {
      args.push_back("--limit-flashes");
    }
    if (!c.fit.empty()) {
      args.insert(args.end(), {"--fit", c.fit});
    }
    const ProcessResult render = Quillmere(args);
    ASSERT_EQ(render.exitCode, 0) << render.err;
    if (c.limit) {
      EXPECT_EQ(render.err.find("--limit-flashes changed 0 "), std::string::npos) << render.err;
    }
    const ProcessResult run =
        Launch("-q filesrc location=" + track.string() +
               " ! wavparse ! audioconvert ! audioresample ! quillmere gain=" + c.gain +
               (c.limit ? " limit-flashes=true" : "") + (c.fit.empty() ? "" : " fit=" + c.fit) +
               fmt::format(" ! video/x-raw,width={},height={},framerate=25/1", c.width, c.height) +
               " ! filesink location=" + (work / "element.raw").string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string expected = ReadFileBytes(work / "render.raw");
    const std::string actual = ReadFileBytes(work / "element.raw");
    const std::size_t frameBytes = static_cast<std::size_t>(c.width) * c.height * 4;
    ASSERT_EQ(expected.size(), 63 * frameBytes); // 62.5 frames' time: the last one partial
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < expected.size() / frameBytes; ++k) {
      ASSERT_TRUE(
          actual.compare(k * frameBytes, frameBytes, expected, k * frameBytes, frameBytes) == 0)
          << "frame " << k << " differs";
    }
  }
}

TEST(GstPipeline, RunsFromPython) {
  TempFolder work;
  const fs::path frame = work / "frame.raw";
  const std::string script =
      "import gi; gi.require_version('Gst', '1.0'); from gi.repository import Gst\n"
      "Gst.init(None)\n"
      "pipeline = Gst.parse_launch('audiotestsrc num-buffers=20 ! quillmere name=vis ! "
      "video/x-raw,width=64,height=48 ! filesink location=" +
      frame.string() +
      "')\n"
      "pipeline.set_state(Gst.State.PLAYING)\n"
      "message = pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE, "
      "Gst.MessageType.EOS | Gst.MessageType.ERROR)\n"
      "print(message.type == Gst.MessageType.EOS, "
      "pipeline.get_by_name('vis').get_property('calls'))\n"
      "pipeline.set_state(Gst.State.NULL)\n";
  const ProcessResult run = RunTool({PYTHON_PROGRAM, "-c", script});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // 20 buffers of 1024 samples: 13.9 frames' time at 30 a second.
  EXPECT_EQ(run.out, "True 14\n");
  EXPECT_EQ(fs::file_size(frame), 14u * 64 * 48 * 4);
}

TEST(GstPipeline, SaysWhichModuleIsMissing) {
  const ProcessResult run =
      Launch("audiotestsrc num-buffers=1 ! quillmere module=/nonexistent/libquillmere.so ! "
             "fakesink");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("/nonexistent/libquillmere.so: module not found"), std::string::npos)
      << run.out << run.err;
}

} // namespace
