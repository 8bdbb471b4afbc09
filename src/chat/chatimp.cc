/*
 * Sends and receives a room's text messages and keeps them in one bounded list in memory. An
 * outgoing text goes through callInOrder to its InTurn overload, which checks it, saves it and
 * passes the serialized TextMsg to sendData. An incoming one goes from onMessage through
 * HandleTextMessage to a CallBack_ method, which saves it and posts it to the listener. Both paths
 * meet in SaveMessage, which stores nothing unless init has opened the history and uninit has not
 * closed it since.
 */
#include "chat/chatimp.h"

#include "room/roomimp.h"
#include "room_cmd.pb.h"
#include "usermanager/usermanagerimp.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtbase/rttime.h"
#include "zmtcommon/callhold.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

namespace qorin {
namespace zmt {

IMChat* IMChat::getChat(IRoom* room) {
  // The downcast is unchecked, so a non-null room has to be a RoomImp.
  if (!room) return nullptr;
  return static_cast<rtcimp::RoomImp*>(room)->getChat();
}

}  // namespace zmt
}  // namespace qorin

namespace rtcimp {

namespace {

// The key the history is kept under (every read answers this one list).
const char kPublicChatKey[] = "dummyUserId_qorin_zmt_publicchat";

// Wall-clock seconds, cut to 32 bits as the wire carries them.
int nowSeconds() { return static_cast<int>(CRtTimeValue::GetTimeOfDay().GetSec()); }

std::string MessageToString(const Message& m) {
  return "Message: [" + m.fromId + " , " + m.fromName + " , " + m.message + "]";
}

}  // namespace

// The method name comes from __FUNCTION__, so a use inside a lambda would log the lambda's
// operator() instead.
#define CHAT_LOG(sev) ZMT_LOG(sev) << "rtcimp::ChatImp::" << __FUNCTION__ << " "

ChatImp::ChatImp() { CHAT_LOG(rtcbase::LS_INFO) << "this=" << this; }

ChatImp::~ChatImp() {
  CHAT_LOG(rtcbase::LS_INFO) << "this=" << this;
  replaceListener("chat", m_listener, static_cast<IListener*>(nullptr));
  CritScope scope(&m_historyLock);
  m_history.clear();
}

void ChatImp::init(RoomImp* room, RtThread* workThread, RtThread* signalThread) {
  {
    // Opened before the base class binds the module, because SaveMessage drops whatever arrives
    // while the history is closed.
    CritScope scope(&m_historyLock);
    if (!m_historyOpen) {
      m_historyOpen = true;
      m_history.clear();
      m_historyFull = false;
    }
  }
  RoomModuleInternal<IMChat>::init(room, workThread, signalThread);
}

void ChatImp::uninit() {
  {
    // Closed before the unbinding, so a message still coming in meanwhile is dropped by
    // SaveMessage and leaves no entry behind. The block ends before the base call so that
    // m_historyLock is not held during it.
    CritScope scope(&m_historyLock);
    m_historyOpen = false;
    m_history.clear();
    m_historyFull = false;
  }
  RoomModuleInternal<IMChat>::uninit();
}

int ChatImp::setListener(IListener* listener) {
  const CallHold hold(this, m_owner);
  return setSlotListener("rtcimp::ChatImp::setListener: chat", m_listener, listener);
}

// ---------------------------------------------------------------- sending

// The sends run in the room's one sequence: now on the caller's thread after
// the room's calls queued before them, queued from inside a render call
// (answering 0; an empty text is refused at once), kept while a join is under
// way. A send that answered 0 and fails later is logged.
int ChatImp::sendPublicMessage(const std::string& message) {
  const CallHold hold(this, m_owner);
  // The lambdas capture copies of the text because the body may run after this call has returned,
  // when the caller's string may be gone.
  return callInOrder(
      "sendPublicMessage", [this, message] { return sendPublicMessage(kInTurn, message); },
      [message] { return InputStringArgValid(message); });
}

int ChatImp::sendPrivateMessage(const std::string& message, const std::string& toId) {
  const CallHold hold(this, m_owner);
  return callInOrder(
      "sendPrivateMessage", [this, message, toId] { return sendPrivateMessage(kInTurn, message, toId); },
      [message, toId] {
        // The text is judged before the recipient: when both are invalid, the caller gets the code
        // for the text.
        if (const int rv = InputStringArgValid(message)) return rv;
        return InputStringArgValid(toId);
      });
}

int ChatImp::sendPublicMessage(InTurn, const std::string& message) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(message));
  CHAT_LOG(rtcbase::LS_INFO) << "length=" << message.size() << " this=" << this;
  // Saved before it is sent, so the sender's history keeps the message even when SendText then
  // fails.
  SaveOwnMessage(message);
  return SendText(room_pdu::PUBLIC_TEXT_MSG, 0, message);
}

