#include "media/video_output.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <sched.h>
#include <vector>

#include "analysis/audio_source.h"
#include "media/audio_encoder.h"
#include "media/ffmpeg_handles.h"
#include "media/published_sound.h"
#include "report/errors.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace fs = std::filesystem;

namespace {

// Each --quality's settings, in Quality's order, chosen from the speed,
// size and quality against the drawn frames that
// bench/render/quality-frontier measured on songs of several kinds at
// 720p30, 1080p30, 1080p60 and 1080x1920 (docs/performance.md).
struct H264Point {
  const char *preset;
  int crf;
};
constexpr std::array<H264Point, 3> kH264Points = {{
    {"ultrafast", 26}, // draft
    {"superfast", 23}, // publish
    {"superfast", 14}, // archive
}};
// libvpx-vp9 in its realtime mode, at a speed (cpu-used) and a CRF.
struct Vp9Point {
  int speed;
  int crf;
};
constexpr std::array<Vp9Point, 3> kVp9Points = {{
    {8, 36}, // draft
    {7, 36}, // publish
    {7, 24}, // archive
}};
// x264 codes whole frames on threads of its own, about one and a half a
// core (one waits on the rows of another's reference now and then), but at
// most one for every two rows of macroblocks, as more would mostly wait.
constexpr int kMaxH264Threads = 64;
// Each of them holds its frame's planes, half-pixel copies and analysis:
// about 12 bytes a pixel (measured: 23 MB a thread at 1920 x 1080). The
// machine's choice keeps them within about 1 GB, so that a large frame on a
// large machine is not several GB: 43 threads at 1920 x 1080, 10 at
// 3840 x 2160.
constexpr int64_t kH264BytesPerThreadPixel = 12;
constexpr int64_t kH264ThreadBudget = int64_t{1} << 30;
// libvpx spreads the rows of each tile column over its threads.
constexpr int kMaxVp9Threads = 16;
// The colour conversion cuts each frame into bands, converted at once.
constexpr int kMaxScalerThreads = 4;

struct Codecs {
  const char *muxer;
  const char *video;
  const char *audio;
};

Codecs CodecsFor(Container container, PixelLayout layout) {
  // The table's views are of whole string literals, so end in a null.
  const char *muxer = FactsOf(container).muxer.data();
  switch (container) {
  case Container::Mp4:
  case Container::Mkv:
    return {muxer, layout == PixelLayout::Rgb ? "libx264rgb" : "libx264", "aac"};
  case Container::WebM:
    return {muxer, "libvpx-vp9", "libopus"};
  case Container::Mov:
    return {muxer, "prores_ks", "aac"};
  }
  return {};
}

// ProRes 4444 in MOV (10 bits, with 16-bit alpha when asked), VP9's only
// alpha layout in WebM, else the layout asked for.
AVPixelFormat PixelFormatFor(Container container, const VideoSettings &settings) {
  if (container == Container::Mov) {
    return settings.alpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV444P10LE;
  }
  if (settings.alpha) {
    return AV_PIX_FMT_YUVA420P;
  }
  switch (settings.layout) {
  case PixelLayout::Yuv420:
    return AV_PIX_FMT_YUV420P;
  case PixelLayout::Yuv444:
    return AV_PIX_FMT_YUV444P;
  case PixelLayout::Rgb:
    return AV_PIX_FMT_BGR0;
  }
  return AV_PIX_FMT_NONE;
}

// The drawn pixels with their opacity (VideoSettings::alpha): the
// brightest channel, and the colour divided by it, as BGRA in memory.
void StraightAlpha(const Pixel *pixels, int width, int height, int pitch, uint32_t *into) {
  for (int y = 0; y < height; ++y) {
    const Pixel *row = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
    uint32_t *out = into + static_cast<std::ptrdiff_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const uint32_t r = (row[x] >> 16) & 0xFFu, g = (row[x] >> 8) & 0xFFu, b = row[x] & 0xFFu;
      const uint32_t a = std::max({r, g, b});
      if (a == 0) {
        out[x] = 0;
        continue;
      }
      const auto scale = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
      out[x] = (a << 24) | (scale(r) << 16) | (scale(g) << 8) | scale(b);
    }
  }
}

