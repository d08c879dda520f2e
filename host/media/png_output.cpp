/*
 * Encodes one picture as an RGB PNG entirely in memory, then writes the finished packet to the
 * file. Setup, encoding and writing each end in a check that throws, and the file is not opened
 * until the first two have passed, so their failure cannot truncate an existing picture.
 */
#include "media/png_output.h"

#include <fmt/format.h>

#include "core/errors.h"
#include "media/ffmpeg_handles.h"

void WritePng(const std::filesystem::path &file, const Pixel *pixels, int width, int height,
              int pitch) {
  const std::string name = file.string();
  const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (encoder == nullptr) {
    throw HostError(fmt::format("{}: this FFmpeg has no PNG encoder", name));
  }
  CodecContextPtr codec(avcodec_alloc_context3(encoder));
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!codec || !frame || !packet) {
    throw std::bad_alloc();
  }
  codec->width = width;
  codec->height = height;
  codec->pix_fmt = AV_PIX_FMT_RGB24;
  codec->time_base = AVRational{1, 1};
  int result = avcodec_open2(codec.get(), encoder, nullptr);
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = width;
  frame->height = height;
  if (result >= 0) {
    // Runs only if the encoder opened, so result still holds the first failure for the check
    // below.
    result = av_frame_get_buffer(frame.get(), 0);
  }
  if (result < 0) {
    throw HostError(
        fmt::format("{}: cannot set up the PNG encoder ({})", name, AvErrorText(result)));
  }
  // 0x00RRGGBB to R, G, B bytes: a plain repack, nothing rounds.
  for (int y = 0; y < height; ++y) {
    // Source rows advance by pitch in pixels, output rows by linesize in bytes, which may exceed 3
    // * width.
    const Pixel *row = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
    uint8_t *out = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      out[3 * x] = static_cast<uint8_t>(row[x] >> 16);
      out[3 * x + 1] = static_cast<uint8_t>(row[x] >> 8);
      out[3 * x + 2] = static_cast<uint8_t>(row[x]);
    }
  }
  frame->pts = 0;
  result = avcodec_send_frame(codec.get(), frame.get());
  if (result >= 0) {
    // Ends the input, so that the one packet can be received even from an encoder that delays its
    // output.
    result = avcodec_send_frame(codec.get(), nullptr);
  }
  if (result >= 0) {
    result = avcodec_receive_packet(codec.get(), packet.get());
  }
  if (result < 0) {
    throw HostError(fmt::format("{}: cannot encode the PNG ({})", name, AvErrorText(result)));
  }
  AVIOContext *io = nullptr;
  result = avio_open(&io, file.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) {
    throw HostError(fmt::format("{}: cannot open for writing ({})", name, AvErrorText(result)));
  }
  avio_write(io, packet->data, packet->size);
  // Saved now because closing frees io. Closing also flushes what is still buffered, so its own
  // result can report a failure this value missed.
  const int writeError = io->error;
  result = avio_closep(&io);
  if (writeError < 0 || result < 0) {
    throw HostError(fmt::format("{}: cannot write ({})", name,
                                AvErrorText(writeError < 0 ? writeError : result)));
  }
}
