// The room family of the C interface: zmt_room_*, the statistics structs'
// initialisers, and the room adapter.
#include "apiimp/roomimp_c.h"

#include <memory>
#include <string>

#include "apiimp/capioptions.h"
#include "room/roomimp.h"
#include "room/roommanager.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/capiconvert.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

using namespace rtcimp;
using qorin::zmt::ConnectionStatus;
using qorin::zmt::MediaStats;
using qorin::zmt::RoomInfo;
using qorin::zmt::RoomOption;
using qorin::zmt::RoomStats;
using qorin::zmt::RoomStatus;
using qorin::zmt::User;

namespace rtcimp {

using RoomRegistry = AdapterRegistry<RoomListener>;

void RoomListener::onJoinResult(int result) {
  ZMTRoomJoinCallback join = nullptr;
  {
    CApiScope lock(CApiLock());
    join = joins_.takeLocked();
  }
  ZMTRoomCallbacks t;
  if (!table_.snapshot(&t)) return;
  if (join) join(roomId_.c_str(), result);
  if (t.onJoinResult) t.onJoinResult(handle(), result);
}

void RoomListener::onLeaveIndication(int reason, const std::string& fromUserId) {
  ZMTRoomCallbacks t;
  if (table_.snapshot(&t) && t.onLeaveIndication) t.onLeaveIndication(handle(), reason, fromUserId.c_str());
}

void RoomListener::onPublicData(const char* data, uint32_t len, const std::string& fromUserId) {
  ZMTRoomCallbacks t;
  if (table_.snapshot(&t) && t.onPublicData) t.onPublicData(handle(), data, len, fromUserId.c_str());
}

void RoomListener::onPrivateData(const char* data, uint32_t len, const std::string& fromUserId) {
  ZMTRoomCallbacks t;
  if (table_.snapshot(&t) && t.onPrivateData) t.onPrivateData(handle(), data, len, fromUserId.c_str());
}

void RoomListener::onAppDataNotify(const std::string& key, const std::string& value) {
  ZMTRoomCallbacks t;
  if (table_.snapshot(&t) && t.onAppDataNotify) t.onAppDataNotify(handle(), key.c_str(), value.c_str());
}

void RoomListener::onRoomStatusNotify(RoomStatus status) {
  ZMTRoomCallbacks t;
  if (table_.snapshot(&t) && t.onRoomStatusNotify) t.onRoomStatusNotify(handle(), status);
}

void RoomListener::onConnectionStatus(ConnectionStatus status) {
  ZMTRoomCallbacks t;
  if (table_.snapshot(&t) && t.onConnectionStatus) t.onConnectionStatus(handle(), status);
}

int ReleaseCRoom(IRoom* room) {
  uint64_t ticket = 0;
  {
    CApiScope lock(CApiLock());
    // From here on every handle of the room answers 1008, and an init of
    // its id obtains a fresh room, even while this release is still queued
    // (an init made inside a callback the release waits for).
    if (!ForgetRoomLocked(room)) return kIllegalArgument;
    static_cast<RoomImp*>(room)->retire();
    // The whole teardown is one step: an init of the same room id made after
    // this call obtains a fresh room only once this one is released.
    ticket = QueueListenerStepLocked([room] {
      // The modules' listeners first (their steps run inside this one).
      RunRoomTeardown(room);
      std::shared_ptr<RoomListener> adapter;
      {
        CApiScope lock(CApiLock());
        adapter = RoomRegistry::instance().takeLocked(room);
        if (adapter) adapter->retireLocked();
      }
      // Without the lock: clearing waits for a listener call running on
      // another thread, which takes the lock to read its retired table.
      room->setListener(nullptr);
      room->release();
      // The adapter's reference keeps the room until then, whoever else
      // released or ended it: its memory goes on the main thread after the
      // callbacks queued for it, never inside one of them. Moved: a copy
      // left here could outlive the retirement and free it on this thread.
      if (adapter) RetireLater(std::move(adapter));
    });
  }
  RunListenerSteps(ticket);
  return kOk;
}

void ReleaseCRooms() {
  std::vector<IRoom*> rooms;
  {
    CApiScope lock(CApiLock());
    rooms = HeldRoomsLocked();
  }
  for (IRoom* room : rooms) ReleaseCRoom(room);
}

}  // namespace rtcimp

