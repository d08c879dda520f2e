// Opening an input for FFmpeg's demuxers: the one place that decides what an
// input name may be, so that every reader of a track opens it alike.
#ifndef QUILLMERE_MEDIA_MEDIA_INPUT_H
#define QUILLMERE_MEDIA_MEDIA_INPUT_H

#include <string>

#include "media/ffmpeg_handles.h"

// Opens input and reads its streams' parameters. Throws HostError naming
// shownAs.
InputFormatPtr OpenMediaInput(const std::string &input, const std::string &shownAs);

#endif
