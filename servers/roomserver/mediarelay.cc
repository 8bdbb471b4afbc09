/*
 * Passes media frames between the members of a room without touching a socket: bytes go in through
 * receive, and what each connection should be sent comes out through takeFrames. receive cuts the
 * bytes into frames and handle acts on them, changing publications and subscriptions or queueing
 * references to one pooled copy for the subscribers. A single mutex guards the whole state; what
 * the listener must hear is gathered in Notes under it and told after its release. The caller
 * answers onReady with takeReady and takeFrames, and calls removeConnection at the end, also for
 * connections the relay itself let go.
 */
#include "roomserver/mediarelay.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "zmtbase/mediaframe.h"
#include "zmtbase/resultcode.h"

namespace zmtserver {

namespace mf = rtcbase::mediaframe;

namespace {

using namespace rtcbase::result;

constexpr int kAudioKind = 1;
// Shards are bits in Notes::readyShards, a 64-bit mask, so this cannot grow without widening that.
constexpr int kMaxShards = 64;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// room, node, kind, stream type, device id
using PubKey = std::tuple<std::string, int, int, int, std::string>;

// A queue in one vector that grows to the most it held and never shrinks, so
// a subscriber's steady traffic allocates nothing.
template <class T>
class Ring {
 public:
  // front, pop_front and erase need a non-empty ring, and at an index below size(); none of them
  // checks.
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  T& front() { return slots_[head_]; }
  const T& front() const { return slots_[head_]; }
  // Positions wrap round the vector: with 16 slots and head_ at 14, element 3 sits in slot 1.
  T& at(size_t i) { return slots_[(head_ + i) % slots_.size()]; }
  void push_back(T&& v) {
    // Also covers the first push, when there are no slots and the modulo below would divide by
    // zero.
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) % slots_.size()] = std::move(v);
    ++count_;
  }
  void pop_front() {
    // Overwriting the slot lets go of what the element held now, not when the slot is next used.
    slots_[head_] = T();
    head_ = (head_ + 1) % slots_.size();
    --count_;
  }
  // Removes the element at i, keeping the order of the others.
  void erase(size_t i) {
    for (size_t k = i; k + 1 < count_; ++k) at(k) = std::move(at(k + 1));
    at(count_ - 1) = T();
    --count_;
  }
  void clear() {
    while (!empty()) pop_front();
  }

 private:
  // Goes from 0 to 16 slots and then doubles. The elements are laid out from slot 0 in queue
  // order, which is why head_ restarts there.
  void grow() {
    std::vector<T> bigger(slots_.empty() ? 16 : slots_.size() * 2);
    for (size_t k = 0; k < count_; ++k) bigger[k] = std::move(at(k));
    slots_.swap(bigger);
    head_ = 0;
  }
  std::vector<T> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace

struct MediaRelay::Impl {
  struct Conn;
  struct Publication;

  struct Subscriber {
    // Points into Impl::conns, whose map nodes do not move. letGo takes the entry out before the
    // connection is erased, so the pointer does not outlive it.
    Conn* conn = nullptr;
    // While set, video frames other than key frames are withheld, as they cannot be decoded
    // without what came before.
    bool waitingKey = true;
  };

  struct Publication {
    PubKey key;
    Conn* owner = nullptr;
    uint32_t stream = 0;
    bool audio = false;
    int64_t lastKeyRequestMs = 0;
    // Tells "no request yet" from a request at time 0; otherwise a clock with a small value would
    // hold back the first one.
    bool keyRequested = false;
    // A request came within the interval: it goes out once the interval ends,
    // unless a key frame comes first.
    bool keyPending = false;
    std::map<int, Subscriber> subscribers;  // by connection
    // Video: the latest key frame and the frames after it, unbroken and
    // within the catch-up bounds (empty when not), for new subscribers.
    std::vector<FrameRef> kept;
    size_t keptBytes = 0;
    uint32_t nextSequence = 0;  // of the frame that would continue kept
  };
  using PubPtr = std::shared_ptr<Publication>;

  struct Out {
    FrameRef bytes;
    bool media = false;
    bool audio = false;
    int64_t dueMs = 0;
  };

