#pragma once
// One subscription of a stream session to another participant's stream: its
// stream type at the room server, its receiver, and the subscription message
// to the publisher. The application's subscribe and unsubscribe calls queue
// on it and run one at a time on the session's thread, each with its own
// report, so an answer never overtakes a later call: an unsubscribe while a
// subscribe waits for the server ends what that subscribe made. Subscribing
// another stream type replaces the subscription at the server (the new type
// first, then the old one taken out); a failed replacement leaves the old one.
//
// Threads: queue() under the session's lock on the caller's thread; next(),
// ended() on the session's thread; stop() on the caller of the session's stop.
#include <cstdint>
#include <deque>
#include <memory>

#include "zmtbase/mediaid.h"

namespace rtcimp {

class StreamSessionImp;

class Subscription : public std::enable_shared_from_this<Subscription> {
 public:
  static constexpr int kNone = -1;

  Subscription(StreamSessionImp* session, const MediaId& media);

  // Under the session's lock. A subscribe (streamType >= 0) or an
  // unsubscribe (kNone) for next() to run.
  void queue(int streamType);
  // The stream type the queued calls lead to (kNone: unsubscribed).
  int wanted() const { return wanted_; }
  // The stream type subscribed at the server now (kNone: none).
  int current() const { return current_; }
  bool idle() const { return !busy_ && ops_.empty(); }
  const MediaId& media() const { return media_; }

  // Session thread: runs the next queued call when none is under way.
  void next();
  // Session thread: the publisher unpublished or left, or the server ended
  // the stream; reported as an unsubscription with 0 when it was subscribed.
  void ended();
  // The session stops: nothing stays subscribed; calls not yet answered are
  // reported 1016 (the connection they needed is gone).
  void stop();

 private:
  void subscribe(int streamType, int current);
  void unsubscribe(int current);
  // The call under way is over: the next one, or the subscription goes.
  void done();

  StreamSessionImp* const session_;
  const MediaId media_;
  // Under the session's lock.
  std::deque<int> ops_;
  bool busy_ = false;
  bool stopped_ = false;
  int current_ = kNone;
  int wanted_ = kNone;
};

}  // namespace rtcimp
