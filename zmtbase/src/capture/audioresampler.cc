/*
 * Converts PCM to 16-bit mono with a libswresample context that is kept between calls. Both public
 * methods end in Convert, which has prepare build or reuse the context and then appends to the
 * caller's vector. The context carries filter state from one call to the next, so one object
 * should serve one continuous stream.
 */
#include "capture/audioresampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace rtcbase {

AudioResampler::~AudioResampler() {
  if (ctx_) swr_free(&ctx_);
}

bool AudioResampler::prepare(int inRate, int inChannels, int inFormat, int outRate) {
  // The same parameters keep the context and the samples it still buffers. After a failure ctx_ is
  // null, so the stored values cannot match by accident and the next call tries again.
  if (ctx_ && inRate == inRate_ && inChannels == inChannels_ && inFormat == inFormat_ && outRate == outRate_)
    return true;
  if (ctx_) swr_free(&ctx_);
  if (inRate <= 0 || outRate <= 0 || inChannels < 1 || inChannels > 8) return false;
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, inChannels);
  av_channel_layout_default(&outLayout, 1);
  int rv = swr_alloc_set_opts2(&ctx_, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout,
                               static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (rv < 0 || !ctx_ || swr_init(ctx_) < 0) {
    if (ctx_) swr_free(&ctx_);
    return false;
  }
  inRate_ = inRate;
  inChannels_ = inChannels;
  inFormat_ = inFormat;
  outRate_ = outRate;
  return true;
}

bool AudioResampler::Convert(const uint8_t* const* in, int frames, int inRate, int inChannels, int inFormat,
                             int outRate, std::vector<int16_t>* out) {
  if (!in || frames <= 0 || !out || !prepare(inRate, inChannels, inFormat, outRate)) return false;
  // An upper bound that includes samples held back from earlier calls. The vector grows by it and
  // is then cut to what was really written.
  int capacity = swr_get_out_samples(ctx_, frames);
  if (capacity <= 0) return true;
  size_t base = out->size();
  out->resize(base + capacity);
  uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out->data() + base)};
  int got = swr_convert(ctx_, dst, capacity, const_cast<const uint8_t**>(in), frames);
  if (got < 0) {
    out->resize(base);
    return false;
  }
  out->resize(base + got);
  return true;
}

bool AudioResampler::ConvertS16(const int16_t* in, int frames, int inRate, int inChannels, int outRate,
                                std::vector<int16_t>* out) {
  // Input already in the output form skips the context and is appended as it is.
  if (inRate == outRate && inChannels == 1 && in && frames > 0 && out) {
    out->insert(out->end(), in, in + frames);
    return true;
  }
  const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(in)};
  return Convert(planes, frames, inRate, inChannels, AV_SAMPLE_FMT_S16, outRate, out);
}

}  // namespace rtcbase
