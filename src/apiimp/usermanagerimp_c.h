#pragma once
// The participant-list family of the C interface.
#include <string>

#include "apiimp/capiframe.h"
#include "imusermanager.h"
#include "zmtcapi.h"

namespace rtcimp {

using qorin::zmt::IMUserManager;

// Reports a participant list's listener calls to its C table. Calls arrive
// on the main thread.
class UserManagerListener : public IMUserManager::IListener,
                            public ModuleAdapter<IMUserManager, ZMTUserManager, ZMTUserManagerCallbacks> {
 public:
  using ModuleAdapter::ModuleAdapter;

  void onUserJoinNotify(const qorin::zmt::User& user) override;
  void onUserLeaveNotify(const qorin::zmt::User& user) override;
  void onUserUpdateNotify(const qorin::zmt::User& user) override;
  void onUserStatusNotify(qorin::zmt::UserStatus status, const std::string& fromId) override;
  void onUserDataNotify(const std::string& userData, const std::string& fromId) override;

 private:
  void reportUser(void (*ZMTUserManagerCallbacks::*entry)(ZMTUserManager*, const ZMTUser*),
                  const qorin::zmt::User& user);
};

}  // namespace rtcimp
