#pragma once
// Public and private chat of a room, with an in-memory history of both.
#include <cstdint>
#include <string>
#include <vector>

#include "imodule.h"
#include "zmttypes.h"

namespace qorin {
namespace zmt {

class IRoom;

class IMChat : public IModule {
 public:
  // Listener calls (zmtcallbacks.h).
  class IListener {
   public:
    virtual void onPublicMessage(const Message& message) = 0;
    virtual void onPrivateMessage(const Message& message) = 0;

   protected:
    virtual ~IListener() = default;
  };

  // The room's chat, created on first use; null for a null room.
  static IMChat* getChat(IRoom* room);

  // Null clears the listener. 0; 1015 for a listener once the room has
  // ended. When it returns, and what may be freed then: zmtcallbacks.h. The same listener set again keeps its queued
  // calls.
  virtual int setListener(IListener* listener) = 0;
  // The sends run in the room's one sequence, after the room's calls made
  // before them (zmtcallbacks.h): a send made after a leave (from a render
  // call too, where it is queued and answers 0) never goes out; one made
  // while the room's join is under way is kept and goes out once the room
  // is joined (answering 0). A queued or kept send that fails is logged.
  // To everybody in the room. 1015 while it is not joined (before its first
  // join as after a leave), 1008 for an empty text; else the send's result
  // (the message is in the history either way once the checks passed).
  virtual int sendPublicMessage(const std::string& message) = 0;
  // To one participant (or the own user). As above, and 1008 for an empty
  // toId, 1011 when toId is not a participant (nothing stored or sent).
  virtual int sendPrivateMessage(const std::string& message, const std::string& toId) = 0;

  // The history holds every message sent and received, public and private,
  // in the order handled; the newest 10000 are kept. Reads skip begin
  // entries from the chosen end and append up to count of the rest to
  // messages (cleared first); count becomes the number returned. 1011 outside
  // a join (the history is dropped at leave).
  virtual int getPublicHistoryMessage(bool newestFirst, uint32_t begin, uint32_t& count,
                                      std::vector<Message>& messages) = 0;
  // The same list for any non-empty userId; 1008 for an empty one.
  virtual int getPrivateHistoryMessage(const std::string& userId, bool newestFirst, uint32_t begin,
                                       uint32_t& count, std::vector<Message>& messages) = 0;

 protected:
  ~IMChat() override = default;
};

}  // namespace zmt
}  // namespace qorin