int ChatImp::sendPrivateMessage(InTurn, const std::string& message, const std::string& toId) {
  ZMT_RETURN_IF_FAILED(isRoomWorking());
  ZMT_RETURN_IF_FAILED(InputStringArgValid(message));
  ZMT_RETURN_IF_FAILED(InputStringArgValid(toId));
  CHAT_LOG(rtcbase::LS_INFO) << "toId = " << toId << " this=" << this;
  UserManagerImp* users = m_userManager;
  User to;
  // The recipient is resolved before anything is saved: an unknown toId, or no user manager, ends
  // in kNotFound and leaves no history entry.
  if (!users || !users->findUserById(toId, &to)) {
    CHAT_LOG(rtcbase::LS_INFO) << "Not found user by userId = " << toId << " this=" << this;
    return kNotFound;
  }
  SaveOwnMessage(message);
  return SendText(room_pdu::PRIVATE_TEXT_MSG, to.nodeId, message);
}

int ChatImp::SendText(int type, int dst, const std::string& text) {
  room_pdu::TextMsg msg;
  msg.set_content(text);
  // The clock is read again here, apart from the reading in SaveOwnMessage, so the sent and the
  // saved timestamps can differ, for example 100 in the history and 101 on the wire.
  msg.set_timestamp(nowSeconds());
  return sendData(type, 0, getSelfNodeId(), dst, msg.SerializeAsString());
}

void ChatImp::SaveOwnMessage(const std::string& text) {
  Message m;
  m.timestamp = nowSeconds();
  m.fromId = getSelfUserId();
  m.fromName = getSelfUserName();
  m.message = text;
  SaveMessage(m);
}

void ChatImp::SaveMessage(Message& message) {
  // Done before the copy goes into the list, so that the stored entry and the caller's message
  // carry the same time.
  if (message.timestamp == 0) message.timestamp = nowSeconds();
  CritScope scope(&m_historyLock);
  if (!m_historyOpen) return;  // raced with the leave: there is no history to keep it in
  m_history.push_back(message);
  if (m_history.size() <= kMaxHistory) return;
  // One entry in, at most one out: the 10001st message brings the size to 10001 and this brings it
  // back to 10000, so a single pop is enough.
  m_history.pop_front();
  // A long meeting's ordinary course: said once, when the oldest first goes.
  if (!m_historyFull) {
    m_historyFull = true;
    CHAT_LOG(rtcbase::LS_INFO) << "reach max history messages! usrId=" << kPublicChatKey << ",size=" << m_history.size()
                               << ", the oldest are dropped from now on this=" << this;
  }
}

// ---------------------------------------------------------------- receiving

void ChatImp::onMessage(int type, int priority, int src, int dst, const std::string& body) {
  if (type == room_pdu::PUBLIC_TEXT_MSG) {
    HandleTextMessage(true, body, src);
  } else if (type == room_pdu::PRIVATE_TEXT_MSG) {
    const int self = getSelfNodeId();
    // A self id of 0 is refused on its own account, since a private message with dst 0 would
    // otherwise match it.
    if (self == 0 || dst != self) {
      CHAT_LOG(rtcbase::LS_WARNING) << "dropped: private message for node " << dst << ", src=" << src
                                    << " this=" << this;
      return;
    }
    HandleTextMessage(false, body, src);
  }
}