  struct Conn {
    int id = 0;
    int shard = 0;
    // Once false, nothing more is queued for the connection, but what is in the queue can still be
    // taken.
    bool open = true;
    bool welcomed = false;
    // Keeps a connection from being listed twice. It stays true after kLater and kMore, since the
    // caller then comes back by itself, and falls when takeFrames has emptied the queue.
    bool ready = false;  // on its shard's ready list, or its owner is taking its frames
    std::string room;
    int node = 0;
    mf::FrameReader reader;
    Ring<Out> queue;
    size_t mediaFrames = 0;
    size_t mediaBytes = 0;
    size_t controlFrames = 0;
    std::map<uint32_t, PubPtr> publications;  // own, by stream number
    std::set<PubPtr> subscriptions;
    Counters counters;
  };

  // What to tell the listener once the lock is released.
  struct Notes {
    uint64_t readyShards = 0;
    std::vector<int> closed;
  };

  Impl(TokenCheck check, Listener* l, Limits lim, Clock c, Hooks* h)
      : tokenCheck(std::move(check)),
        listener(l),
        limits(lim),
        clock(c ? std::move(c) : Clock(steadyMs)),
        hooks(h),
        pool(std::make_shared<FramePool>()),
        ready(kMaxShards) {}

  Conn* find(int id) {
    auto it = conns.find(id);
    return it == conns.end() ? nullptr : &it->second;
  }
  const Conn* find(int id) const {
    auto it = conns.find(id);
    return it == conns.end() ? nullptr : &it->second;
  }

  // ---- queues ----

  bool overLimit(const Conn& c, size_t bytes) const {
    return c.mediaFrames + 1 > limits.queueFrames || c.mediaBytes + bytes > limits.queueBytes;
  }

  void pushOut(Conn& c, Out&& out, Notes& notes) {
    if (out.media) {
      ++c.mediaFrames;
      c.mediaBytes += out.bytes.size();
    } else {
      ++c.controlFrames;
    }
    c.queue.push_back(std::move(out));
    // Only a connection not yet listed wakes its shard, so a subscriber with a backlog causes no
    // further notices.
    if (!c.ready) {
      c.ready = true;
      ready[static_cast<size_t>(c.shard)].push_back(c.id);
      notes.readyShards |= uint64_t(1) << c.shard;
    }
  }

  void popAccount(Conn& c, const Out& out) {
    if (out.media) {
      --c.mediaFrames;
      c.mediaBytes -= out.bytes.size();
    } else {
      --c.controlFrames;
    }
  }

  // Hooks can delay media but not control frames. As takeFrames looks at the front of the queue
  // only, a control frame behind delayed media still waits for it.
  int64_t dueFor(const Conn& c) { return clock() + (hooks ? hooks->delayMs(c.id) : 0); }

  // False when the connection does not read its control frames.
  bool sendControl(Conn& c, const mf::Frame& f, Notes& notes) {
    if (!c.open) return true;
    // For the connection being handled, false travels up to receive, which lets it go; for others
    // the frame is just counted as dropped.
    if (c.controlFrames >= limits.controlFrames) {
      ++c.counters.controlDropped;
      return false;
    }
    Out out;
    out.bytes = pool->copy(mf::encode(f));
    out.dueMs = clock();
    pushOut(c, std::move(out), notes);
    return true;
  }

  bool answer(Conn& c, uint32_t request, int result, int node, uint32_t stream, Notes& notes) {
    mf::Frame f;
    f.type = mf::kResult;
    f.request = request;
    f.result = result;
    f.node = node;
    f.stream = stream;
    return sendControl(c, f, notes);
  }

  // At most one request per publication and interval; one within it waits.
  void requestKeyFrame(Publication& pub, Notes& notes) {
    const int64_t now = clock();
    if (pub.keyRequested && now - pub.lastKeyRequestMs < limits.keyRequestIntervalMs) {
      pub.keyPending = true;
      return;
    }
    const bool held = pub.keyPending;
    pub.keyPending = false;
    Conn* publisher = pub.owner;
    if (!publisher || !publisher->open) return;
    mf::Frame f;
    f.type = mf::kKeyRequest;
    f.node = publisher->node;
    f.stream = pub.stream;
    if (sendControl(*publisher, f, notes)) {
      ++publisher->counters.keyRequestsSent;
      if (held) ++publisher->counters.keyRequestsHeld;
    }
    // Set even when the request could not be queued, so a publisher that does not read is tried
    // again only after the interval.
    pub.keyRequested = true;
    pub.lastKeyRequestMs = now;
  }

