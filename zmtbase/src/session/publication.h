#pragma once
// One own publication of a stream session, from the request to its end: the
// capture it holds, its streams at the room server, their senders and the
// announcement to the room. Three roads end a publication (unpublish, the
// session's stop, the end of its source); each goes through end(), the one
// step that takes it out at the server, stops its senders and capture and
// tells the room, so no road forgets a part.
//
// Lifecycle: starting (the server's answer is awaited) -> published -> ended.
// An unpublish or a source's end while starting waits for the answer (the
// publish is reported first, then the end); the session's stop ends it at
// once (its connection is gone, the answer comes as a failure, and so does
// that of an unpublish that waited for it).
//
// Threads: startCapture runs on the caller's thread; everything else on the
// session's thread, except end(kStopped) which runs on the caller of stop. The
// state is guarded by the session's lock; the work runs outside it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "zmtbase/fakecapturer.h"
#include "zmtbase/mediaid.h"

namespace rtcimp {

class FakeVideoCapturer;
class StreamSessionImp;

class Publication : public std::enable_shared_from_this<Publication> {
 public:
  enum EndReason : int {
    kUnpublished = 0,  // the application's unpublish: reported as an unpublish with the server's answer
    kStopped = 1,      // the session stops: nothing reported, the connection is gone
    kSourceEnded = 2,  // the capture's source ended: reported as an unpublish with 0
  };

  Publication(StreamSessionImp* session, const MediaId& media, uint32_t options, FakeVideoCapturer* capturer);

  // The capture this publication uses; start is the session's way to start
  // it. Its failure is returned, and nothing stays of the publication.
  int startCapture(int (*start)(StreamSessionImp*, const MediaId&, uint32_t, FakeVideoCapturer*));
  // Session thread: one server publication per stream the options name.
  void requestServer();
  // Ends the publication (once; later calls do nothing).
  void end(EndReason reason);

  // Under the session's lock.
  MediaId media() const { return media_; }
  uint32_t options() const { return options_; }
  bool published() const { return state_ == kPublished; }
  // When it was last broadcast to the room, in the session's count
  // (StreamSessionImp::broadcasts_); a broadcast is counted before it is sent.
  uint64_t broadcastAt() const { return broadcastAt_; }
  void setBroadcastAt(uint64_t at) { broadcastAt_ = at; }
  bool ended() const { return state_ == kEnded; }
  // switchMedia and switchScreen: the streams now carry another device.
  void rename(const MediaId& to) { media_ = to; }
  // The application's unpublish: false when one was asked for already.
  bool askEnd() {
    if (endAsked_) return false;
    endAsked_ = true;
    return true;
  }
  // Any thread, before the capturer goes: the answer to the publish must not
  // hand it to the sending side any more (that side checks under its own lock).
  void markCapturerGone() { capturerGone_ = true; }

 private:
  enum State : int { kStarting, kPublished, kEnded };

  // The server's answer to requestServer (session thread).
  void onServerAnswer(const std::vector<std::pair<uint32_t, int>>& streams, int result);
  // After the publish of a publication stopped while starting was reported:
  // the report of the application's unpublish that waited for it (1016).
  void reportStoppedEnd(const MediaId& media);
  // True once, for the one road that reports the application's unpublish
  // (none when it asked for none).
  bool takeUnpublishReport();
  // Reports the end of this publication as an unpublish (session thread);
  // the calls on its stream that waited for the application's unpublish
  // follow (StreamSessionImp::Outgoing).
  void reportEnd(int result, const MediaId& media);
  bool takeUnpublishReportLocked();
  // The work of end() for a publication that was published (or, stopped, starting).
  void finish(EndReason reason, const MediaId& media, const std::vector<uint32_t>& streams, bool captureHeld,
              bool wasPublished);

  StreamSessionImp* const session_;
  // Under the session's lock.
  MediaId media_;
  const uint32_t options_;
  const FakeVideoCapturer::Held capturer_;  // held while the publication may start or feed from it
  State state_ = kStarting;
  bool captureHeld_ = false;  // this publication holds the capture's publish use
  int endWanted_ = -1;        // an end asked for while starting (EndReason)
  bool endAsked_ = false;     // the application asked for the end
  bool unpublishReported_ = false;  // a road has taken the report of that end
  std::vector<uint32_t> streams_;  // its stream numbers at the server, once published
  uint64_t broadcastAt_ = 0;
  std::atomic<bool> capturerGone_{false};
};

}  // namespace rtcimp
