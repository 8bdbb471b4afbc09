#pragma once
// The RTSP client family of the C interface.
#include "zmtbase/rtspclient.h"
#include "zmtcapi.h"

namespace rtcimp {

// Carries one side (video or audio) of a client's frames to a C table, on
// the client's thread. The table is copied when the adapter is made and
// never changes, so a call reads it without a lock. An adapter that is
// replaced or dropped from inside one of its own calls is freed when that
// call returns.
class RtspClientListener final : public RtspClient::IVideoListener, public RtspClient::IAudioListener {
 public:
  RtspClientListener(RtspClient* client, const ZMTRtspVideoCallbacks* video, const ZMTRtspAudioCallbacks* audio);
  ~RtspClientListener();

  void onVideoFrameEncoded(const uint8_t* data, int64_t length, int64_t ptsMs, int64_t dtsMs, int codec,
                           bool keyFrame, int width, int height) override;
  void onVideoFrameYUV(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yPitch, int uPitch, int vPitch,
                       int width, int height, int64_t ptsMs, uint32_t fourcc, int rotation) override;
  void onAudioFrameEncoded(const uint8_t* data, int64_t length, int64_t ptsMs, int codec, int sampleRate,
                           int channels, int samples) override;
  void onAudioFramePCM(const int16_t* data, int64_t length, int64_t ptsMs, int sampleRate, int channels,
                       int samples) override;

  // The client whose call runs on this thread now, if any.
  static const RtspClient* RunningClient();
  // Frees the adapter now, or when its call returns if that runs on this
  // thread (a client calls its listeners on its own thread only, so a call
  // on another thread has ended once the client took the replacement).
  static void Dispose(RtspClientListener* adapter);

  // How many adapters live (for the tests of the family's memory).
  static int LiveCount();

 private:
  // Marks the call for RunningClient; on the way out frees the adapter when
  // Dispose asked for it meanwhile.
  class Call;

  RtspClient* const client_;
  const ZMTRtspVideoCallbacks video_;
  const ZMTRtspAudioCallbacks audio_;
  bool disposeOnReturn_ = false;  // on the client's thread only
};

// Before an injected capturer (video or audio) is destroyed: every client
// made here that feeds it lets it go; each client's setter returns once it no
// longer calls the capturer. Destroys of clients and capturers come from one
// thread at a time.
void DropCapturerFromRtspClients(const void* capturer);

}  // namespace rtcimp
