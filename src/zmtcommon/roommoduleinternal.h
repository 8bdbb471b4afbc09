#pragma once
// Base of every room module: joins ModuleInternal to the module's interface T,
// keeps the room and its participant list, and offers the look-ups all modules
// share. Two shapes: when T derives from IModule (the media, chat, annotation
// and local-recording modules) getRoom .. getOwnerName fill IModule's slots;
// otherwise (the device modules) they are the template's own virtuals.
#include <atomic>
#include <functional>
#include <string>
#include <type_traits>

#include "imodule.h"
#include "zmtbase/refcount.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/moduleinternal.h"
#include "zmtcommon/nullobjects.h"
#include "zmtcommon/threadcopy.h"
#include "zmttypes.h"

namespace qorin {
namespace zmt {
class IRoom;
class IMUserManager;
}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

class RoomImp;
class UserManagerImp;
class StreamSession;
class DeviceIdCompatibilityManager;

// The look-ups of the template, written once against the room and the list.
// They answer by value: the per-thread copies behind the references of the
// public getters belong to the application, which may hold up to that many
// of its own answers; the engine's own code never takes one.
namespace roommodule {
UserManagerImp* userManagerOf(RoomImp* room);
int selfNodeId(RoomImp* room, UserManagerImp* users);
int nodeIdOf(UserManagerImp* users, const std::string& userId);
std::string userIdOfNode(UserManagerImp* users, int nodeId);
std::string selfUserId(UserManagerImp* users);
std::string selfUserName(UserManagerImp* users);
std::string userNameOf(UserManagerImp* users, const std::string& userId);
// See UserManagerImp::holdUntilNamed; false without a list.
bool holdUntilNamed(UserManagerImp* users, int nodeId, std::function<void()> fn);
bool isSelfUser(UserManagerImp* users, const std::string& userId);
// Whether the own user may order other members (room host or owner).
bool selfMayOrderOthers(RoomImp* room);
// The text before the last '_'; "" for an empty id, no '_' or a leading one.
std::string ownerIdOf(const std::string& deviceId);
// Whether the end of owner (the room that made a module) was decided: its
// release, or the engine's uninit that ends it. From that moment, before the
// teardown has run, every getter of the room's modules answers its value
// before any join, and every other call 1015. The one check they all pass
// through: roomWorking (which every module's calls and room-state getters
// ask first) asks it, the look-ups of the template below ask it, and the
// participant list's getters ask it.
bool roomEnded(RoomImp* owner);
// What a public call of a room's module holds for its length (CallHold):
// the room that made it (owner), which owns the module and frees it with
// its own memory; nothing from inside a render call, which the room outlives
// (its memory waits for the callbacks under way), nor without a room.
rtcbase::RefCountInterface* callHoldOf(RoomImp* owner);
// 0, or 1015 once the room's end was decided (roomEnded), while the room is
// not joined and connected, or while the module is unbound from it (after a
// leave; owner is the room that made it), 1005 for a module without a room;
// the failure is logged under name with object.
int roomWorking(RoomImp* room, RoomImp* owner, const std::string& name, const void* object);
qorin::zmt::IRoom* publicRoom(RoomImp* room);
qorin::zmt::IMUserManager* publicUserManager(UserManagerImp* users);
int sendData(RoomImp* room, int type, int priority, int src, int dst, const std::string& body);
StreamSession* streamSession(RoomImp* room);
DeviceIdCompatibilityManager* deviceIdManager(RoomImp* room);
// What a module's call does when its turn comes while the room's join is
// under way (RoomImp::callInOrder).
enum class WhileJoining {
  // It is kept until the join is answered (answering 0).
  kKept,
  // It runs now, after the calls kept before it (made outside a render call:
  // it ends or hands over something the application may free once it
  // returns, a render or a capturer).
  kRunsNow,
};
// fn in the room's sequence of application calls (RoomImp::callInOrder);
// fn at once without a room (a module made without one). A call that runs on
// its caller's thread beside the room's end (a release or the engine's uninit
// on another thread) or beside a leave may find what the teardown has taken
// away already (the camera list emptied, the stream session closed): its
// failure is then the end's, and it answers 1015.
int callInOrder(RoomImp* room, const char* what, std::function<int()> fn, std::function<int()> argumentCheck,
                std::function<void(int)> failed, WhileJoining joining);

// "qorin::zmt::IAudioDevice" for T = qorin::zmt::IAudioDevice.
template <class T>
std::string typeName() {
  const std::string pretty = __PRETTY_FUNCTION__;
  const std::string key = "T = ";
  size_t begin = pretty.find(key);
  if (begin == std::string::npos) return "T";
  begin += key.size();
  size_t end = pretty.find_first_of(";]", begin);
  return pretty.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}
}  // namespace roommodule

// The tag of a module call's body: Name(kInTurn, args...) is what the
// application's Name(args...) does once its turn in the room's sequence has
// come (RoomModuleInternal::callInOrder). The SDK's own steps call the body
// directly: they run in a turn already, or on the room's work thread.
struct InTurn {
  explicit constexpr InTurn() = default;
};
inline constexpr InTurn kInTurn{};

// A pointer that one thread sets while others read it.
template <class P>
class AtomicPtr {
 public:
  AtomicPtr(P* p = nullptr) : p_(p) {}
  AtomicPtr(const AtomicPtr&) = delete;
  AtomicPtr& operator=(const AtomicPtr&) = delete;
  AtomicPtr& operator=(P* p) {
    p_.store(p, std::memory_order_release);
    return *this;
  }
  P* get() const { return p_.load(std::memory_order_acquire); }
  operator P*() const { return get(); }
  P* operator->() const { return get(); }

