/*
 * Reads a song's title, artist and cover, loads a picture from a file of its own, and crops and
 * scales pictures. Cover and picture file both go through one packet decoder, which checks the
 * size before and after decoding, and then through the same conversion step that the scaling ends
 * in. Pixels come out as 0x00RRGGBB with rows packed tightly, width pixels apart. A cover that
 * cannot be decoded is dropped and the text tags kept, while a picture file that cannot be decoded
 * throws HostError.
 */
#include "media/song_tags.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>

#include "media/ffmpeg_handles.h"
#include "media/media_input.h"
#include "report/errors.h"

namespace {

// A missing tag gives an empty string. The lookup ignores case, so "title" also finds "TITLE"; a
// value longer than kMaxTagBytes is cut there.
std::string Tag(const AVDictionary *metadata, const char *key) {
  const AVDictionaryEntry *entry = av_dict_get(metadata, key, nullptr, 0);
  if (entry == nullptr || entry->value == nullptr) {
    return {};
  }
  std::string value(entry->value, strnlen(entry->value, kMaxTagBytes));
  return value;
}

// The first tag found among the keys, in the container's tags, then the
// audio stream's (Ogg and FLAC keep them there).
std::string FindTag(const AVFormatContext *format, int audio,
                    std::initializer_list<const char *> keys) {
  // Key order counts before place: an "artist" on the audio stream wins over an "album_artist" in
  // the container. An empty value counts as missing, and a negative audio skips the stream's tags.
  for (const char *key : keys) {
    std::string value = Tag(format->metadata, key);
    if (value.empty() && audio >= 0) {
      value = Tag(format->streams[audio]->metadata, key);
    }
    if (!value.empty()) {
      return value;
    }
  }
  return {};
}

// The product is taken in 64 bits, as two sides multiplied as int could overflow. Sides that each
// pass can still fail on the pixel count.
bool PlausibleSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         static_cast<int64_t>(width) * height <= kMaxPicturePixels;
}

// Converts with swscale into a padded frame of FFmpeg's own and copies the
// rows out: its SIMD code writes whole blocks past a row's end, which a
// picture's own rows have no room for.
void ScaleInto(SwsContext *scaler, const uint8_t *const source[], const int sourcePitch[],
               int sourceHeight, Picture &into) {
  FramePtr scaled(av_frame_alloc());
  if (!scaled) {
    throw std::bad_alloc();
  }
  scaled->format = AV_PIX_FMT_BGR0;
  scaled->width = into.width;
  scaled->height = into.height;
  // Aligned to 64 bytes, a row may be longer than width * 4 bytes, so the rows are copied one at a
  // time below, stepping by linesize.
  if (av_frame_get_buffer(scaled.get(), 64) < 0) {
    throw std::bad_alloc();
  }
  sws_scale(scaler, source, sourcePitch, 0, sourceHeight, scaled->data, scaled->linesize);
  into.pixels.resize(static_cast<std::size_t>(into.width) * into.height);
  for (int y = 0; y < into.height; ++y) {
    const auto *row = reinterpret_cast<const Pixel *>(scaled->data[0] + y * scaled->linesize[0]);
    // On a little-endian machine the bytes B, G, R, x read as 0xxxRRGGBB. The mask clears the
    // unused byte: 33 22 11 FF reads as 0xFF112233 and is stored as 0x00112233.
    std::transform(row, row + into.width,
                   into.pixels.begin() + static_cast<std::ptrdiff_t>(y) * into.width,
                   [](Pixel pixel) { return pixel & 0x00FFFFFFu; });
  }
}

// Decodes one packet of a picture stream into 0x00RRGGBB pixels. Throws
// HostError naming shownAs.
Picture DecodePicturePacket(const AVStream *stream, const AVPacket *packet,
                            const std::string &shownAs) {
  const AVCodecParameters *parameters = stream->codecpar;
  // 0 x 0: the demuxer could not read the size; the decoder's bound holds.
  const bool sized = parameters->width != 0 || parameters->height != 0;
  if (sized && !PlausibleSize(parameters->width, parameters->height)) {
    throw HostError(fmt::format("{}: its picture claims {}x{} pixels, more than {}x{} or {} "
                                "megapixels (damaged header?)",
                                shownAs, parameters->width, parameters->height, kMaxPictureSide,
                                kMaxPictureSide, kMaxPicturePixels >> 20));
  }
  const AVCodec *decoder = avcodec_find_decoder(parameters->codec_id);
  if (decoder == nullptr) {
    throw HostError(fmt::format("{}: no decoder for its picture", shownAs));
  }
  CodecContextPtr codec(avcodec_alloc_context3(decoder));
  if (!codec) {
    throw std::bad_alloc();
  }
  // From here result carries the first failure past the remaining steps to the one throw below.
  int result = avcodec_parameters_to_context(codec.get(), parameters);
  // The decoder checks the size its own headers give against this too.
  codec->max_pixels = kMaxPicturePixels;
  if (result >= 0) {
    result = avcodec_open2(codec.get(), decoder, nullptr);
  }
  FramePtr frame(av_frame_alloc());
  if (!frame) {
    throw std::bad_alloc();
  }
  if (result >= 0) {
    result = avcodec_send_packet(codec.get(), packet);
  }
  if (result >= 0) {
    // The null packet marks the end of input, so a decoder that holds frames back gives out its
    // picture now instead of asking for more data.
    avcodec_send_packet(codec.get(), nullptr);
    result = avcodec_receive_frame(codec.get(), frame.get());
  }
  if (result < 0) {
    throw HostError(fmt::format("{}: not a picture FFmpeg can decode within {}x{} pixels ({})",
                                shownAs, kMaxPictureSide, kMaxPictureSide, AvErrorText(result)));
  }
  // Checked again because the decoded size may differ from the one the stream declared, and
  // max_pixels bounds the area but not each side.
  if (!PlausibleSize(frame->width, frame->height)) {
    throw HostError(fmt::format("{}: its picture is {}x{} pixels, more than allowed", shownAs,
                                frame->width, frame->height));
  }
  Picture picture;
  picture.width = frame->width;
  picture.height = frame->height;
  // Source and target sizes are equal, so this changes the pixel format only.
  ScalerPtr scaler(sws_getContext(
      frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
      frame->height, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler) {
    throw HostError(fmt::format("{}: cannot convert its picture", shownAs));
  }
  ScaleInto(scaler.get(), frame->data, frame->linesize, frame->height, picture);
  return picture;
}

} // namespace

