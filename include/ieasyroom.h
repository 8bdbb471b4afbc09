#pragma once
// The easy room: one room joined as one user, reported through one listener,
// with the room's mixed picture (IMVideoMixer) for the application and, on
// request, published to the room as the user's camera "mixervid".
//
// Threads: every operation may be called on any thread and runs there, one
// at a time per easy room (a call waits while another thread's call of the
// same easy room runs); the room's join and leave run on the engine's work
// thread while the caller waits. Listener calls and the join callback are listener calls, the mixed
// pictures (setVideoMixerDataListener) and sound are render calls, as
// zmtcallbacks.h describes: on which thread they arrive, that join, leave,
// release, setListener, ... made from inside the mixed-picture render are
// queued in the room's order and return at once, and what the application
// may free once release, leave or setListener has returned.
//
// Codes: 0 success; 1015 while the room is not joined (or has no module the
// operation needs); 1008 for a bad argument; other codes are the room's or
// its modules', returned unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "iroom.h"
#include "ivideorender.h"
#include "zmttypes.h"

namespace rtcimp {
class FakeVideoCapturer;
class FakeAudioCapturer;
}  // namespace rtcimp

namespace qorin {
namespace zmt {

class IAudioRender;

// What a simplified room (or a broadcast) sends of its sound.
struct AudioParams {
  int channel = 1;
  int sampleRate = 44100;
  int bitrate = 96000;
};

// The room's mixed picture: one main video filling it and overlays on top,
// placed by a layout. Operations take user ids; a user's video is the camera
// that user publishes (the own user's: the one this room previews or
// publishes). A video not yet published (own) or subscribed (another
// user's) is placed once its publication or subscription succeeds; a
// failure drops that placement.
class IMVideoMixer {
 public:
  // Layout 0 (or any other value) a main video with thumbnails, 1 two equal
  // halves, 2 overlays where the caller puts them; a size of 0 keeps the
  // earlier one. Another type replaces the layout and its videos; the same
  // type keeps them. 1015 while not joined.
  virtual int setMixerTypeaSize(int type, int width, int height) = 0;
  // 1008 before setMixerTypeaSize; 1015 while not joined.
  virtual int setScaleType(int scale) = 0;
  // "" (black) or "#RRGGBB". 1008 before setMixerTypeaSize; 1015 while not joined.
  virtual int setBackgroud(const std::string& background) = 0;
  // Empties the mixed picture.
  virtual void clearSubVideos() = 0;
  // The user's video fills the picture (layout 0 only: else 1004); the main
  // video it replaces becomes a thumbnail. 1008 for a user without a video.
  virtual int setMainVideo(const std::string& userId) = 0;
  // Placement of the thumbnails of an automatic layout: direction, size
  // (0.1..1) and the first one's top left corner (0..1), used from the next
  // clearSubVideos. 1008 out of range or before setMixerTypeaSize, 1004 on
  // a manual layout, 1015 while thumbnails are placed.
  virtual int autoLayoutParams(bool isTopdown, float w, float h, float x_begin, float y_begin) = 0;
  // A manual layout's overlay (1006 on an automatic layout).
  virtual int addSubVideo(const std::string& userId, int zorder, float x, float y, float w, float h) = 0;
  // The next thumbnail of an automatic layout (1006 on a manual layout,
  // 1001 when it is full).
  virtual int addSubVideo(const std::string& userId) = 0;
  // Moves a manual layout's overlay (1006 on an automatic layout).
  virtual int updateSubVideo(const std::string& userId, int zorder, float x, float y, float w, float h) = 0;
  // Takes the user's video out of the overlays; the others close up.
  virtual void removeSubVideo(const std::string& userId) = 0;

 protected:
  virtual ~IMVideoMixer() = default;
};

class IEasyRoom {
 public:
  // Listener calls (zmtcallbacks.h). The listener may call the room,
  // release included.
  class IListener {
   public:
    virtual void onJoinResult(int result) = 0;
    virtual void onLeaveIndication(int reason, const std::string& fromId) = 0;
    virtual void onPublicData(const char* data, uint32_t len, const std::string& fromId) = 0;
    virtual void onPrivateData(const char* data, uint32_t len, const std::string& fromId) = 0;
    virtual void onConnectionStatus(ConnectionStatus status) = 0;
    virtual void onUserJoinNotify(const User& user) = 0;
    virtual void onUserLeaveNotify(const User& user) = 0;
    virtual void onMicrophoneStatusNotify(DeviceStatus status, const std::string& fromId) = 0;
    // A camera's status; userId is the camera's owner.
    virtual void onCameraStatusNotify(DeviceStatus status, const std::string& userId) = 0;
    // operation: 1 close microphone, 2 open microphone, 3 publish camera,
    // 4 unpublish camera, 5 subscribe, 6 unsubscribe (audio or video);
    // 7 any other call queued from inside a render call, or held while the
    // join was under way (zmtcallbacks.h), that failed in its turn (a send,
    // a kick, a preview, a mixer call).
    virtual void onOperationResult(int operation, int result) = 0;

