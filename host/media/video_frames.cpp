#include "media/video_frames.h"

#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "media/ffmpeg_handles.h"
#include "report/errors.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace fs = std::filesystem;

namespace {

// The formats whose rows convert alone to the same pixels (checked against
// whole frames on 4:4:4 at 8 and 10 bits, full range, and planar RGB):
// full chroma, no direct converter of swscale's (it has them for 4:2:0 and
// 4:2:2, whose chroma rows and columns are shared).
bool RowsConvertAlone(AVPixelFormat format) {
  switch (format) {
  case AV_PIX_FMT_YUV444P:
  case AV_PIX_FMT_YUVJ444P:
  case AV_PIX_FMT_YUV444P10LE:
  case AV_PIX_FMT_YUV444P12LE:
  case AV_PIX_FMT_GBRP:
  case AV_PIX_FMT_GBRP10LE:
  case AV_PIX_FMT_GBRP12LE:
    return true;
  default:
    return false;
  }
}

} // namespace

struct VideoFrameReader::Impl {
  std::string name;
  InputFormatPtr format;
  CodecContextPtr codec;
  PacketPtr packet;
  FramePtr frame;
  // What the scaler writes into. Its SIMD paths write whole blocks of
  // pixels, past the end of a row whose width is not a multiple of the
  // block: the frame's rows are aligned and padded as FFmpeg wants them,
  // and the pixels are copied out of it row by row.
  FramePtr converted;
  ScalerPtr scaler;
  int scalerFormat = -1; // what scaler was set up for
  int scalerWidth = 0;
  int scalerHeight = 0;
  ScalerPtr rowScaler; // one row at a time, for the same format and size
  int streamIndex = -1;
  int width = 0;
  int height = 0;
  double frameRate = 0.0;
  double timeBase = 0.0;
  int64_t index = 0; // frames given so far, for streams without times
  bool demuxerDone = false;
  bool decoderDone = false;
  bool haveFrame = false; // `frame` holds a decoded frame not yet given
  int64_t damagedPackets = 0;

  HostError Error(const std::string &problem) const {
    return HostError(fmt::format("{}: {}", name, problem));
  }

  void Open(const fs::path &file);
  bool Decode();
  void Convert(std::vector<Pixel> &pixels, const std::vector<int> *rows);
  bool ConvertRows(std::vector<Pixel> &pixels, const std::vector<int> &rows);
  void SetColours(SwsContext *context) const;
};