namespace {

COptionType roomOptionType(int option) {
  switch (option) {
    case qorin::zmt::ro_stream_flag: case qorin::zmt::ro_stream_flag_alias: case qorin::zmt::ro_dtls:
    case qorin::zmt::ro_flag_7: case qorin::zmt::ro_auto_rejoin: case qorin::zmt::ro_stream_option12:
      return COptionType::kBool;
    case qorin::zmt::ro_max_connect: case qorin::zmt::ro_connect_timeout: case qorin::zmt::ro_camera_type:
    case qorin::zmt::ro_max_rejoin: case qorin::zmt::ro_stream_option11:
      return COptionType::kInt;
    case qorin::zmt::ro_audio_codec:
      return COptionType::kText;
    case qorin::zmt::ro_reserved_5:
      return COptionType::kNotOffered;
    default:
      return COptionType::kUnknown;
  }
}

bool carriedByValue(COptionType type) { return type != COptionType::kUnknown && type != COptionType::kText; }

int checkRoom(ZMTRoom* handle, HeldModule<IRoom>* room) { return CheckHandle(handle, CFamily::kRoom, room); }

}  // namespace

// ------------------------------------------------------------------ structs

int zmt_roomCallbacks_init(ZMTRoomCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTRoomCallbacks ZMT_ROOMCALLBACKS_INITIALIZER;
  return kOk;
}

int zmt_roomStats_init(ZMTRoomStats* stats) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(stats));
  *stats = ZMTRoomStats ZMT_ROOMSTATS_INITIALIZER;
  return kOk;
}

int zmt_mediaStats_init(ZMTMediaStats* stats) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(stats));
  *stats = ZMTMediaStats ZMT_MEDIASTATS_INITIALIZER;
  return kOk;
}

// --------------------------------------------------------------------- room

int zmt_room_init(const char* roomId, const ZMTRoomCallbacks* callbacks, ZMTRoom** room) {
  return zmt_room_initWithUserId(roomId, "", callbacks, room);
}

int zmt_room_initWithUserId(const char* roomId, const char* userId, const ZMTRoomCallbacks* callbacks,
                            ZMTRoom** room) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(roomId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(room));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": roomId=" << roomId << ",userId=" << userId
                            << ",cb:" << static_cast<const void*>(callbacks);
  StartCApiRuntime();
  // A release still queued for a room of this id goes first where it can
  // (inside a callback it may not: obtain then passes over that room, whose
  // release was decided).
  FinishListenerSteps();
  // A room the engine's init or uninit ends (one running now, or one that
  // ran since the room was obtained) is never handed out: nothing would
  // release it before the engine frees it.
  const unsigned int generation = EngineGeneration();
  // Held from here on: a holder of the same room (an importer) may release
  // it on another thread before its adapter holds it.
  const rtcbase::scoped_refptr<RoomImp> held = RoomManager::instance()->obtainRoom(roomId, userId);
  IRoom* obtained = held.get();
  if (!obtained) {
    ZMT_LOG(rtcbase::LS_ERROR) << __FUNCTION__ << ": IRoom::obtain failed. roomId=" << roomId;
    return kOutOfMemory;
  }
  uint64_t ticket = 0;
  {
    CApiScope lock(CApiLock());
    if (EngineStepRunningLocked() || EngineGeneration() != generation) {
      ZMT_LOG(rtcbase::LS_ERROR) << __FUNCTION__ << ": the engine's init or uninit ends the room. roomId=" << roomId;
      return kOutOfMemory;
    }
    AddHandleLocked(obtained, CFamily::kRoom, obtained, held);
    RoomRegistry& registry = RoomRegistry::instance();
    if (RoomListener* adapter = registry.findLocked(obtained)) {
      // One adapter per room: the new table takes over; a pending join
      // callback stays.
      adapter->replaceTableLocked(callbacks);
    } else {
      auto fresh = std::make_unique<RoomListener>(obtained, held, roomId, callbacks);
      // In the order of the uninits and inits before it (capiframe.h); an
      // uninit after it retires the adapter in a later step.
      RoomListener* listener = fresh.get();
      ticket = QueueListenerStepLocked([obtained, listener] { obtained->setListener(listener); });
      registry.addLocked(obtained, obtained, std::move(fresh));
    }
    *room = ToHandle<ZMTRoom>(obtained);
  }
  if (ticket) RunListenerSteps(ticket);
  return kOk;
}

