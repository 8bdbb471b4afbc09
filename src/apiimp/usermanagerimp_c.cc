// The participant-list family of the C interface: zmt_usermanager_*, the user
// struct's initialiser, the adapter and the participant list that index
// access reads.
#include "apiimp/usermanagerimp_c.h"

#include <map>
#include <string>
#include <vector>

#include "izmtengine.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/capiconvert.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

using namespace rtcimp;
using qorin::zmt::User;
using qorin::zmt::UserStatus;

namespace rtcimp {

// Common path for the join, leave and update notices, with the table field chosen by a pointer to
// member. The table is copied once and the entry is both tested and called from that copy.
void UserManagerListener::reportUser(void (*ZMTUserManagerCallbacks::*entry)(ZMTUserManager*, const ZMTUser*),
                                     const User& user) {
  ZMTUserManagerCallbacks t;
  if (!snapshot(&t) || !(t.*entry)) return;
  // The converted user is a local, so the pointer given to C ends with the callback.
  ZMTUser c = ZMT_USER_INITIALIZER;
  UserCpp2C(user, c);
  (t.*entry)(handle(), &c);
}

void UserManagerListener::onUserJoinNotify(const User& user) {
  reportUser(&ZMTUserManagerCallbacks::onUserJoinNotify, user);
}

void UserManagerListener::onUserLeaveNotify(const User& user) {
  reportUser(&ZMTUserManagerCallbacks::onUserLeaveNotify, user);
}

void UserManagerListener::onUserUpdateNotify(const User& user) {
  reportUser(&ZMTUserManagerCallbacks::onUserUpdateNotify, user);
}

void UserManagerListener::onUserStatusNotify(UserStatus status, const std::string& fromId) {
  ZMTUserManagerCallbacks t;
  if (snapshot(&t) && t.onUserStatusNotify)
    t.onUserStatusNotify(handle(), static_cast<int32_t>(status.value), fromId.c_str());
}

// The size is passed beside the pointer so that data with zero bytes inside can be read whole. It
// leaves out the closing zero: "ab" is reported with size 2.
void UserManagerListener::onUserDataNotify(const std::string& userData, const std::string& fromId) {
  ZMTUserManagerCallbacks t;
  if (snapshot(&t) && t.onUserDataNotify)
    t.onUserDataNotify(handle(), userData.c_str(), static_cast<unsigned int>(userData.size()), fromId.c_str());
}

}  // namespace rtcimp

namespace {

// The list zmt_usermanager_getParticipantsCount takes and
// zmt_usermanager_getParticipant reads, per handle; it lives as long as the
// handle (until the room is released). Under CApiLock.
struct ParticipantList {
  // Lets dropUserManagersOf find the entries of a room, since the map's key is the user manager
  // and not the room.
  IRoom* room = nullptr;
  // Filled by zmt_usermanager_getParticipantsCount; empty until that is called.
  std::vector<User> users;
};

// The map is allocated once and not deleted, so it stays usable while static objects are destroyed
// at exit. Callers hold CApiLock for as long as they use the reference.
std::map<const void*, ParticipantList>& participantLists() {
  static auto* lists = new std::map<const void*, ParticipantList>();
  return *lists;
}

// Room teardown for this family: first the adapter, then the stored participant lists.
// DropModuleFamily is called before CApiLock is taken here.
void dropUserManagersOf(IRoom* room) {
  DropModuleFamily<UserManagerListener>(room);
  CApiScope lock(CApiLock());
  auto& lists = participantLists();
  for (auto it = lists.begin(); it != lists.end();) {
    if (it->second.room == room) {
      // erase invalidates the iterator and returns the next one, so the step forward belongs in
      // the other branch alone; stepping here too would skip an entry.
      it = lists.erase(it);
    } else {
      ++it;
    }
  }
}

// Registers the local function and not DropModuleFamily itself, because this family also keeps
// participant lists that must go with the room.
const RoomTeardownStep kTeardown(CFamily::kUserManager, &dropUserManagersOf);

// The room is an optional extra result; the count function asks for it so that it can tag its
// stored list.
int checkUsers(ZMTUserManager* handle, HeldModule<IMUserManager>* users, IRoom** room = nullptr) {
  return CheckHandle(handle, CFamily::kUserManager, users, room);
}

bool engineWorking() { return qorin::zmt::IZMTEngine::Instance()->isWorking(); }

// The owner of a device id: the text before its last '_'; empty when there
// is none or the '_' comes first.
std::string ownerOf(const std::string& deviceId) {
  // Searching from the end keeps underscores inside the owner: "ann_lee_2" gives "ann_lee". Both
  // "ann" and "_2" give an empty string, which callers treat as no owner.
  const size_t at = deviceId.rfind('_');
  return at == std::string::npos || at == 0 ? std::string() : deviceId.substr(0, at);
}

}  // namespace

