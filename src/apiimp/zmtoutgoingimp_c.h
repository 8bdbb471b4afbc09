#pragma once
// The outgoing-user family of the C interface.
#include <string>
#include <vector>

#include "apiimp/capiframe.h"
#include "izmtoutgoing.h"
#include "zmtcapi.h"

namespace rtcimp {

// Reports the outgoing-user service's answers to the table of the latest
// zmt_outgoing_init; one adapter for the process, as for the record service.
// Calls arrive on the main thread.
class ZMTOutgoingListener : public qorin::zmt::IZMTOutgoing::IListener {
 public:
  static ZMTOutgoingListener* instance();

  void onCreateOutgoingUser(unsigned int callId, int result, const std::string& roomId, const std::string& userId,
                            const std::string& userAddress) override;
  void onDestoryOutgoingUser(unsigned int callId, int result, const std::string& roomId, const std::string& userId,
                             const std::string& userAddress) override;
  void onGetOutgoingUsers(unsigned int callId, int result, const std::string& roomId,
                          const std::vector<qorin::zmt::User>& users) override;

  // Under CApiLock: the table, the state of the family.
  CallbackTable<ZMTOutgoingCallbacks>& tableLocked() { return table_; }
  bool active = false;
  unsigned int boundGeneration = 0;
  qorin::zmt::IZMTOutgoing* bound = nullptr;

 private:
  ZMTOutgoingListener() : table_(nullptr) {}
  ~ZMTOutgoingListener() override = default;

  CallbackTable<ZMTOutgoingCallbacks> table_;
};

}  // namespace rtcimp