int zmt_room_uninit(ZMTRoom* room) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": room=" << static_cast<const void*>(room);
  ZMT_RETURN_IF_FAILED(ReleaseCRoom(r));
  return kOk;
}

namespace {

// Both joins; withToken: token is checked and handed on.
int joinRoom(const char* name, ZMTRoom* room, const ZMTUser* user, const char* password,
             ZMTRoomJoinCallback callback, bool withToken, const char* token) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED_AS(name, checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(user));
  if (withToken) ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(token));
  User u;
  UserC2Cpp(*user, u);
  ZMT_LOG(rtcbase::LS_INFO) << name << ": room=" << static_cast<const void*>(room) << ",userId=" << u.userId
                            << ",callback=" << reinterpret_cast<void*>(callback);
  const std::string pw = password ? password : "";
  bool found = false;
  PendingJoins<ZMTRoomJoinCallback>::Ticket ticket = 0;
  {
    CApiScope lock(CApiLock());
    if (RoomListener* adapter = RoomRegistry::instance().findLocked(r)) {
      found = true;
      ticket = adapter->joinsLocked().addLocked(callback);
    }
  }
  if (!found) {
    ZMT_LOG(rtcbase::LS_WARNING) << "rtcimp::RoomListener::get" << ": " << "handle=" << static_cast<const void*>(room);
  }
  const int rv = withToken ? r->join(u, pw, nullptr, token) : r->join(u, pw, nullptr);
  if (rv != 0 && found) {
    CApiScope lock(CApiLock());
    if (RoomListener* adapter = RoomRegistry::instance().findLocked(r))
      adapter->joinsLocked().refusedLocked(ticket);
  }
  return rv;
}

}  // namespace

int zmt_room_join(ZMTRoom* room, const ZMTUser* user, const char* password, ZMTRoomJoinCallback callback) {
  return joinRoom(__FUNCTION__, room, user, password, callback, false, nullptr);
}

int zmt_room_joinWithToken(ZMTRoom* room, const ZMTUser* user, const char* password, ZMTRoomJoinCallback callback,
                           const char* token) {
  return joinRoom(__FUNCTION__, room, user, password, callback, true, token);
}

int zmt_room_isWorking(ZMTRoom* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IRoom> r;
  ZMT_RETURN_VALUE_IF_FAILED(checkRoom(handle, &r), 0);
  return r->isWorking() ? 1 : 0;
}

int zmt_room_leave(ZMTRoom* room, int reason) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": room=" << static_cast<const void*>(room) << ",reason=" << reason;
  return r->leave(reason);
}

int zmt_room_reJoin(ZMTRoom* room) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  return r->reJoin();
}

int zmt_room_reConnect(ZMTRoom* room) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  return r->reConnect();
}

int zmt_room_kickoutUser(ZMTRoom* room, int reason, const char* userId) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userId));
  return r->kickoutUser(reason, userId);
}

int zmt_room_updateRoomStatus(ZMTRoom* room, int status) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  return r->updateRoomStatus(static_cast<RoomStatus>(status));
}

int zmt_room_getRoomStatus(ZMTRoom* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IRoom> r;
  ZMT_RETURN_VALUE_IF_FAILED(checkRoom(handle, &r), 0);
  return r->getRoomStatus();
}