// The CPUs this process may run on (taskset and cgroups included).
int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return 1;
}

int64_t Macroblocks(int side) { return (side + 15) / 16; }

} // namespace

int EncoderThreads(Container container, const VideoSettings &settings) {
  if (settings.threads > 0) {
    return settings.threads;
  }
  const int cpus = UsableCpus();
  if (container == Container::WebM || container == Container::Mov) {
    return std::clamp(cpus, 1, kMaxVp9Threads);
  }
  const int rows = static_cast<int>(Macroblocks(settings.height));
  const int64_t perThread =
      kH264BytesPerThreadPixel * settings.width * static_cast<int64_t>(settings.height);
  const auto inBudget = static_cast<int>(std::min<int64_t>(kH264ThreadBudget / perThread, 1000));
  return std::clamp(std::min({cpus * 3 / 2, rows / 2, inBudget}), 1, kMaxH264Threads);
}

Container ContainerFor(const fs::path &output) {
  std::string extension = output.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".m4v") {
    return Container::Mp4;
  }
  std::string known;
  for (const VocabularyWord<Container> &word : kContainerWords.words) {
    const std::string_view own = FactsOf(word.value).extension;
    if (extension == own) {
      return word.value;
    }
    known += known.empty() ? "" : &word == &kContainerWords.words.back() ? " or " : ", ";
    known += own;
  }
  throw UsageError(
      fmt::format("{}: unknown video type '{}'; use {}", output.string(), extension, known));
}

void CheckVideoSettings(Container container, const VideoSettings &settings) {
  if (settings.alpha && !FactsOf(container).alpha) {
    throw UsageError("--alpha: H.264 has no transparency; use .webm (VP9 with alpha) or .mov "
                     "(ProRes 4444)");
  }
  if (settings.alpha && container == Container::WebM && settings.layout != PixelLayout::Yuv420) {
    throw UsageError("--alpha: VP9 carries transparency in 4:2:0 only; leave --pixel-format at "
                     "yuv420p, or use .mov (ProRes 4444)");
  }
  if (settings.alpha && container == Container::WebM && settings.lossless) {
    throw UsageError("--alpha --lossless: libvpx has no lossless mode with alpha; use .mov "
                     "(ProRes 4444, whose alpha is lossless)");
  }
  if (container == Container::Mov && settings.layout == PixelLayout::Rgb) {
    throw UsageError("--pixel-format rgb: MOV holds ProRes 4444, which has no RGB mode; use "
                     ".mkv or .mp4");
  }
  if (container == Container::WebM && settings.layout == PixelLayout::Rgb) {
    throw UsageError("--pixel-format rgb: WebM (VP9) has no RGB mode here; use .mkv or .mp4");
  }
  if (settings.layout == PixelLayout::Yuv420 &&
      (settings.width % 2 != 0 || settings.height % 2 != 0)) {
    throw UsageError(fmt::format("--size {}x{}: 4:2:0 video needs even sides (or use "
                                 "--pixel-format yuv444p)",
                                 settings.width, settings.height));
  }
  const int64_t macroblocks = Macroblocks(settings.width) * Macroblocks(settings.height);
  if (macroblocks > kMaxFrameMacroblocks) {
    throw UsageError(fmt::format("--size {}x{}: larger than any H.264 or VP9 level allows "
                                 "(at most {} pixels, such as 8192x4352)",
                                 settings.width, settings.height, kMaxFrameMacroblocks * 256));
  }
  if (macroblocks * settings.fps > kMaxMacroblockRate) {
    throw UsageError(fmt::format("--size {}x{} at --fps {}: more pixels a second than any "
                                 "H.264 level allows; at this size use --fps {} or less",
                                 settings.width, settings.height, settings.fps,
                                 kMaxMacroblockRate / macroblocks));
  }
  if (container == Container::Mov && (settings.crf >= 0 || settings.lossless)) {
    throw UsageError("--crf and --lossless: ProRes 4444 has a quality of its own; leave them out "
                     "for .mov");
  }
  const int maxCrf = container == Container::WebM ? 63 : 51;
  if (settings.crf > maxCrf) {
    throw UsageError(fmt::format("--crf: {} is out of range 0 .. {} for {}", settings.crf, maxCrf,
                                 container == Container::WebM ? "VP9" : "H.264"));
  }
}

