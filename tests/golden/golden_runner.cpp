/*
 * Drives a module's callbacks through a script and turns the buffer left by each call into a hash
 * and a few sampled pixels. RunScript makes these records and passes each to an optional observer
 * while the buffer still holds that call's result. GoldenText writes the records as lines and
 * ParseGolden reads them back, so the formatter and the line parser must change together.
 * GoldenComparison plugs in as the observer, keeps details of the first difference, and gives its
 * verdict in Report once the run is over.
 */
#include "golden_runner.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace golden {

namespace {
// Faults of each kind (outside the window, top byte set) reported for a call.
constexpr size_t maxFaultsPerKind = 3;
} // namespace

// Shifting the bytes out of each word, rather than reading memory, gives the same hash on any host
// byte order. Changing the constants, or the order of XOR and multiply, would invalidate every
// recorded hash.
uint64_t HashPixels(const std::vector<Pixel> &storage) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (Pixel word : storage) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= (word >> shift) & 0xFFu;
      hash *= 0x100000001B3u;
    }
  }
  return hash;
}

std::vector<Sample> DiagonalSample(const HostBuffer &buffer) {
  std::vector<Sample> sample;
  const Geometry &g = buffer.Window();
  if (g.width <= 0 || g.height <= 0) {
    return sample;
  }
  for (int32_t k = 1; k <= 4; ++k) {
    // The product is taken in 64 bits so that a large width cannot overflow. As k stays below 5,
    // the point is inside the window: width 320 gives x = 64, 128, 192, 256, and width 1 gives 0
    // each time.
    const auto x = static_cast<int32_t>(int64_t{g.width} * k / 5);
    const auto y = static_cast<int32_t>(int64_t{g.height} * k / 5);
    sample.push_back(Sample{x, y, buffer.At(x, y)});
  }
  return sample;
}

namespace {

// Binary mode keeps the written line ends as CR LF on every platform; text mode on Windows would
// add a second CR. The stream closes on return, so the file is complete before the module is asked
// to load it.
void WriteIni(const std::filesystem::path &path, const Switches &switches) {
  auto word = [](bool on) { return on ? "True" : "False"; };
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "[Quillmere :: drelk (v1.0b) {lite}]\r\n"
      << "Resize Image Buffer=" << word(switches.resizeImageBuffer) << "\r\n"
      << "Double The Unsized Buffer=" << word(switches.doubleUnsizedBuffer) << "\r\n"
      << "Secondary Blending On None Resized Buffer=" << word(switches.blendUnresized) << "\r\n"
      << "Secondary Blending On Resized Buffer=" << word(switches.blendResized) << "\r\n";
}

} // namespace

