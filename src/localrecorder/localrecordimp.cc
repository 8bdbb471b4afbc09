#include "localrecorder/localrecordimp.h"

#include "room/roomimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"

namespace qorin {
namespace zmt {

IMLocalRecord* IMLocalRecord::getRecord(IRoom* room) {
  if (!room) return nullptr;
  return static_cast<rtcimp::RoomImp*>(room)->getLocalRecord();
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

LocalRecordImp::LocalRecordImp() {}

LocalRecordImp::~LocalRecordImp() {
  ZMT_LOG(rtcbase::LS_INFO) << "rtcimp::LocalRecordImp::~LocalRecordImp this=" << this;
}

int LocalRecordImp::init(RoomImp* room, StreamSession* session, RtThread* workThread, RtThread* signalThread) {
  bind(room, session, workThread, signalThread);
  return kOk;
}

int LocalRecordImp::uninit() {
  unbind();
  return kOk;
}

}  // namespace rtcimp