void VideoFrameReader::Impl::Open(const fs::path &file) {
  std::error_code error;
  if (!fs::exists(file, error)) {
    throw Error("no such file");
  }
  if (fs::is_directory(file, error)) {
    throw Error("is a folder, not a video file");
  }
  AVFormatContext *raw = nullptr;
  AVDictionary *options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int result = avformat_open_input(&raw, LocalFileUrl(file).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (result < 0) {
    throw Error(fmt::format("not a video file FFmpeg can read ({})", AvErrorText(result)));
  }
  format.reset(raw);
  result = avformat_find_stream_info(format.get(), nullptr);
  if (result < 0) {
    throw Error(fmt::format("cannot read the file's streams ({})", AvErrorText(result)));
  }
  const AVCodec *decoder = nullptr;
  streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (streamIndex == AVERROR_STREAM_NOT_FOUND) {
    throw Error("has no video stream");
  }
  if (streamIndex < 0 || decoder == nullptr) {
    throw Error("no decoder for its video stream");
  }
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) {
      format->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  const AVStream *stream = format->streams[streamIndex];
  timeBase = av_q2d(stream->time_base);
  const AVRational rate =
      stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
  codec.reset(avcodec_alloc_context3(decoder));
  if (!codec) {
    throw std::bad_alloc();
  }
  result = avcodec_parameters_to_context(codec.get(), stream->codecpar);
  // Every core the decoder can use: a render checks the video it wrote, so
  // this time adds to the job's. The frames decode the same either way.
  codec->thread_count = 0;
  if (result >= 0) {
    result = avcodec_open2(codec.get(), decoder, nullptr);
  }
  if (result < 0) {
    throw Error(fmt::format("cannot open its video decoder ({})", AvErrorText(result)));
  }
  packet.reset(av_packet_alloc());
  frame.reset(av_frame_alloc());
  if (!packet || !frame) {
    throw std::bad_alloc();
  }
  if (!Decode()) {
    throw Error("has no video frame");
  }
  width = frame->width;
  height = frame->height;
  if (width <= 0 || height <= 0) {
    throw Error("its video has no size");
  }
}

// Decodes until a frame is waiting in `frame`; false once the stream is
// over. The send/receive loop: EAGAIN means "feed me", AVERROR_EOF means
// the decoder is drained.
bool VideoFrameReader::Impl::Decode() {
  while (!decoderDone) {
    const int received = avcodec_receive_frame(codec.get(), frame.get());
    if (received >= 0) {
      haveFrame = true;
      return true;
    }
    if (received == AVERROR_EOF) {
      decoderDone = true;
      break;
    }
    if (received != AVERROR(EAGAIN)) {
      throw Error(fmt::format("cannot decode its video ({})", AvErrorText(received)));
    }
    if (demuxerDone) {
      decoderDone = true;
      break;
    }
    const int read = av_read_frame(format.get(), packet.get());
    if (read < 0) {
      demuxerDone = true;
      avcodec_send_packet(codec.get(), nullptr); // flush what is buffered
      continue;
    }
    // The packet is ours until unreferenced, whatever the decoder does.
    if (packet->stream_index == streamIndex && avcodec_send_packet(codec.get(), packet.get()) < 0) {
      ++damagedPackets;
    }
    av_packet_unref(packet.get());
  }
  return false;
}

// Decode the colours as the file says they were coded: BT.709 for HD,
// BT.601 otherwise, limited or full range.
void VideoFrameReader::Impl::SetColours(SwsContext *context) const {
  const int matrix = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
  const int *table = sws_getCoefficients(matrix);
  sws_setColorspaceDetails(context, table, frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
}

// The rows alone, each converted as a picture one row high: the same pixels
// as the whole frame's where nothing mixes rows or pixels (an unscaled
// picture with full chroma, which swscale's general path converts pixel by
// pixel). False where that is not so.
bool VideoFrameReader::Impl::ConvertRows(std::vector<Pixel> &pixels, const std::vector<int> &rows) {
  const auto source = static_cast<AVPixelFormat>(frame->format);
  if (!RowsConvertAlone(source) || frame->width != width || frame->height != height) {
    return false;
  }
  rowScaler.reset(sws_getCachedContext(rowScaler.release(), width, 1, source, width, 1,
                                       AV_PIX_FMT_BGR0, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!rowScaler) {
    return false;
  }
  SetColours(rowScaler.get());
  pixels.resize(static_cast<std::size_t>(width) * height);
  for (const int y : rows) {
    const uint8_t *planes[4] = {};
    for (int p = 0; p < 4 && frame->data[p] != nullptr; ++p) {
      planes[p] = frame->data[p] + static_cast<std::ptrdiff_t>(y) * frame->linesize[p];
    }
    uint8_t *out[4] = {
        reinterpret_cast<uint8_t *>(pixels.data() + static_cast<std::ptrdiff_t>(y) * width)};
    const int stride[4] = {width * static_cast<int>(sizeof(Pixel))};
    if (sws_scale(rowScaler.get(), planes, frame->linesize, 0, 1, out, stride) != 1) {
      throw Error("cannot convert its pictures");
    }
  }
  return true;
}

void VideoFrameReader::Impl::Convert(std::vector<Pixel> &pixels, const std::vector<int> *rows) {
  if (rows != nullptr && ConvertRows(pixels, *rows)) {
    return;
  }
  const auto source = static_cast<AVPixelFormat>(frame->format);
  if (!scaler || scalerFormat != source || scalerWidth != frame->width ||
      scalerHeight != frame->height) {
    scaler.reset(sws_alloc_context());
    if (!scaler) {
      throw std::bad_alloc();
    }
    av_opt_set_int(scaler.get(), "srcw", frame->width, 0);
    av_opt_set_int(scaler.get(), "srch", frame->height, 0);
    av_opt_set_int(scaler.get(), "src_format", source, 0);
    av_opt_set_int(scaler.get(), "dstw", width, 0);
    av_opt_set_int(scaler.get(), "dsth", height, 0);
    av_opt_set_int(scaler.get(), "dst_format", AV_PIX_FMT_BGR0, 0);
    av_opt_set_int(scaler.get(), "sws_flags", SWS_BICUBIC, 0);
    // 4:2:0 has a direct converter that threads only slow down; the rest
    // (4:4:4, 4:2:2, RGB) take swscale's general path, several times
    // slower a frame, which its slice threads share out over the cores.
    const bool direct = source == AV_PIX_FMT_YUV420P || source == AV_PIX_FMT_YUVJ420P;
    av_opt_set_int(scaler.get(), "threads", direct ? 1 : 0, 0);
    if (sws_init_context(scaler.get(), nullptr, nullptr) < 0) {
      scaler.reset();
      throw Error("cannot convert its pictures");
    }
    scalerFormat = source;
    scalerWidth = frame->width;
    scalerHeight = frame->height;
  }
  SetColours(scaler.get());
  if (!converted) {
    converted.reset(av_frame_alloc());
    if (!converted) {
      throw std::bad_alloc();
    }
    converted->format = AV_PIX_FMT_BGR0;
    converted->width = width;
    converted->height = height;
    if (av_frame_get_buffer(converted.get(), 0) < 0) {
      throw std::bad_alloc();
    }
  }
  const int made = sws_scale_frame(scaler.get(), converted.get(), frame.get());
  if (made < 0) {
    throw Error("cannot convert its pictures");
  }
  const std::size_t row = static_cast<std::size_t>(width) * sizeof(Pixel);
  pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * width,
                converted->data[0] + static_cast<std::ptrdiff_t>(y) * converted->linesize[0], row);
  }
}

VideoFrameReader::VideoFrameReader(const fs::path &file) : impl_(std::make_unique<Impl>()) {
  impl_->name = file.string();
  impl_->Open(file);
}

VideoFrameReader::~VideoFrameReader() = default;

int VideoFrameReader::Width() const { return impl_->width; }
int VideoFrameReader::Height() const { return impl_->height; }
double VideoFrameReader::FrameRate() const { return impl_->frameRate; }

double VideoFrameReader::EstimatedSeconds() const {
  const AVStream *stream = impl_->format->streams[impl_->streamIndex];
  if (stream->duration > 0) {
    return static_cast<double>(stream->duration) * impl_->timeBase;
  }
  if (impl_->format->duration > 0) {
    return static_cast<double>(impl_->format->duration) / AV_TIME_BASE;
  }
  return 0.0;
}

bool VideoFrameReader::Next(std::vector<Pixel> &pixels, double &seconds,
                            const std::vector<int> *rows) {
  if (!impl_->haveFrame && !impl_->Decode()) {
    return false;
  }
  impl_->haveFrame = false;
  impl_->Convert(pixels, rows);
  const int64_t stamp = impl_->frame->best_effort_timestamp;
  const AVStream *stream = impl_->format->streams[impl_->streamIndex];
  if (stamp != AV_NOPTS_VALUE) {
    const int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    seconds = static_cast<double>(stamp - first) * impl_->timeBase;
  } else {
    seconds = impl_->frameRate > 0.0 ? static_cast<double>(impl_->index) / impl_->frameRate
                                     : static_cast<double>(impl_->index) / 30.0;
  }
  ++impl_->index;
  av_frame_unref(impl_->frame.get());
  return true;
}

std::string VideoFrameReader::Problems() const {
  if (impl_->damagedPackets == 0) {
    return {};
  }
  return fmt::format("{}: skipped {} damaged video packet{}", impl_->name, impl_->damagedPackets,
                     impl_->damagedPackets == 1 ? "" : "s");
}