 private:
  std::atomic<P*> p_;
};

template <class T>
class RoomModuleInternal : public ModuleInternal, public T {
 public:
  using Interface = T;
  // The shape: T carries the IModule slots.
  static constexpr bool kModuleShape = std::is_base_of<qorin::zmt::IModule, T>::value;

  RoomModuleInternal() : m_room(nullptr), m_userManager(nullptr) {}
  // Does not uninit: the owner does that first.
  virtual ~RoomModuleInternal() {
    m_room = nullptr;
    m_userManager = nullptr;
  }
  RoomModuleInternal(const RoomModuleInternal&) = delete;
  RoomModuleInternal& operator=(const RoomModuleInternal&) = delete;

  // Binds the module to its room (and the room's list, created on first use)
  // and threads. A null room keeps the list pointer as it was.
  void init(RoomImp* room, RtThread* workThread, RtThread* signalThread) {
    m_room = room;
    if (room) {
      m_owner = room;
      m_userManager = roommodule::userManagerOf(room);
    }
    initModule(workThread, signalThread);
  }
  void uninit() {
    m_room = nullptr;
    m_userManager = nullptr;
    uninitModule();
  }

  // A room message of the module's types, on the room's work thread.
  virtual void onMessage(int type, int priority, int src, int dst, const std::string& body) {}

  virtual int getNodeId(const std::string& userId) { return roommodule::nodeIdOf(m_userManager, userId); }
  virtual int getSelfNodeId() { return roommodule::selfNodeId(m_room, m_userManager); }
  virtual std::string getUserIdByNodeId(int nodeId) { return roommodule::userIdOfNode(m_userManager, nodeId); }
  virtual std::string getSelfUserId() { return roommodule::selfUserId(m_userManager); }
  // On the work thread: false when the participant list names nodeId now;
  // else fn runs on the work thread once it does (a stream of a member heard
  // before the list that names it, as after the room server's restart).
  bool holdUntilNodeNamed(int nodeId, std::function<void()> fn) {
    return roommodule::holdUntilNamed(m_userManager, nodeId, std::move(fn));
  }
  virtual std::string getUserName(const std::string& userId) {
    return roommodule::userNameOf(m_userManager, userId);
  }
  virtual std::string getSelfUserName() { return roommodule::selfUserName(m_userManager); }