void ChatImp::HandleTextMessage(bool isPublic, const std::string& body, int src) {
  room_pdu::TextMsg msg;
  // The body supplies only the text and the time. The sender's id and name are looked up from the
  // src node, so nothing in the body can set them.
  if (!msg.ParseFromString(body)) {
    CHAT_LOG(rtcbase::LS_WARNING) << "dropped: malformed TextMsg, src=" << src << " this=" << this;
    return;
  }
  User sender;
  UserManagerImp* users = m_userManager;
  if (users) users->findUserByNodeId(src, &sender);  // an unlisted node: empty sender
  Message m;
  // May be 0; SaveMessage then fills in the time of arrival.
  m.timestamp = msg.timestamp();
  m.fromId = sender.userId;
  m.fromName = sender.userName;
  m.message = msg.content();
  if (isPublic) {
    CallBack_onPublicMessage(m);
  } else {
    CallBack_onPrivateMessage(m);
  }
}

void ChatImp::CallBack_onPublicMessage(Message message) {
  // Held across both the save and the post, so that messages enter the history in the same order
  // as they are posted. SaveMessage takes m_historyLock inside it; taking the two the other way
  // round elsewhere could deadlock.
  CritScope scope(m_lock);
  CHAT_LOG(rtcbase::LS_INFO) << "m_listener = " << static_cast<void*>(m_listener.get()) << " "
                             << MessageToString(message) << " this=" << this;
  SaveMessage(message);  // also without a listener
  postCallback("rtcimp::ChatImp::CallBack_onPublicMessage", m_listener, &IListener::onPublicMessage, message);
}

void ChatImp::CallBack_onPrivateMessage(Message message) {
  CritScope scope(m_lock);
  CHAT_LOG(rtcbase::LS_INFO) << "m_listener = " << static_cast<void*>(m_listener.get()) << " "
                             << MessageToString(message) << " this=" << this;
  // Has to come before the post, which passes on the timestamp SaveMessage may have filled in.
  // Private messages share the list with public ones.
  SaveMessage(message);
  postCallback("rtcimp::ChatImp::CallBack_onPrivateMessage", m_listener, &IListener::onPrivateMessage, message);
}

// ---------------------------------------------------------------- history

int ChatImp::getPublicHistoryMessage(bool newestFirst, uint32_t begin, uint32_t& count,
                                     std::vector<Message>& messages) {
  const CallHold hold(this, m_owner);
  return getPrivateHistoryMessage(kPublicChatKey, newestFirst, begin, count, messages);
}

// On entry count is the most entries wanted, on success the number returned. An invalid userId
// leaves count and messages untouched, while a closed history empties messages but leaves count.
// The userId is only checked for validity and does not select entries.
int ChatImp::getPrivateHistoryMessage(const std::string& userId, bool newestFirst, uint32_t begin, uint32_t& count,
                                      std::vector<Message>& messages) {
  const CallHold hold(this, m_owner);
  ZMT_RETURN_IF_FAILED(InputStringArgValid(userId));
  messages.clear();
  CritScope scope(&m_historyLock);
  if (!m_historyOpen) return kNotFound;
  const size_t size = m_history.size();
  size_t remaining = count;
  if (!newestFirst) {
    // With 5 entries, begin 1 and count 2 this returns indices 1 and 2.
    for (size_t i = begin; i < size && remaining > 0; ++i, --remaining) messages.push_back(m_history[i]);
  } else {
    // Here begin counts back from the newest entry: with 5 entries, begin 1 and count 2, n starts
    // at 4 and indices 3 and 2 are returned. The comparison with size keeps the unsigned
    // subtraction from wrapping, and n stays one above the index so the loop can stop at 0.
    for (size_t n = begin < size ? size - begin : 0; n > 0 && remaining > 0; --n, --remaining)
      messages.push_back(m_history[n - 1]);
  }
  // A begin at or past the end is no error: count becomes 0 and the answer is kOk.
  count = static_cast<uint32_t>(messages.size());
  return kOk;
}

}  // namespace rtcimp