ScriptRun RunScript(const ModuleInfo &module, const Script &script,
                    const std::filesystem::path &workDir, const AfterCall &afterCall) {
  // Further faults are dropped once this many are held, but the run goes on, so there is still a
  // record for every call.
  constexpr size_t maxFaults = 8;
  ScriptRun run;
  HostBuffer buffer = MakeHostBuffer();
  const std::filesystem::path savedPath = workDir / (script.name + "-saved.ini");
  std::error_code ignored;
  // A file left by an earlier run in the same folder would otherwise let a LoadSaved succeed
  // without a Save before it.
  std::filesystem::remove(savedPath, ignored);

  for (size_t index = 0; index < script.calls.size(); ++index) {
    const Call &call = script.calls[index];
    const std::string label = DescribeCall(call);
    auto fault = [&](const std::string &text) {
      if (run.faults.size() < maxFaults) {
        run.faults.push_back(fmt::format("call {} ({}): {}", index, label, text));
      }
    };
    // Init does not set this, so it keeps the value that the check after the switch accepts.
    int32_t result = 1;
    switch (call.kind) {
    case CallKind::Init:
      module.onInit();
      break;
    case CallKind::Render: {
      if (!(call.geometry == buffer.Window())) {
        buffer = MakeHostBuffer(call.geometry);
      }
      // The host's copy, so a module writing into its audio is caught.
      AudioFrame audio = call.audio;
      result = module.onRender(buffer.Origin(), call.geometry.width, call.geometry.height,
                               call.geometry.pitch, &audio);
      if (std::memcmp(&audio, &call.audio, sizeof audio) != 0) {
        fault("the module wrote into the audio frame");
      }
      break;
    }
    case CallKind::LoadSwitches: {
      // The call's index in the name gives each load its own file, so an earlier one is not
      // overwritten within the run.
      const std::filesystem::path path = workDir / fmt::format("{}-{}.ini", script.name, index);
      WriteIni(path, call.switches);
      result = module.onLoadSettings(path.string().c_str());
      break;
    }
    case CallKind::LoadMissing:
      // Nothing here creates that folder, so the path leads nowhere. The callback must still
      // return 1, as the check below applies to this call too.
      result = module.onLoadSettings((workDir / "no-such-folder" / "missing.ini").string().c_str());
      break;
    case CallKind::Save:
      result = module.onSaveSettings(savedPath.string().c_str());
      break;
    case CallKind::LoadSaved:
      result = module.onLoadSettings(savedPath.string().c_str());
      break;
    }
    if (result != 1) {
      fault(fmt::format("returned {}, not 1", result));
    }
    if (call.kind == CallKind::Render) {
      for (const std::string &text : buffer.Faults(maxFaultsPerKind)) {
        fault(text);
      }
    }
    // Made after calls that draw nothing as well, so a record's position equals its call's index,
    // which GoldenComparison relies on.
    CallRecord record{label, HashPixels(buffer.Storage()), DiagonalSample(buffer)};
    if (afterCall) {
      afterCall(index, call, buffer, record);
    }
    run.records.push_back(std::move(record));
  }
  return run;
}

std::string FormatRecord(size_t index, const CallRecord &record) {
  std::string line = fmt::format("{} {} | {:016x} |", index, record.label, record.hash);
  if (record.sample.empty()) {
    line += " -";
  }
  for (const Sample &s : record.sample) {
    line += fmt::format(" {},{}={:08x}", s.x, s.y, s.value);
  }
  return line;
}

namespace {

// Splits at the bars first, then splits the head at its first space, so a label may hold spaces
// but not " | ". In "3 render | <16 digits> | -" the bars are found at 8 and 27, the hash is the
// 16 characters from 11, and the samples start at 29.
bool ParseLine(const std::string &line, GoldenLine &parsed) {
  const size_t bar1 = line.find(" | ");
  const size_t bar2 = bar1 == std::string::npos ? bar1 : line.find(" |", bar1 + 3);
  if (bar2 == std::string::npos) {
    return false;
  }
  const std::string head = line.substr(0, bar1);
  const size_t space = head.find(' ');
  if (space == std::string::npos) {
    return false;
  }
  char *end = nullptr;
  parsed.index = std::strtoull(head.c_str(), &end, 10);
  // The number must end exactly at the first space, which refuses a head such as "3x render".
  if (end != head.c_str() + space) {
    return false;
  }
  parsed.label = head.substr(space + 1);
  const std::string hash = line.substr(bar1 + 3, bar2 - bar1 - 3);
  parsed.hash = std::strtoull(hash.c_str(), &end, 16);
  // The length test matches the zero padding in FormatRecord, and the end test refuses a character
  // that is not a hex digit.
  if (hash.size() != 16 || end != hash.c_str() + 16) {
    return false;
  }
  std::istringstream rest(line.substr(bar2 + 2));
  std::string item;
  parsed.sample.clear();
  while (rest >> item) {
    if (item == "-") {
      continue;
    }
    Sample s{};
    unsigned value = 0;
    if (std::sscanf(item.c_str(), "%d,%d=%8x", &s.x, &s.y, &value) != 3) {
      return false;
    }
    s.value = value;
    parsed.sample.push_back(s);
  }
  return true;
}

} // namespace

