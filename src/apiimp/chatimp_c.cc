// The chat family of the C interface: zmt_chat_*, the message struct's
// initialiser and the adapter.
#include "apiimp/chatimp_c.h"

#include <string>
#include <vector>

#include "izmtengine.h"
#include "zmtbase/resultcode.h"
#include "zmtbase/rtlog.h"
#include "zmtcommon/capiconvert.h"
#include "zmtcommon/failcheck.h"
#include "zmtcommon/inputcheck.h"

using rtcbase::result::kIllegalArgument;
using rtcbase::result::kOk;
using rtcbase::result::kWrongState;
using rtcimp::CFamily;
using rtcimp::ChatListener;
using rtcimp::CheckHandle;
using rtcimp::DropModuleFamily;
using rtcimp::HeldModule;
using rtcimp::IMChat;
using rtcimp::InitModuleFamily;
using rtcimp::InputHandleArgValid;
using rtcimp::InputPointArgValid;
using rtcimp::IRoom;
using rtcimp::ListCpp2C;
using rtcimp::MessageCpp2C;
using rtcimp::RoomTeardownStep;
using rtcimp::UninitModuleFamily;
using qorin::zmt::Message;

namespace rtcimp {

// Both chat events pass through here, and entry picks the table member to call. The C message is a
// local of this call, so the pointer handed to the callback is good only until the callback
// returns.
void ChatListener::report(void (*ZMTChatCallbacks::*entry)(ZMTChat*, const ZMTMessage*), const Message& message) {
  ZMTChatCallbacks t;
  // t has no initialiser, so its entry may be read only once snapshot has succeeded; the order of
  // the two tests keeps that. An entry left null drops the event.
  if (!snapshot(&t) || !(t.*entry)) return;
  ZMTMessage c = ZMT_MESSAGE_INITIALIZER;
  MessageCpp2C(message, c);
  (t.*entry)(handle(), &c);
}

void ChatListener::onPublicMessage(const Message& message) { report(&ZMTChatCallbacks::onPublicMessage, message); }

void ChatListener::onPrivateMessage(const Message& message) { report(&ZMTChatCallbacks::onPrivateMessage, message); }

}  // namespace rtcimp

namespace {

// Ties the chat family to the room's teardown, so chat adapters still registered for a room are
// dropped with it.
const RoomTeardownStep kTeardown(CFamily::kChat, &DropModuleFamily<ChatListener>);

int checkChat(ZMTChat* handle, HeldModule<IMChat>* chat) { return CheckHandle(handle, CFamily::kChat, chat); }

bool engineWorking() { return qorin::zmt::IZMTEngine::Instance()->isWorking(); }

// Both history reads after their own arguments' checks: the list-out rule
// over the module's answer.
int historyOut(const char* name, unsigned int* count, ZMTMessage** array,
               const std::function<int(uint32_t&, std::vector<Message>&)>& read) {
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(count));
  ZMT_RETURN_IF_FAILED_AS(name, InputPointArgValid(array));
  // Asking for nothing needs no array: *count 0 with a null *array goes on, while *count 10 with a
  // null *array is refused before the module is called.
  if (*count > 0 && !*array) {
    ZMT_LOG_FAILED_AS(name, "*count > 0 && NULL == *array");
    return kIllegalArgument;
  }
  std::vector<Message> list;
  // The module gets a copy of the count, so whatever it writes to n never reaches the caller; the
  // conversion below still sees the caller's own *count.
  uint32_t n = *count;
  const int rv = read(n, list);
  // A failed read may have filled part of the list. Emptying it keeps those messages from the
  // caller, while the conversion still runs.
  if (rv != 0) list.clear();
  // A conversion failure is returned from here and hides rv; the module's own answer comes back
  // only when the conversion succeeded.
  ZMT_RETURN_IF_FAILED_AS(name, ListCpp2C(list, count, array, MessageCpp2C));
  return rv;
}

}  // namespace

