/*
 * Gives the frame loop three interchangeable ends for its output behind one interface, picked by
 * the factory function called. The encoding one hands samples and frames to other threads, so an
 * error there surfaces from a later call; the raw one writes on the caller's thread and throws at
 * once. Finish comes last, after the final frame: it is where buffered output is pushed out and
 * late failures are reported.
 */
#include "render/frame_sinks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

#include "render/encode_thread.h"
#include "report/errors.h"

namespace {

class EncodeSink final : public FrameSink {
public:
  // The writer is built on the caller's thread, before the encoding threads take it over, so a
  // failure to open the output is thrown from here and not from a later write.
  EncodeSink(const std::filesystem::path &file, Container container, const VideoSettings &video,
             const std::string &shownAs, std::unique_ptr<PublishedSound> sound)
      : thread_(std::make_unique<VideoWriter>(file, container, video, shownAs, std::move(sound)),
                video.width, video.height) {}
  void WriteAudio(const float *interleaved, std::size_t frames) override {
    thread_.WriteAudio(interleaved, frames);
  }
  void WriteVideo(const Pixel *pixels) override { thread_.WriteVideo(pixels); }
  void Finish() override { thread_.Finish(); }

private:
  EncodeThread thread_;
};

// Drops everything: what the job costs without the encoder.
class NullSink final : public FrameSink {
public:
  void WriteAudio(const float *, std::size_t) override {}
  void WriteVideo(const Pixel *) override {}
  void Finish() override {}
};

// The frames as they are drawn, one after another, nothing else.
class RawSink final : public FrameSink {
public:
  // file empty: standard output.
  RawSink(const std::filesystem::path &file, int width, int height)
      : name_(file.empty() ? "standard output" : file.string()),
        frameBytes_(static_cast<std::size_t>(width) * height * sizeof(Pixel)) {
    if (file.empty()) {
      out_ = stdout;
    } else {
      out_ = std::fopen(file.c_str(), "wb");
      owned_ = true;
      if (out_ == nullptr) {
        throw HostError(
            fmt::format("{}: cannot open for writing: {}", name_, std::strerror(errno)));
      }
    }
  }
  ~RawSink() override {
    if (owned_ && out_ != nullptr) {
      std::fclose(out_);
    }
  }
  RawSink(const RawSink &) = delete;
  RawSink &operator=(const RawSink &) = delete;

  void WriteAudio(const float *, std::size_t) override {}
  void WriteVideo(const Pixel *pixels) override {
    // With an element size of 1, fwrite returns bytes, so a frame cut short anywhere counts as a
    // failure.
    if (std::fwrite(pixels, 1, frameBytes_, out_) != frameBytes_) {
      throw WriteError();
    }
  }
  void Finish() override {
    const bool failed = std::fflush(out_) != 0;
    if (owned_) {
      // Closed even when the flush failed, before anything is thrown; the null pointer then keeps
      // the destructor from closing it twice. Standard output is flushed but left open.
      const bool closeFailed = std::fclose(out_) != 0;
      out_ = nullptr;
      if (failed || closeFailed) {
        throw WriteError();
      }
    } else if (failed) {
      throw WriteError();
    }
  }

private:
  HostError WriteError() const {
    // EPIPE gets here only while SIGPIPE is ignored, blocked or handled; by default that signal
    // ends the process first.
    if (errno == EPIPE) {
      return HostError(fmt::format("{}: its reader closed it before the video ended", name_));
    }
    return HostError(fmt::format("{}: cannot write: {}", name_, std::strerror(errno)));
  }

  std::string name_;
  std::size_t frameBytes_;
  std::FILE *out_ = nullptr;
  bool owned_ = false;
};

} // namespace

std::unique_ptr<FrameSink> MakeEncodeSink(const std::filesystem::path &file, Container container,
                                          const VideoSettings &video, const std::string &shownAs,
                                          std::unique_ptr<PublishedSound> sound) {
  return std::make_unique<EncodeSink>(file, container, video, shownAs, std::move(sound));
}

std::unique_ptr<FrameSink> MakeNullSink() { return std::make_unique<NullSink>(); }

std::unique_ptr<FrameSink> MakeRawSink(const std::filesystem::path &file, int width, int height) {
  return std::make_unique<RawSink>(file, width, height);
}
