#include "media/media_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "report/errors.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace {

// Only these, for the name and for whatever it leads FFmpeg to open.
constexpr const char *kUrlProtocols = "http,https,tcp,tls";
// A read that stalls this long ends the input, rather than the job waiting
// on a dead server for ever.
constexpr int64_t kUrlTimeoutMicros = 30'000'000;
constexpr int kReadBufferBytes = 64 * 1024;

int64_t pipeLimit = kDefaultPipeLimit;

struct KeptInput {
  std::once_flag once;
  std::vector<uint8_t> bytes;
  std::string failure; // set when reading failed or went past the limit
};

void ReadToEnd(int fd, KeptInput &kept) {
  const int64_t limit = pipeLimit;
  std::vector<uint8_t> chunk(kReadBufferBytes);
  for (;;) {
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      kept.failure = fmt::format("cannot read: {}", std::strerror(errno));
      return;
    }
    if (got == 0) {
      return;
    }
    if (static_cast<int64_t>(kept.bytes.size()) + got > limit) {
      kept.failure = fmt::format(
          "more than {}; only that much of a pipe is kept (every pass over the track reads "
          "it again): save it to a file and give the file's name",
          limit >= (int64_t{1} << 20) ? fmt::format("{} MiB", limit >> 20)
                                      : fmt::format("{} bytes", limit));
      kept.bytes.clear();
      kept.bytes.shrink_to_fit();
      return;
    }
    kept.bytes.insert(kept.bytes.end(), chunk.data(), chunk.data() + got);
  }
}

// Each pipe's bytes, read on its first opening. Keyed by the name given, so
// that "-" and a FIFO's path are each read once however often they are
// opened; map nodes stay where they are as others are added.
KeptInput &PipeBytes(const std::string &input) {
  static std::mutex mutex;
  static std::map<std::string, KeptInput> pipes;
  KeptInput *kept = nullptr;
  {
    const std::lock_guard lock(mutex);
    kept = &pipes[input];
  }
  std::call_once(kept->once, [&input, kept] {
    if (input == "-") {
      ReadToEnd(STDIN_FILENO, *kept);
      return;
    }
    // A FIFO's open waits for a writer; a signal's second arrival ends the
    // job there if none comes.
    int fd = -1;
    do {
      fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      kept->failure = fmt::format("cannot open: {}", std::strerror(errno));
      return;
    }
    ReadToEnd(fd, *kept);
    close(fd);
  });
  return *kept;
}

// One reader's place in the kept bytes; av_malloc'd, as the closer frees it
// (ffmpeg_handles.h).
struct KeptReader {
  const std::vector<uint8_t> *bytes;
  int64_t position;
};

int ReadKept(void *opaque, uint8_t *buffer, int size) {
  auto *reader = static_cast<KeptReader *>(opaque);
  const auto total = static_cast<int64_t>(reader->bytes->size());
  const int64_t left = total - reader->position;
  if (left <= 0) {
    return AVERROR_EOF;
  }
  const auto take = static_cast<int>(std::min<int64_t>(left, size));
  std::memcpy(buffer, reader->bytes->data() + reader->position, static_cast<std::size_t>(take));
  reader->position += take;
  return take;
}

int64_t SeekKept(void *opaque, int64_t offset, int whence) {
  auto *reader = static_cast<KeptReader *>(opaque);
  const auto total = static_cast<int64_t>(reader->bytes->size());
  if ((whence & AVSEEK_SIZE) != 0) {
    return total;
  }
  int64_t target = offset;
  switch (whence & ~AVSEEK_FORCE) {
  case SEEK_SET:
    break;
  case SEEK_CUR:
    target += reader->position;
    break;
  case SEEK_END:
    target += total;
    break;
  default:
    return AVERROR(EINVAL);
  }
  if (target < 0 || target > total) {
    return AVERROR(EINVAL);
  }
  reader->position = target;
  return target;
}

