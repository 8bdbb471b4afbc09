/*
 * Pulls a live RTMP stream over librtmp on a thread of its own and turns its H.264 payloads into
 * frame numbers for the callback. start() connects on the caller's thread and only then launches
 * run(), which reads, decodes and reports until stop() or the end of the connection. The session
 * is shared between the two threads, so stop() breaks the socket, joins, and only then frees it.
 * stop_ is never reset, so an object plays once.
 */
#include "rtmpstampplayer.h"

#include <pthread.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
}

#include "ivideoframe.h"
#include "zmtbase/testpattern.h"

namespace zmtbench {

namespace {

// A decoded picture seen through the SDK's frame interface, for the pattern reader.
class AvFrameView : public qorin::zmt::IVideoFrame {
 public:
  explicit AvFrameView(const AVFrame* f) : f_(f) {}
  uint32_t GetWidth() const override { return static_cast<uint32_t>(f_->width); }
  uint32_t GetHeight() const override { return static_cast<uint32_t>(f_->height); }
  const uint8_t* GetYPlane() const override { return f_->data[0]; }
  const uint8_t* GetUPlane() const override { return f_->data[1]; }
  const uint8_t* GetVPlane() const override { return f_->data[2]; }
  uint32_t GetYPitch() const override { return static_cast<uint32_t>(f_->linesize[0]); }
  uint32_t GetUPitch() const override { return static_cast<uint32_t>(f_->linesize[1]); }
  uint32_t GetVPitch() const override { return static_cast<uint32_t>(f_->linesize[2]); }
  int64_t GetTimeStamp() const override { return 0; }
  int GetRotation() const override { return 0; }
  qorin::zmt::IVideoFrame* Copy() const override { return nullptr; }

 private:
  // Borrowed: the view holds no reference, so it must not be used after the frame is unreferenced.
  const AVFrame* f_;
};

}  // namespace

RtmpStampPlayer::~RtmpStampPlayer() { stop(); }

bool RtmpStampPlayer::start(const std::string& url, OnPicture onPicture) {
  onPicture_ = std::move(onPicture);
  url_ = url + " live=1 buffer=100 timeout=5";
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  // librtmp parses the string in place and keeps pointers into it, so url_ has to be a member that
  // outlives the session.
  if (!RTMP_SetupURL(r, &url_[0])) {
    RTMP_Free(r);
    return false;
  }
  if (!RTMP_Connect(r, nullptr) || !RTMP_ConnectStream(r, 0)) {
    RTMP_Close(r);
    RTMP_Free(r);
    return false;
  }
  rtmp_ = r;
  thread_ = std::thread([this] { run(); });
  return true;
}

void RtmpStampPlayer::stop() {
  if (stop_.exchange(true)) return;
  RTMP* r = static_cast<RTMP*>(rtmp_);
  // Wakes a read blocked in run(); the session itself is freed only after the join, since run()
  // still uses it.
  if (r) shutdown(RTMP_Socket(r), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (r) {
    RTMP_Close(r);
    RTMP_Free(r);
  }
  rtmp_ = nullptr;
}

void RtmpStampPlayer::run() {
  pthread_setname_np(pthread_self(), "bench-player");
  RTMP* r = static_cast<RTMP*>(rtmp_);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  RTMPPacket packet;
  std::memset(&packet, 0, sizeof(packet));
  while (!stop_.load() && RTMP_IsConnected(r)) {
    if (!RTMP_ReadPacket(r, &packet)) break;
    if (!RTMPPacket_IsReady(&packet)) continue;
    // Five bytes precede the H.264 data: frame type and codec, packet type, and a three-byte
    // composition time. A 45-byte body thus carries 40 bytes for the decoder.
    if (packet.m_packetType == RTMP_PACKET_TYPE_VIDEO && packet.m_nBodySize > 5) {
      const uint8_t* body = reinterpret_cast<const uint8_t*>(packet.m_body);
      const int size = static_cast<int>(packet.m_nBodySize) - 5;
      if (body[1] == 0) {
        // AVC sequence header: a (new) decoder with it as extradata.
        avcodec_free_context(&ctx);
        ctx = avcodec_alloc_context3(codec);
        // The decoder context owns extradata and frees it, so it must come from libav's allocator,
        // with zeroed padding for readers that overrun the end.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx->extradata, body + 5, static_cast<size_t>(size));
        ctx->extradata_size = size;
        // Frame threading would hold pictures back and delay the callback.
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // On failure ctx is null again, and coded pictures are skipped until the next sequence
        // header.
        if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
      } else if (body[1] == 1 && ctx) {
        av_new_packet(pkt, size);
        std::memcpy(pkt->data, body + 5, static_cast<size_t>(size));
        if (avcodec_send_packet(ctx, pkt) == 0) {
          while (avcodec_receive_frame(ctx, frame) == 0) {
            AvFrameView view(frame);
            const int number = rtcbase::ReadTestPatternNumber(view);
            pictures_.fetch_add(1);
            if (onPicture_) onPicture_(number);
            av_frame_unref(frame);
          }
        }
        av_packet_unref(pkt);
      }
    } else {
      // Lets librtmp act on control messages, such as answering the server's pings.
      RTMP_ClientPacket(r, &packet);
    }
    RTMPPacket_Free(&packet);
  }
  RTMPPacket_Free(&packet);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

}  // namespace zmtbench