  // IModule's slots in the module shape, the template's own in the device shape.
  virtual qorin::zmt::IRoom* getRoom() {
    const CallHold hold(this, m_owner);
    return roommodule::publicRoom(m_room);
  }
  virtual qorin::zmt::IMUserManager* getUserManager() {
    const CallHold hold(this, m_owner);
    return roommodule::publicUserManager(m_userManager);
  }
  virtual bool isSelfUser(const std::string& userId) {
    const CallHold hold(this, m_owner);
    return !roomEnded() && roommodule::isSelfUser(m_userManager, userId);
  }
  virtual bool isSelfDevice(const std::string& deviceId) {
    const CallHold hold(this, m_owner);
    return isSelfUser(getOwnerId(deviceId));
  }
  // The other clients obey orders (remote camera and microphone) only from
  // the room's host or owner.
  bool selfMayOrderOthers() { return roommodule::selfMayOrderOthers(m_room); }
  virtual std::string getOwnerId(const std::string& deviceId) {
    const CallHold hold(this, m_owner);
    return roommodule::ownerIdOf(deviceId);
  }
  // The application's getter: a per-thread copy.
  virtual const std::string& getOwnerName(const std::string& deviceId) {
    const CallHold hold(this, m_owner);
    if (roomEnded()) return g_emptyString;
    return threadCopy(roommodule::userNameOf(m_userManager, getOwnerId(deviceId)));
  }

  // 0 when the room is joined and connected; else 1015 (not joined: before
  // the first join as after a leave; the room released or ended), or 1005
  // for a module without a room. Every call and room-state getter of a
  // module asks it first.
  virtual int isRoomWorking() {
    static const std::string name =
        "rtcimp::RoomModuleInternal<class " + roommodule::typeName<T>() + ">::isRoomWorking";
    return roommodule::roomWorking(m_room, m_owner, name, this);
  }
  // These three need the room: use them after isRoomWorking answered 0.
  virtual int sendData(int type, int priority, int src, int dst, const std::string& body) {
    return roommodule::sendData(m_room, type, priority, src, dst, body);
  }
  virtual StreamSession* getStreamSession() { return roommodule::streamSession(m_room); }
  virtual DeviceIdCompatibilityManager* getDeviceIdCompatibilityManager() {
    return roommodule::deviceIdManager(m_room);
  }

  RoomImp* room() const { return m_room; }
  UserManagerImp* userManager() const { return m_userManager; }

 protected:
  // roommodule::roomEnded for the room that made the module.
  bool roomEnded() const { return roommodule::roomEnded(m_owner); }

  // An application's call of the module, in the room's one sequence
  // (RoomImp::callInOrder), also while the module is unbound after a leave:
  // from inside a render call argumentCheck's refusal is answered at once,
  // else the call is queued (0; a failure when it runs goes to failed, the
  // listener method of its outcome, else it is logged); otherwise fn runs
  // now on the caller's thread, after whatever was queued before, and checks
  // in its own order (while a join is under way it is kept until the join is
  // answered, as from a render). fn and argumentCheck hold copies of what
  // they use.
  int callInOrder(const char* what, std::function<int()> fn, std::function<int()> argumentCheck = nullptr,
                  std::function<void(int)> failed = nullptr) {
    return roommodule::callInOrder(m_owner, what, std::move(fn), std::move(argumentCheck), std::move(failed),
                                   roommodule::WhileJoining::kKept);
  }
  // The same for a call after which the application may free what it ends
  // or hands over (a render detached, a preview ended, an injected capturer
  // published): made outside render calls it is never kept, so that it has
  // acted when it returns; the calls kept before it run first, as the room
  // is then.
  int endInOrder(const char* what, std::function<int()> fn, std::function<int()> argumentCheck = nullptr,
                 std::function<void(int)> failed = nullptr) {
    return roommodule::callInOrder(m_owner, what, std::move(fn), std::move(argumentCheck), std::move(failed),
                                   roommodule::WhileJoining::kRunsNow);
  }

  // Written by init and uninit (the room's threads); read by the look-ups of any thread.
  AtomicPtr<RoomImp> m_room;
  // The room that made the module, whose sequence its calls take: set by the
  // first init with a room and kept (the room outlives its modules).
  AtomicPtr<RoomImp> m_owner;
  AtomicPtr<UserManagerImp> m_userManager;
};

}  // namespace rtcimp
