/*
 * Converts blocks through one libswresample context, unless the rates are equal and samples are
 * just copied. The context carries filter state from call to call, so successive blocks must
 * belong to one continuous signal. A failed construction shows only through ok() and process()
 * returning false.
 */
#include "pcmresampler.h"

#include <climits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "zmtbase/rtlog.h"

namespace rtcbase {

PcmResampler::PcmResampler(int inRate, int outRate) : inRate_(inRate), outRate_(outRate) {
  if (inRate <= 0 || outRate <= 0) {
    inRate_ = outRate_ = 0;
    return;
  }
  if (inRate == outRate) return;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&swr_, &mono, AV_SAMPLE_FMT_S16, outRate, &mono, AV_SAMPLE_FMT_S16, inRate, 0, nullptr) <
          0 ||
      swr_init(swr_) < 0) {
    ZMT_LOG(LS_ERROR) << "resampler: cannot convert " << inRate << " Hz to " << outRate << " Hz";
    // swr_free also nulls the pointer, which is how ok() and process() see the failure.
    swr_free(&swr_);
  }
}

PcmResampler::~PcmResampler() { swr_free(&swr_); }

bool PcmResampler::process(const int16_t* in, size_t samples, std::vector<int16_t>* out) {
  out->clear();
  // The bound keeps the casts of samples to int in range.
  if (!in || samples > static_cast<size_t>(INT_MAX / 4)) return false;
  if (inRate_ == 0) return false;
  if (inRate_ == outRate_) {
    out->assign(in, in + samples);
    return true;
  }
  if (!swr_) return false;
  // An upper bound that includes samples the filter still holds; the vector shrinks to the real
  // count after the conversion.
  const int capacity = swr_get_out_samples(swr_, static_cast<int>(samples));
  if (capacity < 0) return false;
  out->resize(static_cast<size_t>(capacity));
  uint8_t* dst = reinterpret_cast<uint8_t*>(out->data());
  const uint8_t* src = reinterpret_cast<const uint8_t*>(in);
  const int n = swr_convert(swr_, &dst, capacity, &src, static_cast<int>(samples));
  if (n < 0) {
    out->clear();
    return false;
  }
  out->resize(static_cast<size_t>(n));
  return true;
}

}  // namespace rtcbase
