/*
 * Maps an output name to a picture format and encodes one picture held in memory into that file.
 * The format is settled from the name alone, before any pixel is touched, and then passed in, so
 * the writer does not look at the extension again. Pixels are converted into an encoder frame, the
 * frame becomes one packet held in memory, and that packet is the whole file. The target is opened
 * only after encoding has succeeded, so a failure before then leaves an existing file as it was.
 */
#include "media/image_output.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <string>

#include "media/ffmpeg_handles.h"
#include "report/errors.h"

// Only the last extension counts: "a.b.PNG" gives ".png". A file called just ".png" has no
// extension for std::filesystem and is refused.
ImageFormat ImageFormatFor(const std::filesystem::path &file) {
  std::string extension = file.extension().string();
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of a non-ASCII name can be.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".png") {
    return ImageFormat::Png;
  }
  if (extension == ".jpg" || extension == ".jpeg") {
    return ImageFormat::Jpeg;
  }
  throw UsageError(fmt::format("-o: {}: name a .png or .jpg file", file.string()));
}

void WriteImage(const std::filesystem::path &file, ImageFormat format, const Pixel *pixels,
                int width, int height, int pitch) {
  const std::string name = file.string();
  const bool jpeg = format == ImageFormat::Jpeg;
  const AVCodec *encoder = avcodec_find_encoder(jpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_PNG);
  if (encoder == nullptr) {
    throw HostError(fmt::format("{}: this FFmpeg has no {} encoder", name, jpeg ? "JPEG" : "PNG"));
  }
  CodecContextPtr codec(avcodec_alloc_context3(encoder));
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!codec || !frame || !packet) {
    throw std::bad_alloc();
  }
  codec->width = width;
  codec->height = height;
  // JPEG: full-range 4:4:4 keeps the module's hard one-pixel edges, and a
  // fixed quantiser of 2 keeps its ramps close.
  const AVPixelFormat layout = jpeg ? AV_PIX_FMT_YUVJ444P : AV_PIX_FMT_RGB24;
  codec->pix_fmt = layout;
  codec->time_base = AVRational{1, 1};
  if (jpeg) {
    codec->flags |= AV_CODEC_FLAG_QSCALE;
    codec->global_quality = FF_QP2LAMBDA * 2;
    codec->color_range = AVCOL_RANGE_JPEG;
  }
  int result = avcodec_open2(codec.get(), encoder, nullptr);
  // av_frame_get_buffer sizes the planes from these three fields, so they come first.
  frame->format = layout;
  frame->width = width;
  frame->height = height;
  if (result >= 0) {
    result = av_frame_get_buffer(frame.get(), 0);
  }
  if (result < 0) {
    throw HostError(fmt::format("{}: cannot set up the {} encoder ({})", name,
                                jpeg ? "JPEG" : "PNG", AvErrorText(result)));
  }
  if (jpeg) {
    // The pixels as they lie in memory (B G R 0 on a little-endian machine)
    // into the encoder's planes.
    ScalerPtr convert(sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, layout,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!convert) {
      throw HostError(fmt::format("{}: cannot set up the JPEG conversion", name));
    }
    const uint8_t *source[1] = {reinterpret_cast<const uint8_t *>(pixels)};
    // swscale counts strides in bytes, pitch counts pixels: 640 four-byte pixels make 2560.
    const int sourceStride[1] = {pitch * static_cast<int>(sizeof(Pixel))};
    sws_scale(convert.get(), source, sourceStride, 0, height, frame->data, frame->linesize);
  }
  // 0x00RRGGBB to R, G, B bytes: a plain repack, nothing rounds.
  for (int y = 0; !jpeg && y < height; ++y) {
    const Pixel *row = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
    // Rows start linesize bytes apart, which may exceed 3 * width because FFmpeg pads them for
    // alignment.
    uint8_t *out = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      // Each cast keeps the low eight bits: 0x00123456 gives 0x12, 0x34, 0x56.
      out[3 * x] = static_cast<uint8_t>(row[x] >> 16);
      out[3 * x + 1] = static_cast<uint8_t>(row[x] >> 8);
      out[3 * x + 2] = static_cast<uint8_t>(row[x]);
    }
  }
  frame->pts = 0;
  result = avcodec_send_frame(codec.get(), frame.get());
  if (result >= 0) {
    // A null frame marks the end of input, so an encoder that holds frames back gives up its
    // packet now instead of asking for more.
    result = avcodec_send_frame(codec.get(), nullptr);
  }
  if (result >= 0) {
    result = avcodec_receive_packet(codec.get(), packet.get());
  }
  if (result < 0) {
    throw HostError(fmt::format("{}: cannot encode the {} ({})", name, jpeg ? "JPEG" : "PNG",
                                AvErrorText(result)));
  }
  AVIOContext *io = nullptr;
  result = avio_open(&io, LocalFileUrl(file).c_str(), AVIO_FLAG_WRITE);
  if (result < 0) {
    throw HostError(fmt::format("{}: cannot open for writing ({})", name, AvErrorText(result)));
  }
  avio_write(io, packet->data, packet->size);
  // avio_write returns nothing; its error stays in the context, which closing frees, so it is read
  // first. Closing flushes what is still buffered and can fail on its own.
  const int writeError = io->error;
  result = avio_closep(&io);
  if (writeError < 0 || result < 0) {
    throw HostError(fmt::format("{}: cannot write ({})", name,
                                AvErrorText(writeError < 0 ? writeError : result)));
  }
}
