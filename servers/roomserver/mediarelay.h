#pragma once
// The room server's media forwarding: takes media connections (framing in
// zmtbase/mediaframe.h), checks each connection's room token, keeps the
// publications and subscriptions of every room and forwards each Media frame
// of a publication, unchanged and never decoded, to its subscribers.
//
// Sockets stay with the owner. It hands the relay what it reads (receive) and
// writes what the relay gives it (takeFrames), so the relay runs the same
// over TCP and over in-memory connections in tests. A received frame is
// copied once into a pooled buffer that every subscriber's queue shares.
//
// Connections belong to shards (the owner's I/O threads). When a connection
// that had nothing to write gets frames, it is put on its shard's ready list
// and the listener hears onReady(shard) once for all of them; the owner takes
// the list (takeReady) and each connection's frames in one batch.
//
// Every subscriber has a bounded queue of its own. When it is full, a video
// frame is dropped and that stream waits for its next key frame (one is asked
// of the publisher); an audio frame pushes out the oldest queued audio. A
// subscriber that reads slowly only loses its own frames. Audio payloads
// larger than an Opus packet can be are dropped and counted.
//
// Of each video publication the relay keeps the latest key frame and the
// frames after it, while they are unbroken and within the limits' catch-up
// bounds. A new subscriber gets them at once, right after the answer to its
// Subscribe, and so needs no key frame of its own: its first picture waits
// neither for the publisher nor for the key-request interval, and the
// publisher is asked for a key frame only when nothing is kept. After them
// (after the answer alone when nothing is kept) it gets the notice
// kNoticeCatchUpEnd (zmtbase/mediaframe.h): what follows is live, so the
// subscriber decodes the kept run without showing it and shows its newest
// picture first. Every connection is told right after its Welcome that its
// subscriptions get that notice (kNoticeMarksCatchUp).
//
// Thread-safe. The Listener and the Hooks are called without the relay's lock
// (hooks: under it; they must not call the relay), on the thread whose call
// caused it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "roomserver/framebuffer.h"

namespace zmtserver {

// Bounds of the media relay.
struct MediaRelayLimits {
  // Media queued for one subscriber, in frames and in bytes.
  size_t queueFrames = 512;
  size_t queueBytes = 4 * 1024 * 1024;
  // Control frames (answers, key requests, stream ends) queued for a
  // connection that does not read them.
  size_t controlFrames = 256;
  // At most one key-frame request per publication in this time.
  int keyRequestIntervalMs = 500;
  // The frames kept per video publication for new subscribers (its latest
  // key frame and those after it), in frames and in bytes; beyond either,
  // nothing is kept until the next key frame. 32 frames cover the key-request
  // interval at 60 pictures a second, and stay below what a subscriber's
  // decoding queue takes at once. The bytes count the frames after the key
  // frame; the key frame is kept whatever its size (a frame is at most 4 MiB):
  // without it a new subscriber waits for another, and the key-request
  // interval. Measured with x264 set up as the SDK's encoder is, a busy
  // 1920x1080 screen (dense text, scrolling every picture) at 10 pictures a
  // second: at the SDK's default 3000 kbit/s its key frames took up to 250 KB
  // and the 31 frames after one up to 1.22 MB; at 10000 kbit/s 1.1 MB and
  // 3.65 MB. 2 MiB keeps a whole run of such a share at the default rate, and
  // a key frame with it stays within a subscriber's queue (queueBytes).
  size_t catchUpFrames = 32;
  size_t catchUpBytes = 2 * 1024 * 1024;
  size_t publicationsPerConnection = 32;
  size_t subscriptionsPerConnection = 256;
};

class MediaRelay {
 public:
  using Limits = MediaRelayLimits;

  // The largest audio payload forwarded: RFC 6716 caps an Opus frame at 1275
  // bytes; three of them with their framing bytes are the most a packet of
  // up to 60 ms holds (the SDK sends 20 ms packets).
  static constexpr size_t kMaxAudioPayloadBytes = 3 * 1275 + 7;
  // The most bytes a connection may send before its Hello is complete.
  static constexpr size_t kMaxHelloBytes = 8 * 1024;

  // Counters of one connection.
  struct Counters {
    uint64_t framesIn = 0;  // every frame received
    uint64_t bytesIn = 0;
    uint64_t framesOut = 0;  // every frame handed to the owner for writing
    uint64_t bytesOut = 0;
    uint64_t mediaIn = 0;  // Media frames of its own publications, forwarded
    uint64_t mediaOut = 0;
    uint64_t mediaBytesOut = 0;
    uint64_t foreignDropped = 0;        // publications and media naming another node
    uint64_t unknownStreamDropped = 0;  // media of a stream it has not published
    uint64_t scriptedDropped = 0;       // media it sent that a hook dropped
    uint64_t oversizeDropped = 0;       // audio it sent above kMaxAudioPayloadBytes
    uint64_t videoDropped = 0;          // video for it dropped: queue full
    uint64_t waitingKeyDropped = 0;     // video for it dropped while its stream waits for a key frame
    uint64_t audioDropped = 0;          // audio for it dropped: queue full
    uint64_t controlDropped = 0;        // control frames for it dropped: it does not read
    uint64_t keyRequestsSent = 0;       // key-frame requests sent to it as a publisher
    uint64_t keyRequestsHeld = 0;       // of those, ones that waited out the interval (no key frame came)
    uint64_t keyRequestsIn = 0;         // key-frame requests it sent for its subscriptions
    uint64_t catchUpOut = 0;            // kept frames sent to it as a new subscriber (in mediaOut too)
  };

