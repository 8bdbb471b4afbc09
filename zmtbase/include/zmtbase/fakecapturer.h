#pragma once
// For applications: the injected sources that imvideo.h, imscreen.h,
// ieasyroom.h and ilivecast.h take.
//
// Injected sources: pictures and sound that the application feeds in place of
// a camera, a screen or the microphone.
//
// FakeVideoCapturer: created per source; the stream session previews or
// publishes it. It runs while a preview or publication uses it: the first use
// asks the listener's onCapturerStarted (false refuses the use), the last one
// ending calls onCapturerStopped. Frames put in while it is not running are
// dropped and counted. Every operation may be called on any thread; the
// listener is called on the thread that starts or stops the use. Destroy
// ends each use from inside the call (onCapturerStopped runs there), and a
// stream session's close waits for such an end under way: a listener must
// not wait for a thread that closes a session using the capturer. The SDK
// holds a capturer it was given (Hold) wherever it keeps it or starts a
// stream on it, so a Destroy meanwhile never frees it under such a call: the
// start answers 1015 instead.
//
// FakeAudioCapturer: one per process. While enabled, a published microphone
// carries the injected audio instead of the device's.
#include <cstdint>
#include <memory>

#include "zmtcoretypes.h"

namespace rtcimp {

// Frame formats: the four characters in memory order, read as a little-endian word.
enum FourCC : uint32_t {
  FOURCC_I420 = 0x30323449,  // "I420": Y plane, then U and V at half size
  FOURCC_NV12 = 0x3231564E,  // "NV12": Y plane, then interleaved U/V at half size
  FOURCC_BGRA = 0x41524742,  // "BGRA": 4 bytes per pixel, B first
  FOURCC_RGBA = 0x41424752,  // "RGBA": 4 bytes per pixel, R first
  FOURCC_H264 = 0x34363248,  // "H264": Annex-B access units (inputEncodedFrame)
};

// The known formats above.
bool IsKnownFourCC(uint32_t fourcc);
// Bytes a picture of that raw format and size takes (0 for H264, unknown or bad sizes).
uint32_t RawFrameBytes(uint32_t fourcc, int width, int height);

class FakeVideoCapturer {
 public:
  class Listener {
   public:
    // A preview or publication starts using the capturer at capability
    // (all zeros when the user named none); false refuses it.
    virtual bool onCapturerStarted(const qorin::zmt::CameraCapability& capability) = 0;
    // The last use ended.
    virtual void onCapturerStopped() = 0;

   protected:
    virtual ~Listener() = default;
  };

  // A capturer of that format (raw pictures or H264), or null for an unknown
  // format. listener may be null.
  static FakeVideoCapturer* Create(Listener* listener, FourCC format, bool isScreen);
  // The same for I420.
  static FakeVideoCapturer* Create(Listener* listener, bool isScreen);
  // Ends every preview and publication that uses the capturer (each is
  // detached from it first) and lets go of the listener (no call of it runs
  // once Destroy has returned); the capturer is freed with the last Held.
  // Null is ignored.
  static void Destroy(FakeVideoCapturer* capturer);
  // A reference that keeps the capturer's memory while it is held, also after
  // Destroy (a destroyed capturer has ended: no use of it starts). Taken only
  // from a capturer the caller holds: the application's before its Destroy,
  // or one a Held keeps. Null for null.
  using Held = std::shared_ptr<FakeVideoCapturer>;
  static Held Hold(FakeVideoCapturer* capturer);

  virtual FourCC format() const = 0;
  virtual bool isScreen() const = 0;
  // A preview or publication uses it.
  virtual bool isRunning() const = 0;
  // Frames put in while not running.
  virtual uint64_t droppedFrames() const = 0;

  // One raw picture in any of the raw formats, whatever the capturer's own.
  // Only the bytes the format needs are read: length may be larger, never
  // smaller. timestampNs is the capture time in ns; stampArrival true replaces
  // it with the arrival time. rotation (0, 90, 180, 270) is undone before the
  // picture goes on. 0 (also when dropped); 1008 for null data, a size
  // outside 2..4096, an unknown or H264 format, another rotation or a short length.
  virtual int inputCapturedFrame(int64_t timestampNs, FourCC format, int width, int height, const uint8_t* data,
                                 uint32_t length, int rotation, bool stampArrival) = 0;
  // One H.264 access unit (Annex B). Previews show it decoded; a decoder
  // error waits for the next key frame. 0; 1008 for null data, zero length or
  // a size outside 0..4096 (0 means: as the stream says).
  virtual int inputEncodedFrame(int64_t timestampNs, const uint8_t* data, uint32_t length, int width, int height,
                                bool keyFrame) = 0;

 protected:
  virtual ~FakeVideoCapturer() = default;
};

class FakeAudioCapturer {
 public:
  // The process-wide capturer, made on first use (it is then listed as the
  // microphone "fake_audio_device"); never null.
  static FakeAudioCapturer* Instance();
  // An instance exists.
  static bool hasUsedCapturer();
  // Frees the instance (capturer is ignored: there is only one); the
  // microphone "fake_audio_device" goes with it.
  static void Destroy(FakeAudioCapturer* capturer);

  virtual int enable(bool enable) = 0;
  virtual bool isEnabled() const = 0;
  // Enabled and fed within the last 500 ms.
  virtual bool isRunning() const = 0;

  // 16-bit interleaved PCM at sampleRate (8000..192000) with 1 or 2 channels;
  // whole samples only. 0; 1008 for bad values or a null or empty buffer.
  virtual int inputCapturedFrame(int64_t timestampNs, int sampleRate, int channels, const uint8_t* data,
                                 uint32_t length) = 0;
  // One AAC frame; hasAdts 1 when it starts with an ADTS header, else a raw
  // AAC-LC frame of that rate and channel count. 0; 1008 for bad values;
  // 1001 when it cannot be decoded.
  virtual int inputAACFrame(int64_t timestampNs, int sampleRate, int channels, const uint8_t* data, uint32_t length,
                            int hasAdts) = 0;

 protected:
  virtual ~FakeAudioCapturer() = default;
};

}  // namespace rtcimp