// Appends to lines without clearing it, and on failure leaves the lines parsed so far in place.
bool ParseGolden(const std::string &text, std::vector<GoldenLine> &lines, std::string &error) {
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    // Comments and blank lines count too, so the number in the error is the one an editor shows.
    ++number;
    // Files are read in binary mode, so a checkout with CR LF line ends still carries the CR here.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    GoldenLine parsed;
    if (!ParseLine(line, parsed)) {
      error = fmt::format("line {} does not parse: {}", number, line);
      return false;
    }
    lines.push_back(std::move(parsed));
  }
  return true;
}

std::string GoldenText(const Script &script, const ScriptRun &run) {
  std::string text = fmt::format("# {}: {}\n", script.name, script.purpose);
  text += "# call | FNV-1a 64 of the whole buffer, guards included | pixels on the diagonal\n";
  for (size_t i = 0; i < run.records.size(); ++i) {
    text += FormatRecord(i, run.records[i]);
    text += '\n';
  }
  return text;
}

// Only a reference to the script is kept, so the script must outlive this object.
GoldenComparison::GoldenComparison(const Script &script, std::vector<GoldenLine> expected,
                                   std::filesystem::path imagePath)
    : script_(script), expected_(std::move(expected)), imagePath_(std::move(imagePath)) {}

AfterCall GoldenComparison::Watcher() {
  // Captures this, so the comparison must stay alive and in place for as long as the returned
  // function is in use.
  return [this](size_t index, const Call &, const HostBuffer &buffer, const CallRecord &record) {
    Check(index, buffer, record);
  };
}

void GoldenComparison::Check(size_t index, const HostBuffer &buffer, const CallRecord &record) {
  if (index >= expected_.size()) {
    return; // counted in Report
  }
  const GoldenLine &want = expected_[index];
  // The label counts as well as the hash: a changed call that happens to leave the same pixels is
  // still a difference.
  if (want.hash == record.hash && want.label == record.label) {
    return;
  }
  // Recorded before the early return below, so that Report can count the later differences that
  // get no details.
  differing_.push_back(index);
  if (!firstReport_.empty()) {
    return;
  }
  std::string report = fmt::format("script {}, call {} ({}): ", script_.name, index, record.label);
  if (want.label != record.label) {
    report +=
        fmt::format("the golden file has \"{}\" here: the script itself changed\n", want.label);
  } else {
    report += fmt::format("buffer hash {:016x}, golden file {:016x}\n", record.hash, want.hash);
  }
  int differingSamples = 0;
  for (const Sample &now : record.sample) {
    for (const Sample &then : want.sample) {
      // Samples are paired by position, not by order, so points taken from windows of different
      // sizes are not compared with each other.
      if (then.x == now.x && then.y == now.y && then.value != now.value) {
        report += fmt::format("  pixel ({}, {}): golden {:08x}, now {:08x}\n", now.x, now.y,
                              then.value, now.value);
        ++differingSamples;
      }
    }
  }
  if (differingSamples == 0 && !record.sample.empty()) {
    report += "  the four pixels sampled on the diagonal agree: the difference lies elsewhere\n";
  }
  for (const std::string &fault : buffer.Faults(maxFaultsPerKind)) {
    report += "  " + fault + "\n";
  }
  if (!imagePath_.empty()) {
    if (WritePng(buffer, imagePath_)) {
      report += fmt::format("  the buffer after this call: {}\n", imagePath_.string());
    } else {
      report += fmt::format("  could not write {}\n", imagePath_.string());
    }
  }
  firstReport_ = report;
}