// Overwrites the whole struct without looking at its old contents, so pointers it held are neither
// freed nor kept.
int zmt_message_init(ZMTMessage* message) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(message));
  *message = ZMTMessage ZMT_MESSAGE_INITIALIZER;
  return kOk;
}

int zmt_chatCallbacks_init(ZMTChatCallbacks* callbacks) {
  ZMT_RETURN_IF_FAILED(InputPointArgValid(callbacks));
  *callbacks = ZMTChatCallbacks ZMT_CHATCALLBACKS_INITIALIZER;
  return kOk;
}

// callbacks is not checked here, and a null table goes on to InitModuleFamily. A room that yields
// no chat module gets the same answer as a null argument.
int zmt_chat_init(ZMTRoom* room, const ZMTChatCallbacks* callbacks, ZMTChat** chat) {
  HeldModule<IRoom> r;
  ZMT_RETURN_IF_FAILED(CheckHandle(room, CFamily::kRoom, &r));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(chat));
  IMChat* module = IMChat::getChat(r);
  ZMT_RETURN_IF_FAILED(InputPointArgValid(module));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": room=" << static_cast<const void*>(room)
                            << ",cb:" << static_cast<const void*>(callbacks);
  ZMT_RETURN_IF_FAILED((InitModuleFamily<ChatListener>(CFamily::kChat, r, module, callbacks, chat)));
  return kOk;
}

int zmt_chat_uninit(ZMTChat* chat) {
  ZMT_RETURN_IF_FAILED(InputHandleArgValid(chat));
  // Asked before the handle is looked up, so with the engine stopped even an unknown non-null
  // handle answers kWrongState.
  ZMT_FAIL_IF(!engineWorking(), kWrongState);
  HeldModule<IMChat> m;
  ZMT_RETURN_IF_FAILED(checkChat(chat, &m));
  ZMT_LOG(rtcbase::LS_INFO) << __FUNCTION__ << ": handle=" << static_cast<const void*>(chat);
  return UninitModuleFamily<ChatListener>(m.get());
}

int zmt_chat_sendPublicMessage(ZMTChat* chat, const char* text, unsigned int length) {
  HeldModule<IMChat> m;
  ZMT_RETURN_IF_FAILED(checkChat(chat, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(text));
  // Copies exactly length bytes, so text needs no terminator: "hello" with length 3 sends "hel".
  return m->sendPublicMessage(std::string(text, length));
}

int zmt_chat_sendPrivateMessage(ZMTChat* chat, const char* text, unsigned int length, const char* toUserId) {
  HeldModule<IMChat> m;
  ZMT_RETURN_IF_FAILED(checkChat(chat, &m));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(text));
  ZMT_RETURN_IF_FAILED(InputPointArgValid(toUserId));
  // Unlike text, toUserId has no length and must end in a zero byte.
  return m->sendPrivateMessage(std::string(text, length), toUserId);
}

int zmt_chat_getPublicHistoryMessage(ZMTChat* chat, int newestFirst, unsigned int begin, unsigned int* count,
                                     ZMTMessage** messages) {
  HeldModule<IMChat> m;
  ZMT_RETURN_IF_FAILED(checkChat(chat, &m));
  // The lambda captures by reference, which holds because historyOut calls it before returning.
  return historyOut(__FUNCTION__, count, messages, [&](uint32_t& n, std::vector<Message>& list) {
    return m->getPublicHistoryMessage(newestFirst != 0, begin, n, list);
  });
}

int zmt_chat_getPrivateHistoryMessage(ZMTChat* chat, const char* peerId, int newestFirst, unsigned int begin,
                                      unsigned int* count, ZMTMessage** messages) {
  HeldModule<IMChat> m;
  ZMT_RETURN_IF_FAILED(checkChat(chat, &m));
  // Checked ahead of count and messages, so a null peerId leaves both untouched.
  ZMT_RETURN_IF_FAILED(InputPointArgValid(peerId));
  return historyOut(__FUNCTION__, count, messages, [&](uint32_t& n, std::vector<Message>& list) {
    return m->getPrivateHistoryMessage(peerId, newestFirst != 0, begin, n, list);
  });
}
