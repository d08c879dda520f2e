// RAII owners for FFmpeg's handles, each freed the way its library asks,
// and the one place that turns an FFmpeg error code into text.
#ifndef QUILLMERE_MEDIA_FFMPEG_HANDLES_H
#define QUILLMERE_MEDIA_FFMPEG_HANDLES_H

#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// An input read through a reader of our own (media_input.cpp: standard
// input's kept bytes) leaves that reader to us: its buffer, and its state
// allocated with av_malloc, are freed here after the context.
// An input from a URL has a watch of its own (media_input.cpp) that FFmpeg
// calls back into until the context is closed: held here, it outlives it.
struct InputFormatCloser {
  std::shared_ptr<void> watch;
  void operator()(AVFormatContext *context) const {
    AVIOContext *custom = (context->flags & AVFMT_FLAG_CUSTOM_IO) != 0 ? context->pb : nullptr;
    avformat_close_input(&context);
    if (custom != nullptr) {
      av_freep(&custom->buffer);
      av_freep(&custom->opaque);
      avio_context_free(&custom);
    }
  }
};
// An output context owns its AVIOContext only once avio_open has run; the
// closer closes it when present, then frees the context.
struct OutputFormatCloser {
  void operator()(AVFormatContext *context) const {
    if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) {
      avio_closep(&context->pb);
    }
    avformat_free_context(context);
  }
};
struct CodecContextFreer {
  void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
  void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct ResamplerFreer {
  void operator()(SwrContext *context) const { swr_free(&context); }
};
struct ScalerFreer {
  void operator()(SwsContext *context) const { sws_freeContext(context); }
};
struct AudioFifoFreer {
  void operator()(AVAudioFifo *fifo) const { av_audio_fifo_free(fifo); }
};

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatCloser>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoFreer>;

inline std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The name FFmpeg opens for a local file: with "file:" before it, so that a
// name with a colon ("a:b.mp4", "12:30.png", a folder called "http:") is
// never taken for a protocol. Every file the host reads or writes through
// FFmpeg is named so.
inline std::string LocalFileUrl(const std::filesystem::path &file) {
  return "file:" + file.string();
}

#endif