  // The frame's bytes, copied into the pool on first use.
  struct Shared {
    const uint8_t* bytes;
    size_t size;
    FrameRef ref;
    FramePool* pool;
    const FrameRef& get() {
      if (!ref) ref = pool->copy(bytes, size);
      return ref;
    }
  };

  void forward(Conn& sub, Publication& pub, Subscriber& st, Shared& frame, bool key, Notes& notes) {
    if (!sub.open) return;
    const size_t size = frame.size;
    if (pub.audio) {
      // The oldest audio goes first.
      while (overLimit(sub, size)) {
        // Looks past video, which is never removed to make room for audio. If no audio is queued,
        // the loop ends and the new frame itself is dropped.
        size_t i = 0;
        while (i < sub.queue.size() && !(sub.queue.at(i).media && sub.queue.at(i).audio)) ++i;
        if (i == sub.queue.size()) break;
        // Accounted before the erase, which overwrites the element whose size is needed.
        popAccount(sub, sub.queue.at(i));
        sub.queue.erase(i);
        ++sub.counters.audioDropped;
      }
      if (overLimit(sub, size)) {
        ++sub.counters.audioDropped;
        return;
      }
    } else {
      if (st.waitingKey && !key) {
        ++sub.counters.waitingKeyDropped;
        requestKeyFrame(pub, notes);
        return;
      }
      if (overLimit(sub, size)) {
        ++sub.counters.videoDropped;
        // The frames after a lost one depend on it, so the subscriber gets no video until a key
        // frame fits, rather than a broken picture.
        st.waitingKey = true;
        requestKeyFrame(pub, notes);
        return;
      }
      st.waitingKey = false;
    }
    Out out;
    out.media = true;
    out.audio = pub.audio;
    out.dueMs = dueFor(sub);
    out.bytes = frame.get();
    ++sub.counters.mediaOut;
    sub.counters.mediaBytesOut += size;
    pushOut(sub, std::move(out), notes);
  }

  // ---- what new subscribers get at once ----

  void dropKept(Publication& pub) {
    keptBytes -= pub.keptBytes;
    pub.kept.clear();
    pub.keptBytes = 0;
  }

  // A video frame of the publication: a key frame starts what is kept anew
  // (whatever its size: without it a new subscriber waits for the next one
  // asked for); one after it is added while the run stays unbroken and within
  // bounds, its key frame's bytes not counted.
  void keep(Publication& pub, const mf::Frame& f, Shared& frame) {
    if (f.keyFrame) {
      dropKept(pub);
    } else if (pub.kept.empty()) {
      return;
    } else if (f.sequence != pub.nextSequence || pub.kept.size() >= limits.catchUpFrames ||
               pub.keptBytes - pub.kept.front().size() + frame.size > limits.catchUpBytes) {
      // A new subscriber could not decode past the gap, or it would be too much at once.
      dropKept(pub);
      return;
    }
    // With a bound of 0 nothing is kept, key frames included, and new subscribers have to wait for
    // a requested one.
    if (limits.catchUpFrames == 0) return;
    pub.kept.push_back(frame.get());
    pub.keptBytes += frame.size;
    keptBytes += frame.size;
    pub.nextSequence = f.sequence + 1;
  }

  // A new video subscriber gets what is kept, and then the notice that what
  // follows is live; false when nothing is kept.
  bool catchUp(Conn& sub, Publication& pub, Subscriber& st, Notes& notes) {
    for (size_t i = 0; i < pub.kept.size(); ++i) {
      // ref is set already, so the null bytes are not read and the kept copy is shared.
      Shared frame{nullptr, pub.kept[i].size(), pub.kept[i], pool.get()};
      // forward reports no result; a higher mediaOut shows that the frame was queued. If the queue
      // fills partway, the rest is withheld until a key frame.
      const uint64_t before = sub.counters.mediaOut;
      forward(sub, pub, st, frame, i == 0, notes);
      if (sub.counters.mediaOut != before) ++sub.counters.catchUpOut;
    }
    answer(sub, mf::kNoticeRequest, mf::kNoticeCatchUpEnd, std::get<1>(pub.key), pub.stream, notes);
    return !pub.kept.empty();
  }

  // ---- publications ----

  PubPtr findPublication(const std::string& room, int node, int kind, int streamType, const std::string& device) {
    auto it = publications.find(PubKey(room, node, kind, streamType, device));
    return it == publications.end() ? nullptr : it->second;
  }

