/*
 * Turns command-line text into checked values and a loaded module. AddVisualOptions binds a
 * VisualOptions to a subcommand, CLI11 fills it while parsing, and Check, Gain and
 * OpenConfiguredModule then work on the result. The parsers share two number helpers that return
 * nothing unless the number runs to the end of the text, and the caller, which knows the option's
 * name, words the UsageError. Trouble with the settings file itself raises HostError instead.
 * FitCanvas stands apart: it only computes a layout.
 */
#include "cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <fstream>
#include <system_error>

#include "analysis.h"
#include "errors.h"

namespace fs = std::filesystem;

namespace {

// A whole decimal number filling all of text, or nothing.
std::optional<long long> WholeNumber(std::string_view text) {
  long long value = 0;
  // from_chars takes no leading blanks or '+', and reports a value too large for long long as an
  // error. For "12a" it stops after 12, which the end check catches. A minus sign does get
  // through, so callers check the range themselves.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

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
  // std::stod stops quietly at the first character it cannot use: "4x" gives 4 with used = 1,
  // short of the size 2. It also reads "inf" and "nan"; a NaN compares false with both bounds in
  // Gain and would pass there, hence isfinite.
  if (used != text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

} // namespace

void VisualOptions::Check() const {
  if (fps < kMinFps || fps > kMaxFps) {
    throw UsageError(fmt::format("--fps: {} is out of range {} .. {}", fps, kMinFps, kMaxFps));
  }
  // Called only for its UsageError; the value is dropped here and parsed again by whoever calls
  // Gain.
  Gain();
}

GainChoice VisualOptions::Gain() const {
  if (gain == "auto") {
    return GainChoice{};
  }
  std::optional<double> value = DecimalNumber(gain);
  if (!value || *value < 0.0 || *value > kMaxGain) {
    throw UsageError(
        fmt::format("--gain: '{}' is neither 'auto' nor a number 0 .. {}", gain, kMaxGain));
  }
  return GainChoice{false, static_cast<float>(*value)};
}

// CLI11 keeps references to these fields and writes them during parsing, so options must outlive
// the parse. capture_default_str records the values of this moment, so other defaults have to be
// set before the call.
void AddVisualOptions(CLI::App &command, VisualOptions &options) {
  command.add_option("--module", options.modulePath,
                     "The visual module to load (default: next to this program, or its "
                     "installed lib/quillmere/)");
  command.add_option("--fps", options.fps, "Render calls per second: the animation's speed")
      ->capture_default_str();
  command
      .add_option("--gain", options.gain,
                  "Spectrum gain: 'auto' measures the track once, a number fixes it")
      ->capture_default_str();
  command.add_option("--settings", options.settings,
                     "An INI file with the module's display switches");
  command.add_flag("-v,--verbose", options.verbose, "Show FFmpeg's own messages");
}

namespace {

// A settings file holds a handful of lines. Anything much larger is some
// other file given by mistake, and the module would read it whole on every
// load.
constexpr std::uintmax_t kMaxSettingsBytes = 1 << 20;

std::string Lowered(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 are where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Whether the file has a line "[section]" (letter case and blanks aside), as
// the module will look for it.
bool HasSection(const fs::path &file, const std::string &section) {
  std::ifstream in(file, std::ios::binary);
  const std::string wanted = Lowered(section);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    const std::size_t last = line.find_last_not_of(" \t\r");
    // The npos test must come first, as a blank line has no line[first]. A lone "[" fails the last
    // test, so the length below cannot wrap. For "  [ Foo ]" first is 2 and last is 8, which cuts
    // out " Foo " and then trims it to "Foo".
    if (first == std::string::npos || line[first] != '[' || line[last] != ']') {
      continue;
    }
    std::string name = line.substr(first + 1, last - first - 1);
    const std::size_t start = name.find_first_not_of(" \t");
    const std::size_t end = name.find_last_not_of(" \t");
    name = start == std::string::npos ? std::string() : name.substr(start, end - start + 1);
    if (Lowered(name) == wanted) {
      return true;
    }
  }
  return false;
}

} // namespace

VisualModule OpenConfiguredModule(const VisualOptions &options) {
  if (options.settings) {
    std::error_code error;
    if (!fs::is_regular_file(*options.settings, error)) {
      throw HostError(fmt::format("{}: settings file not found", options.settings->string()));
    }
    const std::uintmax_t size = fs::file_size(*options.settings, error);
    // When file_size fails it returns the largest uintmax_t, so the size means something only
    // while error is clear.
    if (!error && size > kMaxSettingsBytes) {
      throw HostError(fmt::format("{}: {:.1f} MB is far too large for a settings file (an INI "
                                  "file of a few lines, at most 1 MB)",
                                  options.settings->string(), static_cast<double>(size) / 1e6));
    }
  }
  VisualModule module = VisualModule::Load(FindModule(options.modulePath));
  if (options.settings) {
    // A missing section only warns, and the file is still loaded. This has to wait for the loaded
    // module, whose DisplayName is the section looked for; the checks above need no module and so
    // fail before one is loaded.
    if (!HasSection(*options.settings, module.DisplayName())) {
      fmt::print(stderr,
                 "quillmere: warning: {}: no [{}] section; the display switches keep their "
                 "defaults\n",
                 options.settings->string(), module.DisplayName());
    }
    module.LoadSettings(*options.settings);
  }
  return module;
}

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
  // Tested while still long long, so the casts to int below lose nothing.
  if (*width < 2 || *height < 2 || *width > kMaxFrameSide || *height > kMaxFrameSide) {
    throw UsageError(
        fmt::format("--size: {}: each side must be 2 .. {} pixels", text, kMaxFrameSide));
  }
  return FrameSize{static_cast<int>(*width), static_cast<int>(*height)};
}

int64_t ParseTime(const std::string &text, const std::string &option) {
  // Up to three fields separated by ':', the last may have a fraction.
  double seconds = 0.0;
  std::size_t begin = 0;
  int fields = 0;
  bool valid = !text.empty();
  while (valid) {
    const std::size_t colon = text.find(':', begin);
    const std::string field =
        text.substr(begin, colon == std::string::npos ? colon : colon - begin);
    ++fields;
    if (colon == std::string::npos) {
      std::optional<double> last = DecimalNumber(field);
      valid = last && *last >= 0.0 && (fields == 1 || *last < 60.0);
      seconds = seconds * 60.0 + last.value_or(0.0);
      break;
    }
    std::optional<long long> whole = WholeNumber(field);
    // Only the first field may reach 60 or more: "90:00" is 5400 s, but "1:75" fails. A colon
    // after the third field fails too.
    valid = whole && *whole >= 0 && fields < 3 && (fields == 1 || *whole < 60);
    // Each field shifts the earlier ones up by a factor of 60: "1:02:03" goes 1, 62, 3723 seconds.
    seconds = seconds * 60.0 + static_cast<double>(whole.value_or(0));
    begin = colon + 1;
  }
  // The cap of 1e9 s keeps the result within 1e15 microseconds, well inside int64_t.
  if (!valid || seconds > 1e9) {
    throw UsageError(
        fmt::format("{}: '{}' is not a time such as 12.5, 1:30 or 1:02:03", option, text));
  }
  return std::llround(seconds * 1e6);
}

Canvas FitCanvas(Pixel *buffer, int width, int height, Fit fit) {
  if (fit == Fit::Stretch) {
    return Canvas{buffer, width, height, width};
  }
  const int side = std::min(width, height);
  // In 1280x720 the square has side 720 and starts at column 280, row 0. An odd difference leaves
  // the extra column or row at the right or bottom. The pitch stays the full width, so stepping
  // down a row still lands in the same column.
  const int left = (width - side) / 2;
  const int top = (height - side) / 2;
  return Canvas{buffer + static_cast<std::ptrdiff_t>(top) * width + left, side, side, width};
}
