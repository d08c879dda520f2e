/*
 * Settles which layout a source is read by, and gives the resampler an even mixing matrix when its
 * channels have no names.
 */
#include "media/channel_mix.h"

#include <vector>

AVChannelLayout SourceLayout(const AVChannelLayout &given) {
  AVChannelLayout layout{};
  if (given.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&layout, given.nb_channels);
  } else {
    av_channel_layout_copy(&layout, &given);
  }
  return layout;
}

bool NeedsEvenMix(const AVChannelLayout &source, const AVChannelLayout &out) {
  return source.order == AV_CHANNEL_ORDER_UNSPEC && av_channel_layout_compare(&source, &out) != 0;
}

int MixUnnamedChannels(SwrContext *resampler, const AVChannelLayout &source,
                       const AVChannelLayout &out) {
  if (!NeedsEvenMix(source, out)) {
    return 0;
  }
  // Nine channels to stereo gives 18 weights of 1/9. Each row sums to 1, so the mean cannot exceed
  // the loudest input.
  const int in = source.nb_channels;
  // Row o, column i: how much of source channel i goes into output channel o.
  std::vector<double> matrix(static_cast<std::size_t>(in) * out.nb_channels, 1.0 / in);
  return swr_set_matrix(resampler, matrix.data(), in);
}
