#pragma once
// For applications: an RTSP client whose pictures and sound feed a render or
// injected sources.
//
// An RTSP client: pulls a stream over TCP (libavformat) and hands its pictures
// and sound to a render, to injected capturers and to listeners.
//
// Threads: start opens the stream and returns; reading, decoding and every
// call of a listener, render or capturer then run on the client's own
// thread, one at a time. Once a setter, stop or destroy has returned (called
// outside a call of this client), what it replaced or ended is not called
// again. Inside a listener call, stop and destroy return at once and no
// further call follows. A server that goes away ends the thread (logged).
#include <cstdint>
#include <string>

namespace qorin {
namespace zmt {
class IVideoRender;
}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

class FakeVideoCapturer;
class FakeAudioCapturer;

// Codec numbers of the encoded callbacks.
enum RtspCodec : int {
  rtsp_codec_unknown = 0,
  rtsp_codec_h264 = 1,  // the SDK's VideoCodec h264
  rtsp_codec_opus = 101,
  rtsp_codec_pcmu = 102,
  rtsp_codec_pcma = 103,
  rtsp_codec_aac = 104,
};

// FourCC of the decoded pictures: "I420".
constexpr uint32_t kRtspFourccI420 = 0x30323449;

class RtspClient {
 public:
  class IVideoListener {
   public:
    // One encoded access unit (H.264 in Annex B; a key frame carries its SPS
    // and PPS): bytes, their length, presentation and decoding time in ms of
    // the stream, RtspCodec, key flag, picture size (0 until known).
    virtual void onVideoFrameEncoded(const uint8_t* data, int64_t length, int64_t ptsMs, int64_t dtsMs, int codec,
                                     bool keyFrame, int width, int height) = 0;
    // One decoded picture: the Y, U and V planes, their pitches, its size,
    // presentation time in ms, kRtspFourccI420 and rotation (0).
    virtual void onVideoFrameYUV(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yPitch, int uPitch,
                                 int vPitch, int width, int height, int64_t ptsMs, uint32_t fourcc,
                                 int rotation) = 0;

   protected:
    ~IVideoListener() = default;
  };

  class IAudioListener {
   public:
    // One encoded audio frame: bytes, length, presentation time in ms,
    // RtspCodec, sample rate, channels, samples per channel (0 when unknown).
    virtual void onAudioFrameEncoded(const uint8_t* data, int64_t length, int64_t ptsMs, int codec, int sampleRate,
                                     int channels, int samples) = 0;
    // One decoded block: 16-bit PCM, channels interleaved; length in bytes,
    // presentation time in ms, sample rate, channels, samples per channel.
    virtual void onAudioFramePCM(const int16_t* data, int64_t length, int64_t ptsMs, int sampleRate, int channels,
                                 int samples) = 0;

   protected:
    ~IAudioListener() = default;
  };

  struct Stats {
    uint64_t videoPackets = 0;
    uint64_t audioPackets = 0;
    uint64_t pictures = 0;      // decoded
    uint64_t audioBlocks = 0;   // decoded
    uint64_t decodeErrors = 0;  // video waits for its next key frame after each
  };

  // A new client (null only when out of memory).
  static RtspClient* create();
  // Stops and frees the client; nothing of it is called afterwards. Inside a
  // call of this client it returns at once and the client goes as soon as
  // that call has returned. Null is ignored.
  static void destroy(RtspClient* client);

  // url: "rtsp://host[:port]/path". user and password answer the server's
  // authentication (an empty user keeps what the url holds); neither they nor
  // the url's user part are ever logged. Opens over TCP within 5 s and
  // answers 0 once the stream is open; otherwise: 1008 not an rtsp url, 1015
  // already running, 401 credentials refused, 1014 no answer in time, 1016
  // unreachable or nothing usable served.
  virtual int start(const std::string& url, const std::string& user, const std::string& password) = 0;
  // Ends reading. Always 0.
  virtual int stop() = 0;
  virtual bool isRunning() const = 0;

  // Null clears. Always 0.
  virtual int setVideoListener(IVideoListener* listener) = 0;
  virtual int setAudioListener(IAudioListener* listener) = 0;
  // The render gets each decoded picture (it is dropped when it is destroyed).
  virtual int setRender(qorin::zmt::IVideoRender* render) = 0;
  // Capturers take the stream into a stream session, stamped on the media
  // clock (the first packet as captured on arrival). A capturer of format
  // FOURCC_H264 gets the access units as they come, from the next key frame
  // on; any other gets each decoded picture as I420. The audio capturer gets
  // the decoded PCM at the stream's rate (it drops it while not enabled).
  // The caller keeps a capturer alive until it is replaced or cleared here
  // (null), or the client is destroyed. Always 0.
  virtual int setVideoCapture(FakeVideoCapturer* capturer) = 0;
  virtual int setAudioCapture(FakeAudioCapturer* capturer) = 0;

  // Which listener calls are made; all are off at first. Always 0.
  virtual int enableVideoCallbackEncoded(bool enable) = 0;
  virtual int enableVideoCallbackYUV(bool enable) = 0;
  virtual int enableAudioCallbackEncoded(bool enable) = 0;
  virtual int enableAudioCallbackPCM(bool enable) = 0;

  virtual Stats stats() const = 0;

 protected:
  virtual ~RtspClient() = default;
};

}  // namespace rtcimp
