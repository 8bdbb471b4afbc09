#pragma once
// The chat of one room: public and private text messages, delivered to the
// application's listener, with one in-memory history of all of them.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "imchat.h"
#include "zmtbase/criticalsection.h"
#include "zmtcommon/roommoduleinternal.h"

namespace rtcimp {

class RoomImp;
using qorin::zmt::IMChat;
using qorin::zmt::Message;

// Threads: sends in the room's one sequence (on the caller's thread after the
// room's calls queued before them, queued from inside a render call, kept
// while a join is under way), history reads on the caller's thread, received
// messages on the room's work thread, listener calls on the signal thread.
// Locks: the module lock guards the listener and covers save-and-post of a
// received message; m_historyLock guards the history and is never held while
// the module lock is taken.
class ChatImp : public RoomModuleInternal<IMChat> {
 public:
  // The history keeps this many newest entries; the first message that
  // drops the oldest is logged (at info), once per opened history.
  static constexpr size_t kMaxHistory = 10000;

  ChatImp();
  ~ChatImp() override;

  // Opens an empty history (one that is open stays), then binds the module.
  void init(RoomImp* room, RtThread* workThread, RtThread* signalThread);
  // Drops the history, then unbinds the module.
  void uninit();

  // PUBLIC_TEXT_MSG and PRIVATE_TEXT_MSG, on the work thread.
  void onMessage(int type, int priority, int src, int dst, const std::string& body) override;

  // ---- IMChat ----
  int setListener(IListener* listener) override;
  int sendPublicMessage(const std::string& message) override;
  int sendPrivateMessage(const std::string& message, const std::string& toId) override;
  int getPublicHistoryMessage(bool newestFirst, uint32_t begin, uint32_t& count,
                              std::vector<Message>& messages) override;
  int getPrivateHistoryMessage(const std::string& userId, bool newestFirst, uint32_t begin, uint32_t& count,
                               std::vector<Message>& messages) override;

 private:
  // The sends' bodies, in their turn.
  int sendPublicMessage(InTurn, const std::string& message);
  int sendPrivateMessage(InTurn, const std::string& message, const std::string& toId);
  void HandleTextMessage(bool isPublic, const std::string& body, int src);
  int SendText(int type, int dst, const std::string& text);
  void SaveOwnMessage(const std::string& text);
  // Replaces a timestamp of 0 by now (in the caller's copy too) and appends.
  void SaveMessage(Message& message);
  void CallBack_onPublicMessage(Message message);
  void CallBack_onPrivateMessage(Message message);

  ListenerSlot<IListener> m_listener;  // guarded by the module lock
  CriticalSection m_historyLock;
  bool m_historyOpen = false;      // between init and uninit; guarded by m_historyLock
  std::deque<Message> m_history;   // oldest first; guarded by m_historyLock
  bool m_historyFull = false;      // the oldest entries are being dropped; guarded by m_historyLock
};

}  // namespace rtcimp