struct VideoWriter::Impl {
  std::string name;
  OutputFormatPtr format;
  CodecContextPtr video;
  AVStream *videoStream = nullptr;
  ScalerPtr scaler;
  std::unique_ptr<AudioEncoder> audio; // the host's sound, without a source's
  ResamplerPtr resampler;              // into the audio encoder's format
  ConvertedFramePtr ownFrame;          // WriteVideo's
  FramePtr source;                     // ConvertVideo's view of the drawn pixels
  PacketPtr packet;
  int64_t videoPts = 0;
  bool alpha = false;                    // the frames go through StraightAlpha
  std::unique_ptr<PublishedSound> sound; // the source's, in place of the host's
  int64_t soundSamples = 0;              // host samples the video has come to
  bool finished = false;

  HostError Error(const std::string &what, int code) const {
    if (code == AVERROR(EPIPE)) {
      return HostError(fmt::format("{}: its reader closed it before the video ended", name));
    }
    return HostError(fmt::format("{}: {} ({})", name, what, AvErrorText(code)));
  }

  void OpenVideo(const char *encoderName, Container container, const VideoSettings &settings);
  void OpenAudio(const char *encoderName);
  void Drain(AVCodecContext *codec, AVStream *stream);
  void Send(AVCodecContext *codec, AVStream *stream, const AVFrame *frame);
};

