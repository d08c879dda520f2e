/*
 * Binds command-line options to plain option structs, then turns those structs into checked
 * settings for rendering, playback, audio and the title card. Work goes in two phases: the Add
 * functions register each option with a CLI11 command and bind it to a field, and once CLI11 has
 * filled the fields, the Parse functions convert them and throw UsageError, with the option's name
 * in front, at the first bad value. Words and ranges given to CLI11 as a check are refused during
 * its own parse; sizes, gains, times and codec words stay text until the second phase.
 * IgnoredOptions comes last, on a finished RenderRequest, and reports choices that have no effect
 * instead of refusing them.
 */
#include "commands/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "analysis/analysis.h"
#include "analysis/gain.h"
#include "report/errors.h"
#include "report/time_text.h"

namespace {

// A whole decimal number filling all of text, or nothing.
std::optional<long long> WholeNumber(std::string_view text) {
  // from_chars skips no spaces and takes no plus sign, so " 12" and "+12" are refused while "-12"
  // is read. It stops at the first character that is not a digit, so "12px" leaves end short of
  // the text and gives nothing. A number too large for long long also gives nothing.
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Looser than WholeNumber: std::stod accepts leading spaces, fractions and exponents, so "1e2" is
// 100. It throws on text without a number and on overflow, and both become an empty result here.
std::optional<double> DecimalNumber(const std::string &text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::size_t used = 0;
  double value = 0.0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception &) {
    return std::nullopt;
  }
  // stod reports how far it read, so "150ms" has used = 3 of 5 characters and is refused. It also
  // reads "inf" and "nan", and a NaN would slip through a later range test, since its comparisons
  // with < and > are all false.
  if (used != text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

} // namespace

// The frame rate is read before the gain, so when both are wrong the user hears of --fps first.
// The module path and settings file are passed on without being opened.
VisualConfig VisualOptions::Parse() const {
  const ParsedFps rate = ParseFps(fps);
  if (!rate.fps) {
    throw UsageError(fmt::format("--fps: {}", rate.error));
  }
  VisualConfig config;
  config.modulePath = modulePath;
  config.settings = settings;
  config.fps = *rate.fps;
  config.verbose = verbose;
  const ParsedGain parsed = ParseGain(gain);
  if (!parsed.choice) {
    throw UsageError(fmt::format("--gain: {}", parsed.error));
  }
  config.gain = *parsed.choice;
  return config;
}

// CLI11 keeps references to the fields of options and writes to them when it parses, so the struct
// must outlive the command's parse. capture_default_str reads the field at this moment: whatever
// the struct holds now is the default that --help shows.
void AddVisualOptions(CLI::App &command, VisualOptions &options) {
  command.add_option("--module", options.modulePath,
                     "The visual module to load (default: next to this program, or its "
                     "installed lib/<triplet>/quillmere/)");
  command
      .add_option(
          "--fps", options.fps,
          fmt::format("Render calls per second, {} .. {}: the animation's speed", kMinFps, kMaxFps))
      ->type_name("N")
      ->capture_default_str();
  command
      .add_option("--gain", options.gain,
                  "Spectrum gain: auto (passages), passages (the track's gain, raised where a "
                  "passage is too quiet), track (one gain for the whole track), or a plain "
                  "number 0 .. 400 that fixes it; a capture follows the level unless fixed")
      ->type_name("auto|passages|track|N")
      ->capture_default_str();
  command.add_option("--settings", options.settings,
                     "An INI file with the module's display switches");
  command.add_flag("-v,--verbose", options.verbose,
                   "Show FFmpeg's own messages, and for a window those of the sound and display "
                   "libraries");
}

// Splits at the first x or X: "1280x720" gives "1280" and "720". A missing half, as in "x720", is
// empty text and is refused, and so is "1280x720x2", whose second half is "720x2".
FrameSize ParseFrameSize(const std::string &text) {
  const std::size_t x = text.find_first_of("xX");
  std::optional<long long> width, height;
  if (x != std::string::npos) {
    width = WholeNumber(std::string_view(text).substr(0, x));
    height = WholeNumber(std::string_view(text).substr(x + 1));
  }
  if (!width || !height) {
    throw UsageError(fmt::format("--size: '{}' is not WIDTHxHEIGHT, such as 1280x720", text));
  }
  // The sides are compared as long long before they are narrowed to int below, so a huge number is
  // refused and not cut down to one that fits. Negative sides parse as numbers and end here too.
  if (*width < kMinFrameSide || *height < kMinFrameSide || *width > kMaxFrameSide ||
      *height > kMaxFrameSide) {
    throw UsageError(fmt::format("--size: {}: each side must be {} .. {} pixels", text,
                                 kMinFrameSide, kMaxFrameSide));
  }
  return FrameSize{static_cast<int>(*width), static_cast<int>(*height)};
}

// Makes a CLI11 check for a whole number lo .. hi. A CLI11 validator returns an empty string to
// accept and a message to refuse. A range text that is not empty replaces the bounds in the
// out-of-range message only; the limits enforced stay lo and hi. The lambda holds copies, since it
// runs long after this function returns.
CLI::Validator InRange(int lo, int hi, const std::string &range) {
  const std::string bounds = fmt::format("{} .. {}", lo, hi);
  const std::string shown = range.empty() ? bounds : range;
  return CLI::Validator(
      [lo, hi, shown](std::string &text) -> std::string {
        long long value = 0;
        const char *end = text.data() + text.size();
        const auto [at, error] = std::from_chars(text.data(), end, value);
        if (text.empty() || error == std::errc::invalid_argument || at != end) {
          return fmt::format("'{}' is not a whole number", text);
        }
        // On overflow from_chars consumes the digits but leaves value at 0, so the error code has
        // to be tested as well: without it, 99999999999999999999 would count as 0 and pass a range
        // such as 0 .. 63.
        if (error == std::errc::result_out_of_range || value < lo || value > hi) {
          return fmt::format("{} is out of range {}", text, shown);
        }
        return {};
      },
      bounds);
}

// The option's name is passed in so that several time options can share this and each refusal
// still names the one that was typed.
int64_t ParseTime(const std::string &text, const std::string &option) {
  const ParsedTime time = ParseTimeText(text);
  if (!time.micros) {
    throw UsageError(fmt::format("{}: {}", option, time.error));
  }
  return *time.micros;
}

Fit ParseFit(const std::string &text) {
  if (const std::optional<Fit> fit = kFitWords.Parse(text)) {
    return *fit;
  }
  throw UsageError(fmt::format("--fit: {}", kFitWords.Refusal(text)));
}

Container ParseContainer(const std::string &text, const std::string &option) {
  if (const std::optional<Container> container = kContainerWords.Parse(text)) {
    return *container;
  }
  throw UsageError(fmt::format("{}: {}", option, kContainerWords.Refusal(text)));
}

// No check is attached here, so a wrong word gets through CLI11 and is refused by ParseFit.
void AddFitOption(CLI::App &command, std::string &fit) {
  command.add_option("--fit", fit, kFitWords.Help())
      ->type_name("TEXT:" + kFitWords.Braced())
      ->capture_default_str();
}

// With outputRequired, CLI11 itself refuses a command line without -o; otherwise the field's
// present value serves as the default and is shown in the help.
void AddVideoOptions(CLI::App &command, VideoOptions &options, bool outputRequired) {
  auto *output = command.add_option(
      "-o,--output", options.output,
      "The video file: .mp4 or .mkv (H.264, AAC), .webm (VP9, Opus), .mov (ProRes 4444, AAC); - "
      "for standard output");
  if (outputRequired) {
    output->required();
  } else {
    output->capture_default_str();
  }
  // A macroblock is 16 x 16 pixels, hence the factor 256: 8192x4352 is 512 x 272 = 139264
  // macroblocks, or 35651584 pixels.
  command
      .add_option("--size", options.size,
                  fmt::format("Frame size WIDTHxHEIGHT, each side 2 .. {}; video at most {} "
                              "pixels (8192x4352), the largest frame of H.264 and VP9",
                              kMaxFrameSide, kMaxFrameMacroblocks * 256))
      ->capture_default_str();
  AddFitOption(command, options.fit);
  command
      .add_option("--pixel-format", options.pixelFormat,
                  "yuv420p (plays everywhere), yuv444p (full colour detail) or rgb (H.264 only)")
      ->check(CLI::IsMember({"yuv420p", "yuv444p", "rgb"}))
      ->capture_default_str();
  // The container is not settled while CLI11 parses, so the check takes the wider VP9 range: 60
  // passes here even for an H.264 file. The third argument makes the refusal name both ranges.
  command
      .add_option("--crf", options.crf,
                  "Quality, lower is better: H.264 0 .. 51, VP9 0 .. 63 (default: --quality's); "
                  "ProRes (.mov) has its own")
      ->check(InRange(0, 63, "0 .. 51 for H.264, 0 .. 63 for VP9"));
  command.add_flag(
      "--lossless", options.lossless,
      "Lossless video (with --pixel-format rgb, frames decode exactly as drawn); not for .mov");
  // No default is captured: an empty preset is how IgnoredOptions tells that none was asked for.
  command
      .add_option("--preset", options.preset,
                  "x264 speed preset, ultrafast .. veryslow (default: --quality's); MP4 and MKV "
                  "only")
      ->check(CLI::IsMember({"ultrafast", "superfast", "veryfast", "faster", "fast", "medium",
                             "slow", "slower", "veryslow", "placebo"}));
  command
      .add_option("--quality", options.quality,
                  "What the video is for, as the encoder's speed against its size and how close "
                  "it stays to the drawn frames: " +
                      kQualityWords.Help() + ". --preset and --crf override its parts")
      ->type_name("TEXT:" + kQualityWords.Braced())
      ->capture_default_str();
  // Kept as text because it takes a word as well as a count; ParseThreads turns it into a number.
  command
      .add_option("--threads", options.threads,
                  fmt::format("The video encoder's threads, 1 .. {}, or auto (0): one and a "
                              "half a core for H.264, one a core for VP9. H.264 follows the "
                              "count, which the file's comment records",
                              kMaxThreads))
      ->capture_default_str();
  command
      .add_option("--format", options.format,
                  "The container whatever the output's name: " + kContainerWords.Choices() +
                      "; with -o - (the video to standard output, as it is made) mkv unless "
                      "given, and only mkv or webm: mp4 and mov, whose index goes at the front, "
                      "cannot stream")
      ->type_name("TEXT:" + kContainerWords.Braced());
  command.add_flag("--alpha", options.alpha,
                   "Make the dark parts see-through, for laying the picture over other video: "
                   "each pixel as opaque as its brightest channel, so that over black it is the "
                   "frame as drawn; .webm (VP9 with alpha) or .mov (ProRes 4444)");
  command.add_flag("-f,--force", options.force, "Overwrite the output if it exists");
  // An empty group keeps them out of --help.
  command.add_flag("--null-output", options.nullOutput, "Draw the frames and drop them")->group("");
  command.add_flag("--raw-frames", options.rawFrames, "Write the frames raw (bgr0) to -o")
      ->group("");
}

// AddVideoOptions does not register this flag, though ParseRenderRequest reads limitFlashes from
// VideoOptions. A command that offers it for rendering has to call this too, with that field.
void AddLimitFlashesFlag(CLI::App &command, bool &limit) {
  command.add_flag("--limit-flashes", limit,
                   "Damp the frames where more than three flashes a second would fail the "
                   "flash guideline, as little as passing needs");
}

// The display and full-screen options write straight into the nested play options. Only the sound
// offset is held as text, and it reaches them through PlayWindowOptions::Parse.
void AddPlayWindowOptions(CLI::App &command, PlayWindowOptions &options) {
  command
      .add_option("--display", options.play.window.display,
                  "The monitor to open on and go full screen on (0 is the first)")
      ->capture_default_str();
  command.add_flag("--fullscreen", options.play.window.fullscreen, "Start full screen (f toggles)");
  command
      .add_option("--av-offset", options.avOffset,
                  fmt::format("Milliseconds the sound takes to be heard beyond the device's "
                              "buffer, {} .. {}, such as 150 to 250 for Bluetooth: the pictures "
                              "wait as long (negative: they come early, for a screen that "
                              "shows them late)",
                              kMinAvOffsetMs, kMaxAvOffsetMs))
      ->type_name("MS")
      ->capture_default_str();
}

// Works on a copy of play, so the bound fields stay as CLI11 left them and the offset appears only
// in the returned options. Fractions of a millisecond are accepted.
PlayOptions PlayWindowOptions::Parse() const {
  PlayOptions options = play;
  const std::optional<double> offset = DecimalNumber(avOffset);
  if (!offset || *offset < kMinAvOffsetMs || *offset > kMaxAvOffsetMs) {
    throw UsageError(fmt::format("--av-offset: '{}' is not a number of milliseconds {} .. {}",
                                 avOffset, kMinAvOffsetMs, kMaxAvOffsetMs));
  }
  options.avOffsetMs = *offset;
  return options;
}

namespace {

// Any name but the two tested means 4:2:0, so a new pixel format needs a branch here as well as a
// word in the --pixel-format check; otherwise it would silently be encoded as yuv420p.
PixelLayout LayoutFor(const std::string &name) {
  if (name == "yuv444p") {
    return PixelLayout::Yuv444;
  }
  if (name == "rgb") {
    return PixelLayout::Rgb;
  }
  return PixelLayout::Yuv420;
}

// "auto" and "0" give the same result, 0, which leaves the count to be chosen later.
int ParseThreads(const std::string &text) {
  if (text == "auto") {
    return 0;
  }
  const std::optional<long long> count = WholeNumber(text);
  if (!count || *count < 0 || *count > kMaxThreads) {
    throw UsageError(
        fmt::format("--threads: '{}' is neither 'auto' nor a count 0 .. {}", text, kMaxThreads));
  }
  return static_cast<int>(*count);
}

} // namespace

// Gathers both option structs into one request and stops at the first refusal. It does not touch
// startMicros or coldStart, which IgnoredOptions also reads, so a caller offering those must set
// them before asking for the notes.
RenderRequest ParseRenderRequest(const VisualOptions &visual, const VideoOptions &video) {
  RenderRequest request;
  request.visual = visual.Parse();
  if (video.nullOutput && video.rawFrames) {
    throw UsageError("--null-output and --raw-frames: choose one");
  }
  request.frames = video.nullOutput  ? FrameOutput::Drop
                   : video.rawFrames ? FrameOutput::Raw
                                     : FrameOutput::Encode;
  const FrameSize size = ParseFrameSize(video.size);
  request.output = video.output;
  request.video.width = size.width;
  request.video.height = size.height;
  // The video takes the very rate the module is rendered at, so one drawn frame is one frame of
  // the file.
  request.video.fps = request.visual.fps;
  request.video.layout = LayoutFor(video.pixelFormat);
  request.video.crf = video.crf;
  request.video.lossless = video.lossless;
  request.video.preset = video.preset;
  const std::optional<Quality> quality = kQualityWords.Parse(video.quality);
  if (!quality) {
    throw UsageError(fmt::format("--quality: {}", kQualityWords.Refusal(video.quality)));
  }
  request.video.quality = *quality;
  request.video.threads = ParseThreads(video.threads);
  request.video.alpha = video.alpha;
  // --format read whatever is written, as every option is.
  const std::optional<Container> format =
      video.format.empty() ? std::nullopt : std::optional(ParseContainer(video.format));
  // The container is chosen only when encoding; for dropped or raw frames the field keeps its
  // initial value and means nothing. With --format webm, an output named clip.mp4 is still WebM;
  // without --format, "-" gives MKV and other names go by ContainerFor.
  if (request.frames == FrameOutput::Encode) {
    // --format over the extension; a stream is MKV unless told.
    request.container = format                ? *format
                        : video.output == "-" ? Container::Mkv
                                              : ContainerFor(video.output);
  }
  request.fit = ParseFit(video.fit);
  request.force = video.force;
  request.limitFlashes = video.limitFlashes;
  return request;
}

// An empty bit rate means none was given: the settings go back with their initial rate, and the
// codec's own default can apply.
AudioSettings AudioOptions::Parse() const {
  AudioSettings settings;
  const std::optional<AudioCodec> parsed = kAudioCodecWords.Parse(codec);
  if (!parsed) {
    throw UsageError(fmt::format("--audio: {}", kAudioCodecWords.Refusal(codec)));
  }
  settings.codec = *parsed;
  if (bitRate.empty()) {
    return settings;
  }
  // Bits a second, or kilobits with a k: 256k, 256000.
  const bool kilo = bitRate.back() == 'k' || bitRate.back() == 'K';
  // The suffix is cut off before the digits are read: "256k" becomes 256, then 256 * 1000 =
  // 256000. A lone "k" leaves empty text, which WholeNumber refuses.
  const std::optional<long long> number =
      WholeNumber(std::string_view(bitRate).substr(0, bitRate.size() - (kilo ? 1 : 0)));
  const long long scale = kilo ? 1000 : 1;
  // The order matters. The bare number is held to the maximum before it is multiplied, so a very
  // long number followed by k cannot overflow the product; the scaled value is then tested against
  // both limits.
  if (!number || *number <= 0 || *number > kMaxAudioBitRate || *number * scale < kMinAudioBitRate ||
      *number * scale > kMaxAudioBitRate) {
    throw UsageError(fmt::format("--audio-bitrate: '{}' is not a bit rate {}k .. {}k, such as 256k",
                                 bitRate, kMinAudioBitRate / 1000, kMaxAudioBitRate / 1000));
  }
  settings.bitRate = *number * scale;
  return settings;
}

void AddAudioOptions(CLI::App &command, AudioOptions &options) {
  command
      .add_option("--audio", options.codec,
                  "The video's sound, at the source's own rate and channels: " +
                      kAudioCodecWords.Listed())
      ->type_name("TEXT:" + kAudioCodecWords.Braced())
      ->capture_default_str();
  command.add_option("--audio-bitrate", options.bitRate,
                     fmt::format("AAC's or Opus's bit rate, such as 320k ({}k .. {}k; default "
                                 "128k a channel for AAC, 96k for Opus)",
                                 kMinAudioBitRate / 1000, kMaxAudioBitRate / 1000));
}

namespace {

// The match is exact: "Auto" or "None" with a capital counts as given text, and so does an empty
// string.
TitleCardChoice::Source SourceOf(const std::string &text) {
  if (text == "none") {
    return TitleCardChoice::Source::None;
  }
  return text == "auto" ? TitleCardChoice::Source::Auto : TitleCardChoice::Source::Given;
}

} // namespace

// Refuses nothing. The texts are copied whatever the source, so titleText may hold the word "auto"
// or "none"; look at the source before using a text. The cover's file is not opened here.
TitleCardChoice TitleCardOptions::Parse() const {
  TitleCardChoice choice;
  choice.title = SourceOf(title);
  choice.titleText = title;
  choice.artist = SourceOf(artist);
  choice.artistText = artist;
  choice.cover = SourceOf(cover);
  choice.coverFile = cover;
  return choice;
}

void AddTitleCardOptions(CLI::App &command, TitleCardOptions &options) {
  command
      .add_option("--title", options.title,
                  "The song's title on a card in the bottom-left corner: auto (its tag, else "
                  "the file's name), the text itself, or none (the default: the module's "
                  "frames only)")
      ->capture_default_str();
  command
      .add_option("--artist", options.artist,
                  "The artist under the title: auto (its tag), the text itself, or none")
      ->capture_default_str();
  command
      .add_option("--cover", options.cover,
                  "The cover beside them: auto (the picture in the file, if any), a picture "
                  "file (PNG, JPEG), or none")
      ->capture_default_str();
}

// Returns one message for each option that will have no effect, or an empty list. Nothing is
// thrown and the request is unchanged, so the caller decides how to show them.
std::vector<std::string> IgnoredOptions(const RenderRequest &request) {
  std::vector<std::string> ignored;
  // The frames are tested first because the container is only set for encoded output.
  if (request.frames == FrameOutput::Encode && request.container == Container::WebM &&
      !request.video.preset.empty()) {
    ignored.emplace_back(fmt::format("--preset {}: ignored for WebM: its VP9 encoder has no x264 "
                                     "presets (--crf sets its quality)",
                                     request.video.preset));
  }
  // The request does not record whether a quality was typed, so the note depends on its value:
  // Publish gives none even when it was asked for by name.
  if (request.frames == FrameOutput::Encode && request.container == Container::Mov &&
      request.video.quality != Quality::Publish) {
    ignored.emplace_back(fmt::format("--quality {}: ignored for MOV: ProRes 4444 has a quality of "
                                     "its own",
                                     kQualityWords.Word(request.video.quality)));
  }
  // A start of 0 counts as no start, even if it was written out on the command line.
  if (request.coldStart && request.startMicros == 0) {
    ignored.emplace_back("--cold-start: ignored without --start: the track's start is the "
                         "module's rest state either way");
  }
  return ignored;
}
