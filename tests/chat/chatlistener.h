/*
 * Turns each chat callback into an event holding the message, its kind and the calling thread, and
 * adds it to a recorder that tests can read or wait on.
 */
#pragma once
// A recording chat listener, shared with the room tests of tests/userlist.
#include <string>
#include <thread>

#include "imchat.h"
#include "recorder.h"

namespace chattest {

struct ChatEvent {
  bool isPublic = false;
  qorin::zmt::Message message;
  std::thread::id thread;
};

class ChatListener : public qorin::zmt::IMChat::IListener {
 public:
  void onPublicMessage(const qorin::zmt::Message& message) override { add(true, message); }
  void onPrivateMessage(const qorin::zmt::Message& message) override { add(false, message); }

  zmttest::Recorder<ChatEvent> events;

 private:
  void add(bool isPublic, const qorin::zmt::Message& message) {
    ChatEvent e;
    e.isPublic = isPublic;
    e.message = message;
    // Taken inside the callback, so it names the delivering thread.
    e.thread = std::this_thread::get_id();
    events.add(e);
  }
};

}  // namespace chattest