void VideoWriter::Impl::OpenVideo(const char *encoderName, Container container,
                                  const VideoSettings &settings) {
  const AVCodec *encoder = avcodec_find_encoder_by_name(encoderName);
  if (encoder == nullptr) {
    throw HostError(fmt::format("{}: this FFmpeg has no {} encoder", name, encoderName));
  }
  video.reset(avcodec_alloc_context3(encoder));
  AVCodecContext *c = video.get();
  c->width = settings.width;
  c->height = settings.height;
  c->time_base = AVRational{1, settings.fps};
  c->framerate = AVRational{settings.fps, 1};
  c->pix_fmt = PixelFormatFor(container, settings);
  c->gop_size = settings.fps * 5; // a key frame every 5 s keeps seeking quick
  if (settings.layout != PixelLayout::Rgb) {
    // HD video: BT.709, limited range, the way players assume it.
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
  }
  if (format->oformat->flags & AVFMT_GLOBALHEADER) {
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  AVDictionary *options = nullptr;
  if (container == Container::WebM) {
    const Vp9Point &point = kVp9Points[static_cast<std::size_t>(settings.quality)];
    c->bit_rate = 0; // constant quality
    av_dict_set_int(&options, "crf", settings.crf >= 0 ? settings.crf : point.crf, 0);
    // libvpx's realtime mode at speed 7 and CRF 36 makes files of the size
    // its good mode at speed 5 (its fastest there) and CRF 32 did, 1.7 dB
    // further from the frames, in under a third of the CPU time and a
    // twelfth of the wall time (bench/render/vp9-settings): what rendering
    // WebM faster than real time costs.
    av_dict_set(&options, "deadline", "realtime", 0);
    av_dict_set_int(&options, "cpu-used", point.speed, 0);
    av_dict_set_int(&options, "row-mt", 1, 0);
    // libvpx runs on one thread unless told; tiles let the rows spread.
    c->thread_count = EncoderThreads(container, settings);
    av_dict_set_int(&options, "tile-columns", settings.width >= 1024 ? 2 : 1, 0);
    if (settings.lossless) {
      av_dict_set_int(&options, "lossless", 1, 0);
    }
  } else if (container == Container::Mov) {
    c->thread_count = EncoderThreads(container, settings);
    av_dict_set(&options, "profile", "4444", 0);
  } else {
    // Whole frames on threads of their own (x264's frame threads, with its
    // lookahead on threads of its own too), not slices of one frame: slices
    // keep one frame in flight and left most of a large machine idle.
    c->thread_count = EncoderThreads(container, settings);
    c->thread_type = FF_THREAD_FRAME;
    const H264Point &point = kH264Points[static_cast<std::size_t>(settings.quality)];
    av_dict_set(&options, "preset",
                settings.preset.empty() ? point.preset : settings.preset.c_str(), 0);
    if (settings.lossless) {
      av_dict_set_int(&options, "qp", 0, 0);
    } else {
      av_dict_set_int(&options, "crf", settings.crf >= 0 ? settings.crf : point.crf, 0);
    }
  }
  int result = avcodec_open2(c, encoder, &options);
  const AVDictionaryEntry *unused = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  const std::string unusedKey = unused != nullptr ? unused->key : "";
  av_dict_free(&options);
  if (result < 0) {
    throw Error(fmt::format("cannot open the {} encoder at {}x{}", encoderName, settings.width,
                            settings.height),
                result);
  }
  if (!unusedKey.empty()) {
    throw HostError(
        fmt::format("{}: the {} encoder does not take '{}'", name, encoderName, unusedKey));
  }
  videoStream = avformat_new_stream(format.get(), nullptr);
  if (videoStream == nullptr) {
    throw std::bad_alloc();
  }
  videoStream->time_base = c->time_base;
  videoStream->avg_frame_rate = c->framerate;
  result = avcodec_parameters_from_context(videoStream->codecpar, c);
  if (result < 0) {
    throw Error("cannot set up the video stream", result);
  }

  if (settings.layout != PixelLayout::Rgb) {
    // Several threads, each converting a band of the frame's rows: at
    // 1920 x 1080 one frame is several milliseconds of work. Each output row
    // is computed the same way whatever the bands, so the count changes the
    // time only.
    scaler.reset(sws_alloc_context());
    if (!scaler) {
      throw std::bad_alloc();
    }
    SwsContext *s = scaler.get();
    av_opt_set_int(s, "srcw", c->width, 0);
    av_opt_set_int(s, "srch", c->height, 0);
    av_opt_set_int(s, "src_format", settings.alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0, 0);
    av_opt_set_int(s, "dstw", c->width, 0);
    av_opt_set_int(s, "dsth", c->height, 0);
    av_opt_set_int(s, "dst_format", c->pix_fmt, 0);
    av_opt_set_int(s, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(s, "threads", std::clamp(UsableCpus() / 2, 1, kMaxScalerThreads), 0);
    if (sws_init_context(s, nullptr, nullptr) < 0) {
      throw HostError(fmt::format("{}: cannot set up the colour conversion", name));
    }
    // Full-range RGB in, limited-range BT.709 out, matching the tags above.
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  }
}

// The host's 44.1 kHz stereo, as the demo track has it: AAC at that rate,
// Opus at 48 kHz, the only rate it runs at.
void VideoWriter::Impl::OpenAudio(const char *encoderName) {
  const AVCodec *encoder = avcodec_find_encoder_by_name(encoderName);
  if (encoder == nullptr) {
    throw HostError(fmt::format("{}: this FFmpeg has no {} encoder", name, encoderName));
  }
  AVStream *stream = avformat_new_stream(format.get(), nullptr);
  if (stream == nullptr) {
    throw std::bad_alloc();
  }
  AVChannelLayout stereo{};
  av_channel_layout_default(&stereo, kChannels);
  AudioEncoding encoding;
  encoding.rate = encoder->id == AV_CODEC_ID_OPUS ? 48000 : kSampleRate;
  encoding.format = encoder->sample_fmts != nullptr ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  encoding.layout = &stereo;
  audio = std::make_unique<AudioEncoder>(format.get(), stream, encoder, encoding, name);
  const int result = audio->MakeResampler(resampler, stereo, AV_SAMPLE_FMT_FLT, kSampleRate);
  if (result < 0) {
    throw Error("cannot set up the audio conversion", result);
  }
}

// The send/receive loop of the encoders: after each frame sent, take every
// packet ready; EAGAIN (wants more input) and EOF (drained) end the round.
void VideoWriter::Impl::Send(AVCodecContext *codec, AVStream *stream, const AVFrame *frame) {
  const int result = avcodec_send_frame(codec, frame);
  if (result < 0) {
    throw Error("the encoder failed", result);
  }
  Drain(codec, stream);
}

void VideoWriter::Impl::Drain(AVCodecContext *codec, AVStream *stream) {
  for (;;) {
    int result = avcodec_receive_packet(codec, packet.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
      return;
    }
    if (result < 0) {
      throw Error("the encoder failed", result);
    }
    av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    // The muxer takes the packet's reference and leaves packet blank.
    result = av_interleaved_write_frame(format.get(), packet.get());
    if (result < 0) {
      throw Error("cannot write", result);
    }
  }
}

VideoWriter::VideoWriter(const fs::path &file, Container container, const VideoSettings &settings,
                         const std::string &shownAs)
    : VideoWriter(file, container, settings, shownAs, nullptr) {}

VideoWriter::VideoWriter(const fs::path &file, Container container, const VideoSettings &settings,
                         const std::string &shownAs, std::unique_ptr<PublishedSound> sound)
    : impl_(std::make_unique<Impl>()) {
  impl_->name = shownAs;
  impl_->sound = std::move(sound);
  impl_->alpha = settings.alpha;
  const Codecs codecs = CodecsFor(container, settings.layout);
  // FFmpeg's pipe protocol writes to a descriptor as it comes.
  const std::string url = file.empty() ? "pipe:1" : LocalFileUrl(file);
  AVFormatContext *raw = nullptr;
  int result = avformat_alloc_output_context2(&raw, nullptr, codecs.muxer, url.c_str());
  if (result < 0 || raw == nullptr) {
    throw impl_->Error("cannot set up the output", result);
  }
  impl_->format.reset(raw);
  // The same input and settings give the same bytes: without this Matroska
  // and WebM draw random segment and track IDs and stamp the date.
  impl_->format->flags |= AVFMT_FLAG_BITEXACT;
  impl_->packet.reset(av_packet_alloc());
  impl_->source.reset(av_frame_alloc());
  if (!impl_->packet || !impl_->source) {
    throw std::bad_alloc();
  }
  // What a second render needs to give the same file, where the video
  // follows the encoder's thread count.
  av_dict_set(&impl_->format->metadata, "comment",
              fmt::format("quillmere --threads {}", EncoderThreads(container, settings)).c_str(),
              0);
  impl_->OpenVideo(codecs.video, container, settings);
  if (impl_->sound) {
    impl_->sound->AddStream(impl_->format.get(), shownAs);
  } else {
    impl_->OpenAudio(codecs.audio);
  }

  result = avio_open(&impl_->format->pb, url.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) {
    throw impl_->Error("cannot open for writing", result);
  }
  AVDictionary *options = nullptr;
  if (container == Container::Mp4) {
    // The index at the front, so players can start before the whole file
    // has arrived.
    av_dict_set(&options, "movflags", "+faststart", 0);
  }
  result = avformat_write_header(impl_->format.get(), &options);
  av_dict_free(&options);
  if (result < 0) {
    throw impl_->Error("cannot write the header", result);
  }
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::WriteAudio(const float *interleaved, std::size_t frames) {
  Impl &m = *impl_;
  if (m.sound) {
    m.soundSamples += static_cast<int64_t>(frames);
    m.sound->WriteUpTo(m.soundSamples);
    return;
  }
  const uint8_t *input[1] = {reinterpret_cast<const uint8_t *>(interleaved)};
  const int result =
      m.audio->Convert(m.resampler.get(), frames > 0 ? input : nullptr, static_cast<int>(frames));
  if (result < 0) {
    throw m.Error("cannot convert audio", result);
  }
  m.audio->Encode(false);
}

struct ConvertedFrame {
  FramePtr frame;
  std::vector<uint32_t> straight; // with --alpha: the drawn pixels with their opacity
};

void ConvertedFrameDeleter::operator()(ConvertedFrame *frame) const { delete frame; }

void VideoWriter::ConvertVideo(const Pixel *pixels, int pitch, ConvertedFramePtr &into) const {
  const Impl &m = *impl_;
  if (!into) {
    into.reset(new ConvertedFrame{FramePtr(av_frame_alloc()), {}});
    if (!into->frame) {
      throw std::bad_alloc();
    }
  }
  AVFrame *frame = into->frame.get();
  if (frame->data[0] == nullptr) {
    frame->format = m.video->pix_fmt;
    frame->width = m.video->width;
    frame->height = m.video->height;
    const int result = av_frame_get_buffer(frame, 0);
    if (result < 0) {
      throw m.Error("cannot allocate a video frame", result);
    }
  }
  // Still referenced by the encoder: this copies, otherwise nothing.
  const int result = av_frame_make_writable(frame);
  if (result < 0) {
    throw m.Error("cannot allocate a video frame", result);
  }
  if (m.alpha) {
    into->straight.resize(static_cast<std::size_t>(m.video->width) * m.video->height);
    StraightAlpha(pixels, m.video->width, m.video->height, pitch, into->straight.data());
    pixels = into->straight.data();
    pitch = m.video->width;
  }
  if (m.scaler) {
    // The drawn pixels lent as a frame of their own: sws_scale_frame takes
    // a reference to its source, and would copy one that has none.
    AVFrame *source = m.source.get();
    source->format = m.alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
    source->width = m.video->width;
    source->height = m.video->height;
    source->data[0] = reinterpret_cast<uint8_t *>(const_cast<Pixel *>(pixels));
    source->linesize[0] = pitch * static_cast<int>(sizeof(Pixel));
    source->buf[0] = av_buffer_create(
        source->data[0], source->linesize[0] * source->height, [](void *, uint8_t *) {}, nullptr,
        AV_BUFFER_FLAG_READONLY);
    if (source->buf[0] == nullptr) {
      throw std::bad_alloc();
    }
    const int scaled = sws_scale_frame(m.scaler.get(), frame, source);
    av_frame_unref(source);
    if (scaled < 0) {
      throw m.Error("cannot convert the colours", scaled);
    }
  } else {
    // Already the encoder's layout: copy the rows.
    for (int y = 0; y < m.video->height; ++y) {
      std::copy_n(
          reinterpret_cast<const uint8_t *>(pixels + static_cast<std::ptrdiff_t>(y) * pitch),
          m.video->width * sizeof(Pixel), frame->data[0] + y * frame->linesize[0]);
    }
  }
}

void VideoWriter::WriteConverted(ConvertedFrame &converted) {
  Impl &m = *impl_;
  converted.frame->pts = m.videoPts++;
  m.Send(m.video.get(), m.videoStream, converted.frame.get());
}

void VideoWriter::WriteVideo(const Pixel *pixels, int pitch) {
  ConvertVideo(pixels, pitch, impl_->ownFrame);
  WriteConverted(*impl_->ownFrame);
}

void VideoWriter::Finish() {
  Impl &m = *impl_;
  if (m.finished) {
    return;
  }
  if (m.sound) {
    m.sound->Finish(m.soundSamples);
  } else {
    WriteAudio(nullptr, 0); // what the resampler still holds
    m.audio->Encode(true);
  }
  m.Send(m.video.get(), m.videoStream, nullptr);
  const int result = av_write_trailer(m.format.get());
  if (result < 0) {
    throw m.Error("cannot finish the file", result);
  }
  m.finished = true;
}
