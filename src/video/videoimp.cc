#include "video/videoimp.h"

#include "zmtcommon/pduconvert.h"
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "video/cameradeviceimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace qorin {
namespace zmt {

IMVideo* IMVideo::getVideo(IRoom* room) {
  if (!room) return nullptr;
  return static_cast<rtcimp::RoomImp*>(room)->getVideo();
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

VideoImp::VideoImp() {}

VideoImp::~VideoImp() { ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::VideoImp::~VideoImp this=" << this; }

int VideoImp::init(RoomImp* room, StreamSession* session, CameraDeviceImp* cameraDevice, RtThread* workThread,
                   RtThread* signalThread) {
  m_cameraDevice = cameraDevice;
  bind(room, session, workThread, signalThread);
  return kOk;
}

int VideoImp::uninit() {
  unbind();
  return kOk;
}

void VideoImp::onMessage(int type, int priority, int src, int dst, const std::string& body) {
  ZMT_LOG(rtcbase::LS_VERBOSE) << "rtcimp::VideoImp::onMessage: type=" << type << ",src=" << src << " this=" << this;
}

int VideoImp::BuildAddWebcamMsg(const Camera& camera, std::string* out) {
  if (!out) return kIllegalArgument;
  room_pdu::AddWebcamMsg msg;
  msg.set_node_id(getSelfNodeId());
  room_pdu::Webcam* webcam = msg.mutable_webcam();
  webcam->set_id(camera.id);
  webcam->set_name(camera.name);
  webcam->set_status(room_pdu::init);
  webcam->set_type(room_pdu::Video);
  webcam->set_level(camera.level);
  webcam->set_description(camera.description);
  webcam->set_ctype(ConvertCameraType(camera.type));
  *out = msg.SerializePartialAsString();
  return kOk;
}

int VideoImp::CloseAllSubscriptionVideo(const std::string& userId) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::VideoImp::CloseAllSubscriptionVideo: userId=" << userId << " this=" << this;
  return kOk;
}

qorin::zmt::ICameraDevice* VideoImp::getCameraDevice() { return m_cameraDevice.get(); }

}  // namespace rtcimp