// Replaces the whole struct, so call it before filling in fields.
int zmt_user_init(ZMTUser* user) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(user));
  *user = ZMTUser ZMT_USER_INITIALIZER;
  return kOk;
}

int zmt_userManagerCallbacks_init(ZMTUserManagerCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTUserManagerCallbacks ZMT_USERMANAGERCALLBACKS_INITIALIZER;
  return kOk;
}

// Sets up the adapter first and the list entry second, so a failed InitModuleFamily returns
// without leaving an entry behind.
int zmt_usermanager_init(ZMTRoom* room, const ZMTUserManagerCallbacks* callbacks, ZMTUserManager** users) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(CheckHandle(room, CFamily::kRoom, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(users));
  IMUserManager* module = IMUserManager::getUserManager(r);
  ZMT_RETURN_IF_FAILED(InputPointArgValid(module));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": room=" << static_cast<const void*>(room)
                            << ",cb:" << static_cast<const void*>(callbacks);
  ZMT_RETURN_IF_FAILED(
      (InitModuleFamily<UserManagerListener>(CFamily::kUserManager, r, module, callbacks, users)));
  CApiScope lock(CApiLock());
  // The index operator creates the entry on the first init. On a repeated one it keeps the users
  // already stored and just sets the room again.
  participantLists()[module].room = r;
  return kOk;
}

// Leaves the stored participant list in place; that entry is erased when the room is torn down. A
// stopped engine is reported as kWrongState before the handle is looked up.
int zmt_usermanager_uninit(ZMTUserManager* users) {
  ZMT_RETURN_IF_FAILED(InputHandleArgValid(users));
  ZMT_FAIL_IF(!engineWorking(), kWrongState);
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": handle=" << static_cast<const void*>(users);
  return UninitModuleFamily<UserManagerListener>(m.get());
}

int zmt_usermanager_updateUser(ZMTUserManager* users, const ZMTUser* user) {
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(user));
  User u;
  UserC2Cpp(*user, u);
  return m->updateUser(u);
}

// Once the arguments pass, the result is kOk whatever the module returned, so the code does not
// tell whether there is a host.
int zmt_usermanager_getHost(ZMTUserManager* users, ZMTUser* user) {
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(user));
  const User host = m->getHost();
  UserCpp2C(host, *user);
  return kOk;
}

int zmt_usermanager_getSelfUser(ZMTUserManager* users, ZMTUser* user) {
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(user));
  const User self = m->getSelfUser();
  UserCpp2C(self, *user);
  return kOk;
}

// A yes or no answer, not a result code: a null argument or a refused handle gives 0, the same as
// an absent user.
int zmt_usermanager_hasUser(ZMTUserManager* handle, const char* userId) {
  ZMT_FAIL_IF(0 == handle, 0);
  ZMT_FAIL_IF(NULL == userId, 0);
  HeldModule<IMUserManager> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkUsers(handle, &m), 0);
  return m->hasUser(userId) ? 1 : 0;
}

// kOk means that the arguments were accepted, not that the id was found; zmt_usermanager_hasUser
// answers that question.
int zmt_usermanager_getUser(ZMTUserManager* users, const char* userId, ZMTUser* user) {
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(user));
  const User found = m->getUser(userId);
  UserCpp2C(found, *user);
  return kOk;
}

// Both buffer and size must be given, even when the caller just wants to learn the length.
int zmt_usermanager_getSelfUserId(ZMTUserManager* users, char* buffer, unsigned int* size) {
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(size));
  const std::string id = m->getSelfUserId();
  return StringCpp2C(id, buffer, *size);
}

int zmt_usermanager_getSelfUserData(ZMTUserManager* users, char* buffer, unsigned int* size) {
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(size));
  const std::string data = m->getSelfUserData();
  return StringCpp2C(data, buffer, *size);
}

int zmt_usermanager_updateSelfUserData(ZMTUserManager* users, const char* userData) {
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(userData));
  return m->updateSelfUserData(userData);
}

int zmt_usermanager_updateSelfUserStatus(ZMTUserManager* users, int status) {
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  // The C int is reinterpreted as an unsigned 32-bit value, so its bits are kept: -1 becomes
  // 4294967295.
  return m->updateSelfUserStatus(UserStatus(static_cast<uint32_t>(status)));
}

