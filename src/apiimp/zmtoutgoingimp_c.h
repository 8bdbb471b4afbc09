#pragma once
// The outgoing-user family of the C interface.
#include <string>
#include <vector>

#include "apiimp/cloudfamily_c.h"
#include "izmtoutgoing.h"
#include "zmtcapi.h"

namespace rtcimp {

// Reports the outgoing-user service's answers to the table of the latest
// zmt_outgoing_init (see CloudFamily). Calls arrive on the main thread.
class ZMTOutgoingListener : public qorin::zmt::IZMTOutgoing::IListener,
                            public CloudFamily<qorin::zmt::IZMTOutgoing, ZMTOutgoingCallbacks> {
 public:
  static ZMTOutgoingListener* instance();

  void onCreateOutgoingUser(unsigned int callId, int result, const std::string& roomId, const std::string& userId,
                            const std::string& userAddress) override;
  void onDestoryOutgoingUser(unsigned int callId, int result, const std::string& roomId, const std::string& userId,
                             const std::string& userAddress) override;
  void onGetOutgoingUsers(unsigned int callId, int result, const std::string& roomId,
                          const std::vector<qorin::zmt::User>& users) override;

 private:
  ZMTOutgoingListener() = default;
  ~ZMTOutgoingListener() override = default;
};

}  // namespace rtcimp
