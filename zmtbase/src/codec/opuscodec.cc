/*
 * Wraps libopus encoder and decoder handles in owning objects. Create() either returns a ready
 * object or logs the reason and returns null, so the other methods use the handle without testing
 * it. Each encode, decode or conceal call handles at most one 20 ms mono frame.
 */
#include "opuscodec.h"

#include <climits>

#include <opus/opus.h>

#include "zmtbase/rtlog.h"

namespace rtcbase {

std::unique_ptr<OpusAudioEncoder> OpusAudioEncoder::Create(int bitrate) {
  int err = OPUS_OK;
  OpusEncoder* enc = opus_encoder_create(kOpusSampleRate, kOpusChannels, OPUS_APPLICATION_VOIP, &err);
  if (!enc || err != OPUS_OK) {
    ZMT_LOG(LS_ERROR) << "opus: cannot create an encoder: " << opus_strerror(err);
    return nullptr;
  }
  // No wrapper owns the handle yet, so a refused bitrate has to destroy it here.
  if (opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate)) != OPUS_OK) {
    ZMT_LOG(LS_ERROR) << "opus: bitrate " << bitrate << " refused";
    opus_encoder_destroy(enc);
    return nullptr;
  }
  return std::unique_ptr<OpusAudioEncoder>(new OpusAudioEncoder(enc));
}

OpusAudioEncoder::~OpusAudioEncoder() { opus_encoder_destroy(enc_); }

int OpusAudioEncoder::encode(const int16_t* pcm, uint8_t* out, int capacity) {
  if (!pcm || !out || capacity <= 0) return -1;
  // libopus answers with the packet's length in bytes or a negative error code, passed on
  // unchanged.
  return opus_encode(enc_, pcm, kOpusFrameSamples, out, capacity);
}

std::unique_ptr<OpusAudioDecoder> OpusAudioDecoder::Create() {
  int err = OPUS_OK;
  OpusDecoder* dec = opus_decoder_create(kOpusSampleRate, kOpusChannels, &err);
  if (!dec || err != OPUS_OK) {
    ZMT_LOG(LS_ERROR) << "opus: cannot create a decoder: " << opus_strerror(err);
    return nullptr;
  }
  return std::unique_ptr<OpusAudioDecoder>(new OpusAudioDecoder(dec));
}

OpusAudioDecoder::~OpusAudioDecoder() { opus_decoder_destroy(dec_); }

int OpusAudioDecoder::decode(const uint8_t* data, size_t size, int16_t* pcm) {
  if (!data || size == 0 || size > static_cast<size_t>(INT_MAX) || !pcm) return -1;
  // The packet's length is checked before decoding, so a longer one never
  // writes past the caller's 20 ms.
  const int samples = opus_packet_get_nb_samples(data, static_cast<opus_int32>(size), kOpusSampleRate);
  // At 48 kHz a 10 ms packet counts 480 samples and passes; a 40 ms one counts 1920 and is
  // refused.
  if (samples <= 0 || samples > kOpusFrameSamples) return -1;
  return opus_decode(dec_, data, static_cast<opus_int32>(size), pcm, kOpusFrameSamples, 0);
}

int OpusAudioDecoder::conceal(int16_t* pcm) {
  if (!pcm) return -1;
  // Null data with length 0 makes libopus extrapolate from the decoder's state.
  return opus_decode(dec_, nullptr, 0, pcm, kOpusFrameSamples, 0);
}

}  // namespace rtcbase
