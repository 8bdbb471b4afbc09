// AAC-LC over libavcodec's native "aac" encoder, framed as ADTS.
#include "zmtbase/aacencoder.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "zmtbase/rtlog.h"

namespace rtcbase {

namespace {

// A rate's position here is its sampling frequency index in both AudioSpecificConfig and ADTS, so
// 48000 is 3 and 44100 is 4. Reordering the table would make both headers announce the wrong rate.
const int kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                         16000, 12000, 11025, 8000,  7350};
constexpr int kAdtsHeader = 7;
constexpr int kMaxBytesPerChannel = 768;  // 6144 bits per channel and frame

// Turns fixed-size blocks of interleaved 16-bit PCM into ADTS frames, at most one per Encode call.
// open must have succeeded first. rateIndex_ and channels_ feed both headers, so they must match
// what the codec context was opened with.
class AacEncoderAv : public AudioEncoder {
 public:
  ~AacEncoderAv() override { close(); }

  // On failure, whatever was already allocated stays in the members, and the destructor releases
  // it.
  bool open(int frequency, int channels, int bitrate) {
    rateIndex_ = AacSampleRateIndex(frequency);
    if (rateIndex_ < 0 || channels < 1 || channels > 2 || bitrate <= 0) return false;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return false;
    ctx_ = avcodec_alloc_context3(codec);
    if (!ctx_) return false;
    ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx_->sample_rate = frequency;
    av_channel_layout_default(&ctx_->ch_layout, channels);
    ctx_->bit_rate = bitrate;
    ctx_->profile = FF_PROFILE_AAC_LOW;
    ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
      ZMT_LOG(LS_WARNING) << "aac: cannot open the encoder at " << frequency << " Hz, " << channels
                          << " channels";
      return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) return false;
    frame_->nb_samples = ctx_->frame_size;
    frame_->format = ctx_->sample_fmt;
    frame_->sample_rate = frequency;
    if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0) return false;
    if (av_frame_get_buffer(frame_, 0) < 0) return false;
    channels_ = channels;
    frequency_ = frequency;
    // AudioSpecificConfig: object type 2 (LC), rate index, channel configuration.
    asc_[0] = static_cast<uint8_t>((2 << 3) | (rateIndex_ >> 1));
    // At 48000 Hz stereo the index is 3, so the bytes are 0x11 and 0x90: the index's low bit opens
    // the second byte.
    asc_[1] = static_cast<uint8_t>(((rateIndex_ & 1) << 7) | (channels_ << 3));
    return true;
  }

  int GetAudioSpecificConfig(uint8_t* out, int capacity) const override {
    if (!out || capacity < 2) return -1;
    out[0] = asc_[0];
    out[1] = asc_[1];
    return 2;
  }
  int GetSampleRate() const override { return frequency_; }
  int GetInputSamples() const override { return ctx_ ? ctx_->frame_size : 0; }
  // For stereo this is 7 + 2 * 768 = 1543 bytes.
  int GetMaxEncodedBytes() const override { return kAdtsHeader + kMaxBytesPerChannel * channels_; }

  // Here samples counts per channel and must equal the codec's frame size, so pcm holds samples *
  // channels_ values. Returns the ADTS frame's length, 0 when no packet is ready, or -1 on
  // failure.
  int Encode(int /*flags*/, const uint8_t* pcm, int samples, int capacity, uint8_t* out) override {
    if (!ctx_ || !pcm || !out || samples != ctx_->frame_size) return -1;
    // The encoder may still hold a reference to the buffers of the previous frame, which must not
    // be overwritten.
    if (av_frame_make_writable(frame_) < 0) return -1;
    for (int c = 0; c < channels_; ++c) {
      float* dst = reinterpret_cast<float*>(frame_->data[c]);
      for (int i = 0; i < samples; ++i) {
        int16_t v;
        // Copied bytewise because pcm need not be aligned for int16_t. In stereo, sample 10 of
        // channel 1 starts at byte 2 * (10 * 2 + 1) = 42.
        std::memcpy(&v, pcm + 2 * (static_cast<size_t>(i) * channels_ + c), 2);
        dst[i] = static_cast<float>(v) / 32768.0f;
      }
    }
    frame_->pts = pts_;
    pts_ += samples;
    if (avcodec_send_frame(ctx_, frame_) < 0) return -1;
    // One input frame may yield no packet or several, so all are queued and handed out in order,
    // one per call.
    while (avcodec_receive_packet(ctx_, packet_) == 0) {
      pending_.emplace_back(packet_->data, packet_->data + packet_->size);
      av_packet_unref(packet_);
    }
    if (pending_.empty()) return 0;
    std::vector<uint8_t> raw = std::move(pending_.front());
    pending_.pop_front();
    int total = kAdtsHeader + static_cast<int>(raw.size());
    // The ADTS length field has 13 bits and counts the header too, so a frame cannot exceed 8191
    // bytes.
    if (total > capacity || total > 0x1FFF) return -1;
    writeAdts(out, total);
    std::memcpy(out + kAdtsHeader, raw.data(), raw.size());
    return total;
  }

 private:
  void writeAdts(uint8_t* h, int frameLength) const {
    const int profile = 1;  // AAC LC: object type 2, minus one
    h[0] = 0xFF;
    h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    h[2] = static_cast<uint8_t>((profile << 6) | (rateIndex_ << 2) | ((channels_ >> 2) & 1));
    // The length is split over three bytes: 500 puts 0 in the low bits here, 0x3E in the next byte
    // and 4 in the top three bits of h[5].
    h[3] = static_cast<uint8_t>(((channels_ & 3) << 6) | ((frameLength >> 11) & 3));
    h[4] = static_cast<uint8_t>((frameLength >> 3) & 0xFF);
    // The five ones here and the six in h[6] form the buffer fullness 0x7FF, which signals
    // variable rate. The last two zero bits mean one AAC block per frame.
    h[5] = static_cast<uint8_t>(((frameLength & 7) << 5) | 0x1F);
    h[6] = 0xFC;
  }

  void close() {
    if (packet_) av_packet_free(&packet_);
    if (frame_) av_frame_free(&frame_);
    if (ctx_) avcodec_free_context(&ctx_);
  }

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int channels_ = 0;
  int frequency_ = 0;
  int rateIndex_ = -1;
  int64_t pts_ = 0;
  uint8_t asc_[2] = {0, 0};
  std::deque<std::vector<uint8_t>> pending_;
};

}  // namespace

int AacSampleRateIndex(int frequency) {
  for (int i = 0; i < static_cast<int>(sizeof(kAacRates) / sizeof(kAacRates[0])); ++i)
    if (kAacRates[i] == frequency) return i;
  return -1;
}

// The log level is process-wide for FFmpeg, so it is set just once. The caller owns the encoder
// and returns it through DestroyeEncoder.
AudioEncoder* AACCodecFactory::CreateEncoder(int frequency, int channels, int bitrate) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  auto* enc = new AacEncoderAv();
  if (!enc->open(frequency, channels, bitrate)) {
    delete enc;
    return nullptr;
  }
  return enc;
}

void AACCodecFactory::DestroyeEncoder(AudioEncoder* encoder) { delete encoder; }

}  // namespace rtcbase