bool StartsWith(const std::string &text, const char *prefix) {
  const std::size_t length = std::strlen(prefix);
  if (text.size() < length) {
    return false;
  }
  return std::equal(prefix, prefix + length, text.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

// The HTTP status an error of FFmpeg's HTTP protocol stands for, or nothing
// for any other error. FFmpeg names four client errors and folds the rest.
std::string HttpStatus(int error) {
  switch (error) {
  case AVERROR_HTTP_BAD_REQUEST:
    return "HTTP 400 Bad Request";
  case AVERROR_HTTP_UNAUTHORIZED:
    return "HTTP 401 Unauthorized";
  case AVERROR_HTTP_FORBIDDEN:
    return "HTTP 403 Forbidden";
  case AVERROR_HTTP_NOT_FOUND:
    return "HTTP 404 Not Found";
  case AVERROR_HTTP_OTHER_4XX:
    return "an HTTP client error (4xx)";
  case AVERROR_HTTP_SERVER_ERROR:
    return "an HTTP server error (5xx)";
  default:
    return {};
  }
}

} // namespace

InputKind KindOfInput(const std::string &input) {
  if (input == "-") {
    return InputKind::Pipe;
  }
  if (StartsWith(input, "http://") || StartsWith(input, "https://")) {
    return InputKind::Url;
  }
  // A FIFO, /dev/stdin or a process substitution's /dev/fd/N on a pipe, a
  // terminal: what gives its bytes once. A regular file or a disk reads
  // again from the start.
  struct stat info {};
  if (stat(input.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode) &&
      !S_ISDIR(info.st_mode)) {
    return InputKind::Pipe;
  }
  return InputKind::File;
}

void SetPipeLimit(int64_t bytes) { pipeLimit = bytes; }
int64_t PipeLimit() { return pipeLimit; }

InputFormatPtr OpenMediaInput(const std::string &input, const std::string &named) {
  const InputKind kind = KindOfInput(input);
  const std::string shownAs = input == "-" ? "standard input" : named;
  AVFormatContext *raw = avformat_alloc_context();
  if (raw == nullptr) {
    throw std::bad_alloc();
  }
  AVDictionary *options = nullptr;
  AVIOContext *io = nullptr; // a pipe's reader, freed by the closer once opened
  std::string url;
  switch (kind) {
  case InputKind::Pipe: {
    const KeptInput &kept = PipeBytes(input);
    if (!kept.failure.empty()) {
      avformat_free_context(raw);
      throw HostError(fmt::format("{}: {}", shownAs, kept.failure));
    }
    if (kept.bytes.empty()) {
      avformat_free_context(raw);
      throw HostError(fmt::format("{}: nothing came in", shownAs));
    }
    auto *reader = static_cast<KeptReader *>(av_malloc(sizeof(KeptReader)));
    auto *buffer = static_cast<uint8_t *>(av_malloc(kReadBufferBytes));
    if (reader != nullptr && buffer != nullptr) {
      *reader = KeptReader{&kept.bytes, 0};
      io = avio_alloc_context(buffer, kReadBufferBytes, 0, reader, ReadKept, nullptr, SeekKept);
    }
    if (io == nullptr) {
      av_free(reader);
      av_free(buffer);
      avformat_free_context(raw);
      throw std::bad_alloc();
    }
    raw->pb = io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // What the bytes might name (a playlist's entries) is opened by no
    // protocol at all.
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    url = "pipe:";
    break;
  }
  case InputKind::Url:
    av_dict_set(&options, "protocol_whitelist", kUrlProtocols, 0);
    av_dict_set_int(&options, "rw_timeout", kUrlTimeoutMicros, 0);
    url = input;
    break;
  case InputKind::File:
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    url = LocalFileUrl(input);
    break;
  }
  int result = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (result < 0) {
    // avformat_open_input has freed the context, but not a reader of ours.
    if (io != nullptr) {
      av_freep(&io->buffer);
      av_freep(&io->opaque);
      avio_context_free(&io);
    }
    if (const std::string status = HttpStatus(result); kind == InputKind::Url && !status.empty()) {
      throw HostError(fmt::format("{}: the server answered {}", shownAs, status));
    }
    throw HostError(
        fmt::format("{}: not an audio file FFmpeg can read ({})", shownAs, AvErrorText(result)));
  }
  InputFormatPtr format(raw);
  result = avformat_find_stream_info(format.get(), nullptr);
  if (result < 0) {
    throw HostError(
        fmt::format("{}: cannot read the file's streams ({})", shownAs, AvErrorText(result)));
  }
  return format;
}