  // The caller must hold its own reference, not one inside the owner's publications map, because
  // that entry is erased here. Afterwards no map and no subscriber refers to the publication.
  void endPublication(const PubPtr& pub, Notes& notes) {
    Conn* owner = pub->owner;
    const int node = owner ? owner->node : std::get<1>(pub->key);
    for (auto& s : pub->subscribers) {
      Conn* sub = s.second.conn;
      sub->subscriptions.erase(pub);
      mf::Frame f;
      f.type = mf::kStreamEnded;
      f.node = node;
      f.stream = pub->stream;
      sendControl(*sub, f, notes);
    }
    pub->subscribers.clear();
    dropKept(*pub);
    publications.erase(pub->key);
    if (owner) owner->publications.erase(pub->stream);
    pub->owner = nullptr;
  }

  // Ends everything of the connection; its queue stays for a last flush.
  void letGo(Conn& c, Notes& notes) {
    if (!c.open) return;
    c.open = false;
    // endPublication erases from c.publications, so the loop runs over a copy.
    auto own = c.publications;
    for (auto& p : own) endPublication(p.second, notes);
    for (const PubPtr& pub : c.subscriptions) pub->subscribers.erase(c.id);
    c.subscriptions.clear();
  }

  // ---- frames ----

  // False: close the connection.
  bool handle(Conn& c, const mf::Frame& f, const uint8_t* bytes, size_t size, Notes& notes) {
    if (!c.welcomed) {
      if (f.type != mf::kHello) {
        ++totals.protocolErrors;
        return false;
      }
      return hello(c, f, notes);
    }
    switch (f.type) {
      case mf::kPublish:
        return publish(c, f, notes);
      case mf::kUnpublish:
        return unpublish(c, f, notes);
      case mf::kSubscribe:
        return subscribe(c, f, notes);
      case mf::kUnsubscribe:
        return unsubscribe(c, f, notes);
      case mf::kMedia:
        media(c, f, bytes, size, notes);
        return true;
      case mf::kKeyRequest:
        keyRequest(c, f, notes);
        return true;
      default:
        // A second Hello, or frames only the server sends.
        ++totals.protocolErrors;
        return false;
    }
  }

  bool hello(Conn& c, const mf::Frame& f, Notes& notes) {
    mf::Frame w;
    w.type = mf::kWelcome;
    // The check runs under the relay's mutex, which is not recursive, so tokenCheck must not call
    // back into the relay. Requiring a positive node also leaves 0 free to mean "not welcomed" in
    // nodeOf.
    if (f.node <= 0 || f.room.empty() || !tokenCheck || !tokenCheck(f.room, f.node, f.token)) {
      ++totals.refusedToken;
      w.result = kUnauthorized;
      sendControl(c, w, notes);
      // The refusal stays in the queue when receive lets the connection go, so the caller can
      // still write it.
      return false;
    }
    // The newest connection of a member wins. The older one's publications end here, before the
    // new one can publish; the same keys would otherwise be refused as taken. letGo leaves conns
    // itself unchanged, so the loop can go on.
    for (auto& other : conns) {
      Conn& o = other.second;
      if (o.id != c.id && o.open && o.welcomed && o.room == f.room && o.node == f.node) {
        letGo(o, notes);
        ++totals.replaced;
        notes.closed.push_back(o.id);
      }
    }
    c.welcomed = true;
    c.room = f.room;
    c.node = f.node;
    ++totals.accepted;
    w.result = kOk;
    return sendControl(c, w, notes) && answer(c, mf::kNoticeRequest, mf::kNoticeMarksCatchUp, 0, 0, notes);
  }

  bool publish(Conn& c, const mf::Frame& f, Notes& notes) {
    if (f.node != c.node) {
      ++c.counters.foreignDropped;
      return answer(c, f.request, kIllegalArgument, f.node, f.stream, notes);
    }
    if (f.kind < 1 || f.kind > 3 || f.streamType > 2 || f.deviceId.empty())
      return answer(c, f.request, kIllegalArgument, f.node, f.stream, notes);
    PubKey key(c.room, c.node, f.kind, f.streamType, f.deviceId);
    // A stream number has to be free on this connection only, the key in the whole relay. A
    // refusal is answered and the connection stays open.
    if (c.publications.count(f.stream) || publications.count(key) ||
        c.publications.size() >= limits.publicationsPerConnection) {
      return answer(c, f.request, kWrongState, f.node, f.stream, notes);
    }
    auto pub = std::make_shared<Publication>();
    pub->key = key;
    pub->owner = &c;
    pub->stream = f.stream;
    pub->audio = f.kind == kAudioKind;
    c.publications[f.stream] = pub;
    publications[key] = pub;
    return answer(c, f.request, kOk, c.node, f.stream, notes);
  }