  // Counters of the relay as a whole.
  struct Totals {
    uint64_t accepted = 0;      // connections welcomed
    uint64_t refusedToken = 0;  // Hello with a token the room did not give that node
    uint64_t protocolErrors = 0;  // frames out of order (no Hello first, a second Hello, server frames)
    uint64_t malformed = 0;     // bytes that are no frame, or a Hello too long
    uint64_t replaced = 0;      // connections closed for a newer one of the same node
    uint64_t catchUpBytes = 0;  // now: the frames kept for new subscribers, of every publication
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    // Connections of the shard have frames to write: takeReady names them.
    virtual void onReady(int shard) = 0;
    // The relay has let go of the connection (a newer one of the same room
    // and node came, or the node was released): close it after writing what
    // takeFrames still gives, then call removeConnection.
    virtual void onClose(int connId) = 0;
  };

  // Test scripting the owner may install (the shipped server installs none).
  class Hooks {
   public:
    virtual ~Hooks() = default;
    // True: the node's next published Media frame vanishes.
    virtual bool dropPublished(int node) { return false; }
    // Frames queued for the connection wait this long before they are due.
    virtual int delayMs(int connId) { return 0; }
  };

  // Whether room gave node this token.
  using TokenCheck = std::function<bool(const std::string& room, int node, const std::string& token)>;
  // Milliseconds of a monotonic clock.
  using Clock = std::function<int64_t()>;

  // listener may be null (tests that only poll). clock null: steady clock.
  MediaRelay(TokenCheck tokenCheck, Listener* listener, Limits limits = Limits(), Clock clock = nullptr,
             Hooks* hooks = nullptr);
  ~MediaRelay();
  MediaRelay(const MediaRelay&) = delete;
  MediaRelay& operator=(const MediaRelay&) = delete;

  // A new connection of a shard; ids start at 1 and are never reused.
  int addConnection(int shard = 0);
  // The connection now belongs to another shard: frames it gets from now on
  // put it on that shard's ready list. If it is on the old shard's list
  // already, that shard's owner still takes it from there.
  void moveConnection(int connId, int shard);
  // Bytes read from the connection. False when it is to be closed (malformed
  // or refused); frames still queued for it (a refusal) may be written
  // first, then removeConnection.
  bool receive(int connId, const uint8_t* data, size_t size);

  // The connections of the shard that got frames since the last call; their
  // frames are taken with takeFrames.
  void takeReady(int shard, std::vector<int>* out);
  enum class Take {
    kDrained,  // nothing more is queued; new frames put it on the ready list again
    kMore,     // more is due: take again once these are written
    kLater,    // the next frame falls due at *dueMs: take again then
  };
  // Moves the connection's due frames into out (appended), up to about
  // maxBytes (at least one frame).
  Take takeFrames(int connId, std::vector<FrameRef>* out, size_t maxBytes, int64_t* dueMs = nullptr);
  // One due frame, whole (tests); false when none is due now.
  bool nextFrame(int connId, std::string* frame);
  // When the first queued frame of the connection falls due (clock ms), -1 when none waits.
  int64_t nextDueMs(int connId) const;

  // The connection has closed: its publications end (subscribers get
  // StreamEnded) and its subscriptions go; its counters are returned and
  // forgotten. Harmless for unknown ids.
  Counters removeConnection(int connId);

  // The node is no longer in the room: its connections are let go (their
  // publications end; the listener hears onClose). Harmless when it has none.
  void release(const std::string& room, int node);

  // ---- observation ----
  // Counters of an open connection; zero for unknown ids.
  Counters counters(int connId) const;
  Totals totals() const;
  // The node a connection was welcomed as (0 before).
  int nodeOf(int connId) const;
  // The room a connection was welcomed into (empty before).
  std::string roomOf(int connId) const;
  // The open connection welcomed as that room's node (0 when none).
  int connectionOf(const std::string& room, int node) const;
  bool isOpen(int connId) const;
  // Connections the relay knows (open or let go, not yet removed).
  size_t connectionCount() const;
  // Media frames queued for the connection.
  size_t queuedMedia(int connId) const;
  // Subscribers of a publication (room, publisher node, kind, stream type, device).
  int subscriberCount(const std::string& room, int node, int kind, int streamType, const std::string& deviceId) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zmtserver