std::string GoldenComparison::Report(const ScriptRun &run) const {
  std::string report = firstReport_;
  if (differing_.size() > 1) {
    report += fmt::format("  {} calls differ in all; the next ones:", differing_.size());
    // Starts at 1 because the first report already describes entry 0, and lists at most twelve.
    // Differences at calls 5, 6 and 9 give "3 calls differ in all; the next ones: 6 9".
    for (size_t i = 1; i < differing_.size() && i <= 12; ++i) {
      report += fmt::format(" {}", differing_[i]);
    }
    report += '\n';
  }
  // Catches a run that is shorter than its golden file, which Check cannot see, and one that is
  // longer, which Check passes over.
  if (run.records.size() != expected_.size()) {
    report += fmt::format("script {} made {} calls, its golden file has {} lines\n", script_.name,
                          run.records.size(), expected_.size());
  }
  return report;
}

namespace {

// The table is built on the first call and then shared. Complementing on entry and exit lets a
// caller continue over more data by passing the previous result as crc.
uint32_t Crc32(const uint8_t *data, size_t size, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

void PutBigEndian(std::vector<uint8_t> &out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void PutChunk(std::ofstream &file, const char *type, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> chunk;
  PutBigEndian(chunk, static_cast<uint32_t>(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The checksum covers the type and the data but not the length, hence the skip of four bytes.
  // The length field likewise counts the data alone.
  PutBigEndian(chunk, Crc32(chunk.data() + 4, chunk.size() - 4));
  file.write(reinterpret_cast<const char *>(chunk.data()),
             static_cast<std::streamsize>(chunk.size()));
}

} // namespace

bool WritePng(const HostBuffer &buffer, const std::filesystem::path &path) {
  const Geometry &g = buffer.Window();
  if (g.width <= 0 || g.height <= 0) {
    return false;
  }
  // Rows with a filter byte each, then a zlib stream of stored blocks: a
  // valid PNG with no compressor to carry around.
  std::vector<uint8_t> raw;
  raw.reserve(size_t(g.height) * (1 + 3 * size_t(g.width)));
  for (int32_t y = 0; y < g.height; ++y) {
    // Filter type 0: the row's bytes follow unchanged.
    raw.push_back(0);
    for (int32_t x = 0; x < g.width; ++x) {
      const Pixel p = buffer.At(x, y);
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
    }
  }
  std::vector<uint8_t> zlib = {0x78, 0x01};
  // A stored block holds at most 65535 bytes, as its length field has 16 bits. A 320 by 272 window
  // gives 272 * 961 = 261392 bytes: three full blocks and a last one of 64787.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t length = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + length >= raw.size();
    zlib.push_back(last ? 1 : 0);
    // The length goes low byte first, followed by its complement, which decoders check. For 64787
    // (0xFD13) the four bytes are 13 FD EC 02.
    zlib.push_back(static_cast<uint8_t>(length));
    zlib.push_back(static_cast<uint8_t>(length >> 8));
    zlib.push_back(static_cast<uint8_t>(~length));
    zlib.push_back(static_cast<uint8_t>(~length >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                raw.begin() + static_cast<std::ptrdiff_t>(at + length));
    if (last) {
      break;
    }
  }
  // Adler-32 over the uncompressed bytes, which ends the zlib stream. Reducing at each step keeps
  // both sums within 16 bits, so they pack into one word.
  uint32_t a = 1;
  uint32_t b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBigEndian(zlib, (b << 16) | a);

  std::vector<uint8_t> header;
  PutBigEndian(header, static_cast<uint32_t>(g.width));
  PutBigEndian(header, static_cast<uint32_t>(g.height));
  header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, no interlace

  // Opening does not create missing folders; in that case Check notes in its report that the image
  // could not be written.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    return false;
  }
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  file.write(reinterpret_cast<const char *>(signature), sizeof signature);
  PutChunk(file, "IHDR", header);
  PutChunk(file, "IDAT", zlib);
  PutChunk(file, "IEND", {});
  return static_cast<bool>(file);
}

} // namespace golden