  bool unpublish(Conn& c, const mf::Frame& f, Notes& notes) {
    if (f.node != c.node) {
      ++c.counters.foreignDropped;
      return answer(c, f.request, kIllegalArgument, f.node, f.stream, notes);
    }
    auto it = c.publications.find(f.stream);
    if (it == c.publications.end()) return answer(c, f.request, kNotFound, f.node, f.stream, notes);
    // A copy, because endPublication erases the entry it points to.
    PubPtr pub = it->second;
    endPublication(pub, notes);
    return answer(c, f.request, kOk, c.node, f.stream, notes);
  }

  bool subscribe(Conn& c, const mf::Frame& f, Notes& notes) {
    PubPtr pub = findPublication(c.room, f.node, f.kind, f.streamType, f.deviceId);
    if (!pub) return answer(c, f.request, kNotFound, f.node, 0, notes);
    if (!c.subscriptions.count(pub)) {
      if (c.subscriptions.size() >= limits.subscriptionsPerConnection)
        return answer(c, f.request, kWrongState, f.node, pub->stream, notes);
      c.subscriptions.insert(pub);
      Subscriber st;
      st.conn = &c;
      st.waitingKey = !pub->audio;
      Subscriber& added = pub->subscribers[c.id] = st;
      // The answer goes first: the subscriber learns the stream's number before its media.
      if (!answer(c, f.request, kOk, f.node, pub->stream, notes)) return false;
      // Frames in kept reach the subscriber before live ones, as both are queued under the same
      // lock. Only when nothing is kept is the publisher asked for a key frame.
      if (!pub->audio && !catchUp(c, *pub, added, notes)) requestKeyFrame(*pub, notes);
      return true;
    }
    // Subscribed already: nothing is sent at once, and the subscriber is told so.
    if (!answer(c, f.request, kOk, f.node, pub->stream, notes)) return false;
    return pub->audio || answer(c, mf::kNoticeRequest, mf::kNoticeCatchUpEnd, f.node, pub->stream, notes);
  }

  bool unsubscribe(Conn& c, const mf::Frame& f, Notes& notes) {
    PubPtr pub = findPublication(c.room, f.node, f.kind, f.streamType, f.deviceId);
    if (!pub || !c.subscriptions.count(pub)) return answer(c, f.request, kNotFound, f.node, 0, notes);
    c.subscriptions.erase(pub);
    pub->subscribers.erase(c.id);
    return answer(c, f.request, kOk, f.node, pub->stream, notes);
  }

  void media(Conn& c, const mf::Frame& f, const uint8_t* bytes, size_t size, Notes& notes) {
    if (f.node != c.node) {
      ++c.counters.foreignDropped;
      return;
    }
    auto it = c.publications.find(f.stream);
    if (it == c.publications.end()) {
      ++c.counters.unknownStreamDropped;
      return;
    }
    Publication& pub = *it->second;
    if (pub.audio && f.payloadSize > kMaxAudioPayloadBytes) {
      ++c.counters.oversizeDropped;
      return;
    }
    // Comes before keep, so a frame dropped by the hooks is not given to later subscribers either.
    if (hooks && hooks->dropPublished(c.node)) {
      ++c.counters.scriptedDropped;
      return;
    }
    ++c.counters.mediaIn;
    // A key frame serves everyone who asked, so a held request is no longer needed.
    if (f.keyFrame) {
      pub.keyPending = false;
    } else if (pub.keyPending) {
      requestKeyFrame(pub, notes);
    }
    Shared shared{bytes, size, FrameRef(), pool.get()};
    // keep comes first but does not send; subscribers present now get the frame from the loop
    // below, later ones from kept.
    if (!pub.audio) keep(pub, f, shared);
    for (auto& s : pub.subscribers) forward(*s.second.conn, pub, s.second, shared, f.keyFrame, notes);
  }

