#include "media/media_input.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
constexpr int kReadBufferBytes = 64 * 1024;

int64_t pipeLimit = kDefaultPipeLimit;
UrlLimits urlLimits;
// The running job's stop check (InputStopCheck), or none.
std::atomic<const std::function<int()> *> stopSignal{nullptr};

int RequestedStop() {
  const std::function<int()> *check = stopSignal.load();
  return check != nullptr ? (*check)() : 0;
}

// FFmpeg calls back into this while it reads a URL: from every wait on the
// network (each 100 ms at most) and before each read. It counts the bytes
// of every context the input opens (a playlist's entries too), the time
// spent waiting, and ends the input (returning 1) at a stop or a bound.
struct UrlWatch {
  using Clock = std::chrono::steady_clock;
  // Calls closer together than this are one wait on the network; a longer
  // gap was the job's own work between two reads.
  static constexpr double kSameWait = 0.25;

  std::string shownAs;
  int64_t byteLimit = 0;
  UrlLimits limits;
  int (*open)(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) = nullptr;
  int (*close)(AVFormatContext *, AVIOContext *) = nullptr;
  std::vector<AVIOContext *> opened;
  int64_t closedBytes = 0;
  std::optional<Clock::time_point> lastCall;
  double waited = 0.0;   // seconds of waiting since the last progress
  int64_t markBytes = 0; // the bytes at the last progress
  std::string bound;     // the bound passed, once passed
  bool stopped = false;  // a stop asked for ended it

  int64_t Bytes() const {
    int64_t bytes = closedBytes;
    for (const AVIOContext *io : opened) {
      bytes += io->bytes_read;
    }
    return bytes;
  }

  bool Check() {
    if (stopped || !bound.empty()) {
      return true;
    }
    if (RequestedStop() != 0) {
      stopped = true;
      return true;
    }
    const int64_t bytes = Bytes();
    if (bytes > byteLimit) {
      const bool mebibytes = byteLimit % (int64_t{1} << 20) == 0;
      bound = fmt::format("more than {} came from it; only that much of a URL is read",
                          mebibytes ? fmt::format("{} MiB", byteLimit >> 20)
                                    : fmt::format("{} bytes", byteLimit));
      return true;
    }
    const Clock::time_point now = Clock::now();
    if (lastCall) {
      const double gap = std::chrono::duration<double>(now - *lastCall).count();
      waited += gap <= kSameWait ? gap : 0.0;
    }
    lastCall = now;
    if (bytes - markBytes >= limits.progressBytes) {
      markBytes = bytes;
      waited = 0.0;
    } else if (waited >= limits.stallSeconds) {
      bound = fmt::format("it sent {} bytes in {:g} s of waiting: the server stalls",
                          bytes - markBytes, limits.stallSeconds);
      return true;
    }
    return false;
  }
};

int UrlInterrupt(void *opaque) { return static_cast<UrlWatch *>(opaque)->Check() ? 1 : 0; }

int UrlOpen(AVFormatContext *format, AVIOContext **io, const char *url, int flags,
            AVDictionary **options) {
  auto *watch = static_cast<UrlWatch *>(format->opaque);
  const int result = watch->open(format, io, url, flags, options);
  if (result >= 0 && *io != nullptr) {
    watch->opened.push_back(*io);
  }
  return result;
}

int UrlClose(AVFormatContext *format, AVIOContext *io) {
  auto *watch = static_cast<UrlWatch *>(format->opaque);
  const auto found = std::find(watch->opened.begin(), watch->opened.end(), io);
  if (found != watch->opened.end()) {
    watch->closedBytes += io->bytes_read;
    watch->opened.erase(found);
  }
  return watch->close(format, io);
}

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

// Whether an error is the network's (no server at the address, none on the
// way to it, or one that hung up), as against a server that answered with
// something that is not audio.
bool IsConnectionError(int error) {
  switch (error) {
  case AVERROR(ECONNREFUSED):
  case AVERROR(ECONNRESET):
  case AVERROR(ECONNABORTED):
  case AVERROR(ETIMEDOUT):
  case AVERROR(EHOSTUNREACH):
  case AVERROR(ENETUNREACH):
    return true;
  default:
    return false;
  }
}

// A URL's opening that a stop or a bound ended.
[[noreturn]] void ThrowStopped(const UrlWatch &watch) {
  if (!watch.bound.empty()) {
    throw HostError(fmt::format("{}: {}", watch.shownAs, watch.bound));
  }
  throw Interrupted(fmt::format("interrupted while opening {}; nothing written", watch.shownAs),
                    RequestedStop() != 0 ? RequestedStop() : SIGINT);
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
void SetUrlLimits(const UrlLimits &limits) { urlLimits = limits; }

InputStopCheck::InputStopCheck(std::function<int()> signal) {
  stopSignal.store(new std::function<int()>(std::move(signal)));
}

InputStopCheck::~InputStopCheck() { delete stopSignal.exchange(nullptr); }

bool InputEndedByStop(const InputFormatPtr &format, int error) {
  const auto *watch = static_cast<const UrlWatch *>(format.get_deleter().watch.get());
  if (error != AVERROR_EXIT || watch == nullptr) {
    return false;
  }
  if (!watch->bound.empty()) {
    throw HostError(fmt::format("{}: {}", watch->shownAs, watch->bound));
  }
  return watch->stopped;
}

InputFormatPtr OpenMediaInput(const std::string &input, const std::string &named) {
  const InputKind kind = KindOfInput(input);
  const std::string shownAs = input == "-" ? "standard input" : named;
  AVFormatContext *raw = avformat_alloc_context();
  if (raw == nullptr) {
    throw std::bad_alloc();
  }
  AVDictionary *options = nullptr;
  AVIOContext *io = nullptr;       // a pipe's reader, freed by the closer once opened
  std::shared_ptr<UrlWatch> watch; // a URL's, kept by the closer once opened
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
  case InputKind::Url: {
    av_dict_set(&options, "protocol_whitelist", kUrlProtocols, 0);
    av_dict_set_int(&options, "rw_timeout", static_cast<int64_t>(urlLimits.stallSeconds * 1e6), 0);
    auto urlWatch = std::make_shared<UrlWatch>();
    urlWatch->shownAs = shownAs;
    urlWatch->byteLimit = pipeLimit;
    urlWatch->limits = urlLimits;
    urlWatch->open = raw->io_open;
    urlWatch->close = raw->io_close2;
    raw->opaque = urlWatch.get();
    raw->io_open = UrlOpen;
    raw->io_close2 = UrlClose;
    raw->interrupt_callback = AVIOInterruptCB{UrlInterrupt, urlWatch.get()};
    watch = urlWatch;
    url = input;
    break;
  }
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
    if (watch && result == AVERROR_EXIT) {
      ThrowStopped(*watch);
    }
    if (kind == InputKind::Url && IsConnectionError(result)) {
      throw HostError(
          fmt::format("{}: cannot reach the server ({})", shownAs, AvErrorText(result)));
    }
    throw HostError(
        fmt::format("{}: not an audio file FFmpeg can read ({})", shownAs, AvErrorText(result)));
  }
  InputFormatPtr format(raw, InputFormatCloser{watch});
  result = avformat_find_stream_info(format.get(), nullptr);
  if (watch && result == AVERROR_EXIT) {
    ThrowStopped(*watch);
  }
  if (result < 0) {
    throw HostError(
        fmt::format("{}: cannot read the file's streams ({})", shownAs, AvErrorText(result)));
  }
  return format;
}
