#include "media/media_input.h"

#include <fmt/format.h>

#include "report/errors.h"

InputFormatPtr OpenMediaInput(const std::string &input, const std::string &shownAs) {
  AVFormatContext *raw = nullptr;
  int result = avformat_open_input(&raw, input.c_str(), nullptr, nullptr);
  if (result < 0) {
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