  void keyRequest(Conn& c, const mf::Frame& f, Notes& notes) {
    // Stream numbers are chosen per publisher, so node and stream must both match. A request for
    // something the connection is not subscribed to is ignored without an answer.
    for (const PubPtr& pub : c.subscriptions) {
      Conn* owner = pub->owner;
      if (owner && owner->node == f.node && pub->stream == f.stream) {
        ++c.counters.keyRequestsIn;
        requestKeyFrame(*pub, notes);
        return;
      }
    }
  }

  // Call without the mutex. The bits are walked from the lowest: a mask of binary 101 wakes shards
  // 0 and 2 and ends the loop at 3. The bound of 64 also keeps the shift within the type's width.
  void tell(const Notes& notes) {
    if (!listener) return;
    for (int id : notes.closed) listener->onClose(id);
    for (int shard = 0; shard < kMaxShards && notes.readyShards >> shard; ++shard)
      if (notes.readyShards & (uint64_t(1) << shard)) listener->onReady(shard);
  }

  TokenCheck tokenCheck;
  Listener* listener;
  Limits limits;
  Clock clock;
  Hooks* hooks;
  std::shared_ptr<FramePool> pool;

  mutable std::mutex mutex;
  int nextId = 1;
  std::map<int, Conn> conns;
  std::map<PubKey, PubPtr> publications;
  size_t keptBytes = 0;  // of every publication's kept frames
  std::vector<std::vector<int>> ready;  // by shard
  Totals totals;
};

MediaRelay::MediaRelay(TokenCheck tokenCheck, Listener* listener, Limits limits, Clock clock, Hooks* hooks)
    : impl_(std::make_unique<Impl>(std::move(tokenCheck), listener, limits, std::move(clock), hooks)) {}

MediaRelay::~MediaRelay() = default;

int MediaRelay::addConnection(int shard) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  // Ids start at 1 and are not reused, which leaves 0 to mean no connection, as in connectionOf.
  int id = impl_->nextId++;
  Impl::Conn& c = impl_->conns[id];
  c.id = id;
  c.shard = shard >= 0 && shard < kMaxShards ? shard : 0;
  return id;
}

// An entry already on the old shard's ready list stays there, so whoever takes that list must pass
// it on to the new shard.
void MediaRelay::moveConnection(int connId, int shard) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  Impl::Conn* c = impl_->find(connId);
  if (c && shard >= 0 && shard < kMaxShards) c->shard = shard;
}

bool MediaRelay::receive(int connId, const uint8_t* data, size_t size) {
  Impl::Notes notes;
  bool keep = true;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    Impl::Conn* c = impl_->find(connId);
    if (!c || !c->open) return false;
    c->reader.append(data, size);
    mf::Frame f;
    // A single call may carry several frames or part of one; the remainder waits in the reader.
    // The first frame that handle rejects ends the loop, and frames behind it are not looked at.
    while (keep) {
      mf::FrameReader::Status st = c->reader.next(&f);
      if (st == mf::FrameReader::kNeedMore) break;
      if (st == mf::FrameReader::kMalformed) {
        ++impl_->totals.malformed;
        keep = false;
        break;
      }
      ++c->counters.framesIn;
      c->counters.bytesIn += c->reader.frameSize();
      keep = impl_->handle(*c, f, c->reader.frameBytes(), c->reader.frameSize(), notes);
    }
    // Whatever waits before the Hello is complete stays small.
    if (keep && !c->welcomed && c->reader.buffered() > kMaxHelloBytes) {
      ++impl_->totals.malformed;
      keep = false;
    }
    // Its frames can still be taken after this; the caller writes them and then calls
    // removeConnection.
    if (!keep) impl_->letGo(*c, notes);
  }
  impl_->tell(notes);
  return keep;
}

void MediaRelay::takeReady(int shard, std::vector<int>* out) {
  out->clear();
  if (shard < 0 || shard >= kMaxShards) return;
  std::lock_guard<std::mutex> g(impl_->mutex);
  // The swap hands the caller's emptied vector to the relay, so both keep their capacity and the
  // lock is held briefly.
  out->swap(impl_->ready[static_cast<size_t>(shard)]);
}

