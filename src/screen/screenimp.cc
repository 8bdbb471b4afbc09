#include "screen/screenimp.h"

#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "screen/screendeviceimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace qorin {
namespace zmt {

IMScreen* IMScreen::getScreen(IRoom* room) {
  if (!room) return nullptr;
  return static_cast<rtcimp::RoomImp*>(room)->getScreen();
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

ScreenImp::ScreenImp() {}

ScreenImp::~ScreenImp() { ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::ScreenImp::~ScreenImp this=" << this; }

int ScreenImp::init(RoomImp* room, StreamSession* session, ScreenDeviceImp* screenDevice, RtThread* workThread,
                    RtThread* signalThread) {
  m_screenDevice = screenDevice;
  bind(room, session, workThread, signalThread);
  return kOk;
}

int ScreenImp::uninit() {
  unbind();
  return kOk;
}

void ScreenImp::onMessage(int type, int priority, int src, int dst, const std::string& body) {
  ZMT_LOG(rtcbase::LS_VERBOSE) << "rtcimp::ScreenImp::onMessage: type=" << type << ",src=" << src
                               << " this=" << this;
}

int ScreenImp::BuildAddDesktopMsg(const ScreenWindow& window, std::string* out) {
  if (!out) return kIllegalArgument;
  room_pdu::AddDesktopMsg msg;
  msg.set_node_id(getSelfNodeId());
  room_pdu::Desktop* desktop = msg.mutable_desktop();
  desktop->set_id(window.id);
  desktop->set_name(window.name);
  desktop->set_status(room_pdu::init);
  desktop->set_type(room_pdu::ShareScreen);
  desktop->set_level(window.level);
  desktop->set_description(window.description);
  *out = msg.SerializePartialAsString();
  return kOk;
}

int ScreenImp::CloseAllSubscriptionScreen(const std::string& userId) {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::ScreenImp::CloseAllSubscriptionScreen: userId=" << userId
                            << " this=" << this;
  return kOk;
}

}  // namespace rtcimp
