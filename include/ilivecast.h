#pragma once
// The live broadcaster: the local user, the caster, pushed as one RTMP
// broadcast. It joins a room of its own (the caster room, whose id is the
// caster id), previews the caster's camera, takes that room's mixed sound,
// and encodes both (H.264 and AAC) to an RTMP URL. With an easy room attached
// it broadcasts that room's mixed picture and sound instead, and the caster's
// camera goes into that room as its camera.
//
// Threads: every operation runs on the caller's thread (the GUI thread in a
// client), one at a time (a call waits while another thread's call runs).
// Every listener call (onLivecastStatus, onPublishStats,
// onLivecastError) arrives on the engine's signal thread, whatever thread saw
// the failure (a REST completion, the broadcast's encode thread when the
// connection to the RTMP server is lost or given up). Listener calls are made
// without any of the broadcaster's locks held, so a listener may call the
// broadcaster. The main render gets render calls. What may be called from
// inside either (init and uninit from the main render are queued in the
// broadcaster's order and return at once), and when uninit and release
// return and what the application may free then: zmtcallbacks.h.
//
// Codes: 0 success; 1002 engine not working; 1008 a bad argument; 1015 wrong
// state (no caster id, no render, no room, attached twice, ...); 1001 the RTMP
// connection failed or was lost. Other codes are the room's, the modules' or
// the REST service's, returned unchanged.
#include <string>

#include "ieasyroom.h"
#include "ivideorender.h"
#include "iroom.h"
#include "zmttypes.h"

namespace rtcimp {
class FakeVideoCapturer;
class FakeAudioCapturer;
}  // namespace rtcimp

namespace qorin {
namespace zmt {

enum LivecastStatus : int {
  lcs_idle = 0,          // not initialised, or the caster-room road failed
  lcs_initialising = 1,  // looking up, scheduling or joining the caster room
  lcs_ready = 2,         // the caster room is joined: ready for cast
  lcs_publishing = 3,    // pushing to the RTMP server
};

class IMLivecast {
 public:
  class IListener {
   public:
    // After each change of status that is announced (main thread).
    virtual void onLivecastStatus(LivecastStatus status) = 0;
    // Never called.
    virtual void onLivecastNotify(int code, const std::string& text) = 0;
    // About every three seconds while publishing (main thread).
    virtual void onPublishStats(int fps, int kbps) = 0;
    // text is IZMTEngine::getErrorMessage(code). On the signal thread (see
    // above): the caster-room road failed (its code, status 0),
    // the caster room was left (the leave's reason, status 0), or the RTMP
    // connection was lost and the first reconnection failed (1001; status 3
    // is announced again once it is back) or every reconnection failed (1001
    // after status 2).
    virtual void onLivecastError(int code, const std::string& text) = 0;

   protected:
    virtual ~IListener() = default;
  };
};

class ILivecast {
 public:
  // The caster id (default "r2"): the caster room's application id and the
  // user id when the engine has none. 1008 for an empty id.
  static int setLivecastId(const std::string castId);
  // Not to be read while setLivecastId runs on another thread.
  static const std::string& getLivecastId();
  // The broadcaster, created on the first call; null while the engine is not
  // working.
  static ILivecast* Instance();
  // Ends the broadcaster when it exists (the engine's uninit does it too),
  // decided at once: Instance makes a new one, and every later call of the
  // old one answers 1015 (getStatus 0); the old one's uninit runs in its
  // order of calls (from inside a render call: queued). When pointers from
  // Instance die: zmtcallbacks.h ("When an ended object's pointer dies").
  static void release();

  // Joins the caster room: at once when engine option 1000 is true (the
  // default), else after looking the room up by the caster id (and
  // scheduling it when the service does not know it). 0 when the road
  // started (status 1; status 2 follows once joined, onLivecastError if it
  // fails); 0 without change while status is above 0; 1002, 1015 (no caster id).
  virtual int init(IMLivecast::IListener* listener) = 0;
  // Stops the publication and the preview, leaves the caster room, forgets
  // the listener; status 0 without an announcement. 0.
  virtual int uninit() = 0;
  virtual int getStatus() = 0;
  // Every picture the broadcast shows also goes to render (null: none). Once
  // the call has returned the previous render gets nothing more.
  virtual int setVideoMixerDataListener(IVideoRender* render) = 0;
  virtual int setVideoParams(const CameraCapability& params) = 0;
  virtual CameraCapability getVideoParams() = 0;
  // The broadcast's sound: sampleRate 16000, 44100 or 48000 (the rates a room
  // mixes at), channel 1 or 2 (the room's mono sound goes to both), AAC
  // bitrate. Checked when publishing and attaching.
  virtual int setAudioParams(const AudioParams& params) = 0;
  virtual AudioParams getAudioParams() = 0;
  // Pictures or sound fed by the application in place of the camera or the
  // microphone (null: the devices). Kept by the caller.
  virtual int setVideoSource(rtcimp::FakeVideoCapturer* source) = 0;
  virtual int setAudioSource(rtcimp::FakeAudioCapturer* source) = 0;
  // The caster's camera into the broadcaster's preview (1015 before the caster
  // room is joined).
  virtual int startPreview() = 0;
  virtual int stopPreview() = 0;
  virtual int switchCamera() = 0;
  // False once released.
  virtual bool isAudioMuted() = 0;
  // Silence instead of the room's sound, at the same rate. Answer 1 (1015
  // once released, changing nothing).
  virtual int muteAudio() = 0;
  virtual int unmuteAudio() = 0;
  // The render of setVideoMixerDataListener takes a picture (1015 without one).
  virtual int captureImage(const std::string& filePath, int param) = 0;
  // A window's picture instead of the camera's; 1015 (the broadcaster has no
  // screen module).
  virtual int shareScreen(bool isOn) = 0;
  // Starts pushing to pushUrl ("rtmp://host[:port]/app/stream"), starting the
  // preview when it is not running: status 3 announced. 0 (also while
  // publishing); 1008 for an empty URL or audio parameters no room gives;
  // 1015 when the encoder or the connection fails; nothing is left running
  // on failure and the status stays 2.
  virtual int publisRTMP(const std::string pushUrl) = 0;
  // Stops pushing and detaches an attached room: status 2 announced. 0.
  virtual int unpublish() = 0;
  // The caster room's options (1015, "" before it exists).
  virtual int setOption(RoomOption option, const std::string& value) = 0;
  virtual std::string getOption(RoomOption option) = 0;
  // False once released.
  virtual bool hasAttachedRoom() = 0;
  // Broadcasts room's mixed picture and sound instead of the caster room's,
  // and publishes the caster's preview (while it runs: startPreview or
  // publisRTMP) and microphone in room. room must be
  // joined and have its layout set first (IMVideoMixer::setMixerTypeaSize):
  // without one the room refuses to publish the caster's camera and
  // attachRoom answers 1015. 1008 for null or a room not joined, or for
  // audio parameters no room gives; 1015 when a room is attached already. A
  // step of room's that fails returns its code with the room still attached
  // (detachRoom undoes it).
  virtual int attachRoom(IEasyRoom* room) = 0;
  // Undoes attachRoom: the caster room's sound feeds the broadcast again and
  // the caster's microphone is published there. 1015 without an attached room.
  virtual int detachRoom() = 0;

 protected:
  virtual ~ILivecast() = default;
};

}  // namespace zmt
}  // namespace qorin
