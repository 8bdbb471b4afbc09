#pragma once
// The media of one stream session on this machine: the own cameras, screens,
// injected capturers and microphone while previewed, published or tapped;
// the renders attached to any stream; the mixed picture and its inputs.
//
// Every stream (own or remote) has a tee that its pictures pass through;
// renders and the mixer's inputs hang off the tee, so they follow the stream
// when switchMedia moves it to another camera. An own stream's source feeds
// its tee (black while video is muted; silence for muted audio).
//
// Locking: mu_ guards the maps only. Sources and tees are started, stopped
// and rewired outside it, because stopping a source waits for its delivery
// thread, which may be calling back into this object (a source that ends).
//
// Calls into this object from other threads (a source that ends, on the
// source's thread; a render that dies, on the render's) pass one CallGate
// (capture/lifetime.h): close shuts it and waits for such a call under way,
// so the owner's EndedHandler never runs once close has returned.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/lifetime.h"
#include "capture/mediapipe.h"
#include "ivideorender.h"
#include "mixer/videocompositor.h"
#include "render/rendersink.h"
#include "zmtbase/mediaid.h"

namespace rtcimp {

class FakeVideoCapturer;

class SessionMedia {
 public:
  enum Use : int { use_preview = 1, use_publish = 2, use_tap = 4 };
  // A source ended under its stream (window closed, camera unplugged,
  // capturer destroyed): uses were the stream's uses. Runs on the source's
  // thread (the application's, for a capturer it destroys), never after close
  // has returned.
  using EndedHandler = std::function<void(const MediaId& media, int uses)>;

  explicit SessionMedia(EndedHandler onEnded);
  // close, then the compositor goes.
  ~SessionMedia();
  SessionMedia(const SessionMedia&) = delete;
  SessionMedia& operator=(const SessionMedia&) = delete;

  // ---- own video (kind 2 cameras, kind 3 screens) ----
  // Starts (or joins) the stream's capture for one more use: the capturer
  // when given, else the camera or screen the device id names. 0; 1011 for a
  // screen that cannot be captured; 1001 when the capturer's listener
  // refuses; 1015 once closed; a device the manager does not know gives a
  // stream without pictures (0). Muted, the stream is muted before its source starts (a
  // stream joined for another use is muted from then on).
  int startVideo(const MediaId& media, int use, const qorin::zmt::CameraCapability& capability,
                 FakeVideoCapturer* capturer, bool muted = false);
  // Ends one use; the capture stops with the last.
  void stopVideo(const MediaId& media, int use);
  int videoUses(const MediaId& media) const;
  // Restarts the capture at capability; false when the stream has no source.
  bool setCapability(const MediaId& media, const qorin::zmt::CameraCapability& capability);
  // The running format; false without a running source.
  bool runningCapability(const MediaId& media, qorin::zmt::CameraCapability* capability) const;
  void muteVideo(const MediaId& media, bool mute);
  // Moves the stream from one device to another (same uses and capability),
  // with its renders and mixer entries.
  void moveVideo(const MediaId& from, const MediaId& to);
  // Windows painted black in screen captures: for all, or for one stream.
  void setExcludedWindows(const std::vector<unsigned long>& windows);
  void setStreamExcludedWindows(const MediaId& media, const std::vector<unsigned long>& windows);

  // ---- own audio (the recording microphone, or the injected audio) ----
  // Muted as startVideo.
  int startAudio(const MediaId& media, int use, bool muted = false);
  void stopAudio(const MediaId& media, int use);
  void muteAudio(const MediaId& media, bool mute);
  int audioUses(const MediaId& media) const;

  // ---- the tees (made on first use, kept while the session lives) ----
  // A video stream's pictures (own or received); moveVideo moves it along.
  std::shared_ptr<rtcbase::VideoTee> videoTee(const MediaId& media);
  // An own microphone's PCM (silence while muted).
  std::shared_ptr<rtcbase::AudioTee> audioTee(const MediaId& media);

  // ---- renders (any stream) ----
  // One render per stream: a second replaces the first. A render that dies
  // is dropped. 0; 1008 for null; 1015 once closed. Replacing or detaching
  // a render waits for a frame under way to it (RenderSink::detach).
  int attachRender(const MediaId& media, qorin::zmt::IVideoRender* render);
  // Detaches it from every stream; 1011 when attached to none.
  int detachRender(qorin::zmt::IVideoRender* render);
  int detachMediaRender(const MediaId& media);
  qorin::zmt::IVideoRender* getRender(const MediaId& media) const;

  // ---- the mixed picture ----
  rtcbase::VideoCompositor& mixer();
  // After any change of the mixer's streams: each gets an input on its tee.
  void syncMixerInputs();
  // The render that receives the mixed pictures (never waits for one in
  // flight); 1015 for a render once closed.
  int setMixerOutput(qorin::zmt::IVideoRender* render);

  // Every own stream ends (the session stops); renders stay attached.
  void stopAll();
  // The end, once: stopAll, and every render let go of. Returns once no call
  // from another thread runs into this object or into a render it was given:
  // a source's end and a render's death under way, a frame being rendered,
  // the compositor's tick (none of these waits for an SDK thread, so close
  // returns). Afterwards new streams, renders and the mixed picture's render
  // are refused with 1015. Not inside a render call, where it cannot wait
  // (zmtbase/threadwait.h).
  void close();
  bool isClosed() const;

 private:
  class LocalVideo;
  class LocalAudio;
  class MixerInput;
  struct Attached {
    qorin::zmt::IVideoRender* render = nullptr;
    std::shared_ptr<rtcbase::RenderSink> sink;
    std::shared_ptr<rtcbase::VideoTee> tee;
  };

  std::shared_ptr<rtcbase::VideoTee> teeLocked(const MediaId& media);
  std::vector<unsigned long> excludedLocked(const MediaId& media) const;
  void applyExcluded(const MediaId& media);
  void onVideoEnded(LocalVideo* video);
  void onAudioEnded(LocalAudio* audio);
  void dropRender(rtcbase::RenderSink* sink);
  void takeOff(const Attached& attached);
  void clearMixerOutput(qorin::zmt::IVideoRender* render);

  const EndedHandler onEnded_;
  rtcbase::CallGate calls_;  // the sources' ends and the renders' deaths
  mutable std::mutex mu_;
  bool closed_ = false;
  std::map<MediaId, std::shared_ptr<rtcbase::VideoTee>> tees_;
  std::map<MediaId, std::shared_ptr<LocalVideo>> videos_;
  std::map<MediaId, std::shared_ptr<LocalAudio>> audios_;
  std::map<MediaId, std::shared_ptr<rtcbase::AudioTee>> audioTees_;
  std::map<MediaId, Attached> renders_;
  std::vector<unsigned long> excluded_;
  std::map<MediaId, std::vector<unsigned long>> streamExcluded_;

  std::unique_ptr<rtcbase::VideoCompositor> mixer_;
  std::map<MediaId, std::pair<std::shared_ptr<rtcbase::VideoTee>, std::shared_ptr<MixerInput>>> mixerInputs_;
  std::shared_ptr<rtcbase::RenderSink> mixerOutputWatch_;
};

}  // namespace rtcimp
