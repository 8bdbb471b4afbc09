#pragma once
// The room's video module. So far it binds to the room and the stream
// session and builds the camera announcement; preview, publishing and
// subscribing come later.
#include <string>

#include "imvideo.h"
#include "zmtbase/refcount.h"
#include "zmtbase/streamsession.h"
#include "zmtcommon/streamsessionholder.h"

namespace rtcimp {

class CameraDeviceImp;
using qorin::zmt::Camera;
using qorin::zmt::IMVideo;

class VideoImp : public RoomSessionModule<IMVideo> {
 public:
  VideoImp();
  ~VideoImp() override;

  // Keeps the camera device module and the session (null: none yet), then
  // binds the module to the room and threads. Always 0.
  int init(RoomImp* room, StreamSession* session, CameraDeviceImp* cameraDevice, RtThread* workThread,
           RtThread* signalThread);
  // Drops the session and unbinds. Always 0.
  int uninit();
  // The camera messages (1001, 1002, 1007, 1011, 2009, 2011): ignored so far.
  void onMessage(int type, int priority, int src, int dst, const std::string& body) override;

  // Serialises ADD_WEBCAM_MSG for camera into out: the own node id and the
  // camera as id, name, status init, type Video, level, description and
  // camera type. 1008 for a null out.
  int BuildAddWebcamMsg(const Camera& camera, std::string* out);
  // Ends every camera subscription of the user (a leaving participant). Always 0.
  int CloseAllSubscriptionVideo(const std::string& userId);

  // ---- IMVideo ----
  qorin::zmt::ICameraDevice* getCameraDevice() override;

  CameraDeviceImp* cameraDevice() { return m_cameraDevice; }

 private:
  AtomicPtr<CameraDeviceImp> m_cameraDevice;
};

}  // namespace rtcimp