int zmt_room_getAppData(ZMTRoom* room, const char* key, char* buffer, unsigned int* size) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(key));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(size));
  return StringCpp2C(r->getAppData(key), buffer, *size);
}

int zmt_room_updateAppData(ZMTRoom* room, const char* key, const char* value) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(key));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(value));
  return r->updateAppData(key, value);
}

namespace {

// The four text getters: the room's text through StringCpp2C.
int roomText(const char* name, ZMTRoom* room, char* buffer, unsigned int* size,
             const std::string& (IRoom::*get)()) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED_AS(name, checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(size));
  const std::string text = (r.get()->*get)();
  return StringCpp2C(text, buffer, *size);
}

}  // namespace

int zmt_room_getRoomId(ZMTRoom* room, char* buffer, unsigned int* size) {
  return roomText(__FUNCTION__, room, buffer, size, &IRoom::getRoomId);
}

int zmt_room_getAppRoomId(ZMTRoom* room, char* buffer, unsigned int* size) {
  return roomText(__FUNCTION__, room, buffer, size, &IRoom::getAppRoomId);
}

int zmt_room_getRoomName(ZMTRoom* room, char* buffer, unsigned int* size) {
  return roomText(__FUNCTION__, room, buffer, size, &IRoom::getRoomName);
}

int zmt_room_getRoomTopic(ZMTRoom* room, char* buffer, unsigned int* size) {
  return roomText(__FUNCTION__, room, buffer, size, &IRoom::getRoomTopic);
}

int zmt_room_getRoomInfo(ZMTRoom* room, ZMTRoomInfo* info) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(info));
  const RoomInfo copy = r->getRoomInfo();
  RoomInfoCpp2C(copy, *info);
  return kOk;
}

int zmt_room_sendPublicData(ZMTRoom* room, const char* data, unsigned int length) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(data));
  return r->sendPublicData(data, length);
}

int zmt_room_sendPrivateData(ZMTRoom* room, const char* data, unsigned int length, const char* toUserId) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(data));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(toUserId));
  return r->sendPrivateData(data, length, toUserId);
}

int zmt_room_enableStats(ZMTRoom* room, int enable) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  return r->enableStats(enable != 0);
}

int zmt_room_getRoomStats(ZMTRoom* room, ZMTRoomStats* stats) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(stats));
  const RoomStats copy = r->getRoomStats();
  RoomStatsCpp2C(copy, *stats);
  return kOk;
}

int zmt_room_getMediaStats(ZMTRoom* room, const char* deviceId, ZMTMediaStats* stats) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(stats));
  const MediaStats copy = r->getMediaStats(deviceId);
  MediaStatsCpp2C(copy, *stats);
  return kOk;
}

int zmt_room_getAudioStats(ZMTRoom* room, ZMTMediaStats* stats) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(stats));
  const MediaStats copy = r->getAudioStats();
  MediaStatsCpp2C(copy, *stats);
  return kOk;
}

int zmt_room_setOption(ZMTRoom* room, int option, const void* value) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(value));
  const COptionType type = roomOptionType(option);
  ZMT_FAIL_IF(!carriedByValue(type), kIllegalArgument);
  return SetOptionFromC(type, value, [&r, option](const void* v) {
    return r->setOption(static_cast<RoomOption>(option), v);
  });
}

int zmt_room_getOption(ZMTRoom* room, int option, void* value) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(value));
  const COptionType type = roomOptionType(option);
  ZMT_FAIL_IF(!carriedByValue(type), kIllegalArgument);
  return GetOptionToC(type, value, [&r, option](void* v) { return r->getOption(static_cast<RoomOption>(option), v); });
}

int zmt_room_setOption2(ZMTRoom* room, int option, const char* value) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(value));
  return r->setOption(static_cast<RoomOption>(option), std::string(value));
}

int zmt_room_getOption2(ZMTRoom* room, int option, char* buffer, unsigned int* size) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(checkRoom(room, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(size));
  return StringCpp2C(r->getOption(static_cast<RoomOption>(option)), buffer, *size);
}