// Takes a new list from the module and stores it for zmt_usermanager_getParticipant. Failures
// answer 0, so a caller's index loop simply does not run.
int zmt_usermanager_getParticipantsCount(ZMTUserManager* handle) {
  ZMT_FAIL_IF(0 == handle, 0);
  HeldModule<IMUserManager> m;
  IRoom* room = nullptr;
  ZMT_RETURN_VALUE_IF_FAILED(checkUsers(handle, &m, &room), 0);
  std::vector<User> list;
  // n just sizes the request. If it is 5 but the module then delivers 4 users, the answer is 4 and
  // the valid indexes are 0 to 3. With n at 0 the stored list is replaced by an empty one.
  uint32_t n = m->getParticipantsCount();
  if (n > 0) m->getParticipants(0, n, list);
  // Taken after the module has answered, so that other C calls do not wait on it. list was
  // declared earlier, so the old users swapped into it are freed once the lock is released.
  CApiScope lock(CApiLock());
  // The answer is the list's own size, so that indexes below it read entries.
  ParticipantList& cached = participantLists()[m];
  // Set on each call because the index operator above may just have created the entry, and one
  // without a room would be missed at teardown.
  cached.room = room;
  cached.users.swap(list);
  return static_cast<int>(cached.users.size());
}

int zmt_usermanager_getParticipant(ZMTUserManager* users, unsigned int index, ZMTUser* user) {
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(user));
  CApiScope lock(CApiLock());
  // find is used so that a read does not create an entry for a manager that has none.
  auto it = participantLists().find(m);
  // A missing entry counts as zero users, so the check below returns before the end iterator could
  // be dereferenced.
  const size_t cached = it == participantLists().end() ? 0 : it->second.users.size();
  ZMT_FAIL_IF(index >= cached, kIllegalArgument);
  UserCpp2C(it->second.users[index], *user);
  return kOk;
}

// Asks the module directly from position begin and neither reads nor changes the list stored by
// the count function.
int zmt_usermanager_getParticipants(ZMTUserManager* users, unsigned int begin, unsigned int* count,
                                    ZMTUser** array) {
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(count));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(array));
  // On entry *count is the number wanted. A positive number needs an array from the caller, while
  // 0 with a null *array passes.
  ZMT_FAIL_IF(*count > 0 && NULL == *array, kIllegalArgument);
  std::vector<User> list;
  // The request works on a copy, so the caller's *count stays as given until the conversion below.
  uint32_t n = *count;
  // The module's result is kept back, not returned at once: what it put in the list is converted
  // first, even when rv is an error. A failed conversion is returned ahead of rv.
  const int rv = m->getParticipants(begin, n, list);
  ZMT_RETURN_IF_FAILED(ListCpp2C(list, count, array, UserCpp2C));
  return rv;
}

int zmt_usermanager_isSelfUser(ZMTUserManager* handle, const char* selfId) {
  ZMT_FAIL_IF(0 == handle, 0);
  ZMT_FAIL_IF(NULL == selfId, 0);
  HeldModule<IMUserManager> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkUsers(handle, &m), 0);
  const std::string self = m->getSelfUserId();
  // An empty own id matches nothing, so passing "" does not count as self while the module has no
  // id to give.
  return !self.empty() && self == selfId ? 1 : 0;
}

// Compares the owner part of the device id with the own user id: for the user "ann", "ann_2" gives
// 1, while "ann" without a suffix gives 0.
int zmt_usermanager_isSelfDevice(ZMTUserManager* handle, const char* deviceId) {
  ZMT_FAIL_IF(0 == handle, 0);
  ZMT_FAIL_IF(NULL == deviceId, 0);
  HeldModule<IMUserManager> m;
  ZMT_RETURN_VALUE_IF_FAILED(checkUsers(handle, &m), 0);
  const std::string owner = ownerOf(deviceId);
  const std::string self = m->getSelfUserId();
  return !owner.empty() && owner == self ? 1 : 0;
}

// The owner is cut from the text of the id alone; the manager is needed for the handle check, and
// the user need not be in the room. An id without an owner part is an error, not an empty string.
int zmt_usermanager_getOwnerId(ZMTUserManager* users, const char* deviceId, char* buffer, unsigned int* size) {
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(size));
  const std::string owner = ownerOf(deviceId);
  ZMT_FAIL_IF(owner.empty(), kIllegalArgument);
  return StringCpp2C(owner, buffer, *size);
}

int zmt_usermanager_getOwnerName(ZMTUserManager* users, const char* deviceId, char* buffer, unsigned int* size) {
  HeldModule<IMUserManager> m;
  ZMT_RETURN_IF_FAILED(checkUsers(users, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(deviceId));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(buffer));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(size));
  const std::string owner = ownerOf(deviceId);
  ZMT_FAIL_IF(owner.empty(), kIllegalArgument);
  // The name is copied out of the temporary User, which is gone at the end of this statement.
  const std::string name = m->getUser(owner).userName;
  return StringCpp2C(name, buffer, *size);
}
