#pragma once
// The participant list of one room. Keeps the own user apart from the other
// participants, turns the room server's user messages into listener calls,
// and answers the modules' look-ups by user id and by node id (every received
// packet's sender).
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "imusermanager.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtcommon/moduleinternal.h"
#include "zmtcommon/roommoduleinternal.h"

namespace rtcimp {

class RoomImp;
using qorin::zmt::IMUserManager;
using qorin::zmt::User;
using qorin::zmt::UserStatus;

// Threads: onMessage and the rejoin check run on the room's work thread; the
// public calls, SetSelf* and the status updates on any thread (the own
// user's updates in the room's one sequence: after the room's calls queued
// before them, queued from inside a render call, kept while a join is under
// way); listener calls are posted to the signal thread.
//
// Locks: m_usersLock guards the user records; the module lock guards the
// listener and posting. Listener calls are posted under m_usersLock (so they
// leave in the order the records changed); the module lock is never held
// while m_usersLock is taken. No other module and no room operation is called
// while m_usersLock is held.
//
// Every look-up that answers a reference answers a per-thread copy
// (threadCopy, see IMUserManager), never a reference into the list.
class UserManagerImp : public ModuleInternal,
                       public IMUserManager,
                       public RetainedListenerHost<IMUserManager::IListener> {
 public:
  UserManagerImp();
  ~UserManagerImp() override;

  // ---- IMUserManager ----
  int setListener(IListener* listener) override;
  // RetainedListenerHost: an SDK object listening (the easy room, the broadcaster).
  void setRetainedListener(IListener* listener, std::shared_ptr<void> keep) override;
  int updateUser(const User& user) override;
  bool hasUser(const std::string& userId) override;
  const User& getUser(const std::string& userId) override;
  const User& getHost() override;
  const User& getSelfUser() override;
  const std::string& getSelfUserId() override;
  const std::string& getSelfUserData() override;
  int updateSelfUserData(const std::string& userData) override;
  int updateSelfUserStatus(UserStatus status) override;
  uint32_t getParticipantsCount() override;
  int getParticipants(uint32_t begin, uint32_t& count, std::vector<User>& users) override;

  // ---- the room ----
  void Init(RoomImp* room, RtThread* workThread, RtThread* signalThread);
  // Forgets the room and every participant without a listener call; drops
  // pending work (the rejoin check among it). The own user stays.
  void UnInit();
  void SetSelf(const User& user);
  void SetSelfNodeId(int nodeId);
  int selfNodeId() const;
  // The own data when userId is the own id, else the participant's; "" when
  // not found.
  std::string GetUserData(const std::string& userId);
  // Stores the own data and sends it (UPDATE_USER_DATA_MSG to the room).
  // 1008 empty, 1021 unchanged, else the send's result.
  int UpdateSelfUserDataInternal(const std::string& data);
  // Keeps the current participants; those not announced again within delayMs
  // of the last call (by a joined room) are reported gone. Their node numbers
  // were the previous server's: no node names them until a list of the new
  // one does, and what waited for a node (holdUntilNamed) is dropped.
  void KeepUsersForRejoin(uint32_t delayMs);
  // On the work thread: false when the list names node now (the caller goes
  // on); else fn is kept and runs on the work thread once a user list names
  // the node, after the others kept for it, in order. Dropped when the node
  // leaves, at a rejoin and at UnInit; at most kMaxHeldPerNode per node.
  bool holdUntilNamed(int node, std::function<void()> fn);
  static constexpr size_t kMaxHeldPerNode = 64;
  // USER_INFO_MSG to UPDATE_USER_DATA_MSG, on the work thread.
  void onMessage(int type, int priority, int src, int dst, const std::string& body);

  // ---- the modules ----
  // The own user when the id matches, else the participant (logs when not
  // found).
  const User& getUserById(const std::string& userId);
  const User& getUserInternal(const std::string& userId);
  // The own user when the node matches, else the participant with that node.
  const User& getUserByNodeId(int nodeId);
  // Copies for callers that keep the user: false (out untouched) when not found.
  bool findUserById(const std::string& userId, User* out) const;
  bool findUserByNodeId(int nodeId, User* out) const;
  // Whether the server's list names the participant host (its ticket's role).
  bool isHostUser(const std::string& userId) const;
  // The own user and its id by value: the engine's own look-ups use these
  // (and the two above), never the application's per-thread answers.
  User selfUserCopy() const;
  std::string selfIdCopy() const;
  // 0, or 1011 for an unknown id.
  int SetUserData(const std::string& userId, const std::string& data);
  // Presence bits reported by the media modules: camera copies bits 28 and
  // 29, microphone 30 and 31, screen 25. Posts onUserStatusNotify when one
  // changed. Always 0.
  int UpdateUserCameraStatus(const std::string& userId, UserStatus status);
  int UpdateUserMicrophoneStatus(const std::string& userId, UserStatus status);
  int UpdateUserScreenStatus(const std::string& userId, UserStatus status);

 private:
  // The own user's updates in their turn.
  int updateSelfUserData(InTurn, const std::string& userData);
  int updateSelfUserStatus(InTurn, UserStatus status);
  // 0, or 1005 without a room, 1015 while it is not joined and connected
  // or once its end was decided.
  int isRoomWorking() const;
  // The room's end was decided (roommodule::roomEnded): the getters answer
  // as before any join.
  bool roomEnded() const { return roommodule::roomEnded(m_owner); }
  bool isJoined() const;
  int updateStatusBits(const char* what, const std::string& userId, UserStatus status,
                       std::initializer_list<uint32_t> masks);

  void HandleUserInfo(const std::string& body, int src);
  void HandleUserMsg(const std::string& body, int src);
  void HandleUserIndiction(const std::string& body, int src, int dst);
  void HandleUserDataMsg(const std::string& body, int src);
  void UserLeave(const std::string& userId);
  void CheckKeptUsers();

  // Under m_usersLock.
  void putUserLocked(const User& user);
  void eraseUserLocked(const std::string& userId);
  const User* findLocked(const std::string& userId) const;
  User* findLocked(const std::string& userId) {
    return const_cast<User*>(static_cast<const UserManagerImp*>(this)->findLocked(userId));
  }
  const User* findByNodeLocked(int nodeId) const;
  User* participantByNodeLocked(int nodeId);

  void CallBack_onUserJoinNotify(const User& user);
  void CallBack_onUserLeaveNotify(const User& user);
  void CallBack_onUserUpdateNotify(const User& user);
  void CallBack_onUserStatusNotify(UserStatus status, const std::string& fromId);
  void CallBack_onUserDataNotify(const std::string& userData, const std::string& fromId);

  mutable CriticalSection m_usersLock;
  AtomicPtr<RoomImp> m_room;           // not owned; null while unbound
  // The room that made the list, whose sequence the own user's updates take:
  // set by the first Init and kept (the room outlives the list).
  AtomicPtr<RoomImp> m_owner;
  ListenerSlot<IListener> m_listener;  // guarded by the module lock
  User m_self;                         // guarded by m_usersLock
  std::map<std::string, User> m_users;  // never the own user; guarded by m_usersLock
  // node id -> user ids with that node (normally one); guarded by m_usersLock
  std::unordered_map<int, std::set<std::string>> m_nodeIndex;
  std::map<std::string, User> m_keptUsers;  // guarded by m_usersLock
  std::set<std::string> m_hostUsers;  // participants listed as host; guarded by m_usersLock
  // What waits for a node the list does not name yet; guarded by m_usersLock
  std::map<int, std::vector<std::function<void()>>> m_heldForNode;
  std::atomic<bool> m_firstUserList{true};  // logs the first list once
  // Only the rejoin check: a new attempt drops the previous check.
  rtcbase::RtAsyncInvoker m_rejoinCheck;
};

}  // namespace rtcimp