SongTags ReadSongTags(const std::string &input, const std::string &shownAs) {
  InputFormatPtr format = OpenMediaInput(input, shownAs);
  SongTags tags;
  const int audio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  tags.title = FindTag(format.get(), audio, {"title"});
  tags.artist = FindTag(format.get(), audio, {"artist", "album_artist", "performer"});
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream *stream = format->streams[i];
    if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 && stream->attached_pic.size > 0) {
      // Just HostError is absorbed; running out of memory still reaches the caller.
      try {
        tags.cover = DecodePicturePacket(stream, &stream->attached_pic, shownAs);
      } catch (const HostError &) {
        tags.cover = Picture{}; // a damaged cover is left out, as players do
      }
      // The first attached picture with data settles the cover, even when it failed to decode.
      break;
    }
  }
  return tags;
}

Picture ReadPicture(const std::string &file) {
  // With an error_code a failed lookup returns false instead of throwing, so it ends in the same
  // HostError as a missing file.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw HostError(fmt::format("{}: no such picture", file));
  }
  InputFormatPtr format = OpenMediaInput(file, file);
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) {
    throw HostError(fmt::format("{}: not a picture", file));
  }
  PacketPtr packet(av_packet_alloc());
  if (!packet) {
    throw std::bad_alloc();
  }
  for (;;) {
    const int result = av_read_frame(format.get(), packet.get());
    // The end of the file lands here too: reaching it without a packet of the chosen stream is an
    // error.
    if (result < 0) {
      InputEndedByStop(format, result); // a URL's bound throws its own line
      throw HostError(fmt::format("{}: not a picture ({})", file, AvErrorText(result)));
    }
    if (packet->stream_index == index) {
      break;
    }
    av_packet_unref(packet.get());
  }
  return DecodePicturePacket(format->streams[index], packet.get(), file);
}

// Width and height must be positive, since each is a divisor below, and the picture must hold
// pixels.
Picture ScalePicture(const Picture &picture, int width, int height) {
  // The largest middle part of the picture with the target's proportions.
  int cropWidth = picture.width;
  int cropHeight = picture.height;
  // Compares the proportions by cross-multiplying, without rounding. For 1920x1080 into 1000x1000,
  // 1920000 > 1080000, so the width is cut to 1080 * 1000 / 1000 = 1080 and left becomes 420.
  if (static_cast<int64_t>(picture.width) * height > static_cast<int64_t>(picture.height) * width) {
    cropWidth = static_cast<int>(static_cast<int64_t>(picture.height) * width / height);
  } else {
    cropHeight = static_cast<int>(static_cast<int64_t>(picture.width) * height / width);
  }
  // The division can round down to 0 for extreme shapes: 100x1 into 1x100 gives 1 * 1 / 100 = 0.
  cropWidth = std::max(cropWidth, 1);
  cropHeight = std::max(cropHeight, 1);
  const int left = (picture.width - cropWidth) / 2;
  const int top = (picture.height - cropHeight) / 2;
  Picture scaled;
  scaled.width = width;
  scaled.height = height;
  ScalerPtr scaler(sws_getContext(cropWidth, cropHeight, AV_PIX_FMT_BGR0, width, height,
                                  AV_PIX_FMT_BGR0, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scaler) {
    throw std::bad_alloc();
  }
  // The crop copies nothing: the pointer starts at its top left pixel, and the pitch stays that of
  // the whole picture, so each step down lands in the same column.
  const uint8_t *source[1] = {reinterpret_cast<const uint8_t *>(
      picture.pixels.data() + static_cast<std::ptrdiff_t>(top) * picture.width + left)};
  const int sourcePitch[1] = {picture.width * static_cast<int>(sizeof(Pixel))};
  ScaleInto(scaler.get(), source, sourcePitch, cropHeight, scaled);
  return scaled;
}
