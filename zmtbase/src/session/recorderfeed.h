#pragma once
// What a stream session's recorders read: the encoded pictures of any own
// published or subscribed video stream, and the session's audio playout.
#include <cstddef>
#include <cstdint>

#include "zmtbase/mediaid.h"

namespace rtcbase {
class PlayoutMixer;
}  // namespace rtcbase

namespace rtcimp {

class EncodedVideoObserver {
 public:
  // One H.264 access unit (Annex B) of media, on the thread that encoded or
  // received it. data is valid during the call only.
  virtual void onEncodedVideo(const MediaId& media, const uint8_t* data, size_t size, int64_t captureNs,
                              bool keyFrame, int width, int height) = 0;

 protected:
  ~EncodedVideoObserver() = default;
};

class RecorderFeed {
 public:
  // Observes one stream (an observer watches one stream at a time; a second
  // call moves it). 0; 1011 when media is neither an own published video
  // stream nor a subscribed one.
  virtual int addVideoObserver(const MediaId& media, EncodedVideoObserver* observer) = 0;
  // Once it returns, observer is not called again (off the calling thread it
  // waits for a call in flight).
  virtual void removeVideoObserver(EncodedVideoObserver* observer) = 0;
  // Asks for a key frame of the stream (an own stream encodes one; a
  // subscribed one asks its publisher).
  virtual void requestKeyFrame(const MediaId& media) = 0;
  // The session's audio playout, whose taps give the mixed, remote, per-stream
  // and own-microphone PCM.
  virtual rtcbase::PlayoutMixer& playout() = 0;

 protected:
  ~RecorderFeed() = default;
};

}  // namespace rtcimp
