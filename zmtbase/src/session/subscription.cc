/*
 * Runs the subscribe and unsubscribe calls on one media strictly one after another. A queued call
 * is taken by next(), which marks the owner busy; its outcome is reported, then done() clears the
 * mark and starts the following call. ended() and stop() cut in from outside that chain. The state
 * they share is guarded by the session's mu_, which is released before calling into the session,
 * its transport or its media.
 */
#include "subscription.h"

#include "streamsessionimp.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

Subscription::Subscription(StreamSessionImp* session, const MediaId& media) : session_(session), media_(media) {}

// Takes no lock, so the caller must hold the session's mu_. The last call queued decides wanted_.
void Subscription::queue(int streamType) {
  ops_.push_back(streamType);
  wanted_ = streamType;
}

void Subscription::next() {
  int op;
  int current;
  {
    std::lock_guard<std::mutex> g(session_->mu_);
    // While a call is under way this does nothing, since done() comes back here. After stop() no
    // further call starts.
    if (busy_ || ops_.empty() || stopped_) return;
    op = ops_.front();
    ops_.pop_front();
    busy_ = true;
    current = current_;
  }
  if (op == kNone) {
    unsubscribe(current);
  } else {
    subscribe(op, current);
  }
}

void Subscription::subscribe(int streamType, int current) {
  // The server already sends this type, so success is reported without a request.
  if (current == streamType) {
    session_->reportSubscription(true, kOk, media_);
    done();
    return;
  }
  bool known;
  {
    std::lock_guard<std::mutex> g(session_->mu_);
    known = session_->remote_.contains(media_);
  }
  if (!known) {
    session_->reportSubscription(true, kNotFound, media_);
    done();
    return;
  }
  MediaTransport* transport = session_->transport_.get();
  SessionNetMedia* net = session_->net_.get();
  const MediaId media = media_;
  auto self = shared_from_this();
  session_->askServer(
      {[transport, net, media, streamType](MediaTransport::ResultReport done) {
        transport->subscribe(media.nodeId, media.kind, streamType, media.id,
                             [net, media, done](int result, uint32_t stream) {
                               // The stream's media may follow the answer at once: it is
                               // kept until the session thread registers the subscription.
                               if (result == kOk) net->expectSubscription(media, stream);
                               done(result, stream);
                             });
      }},
      [self, transport, media, streamType](int result, const std::vector<uint32_t>& streams) {
        StreamSessionImp* session = self->session_;
        if (result == kOk && !streams.empty()) {
          result = session->net_->addSubscription(media, streams[0]);
          // The server agreed but the session couldn't register the stream: the server's side is
          // undone and the call counts as failed.
          if (result != kOk)
            transport->unsubscribe(media.nodeId, media.kind, streamType, media.id, [](int, uint32_t) {});
        }
        int replaced = kNone;
        bool stopped = false;
        {
          std::lock_guard<std::mutex> g(session->mu_);
          stopped = self->stopped_;
          if (!stopped && result == kOk) {
            // Read now, not taken from the argument current, because ended() may have cleared it
            // while the server answered. Going from type 1 to 2, replaced is 1 and is unsubscribed
            // below; after ended() it is kNone and nothing is.
            replaced = self->current_;
            self->current_ = streamType;
          }
        }
        if (stopped) {
          // The session stopped while the server answered: nothing stays.
          if (result == kOk) session->net_->removeSubscription(media);
          // A failure of the request itself keeps its own code; a success that came too late
          // becomes kNetworkFailure.
          session->reportSubscription(true, result != kOk ? result : kNetworkFailure, media);
          self->done();
          return;
        }
        if (result == kOk) {
          // Another stream type of the same media is replaced at the server too.
          if (replaced != kNone && replaced != streamType)
            transport->unsubscribe(media.nodeId, media.kind, replaced, media.id, [](int, uint32_t) {});
          session->announce(room_pdu::SUB_ROOM_RESOURCE_MSG, media, 0, media.nodeId);
        }
        session->reportSubscription(true, result, media);
        self->done();
      });
}

void Subscription::unsubscribe(int current) {
  if (current == kNone) {
    // Its subscribe failed, or the server ended it meanwhile.
    session_->reportSubscription(false, kNotFound, media_);
    done();
    return;
  }
  {
    std::lock_guard<std::mutex> g(session_->mu_);
    // Cleared before the server is asked, so an ended() arriving meanwhile returns early and
    // doesn't report a second end. It stays cleared even if the request fails.
    current_ = kNone;
  }
  session_->net_->removeSubscription(media_);
  session_->announce(room_pdu::UNSUB_ROOM_RESOURCE_MSG, media_, 0, media_.nodeId);
  MediaTransport* transport = session_->transport_.get();
  const MediaId media = media_;
  auto self = shared_from_this();
  session_->askServer({[transport, media, current](MediaTransport::ResultReport done) {
                        transport->unsubscribe(media.nodeId, media.kind, current, media.id, done);
                      }},
                      [self, media](int result, const std::vector<uint32_t>&) {
                        self->session_->reportSubscription(false, result, media);
                        self->done();
                      });
}

void Subscription::done() {
  {
    std::lock_guard<std::mutex> g(session_->mu_);
    busy_ = false;
    // A failed call leaves what was there before.
    if (ops_.empty()) wanted_ = current_;
  }
  // Comes before the drop, so that a waiting call is taken up before the session considers
  // forgetting this owner.
  next();
  session_->dropSubscription(this);
}

void Subscription::ended() {
  {
    std::lock_guard<std::mutex> g(session_->mu_);
    // Nothing is subscribed, as after an own unsubscribe or an earlier end, so there is nothing to
    // report.
    if (current_ == kNone) return;
    current_ = kNone;
    // What is queued still runs; a later subscribe asks the server again.
    if (ops_.empty() && !busy_) wanted_ = kNone;
  }
  ZMT_LOG(2) << "StreamSession: " << media_.toString() << " ended at the server this=" << session_;
  session_->net_->removeSubscription(media_);
  session_->reportSubscription(false, kOk, media_);
  session_->dropSubscription(this);
}

void Subscription::stop() {
  size_t unanswered = 0;
  std::deque<int> ops;
  {
    std::lock_guard<std::mutex> g(session_->mu_);
    stopped_ = true;
    current_ = kNone;
    wanted_ = kNone;
    // Emptied under the same lock that sets stopped_, so each waiting call is either taken by
    // next() or answered here, not both.
    ops.swap(ops_);
  }
  unanswered = ops.size();
  // The receiver went with the session's media; the calls that never ran
  // are answered (the one under way answers when its answer comes).
  if (unanswered == 0) return;
  auto self = shared_from_this();
  session_->post([self, ops] {
    // With a subscribe and then an unsubscribe waiting, both are reported in that order, each as
    // kNetworkFailure.
    for (int op : ops) self->session_->reportSubscription(op != kNone, kNetworkFailure, self->media_);
  });
}

}  // namespace rtcimp
