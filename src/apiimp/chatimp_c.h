#pragma once
// The chat family of the C interface.
#include "apiimp/capiframe.h"
#include "imchat.h"
#include "zmtcapi.h"

namespace rtcimp {

using qorin::zmt::IMChat;

// Reports a chat's listener calls to its C table. Calls arrive on the main
// thread.
class ChatListener : public IMChat::IListener, public ModuleAdapter<IMChat, ZMTChat, ZMTChatCallbacks> {
 public:
  using ModuleAdapter::ModuleAdapter;

  void onPublicMessage(const qorin::zmt::Message& message) override;
  void onPrivateMessage(const qorin::zmt::Message& message) override;

 private:
  void report(void (*ZMTChatCallbacks::*entry)(ZMTChat*, const ZMTMessage*), const qorin::zmt::Message& message);
};

}  // namespace rtcimp