   protected:
    virtual ~IListener() = default;
  };

  // The easy room of roomId (blanks around it ignored), created when there is
  // none. Null while the engine is not working, for an empty id, and while an
  // easy room of that id released from inside a render call has not left its
  // room yet. The registry keeps it until release or the engine's uninit.
  static IEasyRoom* obtain(const std::string& roomId);

  // Ends the object, decided at once: the listener and the mixed-picture
  // render hear nothing more, obtain hands out another easy room for the id,
  // and every later call of this object answers 1015 (isWorking false, the
  // getters their values before any join). The room is left in the object's
  // order of calls, after the calls made before (from inside a render call:
  // queued, and this returns at once). Also from inside a listener call.
  // When the pointer dies: zmtcallbacks.h ("When an ended object's pointer
  // dies").
  virtual void release() = 0;
  // Null clears it. 0; 1015 once released. When it returns, and what may be
  // freed then: zmtcallbacks.h.
  virtual int setListener(IListener* listener) = 0;
  // Joins as user; the outcome goes once to callback when given, else to
  // onJoinResult. 0 when the join started, and when the room is joined
  // already (answered again: 0). Every join that answered 0 is answered once
  // (IRoom::join): one made while a join is under way hears that join's
  // outcome, one a leave cuts off hears 1015; after the release nothing.
  virtual int join(const User& user, JoinResultCallback callback) = 0;
  virtual bool isWorking() = 0;
  virtual int leave(int reason) = 0;
  virtual int kickoutUser(int reason, const std::string& userId) = 0;
  virtual int sendPublicData(const char* data, uint32_t len) = 0;
  virtual int sendPrivateData(const char* data, uint32_t len, const std::string& toUserId) = 0;
  virtual const std::string& getRoomId() = 0;
  // The empty RoomInfo and User, 0 and 1015 before the room was joined.
  virtual const RoomInfo& getRoomInfo() = 0;
  virtual const User& getSelfUser() = 0;
  virtual const std::string& getSelfUserId() = 0;
  virtual int getParticipantsCount() = 0;
  virtual int getParticipants(uint32_t begin, uint32_t& count, std::vector<User>& users) = 0;

  // The capture size of the own camera and of the mixed picture.
  virtual int setVideoParams(const CameraCapability& params) = 0;
  virtual CameraCapability getVideoParams() = 0;
  virtual int setAudioParams(const AudioParams& params) = 0;
  virtual AudioParams getAudioParams() = 0;
  // Pictures (sound) the application feeds in place of the camera
  // (microphone); null returns to the device. Kept by the caller.
  virtual int setVideoSource(rtcimp::FakeVideoCapturer* capturer) = 0;
  virtual int setAudioSource(rtcimp::FakeAudioCapturer* capturer) = 0;
  virtual int publishMicrophone() = 0;
  virtual int unpublishMicrophone() = 0;
  virtual int previewCamera(IVideoRender* render) = 0;
  virtual int unpreviewCamera() = 0;
  // The own camera, or with option 1000 the mixed picture as "mixervid"
  // (the camera is then only previewed and placed in the mix).
  virtual int publishCamera() = 0;
  virtual int unpublishCamera() = 0;
  // Shows the user's video in render, subscribing it first when needed.
  virtual int attachRender(const std::string& userId, IVideoRender* render) = 0;
  virtual int detachRender(const std::string& userId) = 0;
  virtual int switchCamera() = 0;
  virtual bool ismuteMicrophone() = 0;
  virtual int muteMicrophone() = 0;
  virtual int unmuteMicrophone() = 0;
  // The room's mixed sound (IMAudio::setMixerDataListener).
  virtual int setAudioMixerDataListener(IAudioRender* listener, int sampleRate) = 0;
  // The room's mixed picture: SetSize and RenderFrame, render calls
  // (zmtcallbacks.h). Called outside callbacks, once it has returned the
  // previous render gets nothing more and may be freed.
  virtual int setVideoMixerDataListener(IVideoRender* render) = 0;
  virtual IMVideoMixer* getVideoMixer() = 0;
  virtual int enableStats(bool enable) = 0;
  virtual const RoomStats& getRoomStats() = 0;
  // Option 1000 ("true" publishes the mixed picture; any other text does
  // not), set before join: 1015 while joined. Other options are the room's.
  virtual int setOption(int option, const std::string& value) = 0;
  virtual std::string getOption(int option) = 0;

 protected:
  virtual ~IEasyRoom() = default;
};

}  // namespace zmt
}  // namespace qorin
