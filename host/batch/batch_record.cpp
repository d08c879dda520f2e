/*
 * Builds the text that ties an output to what it was made from, and later decides from that text
 * whether the output still stands. RecordSource gathers the input's hash, the options and the
 * identity of each file that FilesRead lists; RecordText adds the output's facts and the verdict.
 * ReadRecord does not parse the fields of a stored record: it builds the expected text again
 * through RecordText and compares, so a change of wording or order in either builder makes the
 * records already on disk stop matching.
 */
#include "batch/batch_record.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <openssl/evp.h>
#include <tuple>

#include "batch/batch_manifest.h"
#include "hosting/module_loader.h"
#include "report/errors.h"

namespace fs = std::filesystem;

namespace {

// The first line of a record; an earlier kind's is "... record 1", which
// judged the input by its modification time.
constexpr const char *kRecordHeader = "quillmere render-batch record 2\n";
constexpr const char *kEarlierHeader = "quillmere render-batch record 1\n";
// Longer than any record: no match.
constexpr std::size_t kMaxRecord = 64 * 1024;

// Normalised by text alone, without resolving links: from /music, "a/../b.wav" gives
// "/music/b.wav". A relative path depends on the working folder of the moment.
std::string Absolute(const fs::path &file) {
  return Shown(fs::absolute(file).lexically_normal().string());
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

} // namespace

std::string RecordName(const std::string &leaf) { return "." + leaf + ".done"; }

std::optional<std::string> ContentHash(int fd) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    // OpenSSL does not report through errno, so it is set here for callers that print the reason
    // with strerror.
    errno = ENOMEM;
    return std::nullopt;
  }
  std::vector<char> buffer(1 << 20);
  for (long long at = 0;;) {
    const long long got = ReadAt(fd, buffer.data(), buffer.size(), at);
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    at += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits a byte, so 10 becomes "0a" and the 32 bytes of SHA-256 give 64 digits.
    hex += fmt::format("{:02x}", digest[i]);
  }
  return hex;
}

std::string FileIdentities::Of(const fs::path &file) {
  const FileDescriptor fd = OpenForReading(file);
  if (!fd.Valid()) {
    return fmt::format("cannot be read ({})", std::strerror(errno));
  }
  const FileFacts facts = FactsOf(fd.Get());
  if (!facts.regular) {
    return "not a regular file";
  }
  const auto same = [&facts](const FileFacts &other) {
    return std::tie(other.device, other.inode, other.size, other.modifiedSeconds,
                    other.modifiedNanoseconds) == std::tie(facts.device, facts.inode, facts.size,
                                                           facts.modifiedSeconds,
                                                           facts.modifiedNanoseconds);
  };
  // A path not met before gets an empty entry here, and its empty identity forces the hash below.
  Known &known = known_[file.string()];
  if (known.identity.empty() || !same(known.facts)) {
    const std::optional<std::string> hash = ContentHash(fd.Get());
    if (!hash) {
      // The entry goes, so that a file which failed once is tried afresh the next time it is
      // named.
      known_.erase(file.string());
      return fmt::format("cannot be read ({})", std::strerror(errno));
    }
    known = Known{facts, "sha256 " + *hash};
  }
  return known.identity;
}

std::vector<fs::path> FilesRead(const RenderRequest &request) {
  std::vector<fs::path> files;
  try {
    files.push_back(FindModule(request.visual.modulePath));
  } catch (const std::exception &) {
    // A module that cannot be found does not stop the record: its name, or a fixed phrase, takes
    // the place of its path.
    files.push_back(request.visual.modulePath.value_or("the default module"));
  }
  if (request.visual.settings) {
    files.push_back(*request.visual.settings);
  }
  if (request.titleCard.cover == TitleCardChoice::Source::Given) {
    files.push_back(request.titleCard.coverFile);
  }
  return files;
}

std::string RecordSource(const fs::path &input, const std::string &inputHash,
                         const std::string &options, const RenderRequest &request,
                         FileIdentities &files) {
  std::string text = kRecordHeader;
  // Shown escapes control characters, so a newline inside a path or an option cannot start a
  // record line of its own.
  text += fmt::format("input {}\ninput sha256 {}\noptions {}\n", Absolute(input), inputHash,
                      Shown(options));
  for (const fs::path &file : FilesRead(request)) {
    text += fmt::format("file {} {}\n", Absolute(file), files.Of(file));
  }
  return text;
}

std::string RecordText(const std::string &source, const FileFacts &output,
                       const std::string &flashes) {
  // The nanoseconds are padded to nine digits: 5 s and 42 ns is written 5.000000042. The verdict
  // comes last so that ReadRecord can cut it off the end.
  return source + fmt::format("output size {} modified {}.{:09} inode {}\nflashes {}\n",
                              output.size, output.modifiedSeconds, output.modifiedNanoseconds,
                              output.inode, Shown(flashes));
}

RecordState ReadRecord(int dir, const std::string &leaf, const std::string &source) {
  RecordState state;
  const FileDescriptor fd = OpenInFolder(dir, RecordName(leaf));
  const FileFacts facts = FactsOf(fd.Get());
  if (!fd.Valid() || !facts.regular || facts.size > static_cast<long long>(kMaxRecord)) {
    return state;
  }
  if (!facts.ours) {
    state.why = "its record belongs to another user";
    return state;
  }
  std::string text(kMaxRecord, '\0');
  const long long got = ReadAt(fd.Get(), text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  if (text.rfind(kEarlierHeader, 0) == 0) {
    state.kind = RecordState::Kind::Earlier;
    return state;
  }
  const FileDescriptor output = OpenInFolder(dir, leaf);
  const FileFacts made = FactsOf(output.Get());
  // From here a record of the current kind exists, so a missing or foreign output is Different,
  // not None.
  state.kind = RecordState::Kind::Different;
  if (!output.Valid() || !made.regular) {
    return state;
  }
  if (!made.ours) {
    state.why = "it belongs to another user";
    return state;
  }
  const std::string expected = RecordText(source, made, "");
  // Dropping the final newline leaves a text ending in "flashes ", the longest part that must
  // match whatever the verdict was.
  const std::string kept = expected.substr(0, expected.size() - 1); // without the verdict
  // After the matching part there must be exactly one line, closed by the last byte of the record;
  // anything more is a mismatch. An empty text fails the first test, so back() is not reached on
  // it. With "passes\n" left over, seven bytes, the verdict is the first six.
  if (text.rfind(kept, 0) == 0 && text.back() == '\n' &&
      text.find('\n', kept.size()) == text.size() - 1) {
    state.kind = RecordState::Kind::Same;
    state.flashes = text.substr(kept.size(), text.size() - kept.size() - 1);
  }
  return state;
}

void WriteRecord(int dir, const std::string &leaf, const std::string &text) {
  ReplaceFile(dir, RecordName(leaf), text, "the batch's record");
}
