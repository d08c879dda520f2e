#include "media/video_output.h"

#include <algorithm>
#include <fmt/format.h>
#include <thread>

#include "core/audio_source.h"
#include "core/errors.h"
#include "media/ffmpeg_handles.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultH264Crf = 20;
constexpr int kDefaultVp9Crf = 32;
constexpr const char *kDefaultPreset = "veryfast";
constexpr int kX264Threads = 8;
constexpr int64_t kAacBitRate = 192000;
constexpr int64_t kOpusBitRate = 160000;

struct Codecs {
  const char *muxer;
  const char *video;
  const char *audio;
};

Codecs CodecsFor(Container container, PixelLayout layout) {
  switch (container) {
  case Container::Mp4:
    return {"mp4", layout == PixelLayout::Rgb ? "libx264rgb" : "libx264", "aac"};
  case Container::Mkv:
    return {"matroska", layout == PixelLayout::Rgb ? "libx264rgb" : "libx264", "aac"};
  case Container::WebM:
    return {"webm", "libvpx-vp9", "libopus"};
  }
  return {};
}

AVPixelFormat EncoderPixelFormat(PixelLayout layout) {
  switch (layout) {
  case PixelLayout::Yuv420:
    return AV_PIX_FMT_YUV420P;
  case PixelLayout::Yuv444:
    return AV_PIX_FMT_YUV444P;
  case PixelLayout::Rgb:
    return AV_PIX_FMT_BGR0;
  }
  return AV_PIX_FMT_NONE;
}

} // namespace

Container ContainerFor(const fs::path &output) {
  std::string extension = output.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".mp4" || extension == ".m4v") {
    return Container::Mp4;
  }
  if (extension == ".mkv") {
    return Container::Mkv;
  }
  if (extension == ".webm") {
    return Container::WebM;
  }
  throw UsageError(fmt::format("{}: unknown video type '{}'; use .mp4, .mkv or .webm",
                               output.string(), extension));
}

