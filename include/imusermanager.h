#pragma once
// The participant list of a room: the own user, every other user the room
// server announces, and their presence bits and application data.
#include <cstdint>
#include <string>
#include <vector>

#include "zmttypes.h"

namespace qorin {
namespace zmt {

class IRoom;

class IMUserManager {
 public:
  // Listener calls (zmtcallbacks.h).
  class IListener {
   public:
    // A user not known before, announced while the room is joined.
    virtual void onUserJoinNotify(const User& user) = 0;
    // A known user left, was removed, or was not announced again within 30 s
    // of a rejoin; the user as it was before its status was cleared.
    virtual void onUserLeaveNotify(const User& user) = 0;
    // A known user announced again while the room is joined (also after a
    // rejoin); its status holds only the "has" bits of its devices.
    virtual void onUserUpdateNotify(const User& user) = 0;
    // A user's presence bits changed; 0 when the user leaves.
    virtual void onUserStatusNotify(UserStatus status, const std::string& fromId) = 0;
    // Another user's application data changed.
    virtual void onUserDataNotify(const std::string& userData, const std::string& fromId) = 0;

   protected:
    virtual ~IListener() = default;
  };

  // The room's list, created on first use; null for a null room.
  static IMUserManager* getUserManager(IRoom* room);

  // Null clears the listener. 0; 1015 for a listener once the room has
  // ended. When it returns, and what may be freed then: zmtcallbacks.h. The same listener set again keeps its queued
  // calls.
  virtual int setListener(IListener* listener) = 0;
  // Not offered: 1004.
  virtual int updateUser(const User& user) = 0;
  // The own user or a listed participant.
  virtual bool hasUser(const std::string& userId) = 0;

  // The getters below that answer a reference answer a copy held for the
  // calling thread, in a ring of 8 per type: it stays valid until the same
  // thread has made 8 further such answers of that type (User or string), in
  // any room. Copy the value to keep it. A look-up that finds nobody answers
  // a shared empty value that is never written.

  // The own user when the id is the own id, else the participant.
  virtual const User& getUser(const std::string& userId) = 0;
  // Always the empty user.
  virtual const User& getHost() = 0;
  // Empty before the room was joined.
  virtual const User& getSelfUser() = 0;
  virtual const std::string& getSelfUserId() = 0;
  virtual const std::string& getSelfUserData() = 0;

  // Stores the own data and sends it to the others, in the room's one
  // sequence after the room's calls made before it (zmtcallbacks.h; from
  // inside a render call queued, answering 0; while the room's join is under
  // way kept until the join is answered, answering 0; a failure then is
  // logged). 1015 while the room is not joined (before its first join as
  // after a leave), 1008 for empty data, 1021 when equal to the stored data
  // (nothing sent); else the send's result.
  virtual int updateSelfUserData(const std::string& userData) = 0;
  // Stores and sends nothing: 1015 as above, 1021 for status 0, else
  // 1004. In the room's sequence as above, but never kept for a join.
  virtual int updateSelfUserStatus(UserStatus status) = 0;

  // Participants without the own user.
  virtual uint32_t getParticipantsCount() = 0;
  // Skips begin participants (in user-id order) and appends up to count of
  // the rest to users, which is not cleared; count becomes the number
  // appended. Always 0.
  virtual int getParticipants(uint32_t begin, uint32_t& count, std::vector<User>& users) = 0;

 protected:
  virtual ~IMUserManager() = default;
};

}  // namespace zmt
}  // namespace qorin
