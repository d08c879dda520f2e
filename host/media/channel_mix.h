// How a source's channels are read when they are mixed to other channels:
// by the layout the source names, else by FFmpeg's usual layout of as many
// channels. Some counts have no usual layout (a WAV of 9 or 64 channels
// without a channel mask): their channels have no names to mix by, so each
// channel made is the mean of them all.
#ifndef QUILLMERE_MEDIA_CHANNEL_MIX_H
#define QUILLMERE_MEDIA_CHANNEL_MIX_H

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

// The source's layout, or the usual one of its count: unspecified still
// when FFmpeg has none. The caller uninits it.
AVChannelLayout SourceLayout(const AVChannelLayout &given);

// Whether mixing from `source` needs MixUnnamedChannels: a source of
// unnamed channels going to a layout other than its own.
bool NeedsEvenMix(const AVChannelLayout &source, const AVChannelLayout &out);

// For a resampler set up with swr_alloc_set_opts2 from `source` to `out`,
// before swr_init: where NeedsEvenMix, the matrix that makes each output
// channel the mean of every source channel. 0 or an FFmpeg error.
int MixUnnamedChannels(SwrContext *resampler, const AVChannelLayout &source,
                       const AVChannelLayout &out);

#endif