void CheckVideoSettings(Container container, const VideoSettings &settings) {
  if (container == Container::WebM && settings.layout == PixelLayout::Rgb) {
    throw UsageError("--pixel-format rgb: WebM (VP9) has no RGB mode here; use .mkv or .mp4");
  }
  if (settings.layout == PixelLayout::Yuv420 &&
      (settings.width % 2 != 0 || settings.height % 2 != 0)) {
    throw UsageError(fmt::format("--size {}x{}: 4:2:0 video needs even sides (or use "
                                 "--pixel-format yuv444p)",
                                 settings.width, settings.height));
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
  CodecContextPtr audio;
  AVStream *videoStream = nullptr;
  AVStream *audioStream = nullptr;
  ScalerPtr scaler;
  ResamplerPtr resampler;
  AudioFifoPtr fifo;
  ConvertedFramePtr ownFrame; // WriteVideo's
  FramePtr audioFrame;
  PacketPtr packet;
  int64_t videoPts = 0;
  int64_t audioPts = 0; // in the audio encoder's samples
  bool finished = false;

  HostError Error(const std::string &what, int code) const {
    return HostError(fmt::format("{}: {} ({})", name, what, AvErrorText(code)));
  }

  void OpenVideo(const char *encoderName, Container container, const VideoSettings &settings);
  void OpenAudio(const char *encoderName);
  void Drain(AVCodecContext *codec, AVStream *stream);
  void Send(AVCodecContext *codec, AVStream *stream, const AVFrame *frame);
  void EncodeAudioFromFifo(bool final);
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
  c->pix_fmt = EncoderPixelFormat(settings.layout);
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
    const int crf = settings.crf >= 0 ? settings.crf : kDefaultVp9Crf;
    c->bit_rate = 0; // constant quality
    av_dict_set_int(&options, "crf", crf, 0);
    av_dict_set(&options, "deadline", "good", 0);
    av_dict_set_int(&options, "cpu-used", 5, 0);
    av_dict_set_int(&options, "row-mt", 1, 0);
    // libvpx runs on one thread unless told; tiles let the rows spread.
    c->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    av_dict_set_int(&options, "tile-columns", settings.width >= 1024 ? 2 : 1, 0);
    if (settings.lossless) {
      av_dict_set_int(&options, "lossless", 1, 0);
    }
  } else {
    // A fixed number of slices, each frame cut into that many and coded on
    // as many threads at once, rather than x264's own choice of whole frames
    // in flight on one and a half threads a core: every frame in flight
    // holds several frame-sized buffers (about 5 MB each at 1280 x 720), so
    // frame threads on a large machine took hundreds of MB. With slices one
    // frame is coded at a time, memory stays small on any machine, and as
    // the count does not follow the machine, neither does the video.
    c->thread_count = kX264Threads;
    av_dict_set(&options, "x264-params", "sliced-threads=1", 0);
    av_dict_set(&options, "preset",
                settings.preset.empty() ? kDefaultPreset : settings.preset.c_str(), 0);
    if (settings.lossless) {
      av_dict_set_int(&options, "qp", 0, 0);
    } else {
      av_dict_set_int(&options, "crf", settings.crf >= 0 ? settings.crf : kDefaultH264Crf, 0);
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
    scaler.reset(sws_getContext(c->width, c->height, AV_PIX_FMT_BGR0, c->width, c->height,
                                c->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) {
      throw HostError(fmt::format("{}: cannot set up the colour conversion", name));
    }
    // Full-range RGB in, limited-range BT.709 out, matching the tags above.
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  }
}

void VideoWriter::Impl::OpenAudio(const char *encoderName) {
  const AVCodec *encoder = avcodec_find_encoder_by_name(encoderName);
  if (encoder == nullptr) {
    throw HostError(fmt::format("{}: this FFmpeg has no {} encoder", name, encoderName));
  }
  audio.reset(avcodec_alloc_context3(encoder));
  AVCodecContext *c = audio.get();
  // Opus runs at 48 kHz only; AAC takes the host's rate as it is.
  const bool opus = encoder->id == AV_CODEC_ID_OPUS;
  c->sample_rate = opus ? 48000 : kSampleRate;
  c->sample_fmt = encoder->sample_fmts != nullptr ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&c->ch_layout, kChannels);
  c->bit_rate = opus ? kOpusBitRate : kAacBitRate;
  c->time_base = AVRational{1, c->sample_rate};
  if (format->oformat->flags & AVFMT_GLOBALHEADER) {
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  int result = avcodec_open2(c, encoder, nullptr);
  if (result < 0) {
    throw Error(fmt::format("cannot open the {} encoder", encoderName), result);
  }
  audioStream = avformat_new_stream(format.get(), nullptr);
  if (audioStream == nullptr) {
    throw std::bad_alloc();
  }
  audioStream->time_base = c->time_base;
  result = avcodec_parameters_from_context(audioStream->codecpar, c);
  if (result < 0) {
    throw Error("cannot set up the audio stream", result);
  }

  AVChannelLayout stereo{};
  av_channel_layout_default(&stereo, kChannels);
  SwrContext *raw = nullptr;
  result = swr_alloc_set_opts2(&raw, &c->ch_layout, c->sample_fmt, c->sample_rate, &stereo,
                               AV_SAMPLE_FMT_FLT, kSampleRate, 0, nullptr);
  resampler.reset(raw);
  if (result >= 0) {
    result = swr_init(resampler.get());
  }
  if (result < 0) {
    throw Error("cannot set up the audio conversion", result);
  }
  fifo.reset(av_audio_fifo_alloc(c->sample_fmt, kChannels, 4096));
  audioFrame.reset(av_frame_alloc());
  if (!fifo || !audioFrame) {
    throw std::bad_alloc();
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

void VideoWriter::Impl::EncodeAudioFromFifo(bool final) {
  AVCodecContext *c = audio.get();
  const bool anySize =
      (c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0 || c->frame_size == 0;
  const int frameSize = anySize ? 1024 : c->frame_size;
  while (av_audio_fifo_size(fifo.get()) >= frameSize ||
         (final && av_audio_fifo_size(fifo.get()) > 0)) {
    const int available = av_audio_fifo_size(fifo.get());
    const bool smallLast = (c->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    const int take = std::min(available, frameSize);
    // The last frame may be short only where the encoder allows; otherwise it
    // is padded with silence.
    const int size = (take < frameSize && !smallLast && !anySize) ? frameSize : take;
    av_frame_unref(audioFrame.get());
    audioFrame->nb_samples = size;
    audioFrame->format = c->sample_fmt;
    audioFrame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&audioFrame->ch_layout, &c->ch_layout);
    int result = av_frame_get_buffer(audioFrame.get(), 0);
    if (result < 0) {
      throw Error("cannot allocate an audio frame", result);
    }
    if (size > take) {
      av_samples_set_silence(audioFrame->extended_data, 0, size, kChannels, c->sample_fmt);
    }
    av_audio_fifo_read(fifo.get(), reinterpret_cast<void **>(audioFrame->extended_data), take);
    audioFrame->pts = audioPts;
    audioPts += size;
    Send(c, audioStream, audioFrame.get());
  }
}

VideoWriter::VideoWriter(const fs::path &file, Container container, const VideoSettings &settings,
                         const std::string &shownAs)
    : impl_(std::make_unique<Impl>()) {
  impl_->name = shownAs;
  const Codecs codecs = CodecsFor(container, settings.layout);
  AVFormatContext *raw = nullptr;
  int result = avformat_alloc_output_context2(&raw, nullptr, codecs.muxer, file.c_str());
  if (result < 0 || raw == nullptr) {
    throw impl_->Error("cannot set up the output", result);
  }
  impl_->format.reset(raw);
  impl_->packet.reset(av_packet_alloc());
  impl_->OpenVideo(codecs.video, container, settings);
  impl_->OpenAudio(codecs.audio);

  result = avio_open(&impl_->format->pb, file.c_str(), AVIO_FLAG_WRITE);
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
  const int inFrames = static_cast<int>(frames);
  const int room = swr_get_out_samples(m.resampler.get(), inFrames);
  if (room <= 0) {
    return;
  }
  uint8_t **converted = nullptr;
  int result = av_samples_alloc_array_and_samples(&converted, nullptr, kChannels, room,
                                                  m.audio->sample_fmt, 0);
  if (result < 0) {
    throw m.Error("cannot allocate audio", result);
  }
  const uint8_t *input[1] = {reinterpret_cast<const uint8_t *>(interleaved)};
  const int made =
      swr_convert(m.resampler.get(), converted, room, frames > 0 ? input : nullptr, inFrames);
  if (made > 0) {
    av_audio_fifo_write(m.fifo.get(), reinterpret_cast<void **>(converted), made);
  }
  av_freep(&converted[0]);
  av_freep(&converted);
  if (made < 0) {
    throw m.Error("cannot convert audio", made);
  }
  m.EncodeAudioFromFifo(false);
}

struct ConvertedFrame {
  FramePtr frame;
};

void ConvertedFrameDeleter::operator()(ConvertedFrame *frame) const { delete frame; }

void VideoWriter::ConvertVideo(const Pixel *pixels, int pitch, ConvertedFramePtr &into) const {
  const Impl &m = *impl_;
  if (!into) {
    into.reset(new ConvertedFrame{FramePtr(av_frame_alloc())});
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
  if (m.scaler) {
    const uint8_t *source[1] = {reinterpret_cast<const uint8_t *>(pixels)};
    const int stride[1] = {pitch * static_cast<int>(sizeof(Pixel))};
    sws_scale(m.scaler.get(), source, stride, 0, m.video->height, frame->data, frame->linesize);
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
  WriteAudio(nullptr, 0); // what the resampler still holds
  m.EncodeAudioFromFifo(true);
  m.Send(m.audio.get(), m.audioStream, nullptr);
  m.Send(m.video.get(), m.videoStream, nullptr);
  const int result = av_write_trailer(m.format.get());
  if (result < 0) {
    throw m.Error("cannot finish the file", result);
  }
  m.finished = true;
}