// Works for connections already let go too, which is how their last frames get out. On kLater, out
// may hold frames that were due before the one dueMs speaks of.
MediaRelay::Take MediaRelay::takeFrames(int connId, std::vector<FrameRef>* out, size_t maxBytes, int64_t* dueMs) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  Impl::Conn* c = impl_->find(connId);
  if (!c) return Take::kDrained;
  const int64_t now = impl_->clock();
  size_t taken = 0;
  bool any = false;
  while (!c->queue.empty()) {
    Impl::Out& front = c->queue.front();
    if (front.dueMs > now) {
      if (dueMs) *dueMs = front.dueMs;
      c->ready = true;
      return Take::kLater;
    }
    // The first frame goes whatever its size, or one larger than maxBytes would block the queue
    // for good. With a limit of 256 KB, frames of 200 and 100 KB go in two calls.
    if (any && taken + front.bytes.size() > maxBytes) {
      c->ready = true;
      return Take::kMore;
    }
    any = true;
    taken += front.bytes.size();
    // The accounting and the byte counter need the size, so both come before the bytes are moved
    // out.
    impl_->popAccount(*c, front);
    ++c->counters.framesOut;
    c->counters.bytesOut += front.bytes.size();
    out->push_back(std::move(front.bytes));
    c->queue.pop_front();
  }
  c->ready = false;
  return Take::kDrained;
}

bool MediaRelay::nextFrame(int connId, std::string* frame) {
  std::vector<FrameRef> one;
  // With a limit of 0 the second frame is already too much, so one due frame comes out. False
  // means that nothing is due yet, not that the queue is empty; nextDueMs tells the two apart.
  takeFrames(connId, &one, 0);
  if (one.empty()) return false;
  *frame = one[0].str();
  return true;
}

int64_t MediaRelay::nextDueMs(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Impl::Conn* c = impl_->find(connId);
  if (!c || c->queue.empty()) return -1;
  return c->queue.front().dueMs;
}

MediaRelay::Counters MediaRelay::removeConnection(int connId) {
  Impl::Notes notes;
  Counters last;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    Impl::Conn* c = impl_->find(connId);
    if (!c) return last;
    // Takes the connection out of the publications and subscriber lists that point to it before
    // its node is erased.
    impl_->letGo(*c, notes);
    last = c->counters;
    impl_->conns.erase(connId);
    // A removed connection on a ready list is skipped by its owner.
  }
  impl_->tell(notes);
  return last;
}

void MediaRelay::release(const std::string& room, int node) {
  Impl::Notes notes;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    for (auto& e : impl_->conns) {
      Impl::Conn& c = e.second;
      if (c.open && c.welcomed && c.room == room && c.node == node) {
        impl_->letGo(c, notes);
        // The connection stays in conns so that its queue can be flushed; the listener's owner
        // removes it later.
        notes.closed.push_back(c.id);
      }
    }
  }
  impl_->tell(notes);
}

MediaRelay::Counters MediaRelay::counters(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Impl::Conn* c = impl_->find(connId);
  return c ? c->counters : Counters();
}

MediaRelay::Totals MediaRelay::totals() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  Totals t = impl_->totals;
  // The kept bytes are tracked live outside totals and filled in on the copy.
  t.catchUpBytes = impl_->keptBytes;
  return t;
}

int MediaRelay::nodeOf(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Impl::Conn* c = impl_->find(connId);
  // welcomed is not reset by letGo, so a connection on its way out still reports its node and
  // room.
  return c && c->welcomed ? c->node : 0;
}

std::string MediaRelay::roomOf(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Impl::Conn* c = impl_->find(connId);
  return c && c->welcomed ? c->room : std::string();
}

int MediaRelay::connectionOf(const std::string& room, int node) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  for (auto& e : impl_->conns) {
    const Impl::Conn& c = e.second;
    // hello lets go of a member's older connection, so at most one open connection matches.
    if (c.open && c.welcomed && c.room == room && c.node == node) return c.id;
  }
  return 0;
}

bool MediaRelay::isOpen(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Impl::Conn* c = impl_->find(connId);
  return c && c->open;
}

size_t MediaRelay::connectionCount() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->conns.size();
}

size_t MediaRelay::queuedMedia(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Impl::Conn* c = impl_->find(connId);
  return c ? c->mediaFrames : 0;
}

int MediaRelay::subscriberCount(const std::string& room, int node, int kind, int streamType,
                                const std::string& deviceId) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  auto it = impl_->publications.find(PubKey(room, node, kind, streamType, deviceId));
  return it == impl_->publications.end() ? 0 : static_cast<int>(it->second->subscribers.size());
}

}  // namespace zmtserver
