/*
 * Keeps the room's member list and tells the listener of its changes. The own user is held apart
 * in m_self; the others sit in m_users, with m_nodeIndex leading from a node id to their user ids,
 * and m_usersLock guards all of it. Room messages enter through onMessage: user lists add or
 * refresh members, departures run through UserLeave, which closes the member's media before
 * dropping the record, and data updates change a record in place. A rejoin keeps a snapshot of the
 * members and lets those the new list does not name leave after a delay. Init comes before use,
 * and UnInit empties the list but leaves the own user.
 */
#include "usermanager/usermanagerimp.h"

#include <iterator>
#include <sstream>

#include "audio/audiodeviceimp.h"
#include "audio/audioimp.h"
#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "screen/screendeviceimp.h"
#include "screen/screenimp.h"
#include "video/cameradeviceimp.h"
#include "video/videoimp.h"
#include "zmtbase/membership.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"
#include "zmtcommon/nullobjects.h"
#include "zmtcommon/pduconvert.h"
#include "zmtcommon/threadcopy.h"
#include "zmtcommon/zmttostring.h"

namespace qorin {
namespace zmt {

// The cast is unchecked, so the room passed in has to be a RoomImp; null is answered with null.
IMUserManager* IMUserManager::getUserManager(IRoom* room) {
  if (!room) return nullptr;
  return static_cast<rtcimp::RoomImp*>(room)->getUserManager();
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

namespace {

using qorin::zmt::Camera;
using qorin::zmt::Microphone;
using qorin::zmt::ScreenWindow;

// "[" then the set bits, each followed by ", ", then "]".
std::string UserStatusToString(UserStatus status) {
  // A user whose camera is present and on gives "[hasCamera, isCameraOn, ]": the last separator
  // stays, and no bits give "[]".
  std::string out = "[";
  if (status.hasCamera()) out += "hasCamera, ";
  if (status.hasMicrophone()) out += "hasMicrophone, ";
  if (status.isCameraOn()) out += "isCameraOn, ";
  if (status.isScreenOn()) out += "isScreenOn, ";
  if (status.isMicrophoneOn()) out += "isMicrophoneOn, ";
  return out + "]";
}

// Serves both Webcam and Desktop, which offer the same five accessors. Record needs a constructor
// from id and name plus the fields status, level and description; microphones carry no level here
// and are built by hand in HandleUserInfo.
template <class Wire, class Record>
Record videoDeviceFromPdu(const Wire& wire) {
  Record record(wire.id(), wire.name());
  record.status = DeviceStatusFromPdu(wire.status());
  record.level = wire.level();
  record.description = wire.description();
  return record;
}

}  // namespace

#define USERS_LOG(sev) ZMT_LOG(sev) << "rtcimp::UserManagerImp::" << __FUNCTION__ << " "

UserManagerImp::UserManagerImp() : m_rejoinCheck(this) {
  USERS_LOG(rtcbase::LS_INFO) << "this=" << this;
}

UserManagerImp::~UserManagerImp() {
  USERS_LOG(rtcbase::LS_INFO) << "this=" << this;
  // The delayed check captures this, so it has to be cancelled before the members it reads are
  // destroyed.
  m_rejoinCheck.Clear();
  replaceListener("userManager", m_listener, static_cast<IListener*>(nullptr));
  m_room = nullptr;
}

// ---------------------------------------------------------------- the room

void UserManagerImp::Init(RoomImp* room, RtThread* workThread, RtThread* signalThread) {
  USERS_LOG(rtcbase::LS_INFO) << "room=" << room << " this=" << this;
  m_room = room;
  // A null room leaves the previous owner in place, and UnInit clears m_room alone: the public
  // calls go on passing m_owner to CallHold and callInOrder after the room is gone.
  if (room) m_owner = room;
  // Makes the next user list, and no later one, log the names of everybody in it.
  m_firstUserList = true;
  initModule(workThread, signalThread);
}

void UserManagerImp::UnInit() {
  USERS_LOG(rtcbase::LS_INFO) << "this=" << this;
  // Cleared first, so that a handler reading m_room from here on finds null and skips its calls
  // into the room. The containers are emptied afterwards in one locked step, so no look-up sees
  // the index without its users.
  m_room = nullptr;
  m_rejoinCheck.Clear();
  {
    CritScope scope(&m_usersLock);
    m_keptUsers.clear();
    m_users.clear();
    m_nodeIndex.clear();
    m_hostUsers.clear();
    m_heldForNode.clear();
  }
  uninitModule();
}

void UserManagerImp::SetSelf(const User& user) {
  USERS_LOG(rtcbase::LS_INFO) << "self.id=" << user.userId << " this=" << this;
  CritScope scope(&m_usersLock);
  // Replaces the whole own record, node id included; SetSelfNodeId changes the number alone. The
  // own user does not enter m_users, which is why participant counts and pages leave it out.
  m_self = user;
}

void UserManagerImp::SetSelfNodeId(int nodeId) {
  USERS_LOG(rtcbase::LS_INFO) << "nodeId.id=" << nodeId << " this=" << this;
  CritScope scope(&m_usersLock);
  m_self.nodeId = nodeId;
}

int UserManagerImp::selfNodeId() const {
  CritScope scope(&m_usersLock);
  return m_self.nodeId;
}

// An empty result means either an unknown user or one without data; the error log is the one
// difference. The own id is answered too, through findLocked.
std::string UserManagerImp::GetUserData(const std::string& userId) {
  CritScope scope(&m_usersLock);
  const User* user = findLocked(userId);
  if (!user) {
    USERS_LOG(rtcbase::LS_ERROR) << "Not found user by userId = " << userId << " this=" << this;
    return std::string();
  }
  return user->userData;
}

// Changes the held record and nothing else: no message is sent and no notice is posted, unlike
// UpdateSelfUserDataInternal and HandleUserDataMsg.
int UserManagerImp::SetUserData(const std::string& userId, const std::string& data) {
  CritScope scope(&m_usersLock);
  User* user = findLocked(userId);
  if (!user) {
    USERS_LOG(rtcbase::LS_ERROR) << "Not found user by userId = " << userId << " this=" << this;
    return kNotFound;
  }
  user->userData = data;
  return kOk;
}

int UserManagerImp::UpdateSelfUserDataInternal(const std::string& data) {
  ZMT_RETURN_IF_FAILED(InputStringArgValid(data));
  int nodeId;
  {
    CritScope scope(&m_usersLock);
    // Comparing, storing and reading the node id share one lock section, so of two threads setting
    // the same new string one sends it and the other gets kAlreadyDone. The lock is released
    // before the room is called.
    if (m_self.userData == data) {
      USERS_LOG(rtcbase::LS_WARNING) << "new userData isn't different from old userData." << " this=" << this;
      return kAlreadyDone;
    }
    m_self.userData = data;
    nodeId = m_self.nodeId;
  }
  room_pdu::UpdateUserDataMsg msg;
  msg.set_node_id(nodeId);
  msg.set_user_data(data);
  RoomImp* room = m_room;
  if (!room) return kNullPointer;
  return room->SendData(room_pdu::UPDATE_USER_DATA_MSG, 0, nodeId, 0, msg.SerializeAsString());
}

// Takes a snapshot of the members when the connection is lost, while m_users itself stays filled.
// HandleUserInfo strikes each member the new list names, and the delayed check lets the rest
// leave. With A, B and C kept and a new list naming A and C, B is reported gone after delayMs.
void UserManagerImp::KeepUsersForRejoin(uint32_t delayMs) {
  {
    CritScope scope(&m_usersLock);
    m_keptUsers = m_users;
    m_keptUsers.erase(m_self.userId);
    // The new server numbers the members afresh: a node of the previous one
    // may be another member's now.
    m_nodeIndex.clear();
    m_heldForNode.clear();
    USERS_LOG(rtcbase::LS_INFO) << "kept=" << m_keptUsers.size() << ", delay=" << delayMs << " this=" << this;
  }
  RtThread* work = workThread();
  // Without a work thread no check is scheduled, and the snapshot stays until the next attempt or
  // UnInit.
  if (!work) return;
  // A new attempt restarts the wait.
  m_rejoinCheck.Clear(work);
  m_rejoinCheck.DoInvokeDelay(static_cast<int>(delayMs), work, [this] { CheckKeptUsers(); });
}

void UserManagerImp::CheckKeptUsers() {
  if (isRoomWorking() != kOk) return;  // kept until the next attempt or UnInit
  // The ids are copied out because UserLeave erases each from m_keptUsers, which would invalidate
  // an iterator and destroy the very key passed by reference. It also calls the media modules,
  // which must happen without m_usersLock.
  std::vector<std::string> gone;
  {
    CritScope scope(&m_usersLock);
    for (auto& entry : m_keptUsers) gone.push_back(entry.first);
  }
  for (const std::string& userId : gone) UserLeave(userId);
}

// ---------------------------------------------------------------- messages

void UserManagerImp::onMessage(int type, int priority, int src, int dst, const std::string& body) {
  switch (type) {
    case room_pdu::USER_INFO_MSG:
      HandleUserInfo(body, src);
      break;
    case room_pdu::USER_MSG:
      HandleUserMsg(body, src);
      break;
    case room_pdu::USER_INDICTION:
      HandleUserIndiction(body, src, dst);
      break;
    case room_pdu::UPDATE_USER_DATA_MSG:
      HandleUserDataMsg(body, src);
      break;
    default:
      break;  // roles, privileges and presence of the wire are not used
  }
}

// One warning per refused packet.
#define USERS_DROP(why) \
  USERS_LOG(rtcbase::LS_WARNING) << "dropped: " << why << ", src=" << src << " this=" << this

// Adds or refreshes the members named and removes nobody: absence from a list is no departure. A
// bad entry is skipped by itself and the others still count.
void UserManagerImp::HandleUserInfo(const std::string& body, int src) {
  if (!rtcimp::MemberListTrusted(src)) {
    USERS_DROP("user list not from the server");
    return;
  }
  room_pdu::UserInfoMsg msg;
  if (!msg.ParseFromString(body)) {
    USERS_DROP("malformed USER_INFO_MSG");
    return;
  }
  // The own id and the joined state are read once, so all entries of one message are judged alike
  // even if the join completes meanwhile.
  const std::string selfId = selfIdCopy();
  const bool joined = isJoined();
  RoomImp* room = m_room;
  std::vector<std::function<void()>> released;
  for (const room_pdu::UserInfo& info : msg.user()) {
    // Node 0 is the server's, so a member's number starts at 1.
    if (info.user_id().empty() || info.node_id() < 1) {
      USERS_DROP("user entry without user id or node id");
      continue;
    }
    if (info.user_id() == selfId) {
      // Skipped whole: the own devices are the device modules' own business.
      USERS_LOG(rtcbase::LS_ERROR) << "UserList must not constain self." << " this=" << this;
      continue;
    }
    User user(info.user_id(), info.user_name());
    user.userData = info.user_data();
    user.nodeId = info.node_id();
    // The two "has" bits follow from whether the entry lists such a device: two webcams and no
    // speaker give kHasCamera alone. Whether a device is on comes through the UpdateUser...Status
    // methods.
    if (info.webcams_size() > 0) user.status.setBits(UserStatus::kHasCamera);
    if (info.speakers_size() > 0) user.status.setBits(UserStatus::kHasMicrophone);
    // The devices go to their modules before the user enters the list, so a join notice is posted
    // after they were handed over. m_usersLock is not yet taken, as these are calls into other
    // modules.
    if (room) {
      for (const room_pdu::Webcam& w : info.webcams()) {
        Camera camera = videoDeviceFromPdu<room_pdu::Webcam, Camera>(w);
        room->getCameraDevice()->AddUserCamera(user.userId, camera);
      }
      for (const room_pdu::Speaker& s : info.speakers()) {
        Microphone mic(s.id(), s.name(), DeviceStatusFromPdu(s.status()));
        room->getAudioDevice()->AddRemoteMicrophone(user.userId, mic);
      }
      for (const room_pdu::Desktop& d : info.desktops()) {
        ScreenWindow window = videoDeviceFromPdu<room_pdu::Desktop, ScreenWindow>(d);
        room->getScreenDevice()->AddScreenDevice(user.userId, window);
      }
    }
    CritScope scope(&m_usersLock);
    // Has to be read before putUserLocked, after which every user would count as known and no join
    // would be announced.
    const bool known = m_users.count(user.userId) != 0;
    USERS_LOG(rtcbase::LS_VERBOSE) << "add user, curusers:" << m_users.size() << ", nodeId=" << user.nodeId
                                   << ", userId=" << user.userId << ", userName=" << user.userName
                                   << " this=" << this;
    putUserLocked(user);
    // Has to follow putUserLocked, which drops an earlier host mark together with the old record.
    // A member listed again without the host role thereby stops being a host.
    if (info.role() == room_pdu::host) m_hostUsers.insert(user.userId);
    // Named by the new list, so the rejoin check must not let this member leave.
    m_keptUsers.erase(user.userId);
    // The waiting functions are only moved out here and run after the loop. Removing the entry
    // under the same lock that added the user means holdUntilNamed either stored its function
    // before this point or finds the node named.
    auto held = m_heldForNode.find(user.nodeId);
    if (held != m_heldForNode.end()) {
      for (auto& fn : held->second) released.push_back(std::move(fn));
      m_heldForNode.erase(held);
    }
    if (!joined) continue;  // the list fills silently while joining
    if (known) {
      CallBack_onUserUpdateNotify(user);
    } else {
      CallBack_onUserJoinNotify(user);
    }
  }
  if (m_firstUserList.exchange(false)) {
    std::ostringstream names;
    for (int i = 0; i < msg.user_size(); ++i) names << (i ? "," : "") << msg.user(i).user_id();
    USERS_LOG(rtcbase::LS_INFO) << " uses in room: " << msg.user_size() << " " << names.str() << " this=" << this;
  }
  // After the list took them in, outside m_usersLock (they call the modules).
  for (auto& fn : released) fn();
}

// Returns false, without keeping fn, when the list already names the node: the caller then does
// the work itself. True means the matter is closed for the caller, with fn either kept for
// HandleUserInfo to run or dropped because the node's queue is full. Kept functions are discarded
// when the node leaves, on a rejoin and in UnInit.
bool UserManagerImp::holdUntilNamed(int node, std::function<void()> fn) {
  CritScope scope(&m_usersLock);
  if (findByNodeLocked(node)) return false;
  std::vector<std::function<void()>>& held = m_heldForNode[node];
  if (held.size() >= kMaxHeldPerNode) {
    USERS_LOG(rtcbase::LS_WARNING) << "dropped: too many waiting for node " << node << " this=" << this;
    return true;
  }
  USERS_LOG(rtcbase::LS_INFO) << "waits for the list to name node " << node << " this=" << this;
  held.push_back(std::move(fn));
  return true;
}

void UserManagerImp::HandleUserMsg(const std::string& body, int src) {
  // The same rule as the stream session's (zmtbase/membership.h).
  const rtcimp::MemberDeparture d = rtcimp::ReadMemberDeparture(src, body, selfNodeId());
  switch (d.kind) {
    case rtcimp::MemberDeparture::kRefused:
      USERS_DROP(d.why << " (node " << d.node << ")");
      return;
    case rtcimp::MemberDeparture::kSelfRemoved: {
      // Used for the log alone; it stays a default User when the own record is not set.
      User own;
      findUserById(selfIdCopy(), &own);
      USERS_LOG(rtcbase::LS_INFO) << "receive leave msg! self info nodeId = " << own.nodeId
                                  << ", userId = " << own.userId << ", userName = " << own.userName
                                  << ", usermsg info nodeId = " << d.node << " this=" << this;
      RoomImp* room = m_room;
      if (room) room->KickoutByServer(d.reason, User());  // src 0: removed by the server
      return;
    }
    case rtcimp::MemberDeparture::kMemberLeft: {
      {
        CritScope scope(&m_usersLock);
        // Done even for a node the list never named. Otherwise its waiting functions would run for
        // a later member given the same number.
        m_heldForNode.erase(d.node);
      }
      User user;
      if (findUserByNodeId(d.node, &user)) UserLeave(user.userId);
      return;
    }
  }
}

// Handles a kick-off by another member, a UserMsg packed inside the indication. It takes effect
// when it is addressed to the own node, names its real sender as the operator and that sender is
// an operator. With own node 12, src 5, dst 12 and operator_id 5 the operator check decides; with
// operator_id 6 it is dropped before that.
void UserManagerImp::HandleUserIndiction(const std::string& body, int src, int dst) {
  room_pdu::UserIndiction ind;
  if (!ind.ParseFromString(body)) {
    USERS_DROP("malformed USER_INDICTION");
    return;
  }
  if (ind.type() != room_pdu::USER_MSG) return;
  room_pdu::UserMsg inner;
  if (!inner.ParseFromString(ind.body())) {
    USERS_DROP("malformed USER_MSG in USER_INDICTION");
    return;
  }
  if (inner.opt() != room_pdu::kickoff) return;
  const int self = selfNodeId();
  // Before admission the own node id is 0, and without the first test a packet with dst 0 would
  // match it.
  if (self == 0 || dst != self) {
    USERS_DROP("kick-off addressed to node " << dst);
    return;
  }
  if (ind.operator_id() != src) {
    USERS_DROP("kick-off with operator_id " << ind.operator_id());
    return;
  }
  RoomImp* room = m_room;
  if (!room || !room->isOperatorNode(src)) {
    USERS_DROP("kick-off from a node that is not an operator");
    return;
  }
  // Stays a default User when the list does not know the operator's node; the kick-off is carried
  // out all the same.
  User by;
  findUserByNodeId(src, &by);
  USERS_LOG(rtcbase::LS_INFO) << "kick off by " << UserToString(by) << " this=" << this;
  room->KickoutByOthers(inner.reason(), by);
}

void UserManagerImp::HandleUserDataMsg(const std::string& body, int src) {
  room_pdu::UpdateUserDataMsg msg;
  if (!msg.ParseFromString(body)) {
    USERS_DROP("malformed UPDATE_USER_DATA_MSG");
    return;
  }
  if (msg.node_id() == selfNodeId()) return;  // the echo of the own update
  // The server, src 0, may report data for any node, a member for itself alone: src 0 with node_id
  // 9 passes, src 7 with node_id 9 is dropped.
  if (src != 0 && src != msg.node_id()) {
    USERS_DROP("user data of node " << msg.node_id() << " not from that node");
    return;
  }
  CritScope scope(&m_usersLock);
  User* user = participantByNodeLocked(msg.node_id());
  if (!user) {
    USERS_LOG(rtcbase::LS_ERROR) << "Not found  user, userId is empty, nodeid = " << msg.node_id()
                                 << " this=" << this;
    return;
  }
  // Repeated data is no change, so the listener hears nothing.
  if (user->userData == msg.user_data()) return;
  user->userData = msg.user_data();
  CallBack_onUserDataNotify(user->userData, user->userId);
}

#undef USERS_DROP

// Works in three steps: copy the record under the lock, close the member's media without it, then
// erase and notify under it again. The member is still listed during the second step, so the media
// modules can look it up. A user who is not listed is just struck from the kept ones, without any
// notice.
void UserManagerImp::UserLeave(const std::string& userId) {
  User before;
  bool listed;
  {
    CritScope scope(&m_usersLock);
    auto it = m_users.find(userId);
    listed = it != m_users.end();
    if (listed) before = it->second;
  }
  RoomImp* room = m_room;
  if (listed && room) {
    // Outside m_usersLock: the media modules take their own locks.
    room->getAudio()->CloseAllSubscriptionAudio(userId);
    room->getVideo()->CloseAllSubscriptionVideo(userId);
    room->getScreen()->CloseAllSubscriptionScreen(userId);
  }
  CritScope scope(&m_usersLock);
  eraseUserLocked(userId);
  m_keptUsers.erase(userId);
  if (!listed) return;
  // The cleared status goes first, so the application can drop its camera, microphone and screen
  // marks before it hears of the leaving. The leave notice carries the copy taken at the start, as
  // the record is erased by now.
  CallBack_onUserStatusNotify(UserStatus(), userId);
  CallBack_onUserLeaveNotify(before);
}

// ---------------------------------------------------------------- presence bits

int UserManagerImp::UpdateUserCameraStatus(const std::string& userId, UserStatus status) {
  return updateStatusBits("camera", userId, status, {UserStatus::kCameraOn, UserStatus::kHasCamera});
}

int UserManagerImp::UpdateUserMicrophoneStatus(const std::string& userId, UserStatus status) {
  return updateStatusBits("microphone", userId, status, {UserStatus::kMicrophoneOn, UserStatus::kHasMicrophone});
}

int UserManagerImp::UpdateUserScreenStatus(const std::string& userId, UserStatus status) {
  return updateStatusBits("screen", userId, status, {UserStatus::kScreenOn});
}

// Brings the bits named by masks in line with status and leaves the others alone, so a camera
// report cannot disturb the screen bit. However many bits change, one notice is posted, and none
// when nothing changed.
int UserManagerImp::updateStatusBits(const char* what, const std::string& userId, UserStatus status,
                                     std::initializer_list<uint32_t> masks) {
  USERS_LOG(rtcbase::LS_INFO) << what << ": userId = " << userId << ", status = " << UserStatusToString(status)
                              << " this=" << this;
  CritScope scope(&m_usersLock);
  User* user = findLocked(userId);
  // Not an error: a device report may concern somebody the list does not hold.
  if (!user) return kOk;
  bool changed = false;
  for (uint32_t mask : masks) {
    if ((user->status.value & mask) != (status.value & mask)) {
      // Flipping is right because each mask is a single bit known to differ. A mask of two bits
      // would go wrong: stored 2, wanted 6, mask 6 gives 2 ^ 6 = 4.
      user->status.value ^= mask;
      changed = true;
    }
  }
  if (changed) CallBack_onUserStatusNotify(user->status, userId);
  return kOk;
}

// ---------------------------------------------------------------- IMUserManager

int UserManagerImp::setListener(IListener* listener) {
  const CallHold hold(this, m_owner);
  return setSlotListener("rtcimp::UserManagerImp::setListener: userManager", m_listener, listener);
}

void UserManagerImp::setRetainedListener(IListener* listener, std::shared_ptr<void> keep) {
  setRetainedSlotListener("rtcimp::UserManagerImp::setListener: userManager", m_listener, listener, std::move(keep));
}

int UserManagerImp::updateUser(const User& user) {
  const CallHold hold(this, m_owner);
  return kNotImplemented;
}

bool UserManagerImp::hasUser(const std::string& userId) {
  const CallHold hold(this, m_owner);
  // Needed because UnInit leaves m_self set, so the own user would otherwise still be found after
  // the room ended.
  if (roomEnded()) return false;
  CritScope scope(&m_usersLock);
  return (m_self.isValid() && userId == m_self.userId) || m_users.count(userId) != 0;
}

const User& UserManagerImp::getUser(const std::string& userId) {
  const CallHold hold(this, m_owner);
  return roomEnded() ? g_emptyUser : getUserInternal(userId);
}

const User& UserManagerImp::getHost() {
  const CallHold hold(this, m_owner);
  return g_emptyUser;
}

const User& UserManagerImp::getSelfUser() {
  const CallHold hold(this, m_owner);
  if (roomEnded()) return g_emptyUser;
  User self;
  {
    CritScope scope(&m_usersLock);
    self = m_self;
  }
  if (!self.isValid()) {
    ZMT_LOG_FAILED("!m_self.isValid()");
    return g_emptyUser;
  }
  // The result is a reference, which can point neither to the local copy nor to m_self, since
  // another thread may change that once the lock is released.
  return threadCopy(self);
}

const std::string& UserManagerImp::getSelfUserId() {
  const CallHold hold(this, m_owner);
  if (roomEnded()) return g_emptyUserId;
  std::string id;
  {
    CritScope scope(&m_usersLock);
    id = m_self.userId;
  }
  if (id.empty()) {
    ZMT_LOG_FAILED("!m_self.isValid()");
    return g_emptyUserId;
  }
  return threadCopy(id);
}

const std::string& UserManagerImp::getSelfUserData() {
  const CallHold hold(this, m_owner);
  if (roomEnded()) return g_emptyString;
  // Empty data is a valid answer here, so unlike getSelfUserId nothing is logged for it.
  CritScope scope(&m_usersLock);
  return threadCopy(m_self.userData);
}

int UserManagerImp::updateSelfUserData(const std::string& userData) {
  const CallHold hold(this, m_owner);
  // The body may run after this call has returned, for instance when it is kept during a join, so
  // the string is captured by value.
  return roommodule::callInOrder(
      m_owner, "updateSelfUserData", [this, userData] { return updateSelfUserData(kInTurn, userData); },
      [userData] { return InputStringArgValid(userData); }, nullptr, roommodule::WhileJoining::kKept);
}

// It stores and sends nothing: never kept for a join (its answer is all it
// does), and a queued one's answer is logged at info only.
int UserManagerImp::updateSelfUserStatus(UserStatus status) {
  const CallHold hold(this, m_owner);
  return roommodule::callInOrder(
      m_owner, "updateSelfUserStatus", [this, status] { return updateSelfUserStatus(kInTurn, status); }, nullptr,
      [](int) {}, roommodule::WhileJoining::kRunsNow);
}

int UserManagerImp::updateSelfUserData(InTurn, const std::string& userData) {
  // Checked when the call's turn comes, not when it was made: the room may have ended while it
  // waited.
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(userData));
  USERS_LOG(rtcbase::LS_INFO) << " userData = " << userData << " this=" << this;
  return UpdateSelfUserDataInternal(userData);
}

int UserManagerImp::updateSelfUserStatus(InTurn, UserStatus status) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  return status.value == 0 ? kAlreadyDone : kNotImplemented;
}

uint32_t UserManagerImp::getParticipantsCount() {
  const CallHold hold(this, m_owner);
  if (roomEnded()) return 0;
  CritScope scope(&m_usersLock);
  return static_cast<uint32_t>(m_users.size());
}

// Gives one page of the other members in user-id order. count is the page size going in and the
// number appended coming out; users is appended to, not cleared. With 5 members, begin 3 and count
// 10 append 2 and set count to 2. The list may change between two calls, so pages can overlap or
// miss somebody.
int UserManagerImp::getParticipants(uint32_t begin, uint32_t& count, std::vector<User>& users) {
  const CallHold hold(this, m_owner);
  const bool ended = roomEnded();
  CritScope scope(&m_usersLock);
  uint32_t appended = 0;
  // Advancing the iterator past the end would be undefined, so begin has to be below the size; a
  // begin at or beyond it yields count 0 and still kOk.
  if (!ended && begin < m_users.size()) {
    for (auto it = std::next(m_users.begin(), begin); it != m_users.end() && appended < count; ++it, ++appended)
      users.push_back(it->second);
  }
  count = appended;
  return kOk;
}

// ---------------------------------------------------------------- look-ups

const User& UserManagerImp::getUserById(const std::string& userId) { return getUserInternal(userId); }

// Unlike getUser it does not ask whether the room has ended, and unlike getUserByNodeId it logs a
// miss.
const User& UserManagerImp::getUserInternal(const std::string& userId) {
  User user;
  if (findUserById(userId, &user)) return threadCopy(user);
  USERS_LOG(rtcbase::LS_ERROR) << "Not found  user by userId:" << userId << " this=" << this;
  return g_emptyUser;
}

const User& UserManagerImp::getUserByNodeId(int nodeId) {
  User user;
  return findUserByNodeId(nodeId, &user) ? threadCopy(user) : g_emptyUser;
}

// Copies the record while the lock is held, so the caller may use it freely afterwards. On a miss
// out is left untouched, which callers rely on when they pass a default User; it must not be null.
bool UserManagerImp::findUserById(const std::string& userId, User* out) const {
  CritScope scope(&m_usersLock);
  const User* user = findLocked(userId);
  if (!user) return false;
  *out = *user;
  return true;
}

bool UserManagerImp::findUserByNodeId(int nodeId, User* out) const {
  CritScope scope(&m_usersLock);
  const User* user = findByNodeLocked(nodeId);
  if (!user) return false;
  *out = *user;
  return true;
}

// The caller holds m_usersLock, and the pointer is good only as long as it does: a refreshed user
// is erased and stored anew.
const User* UserManagerImp::findLocked(const std::string& userId) const {
  if (m_self.isValid() && userId == m_self.userId) return &m_self;
  auto it = m_users.find(userId);
  return it == m_users.end() ? nullptr : &it->second;
}

const User* UserManagerImp::findByNodeLocked(int nodeId) const {
  // Node 0 is the server's (and the own user's before it is admitted).
  if (m_self.isValid() && nodeId != 0 && nodeId == m_self.nodeId) return &m_self;
  // The cast lets the const look-up share the participant search, which modifies nothing; the
  // result is const again.
  return const_cast<UserManagerImp*>(this)->participantByNodeLocked(nodeId);
}

User* UserManagerImp::participantByNodeLocked(int nodeId) {
  // Several users can stand under one node id, so the index holds a set of ids per node. Each
  // indexed id is also a key of m_users, which the at() below depends on; putUserLocked and
  // eraseUserLocked keep the two in step.
  auto index = m_nodeIndex.find(nodeId);
  if (index == m_nodeIndex.end() || index->second.empty()) return nullptr;
  // The first in user-id order, as a walk of the list would find it.
  return &m_users.at(*index->second.begin());
}

std::string UserManagerImp::selfIdCopy() const {
  CritScope scope(&m_usersLock);
  return m_self.userId;
}

User UserManagerImp::selfUserCopy() const {
  CritScope scope(&m_usersLock);
  return m_self;
}

void UserManagerImp::putUserLocked(const User& user) {
  // The old record goes first to free its place in the index: for a member moving from node 4 to
  // 9, node 4 would otherwise still lead to it. The user passed in must therefore not be a
  // reference into m_users.
  eraseUserLocked(user.userId);
  m_users[user.userId] = user;
  m_nodeIndex[user.nodeId].insert(user.userId);
}

void UserManagerImp::eraseUserLocked(const std::string& userId) {
  auto it = m_users.find(userId);
  if (it == m_users.end()) return;
  auto index = m_nodeIndex.find(it->second.nodeId);
  // A missing entry is normal after KeepUsersForRejoin, which clears the index while the users
  // stay.
  if (index != m_nodeIndex.end()) {
    index->second.erase(userId);
    if (index->second.empty()) m_nodeIndex.erase(index);
  }
  // userId is read once more after this, so it must not refer to the key or the record being
  // erased.
  m_users.erase(it);
  m_hostUsers.erase(userId);
}

bool UserManagerImp::isHostUser(const std::string& userId) const {
  CritScope scope(&m_usersLock);
  // The own user is not in m_users, so the answer for the own id is false.
  return m_hostUsers.count(userId) != 0 && m_users.count(userId) != 0;
}

int UserManagerImp::isRoomWorking() const {
  static const std::string name = "rtcimp::UserManagerImp::isRoomWorking";
  return roommodule::roomWorking(m_room, m_owner, name, this);
}

bool UserManagerImp::isJoined() const {
  // One copy of the pointer serves both the test and the call, as UnInit may clear m_room in
  // between.
  RoomImp* room = m_room;
  return room && room->isJoined();
}

// ---------------------------------------------------------------- callbacks

void UserManagerImp::CallBack_onUserJoinNotify(const User& user) {
  // The five notices share this form. Their callers hold m_usersLock while posting, so the posts
  // are made in the order in which the list changed.
  postCallback("rtcimp::UserManagerImp::CallBack_onUserJoinNotify", m_listener, &IListener::onUserJoinNotify,
               user);
}

void UserManagerImp::CallBack_onUserLeaveNotify(const User& user) {
  postCallback("rtcimp::UserManagerImp::CallBack_onUserLeaveNotify", m_listener, &IListener::onUserLeaveNotify,
               user);
}

void UserManagerImp::CallBack_onUserUpdateNotify(const User& user) {
  postCallback("rtcimp::UserManagerImp::CallBack_onUserUpdateNotify", m_listener,
               &IListener::onUserUpdateNotify, user);
}

void UserManagerImp::CallBack_onUserStatusNotify(UserStatus status, const std::string& fromId) {
  postCallback("rtcimp::UserManagerImp::CallBack_onUserStatusNotify", m_listener,
               &IListener::onUserStatusNotify, status, fromId);
}

void UserManagerImp::CallBack_onUserDataNotify(const std::string& userData, const std::string& fromId) {
  postCallback("rtcimp::UserManagerImp::CallBack_onUserDataNotify", m_listener, &IListener::onUserDataNotify,
               userData, fromId);
}

}  // namespace rtcimp
