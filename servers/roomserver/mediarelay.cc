#include "roomserver/mediarelay.h"

#include <chrono>
#include <deque>
#include <set>
#include <tuple>
#include <vector>

#include "zmtbase/mediaframe.h"
#include "zmtbase/resultcode.h"

namespace zmtserver {

namespace mf = rtcbase::mediaframe;

namespace {

using namespace rtcbase::result;

constexpr int kAudioKind = 1;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// room, node, kind, stream type, device id
using PubKey = std::tuple<std::string, int, int, int, std::string>;

}  // namespace

struct MediaRelay::Impl {
  struct Publication;

  struct Subscriber {
    bool waitingKey = true;
  };

  struct Publication {
    PubKey key;
    int connId = 0;
    uint32_t stream = 0;
    bool audio = false;
    int64_t lastKeyRequestMs = 0;
    bool keyRequested = false;
    // A request came within the interval: it goes out once the interval ends,
    // unless a key frame comes first.
    bool keyPending = false;
    std::map<int, Subscriber> subscribers;  // by connection
  };
  using PubPtr = std::shared_ptr<Publication>;

  struct Out {
    std::string bytes;
    bool media = false;
    bool audio = false;
    int64_t dueMs = 0;
  };

  struct Conn {
    int id = 0;
    bool open = true;
    bool welcomed = false;
    std::string room;
    int node = 0;
    mf::FrameReader reader;
    std::deque<Out> queue;
    size_t mediaFrames = 0;
    size_t mediaBytes = 0;
    size_t controlFrames = 0;
    int delayMs = 0;
    std::map<uint32_t, PubPtr> publications;  // own, by stream number
    std::set<PubPtr> subscriptions;
    Counters counters;
  };

  // What to tell the listener once the lock is released.
  struct Notes {
    std::set<int> outbound;
    std::vector<int> closed;
  };

  Impl(TokenCheck check, Listener* l, Limits lim, Clock c)
      : tokenCheck(std::move(check)), listener(l), limits(lim), clock(c ? std::move(c) : Clock(steadyMs)) {}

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
    notes.outbound.insert(c.id);
  }

  void popAccount(Conn& c, const Out& out) {
    if (out.media) {
      --c.mediaFrames;
      c.mediaBytes -= out.bytes.size();
    } else {
      --c.controlFrames;
    }
  }

  // False when the connection does not read its control frames.
  bool sendControl(Conn& c, const mf::Frame& f, Notes& notes) {
    if (!c.open) return true;
    if (c.controlFrames >= limits.controlFrames) {
      ++c.counters.controlDropped;
      return false;
    }
    Out out;
    out.bytes = mf::encode(f);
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
    pub.keyPending = false;
    Conn* publisher = find(pub.connId);
    if (!publisher || !publisher->open) return;
    mf::Frame f;
    f.type = mf::kKeyRequest;
    f.node = publisher->node;
    f.stream = pub.stream;
    if (sendControl(*publisher, f, notes)) ++publisher->counters.keyRequestsSent;
    pub.keyRequested = true;
    pub.lastKeyRequestMs = now;
  }

  void forward(Conn& sub, Publication& pub, Subscriber& st, const uint8_t* bytes, size_t size, bool key,
               Notes& notes) {
    if (!sub.open) return;
    Out out;
    out.media = true;
    out.audio = pub.audio;
    out.dueMs = clock() + sub.delayMs;
    if (pub.audio) {
      // The oldest audio goes first.
      while (overLimit(sub, size)) {
        auto it = sub.queue.begin();
        while (it != sub.queue.end() && !(it->media && it->audio)) ++it;
        if (it == sub.queue.end()) break;
        popAccount(sub, *it);
        sub.queue.erase(it);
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
        st.waitingKey = true;
        requestKeyFrame(pub, notes);
        return;
      }
      st.waitingKey = false;
    }
    out.bytes.assign(reinterpret_cast<const char*>(bytes), size);
    ++sub.counters.mediaOut;
    sub.counters.mediaBytesOut += size;
    pushOut(sub, std::move(out), notes);
  }

  // ---- publications ----

  PubPtr findPublication(const std::string& room, int node, int kind, int streamType, const std::string& device) {
    auto it = publications.find(PubKey(room, node, kind, streamType, device));
    return it == publications.end() ? nullptr : it->second;
  }

  void endPublication(const PubPtr& pub, Notes& notes) {
    Conn* owner = find(pub->connId);
    int node = owner ? owner->node : std::get<1>(pub->key);
    for (auto& s : pub->subscribers) {
      Conn* sub = find(s.first);
      if (!sub) continue;
      sub->subscriptions.erase(pub);
      mf::Frame f;
      f.type = mf::kStreamEnded;
      f.node = node;
      f.stream = pub->stream;
      sendControl(*sub, f, notes);
    }
    pub->subscribers.clear();
    publications.erase(pub->key);
    if (owner) owner->publications.erase(pub->stream);
  }

  // Ends everything of the connection; its queue stays for a last flush.
  void letGo(Conn& c, Notes& notes) {
    if (!c.open) return;
    c.open = false;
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
    if (f.node <= 0 || f.room.empty() || !tokenCheck || !tokenCheck(f.room, f.node, f.token)) {
      ++totals.refusedToken;
      w.result = kUnauthorized;
      sendControl(c, w, notes);
      return false;
    }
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
    return sendControl(c, w, notes);
  }

  bool publish(Conn& c, const mf::Frame& f, Notes& notes) {
    if (f.node != c.node) {
      ++c.counters.foreignDropped;
      return answer(c, f.request, kIllegalArgument, f.node, f.stream, notes);
    }
    if (f.kind < 1 || f.kind > 3 || f.streamType > 2 || f.deviceId.empty())
      return answer(c, f.request, kIllegalArgument, f.node, f.stream, notes);
    PubKey key(c.room, c.node, f.kind, f.streamType, f.deviceId);
    if (c.publications.count(f.stream) || publications.count(key) ||
        c.publications.size() >= limits.publicationsPerConnection) {
      return answer(c, f.request, kWrongState, f.node, f.stream, notes);
    }
    auto pub = std::make_shared<Publication>();
    pub->key = key;
    pub->connId = c.id;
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
      st.waitingKey = !pub->audio;
      pub->subscribers[c.id] = st;
      if (!pub->audio) requestKeyFrame(*pub, notes);
    }
    return answer(c, f.request, kOk, f.node, pub->stream, notes);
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
    auto drop = scriptedDrops.find(c.node);
    if (drop != scriptedDrops.end() && drop->second > 0) {
      if (--drop->second == 0) scriptedDrops.erase(drop);
      ++c.counters.scriptedDropped;
      return;
    }
    ++c.counters.mediaIn;
    PubPtr pub = it->second;
    if (f.keyFrame) {
      pub->keyPending = false;
    } else if (pub->keyPending) {
      requestKeyFrame(*pub, notes);
    }
    for (auto& s : pub->subscribers) {
      Conn* sub = find(s.first);
      if (sub) forward(*sub, *pub, s.second, bytes, size, f.keyFrame, notes);
    }
  }

  void keyRequest(Conn& c, const mf::Frame& f, Notes& notes) {
    for (const PubPtr& pub : c.subscriptions) {
      Conn* owner = find(pub->connId);
      if (owner && owner->node == f.node && pub->stream == f.stream) {
        requestKeyFrame(*pub, notes);
        return;
      }
    }
  }

  void tell(const Notes& notes) {
    if (!listener) return;
    for (int id : notes.closed) listener->onClose(id);
    for (int id : notes.outbound) listener->onOutbound(id);
  }

  TokenCheck tokenCheck;
  Listener* listener;
  Limits limits;
  Clock clock;

  mutable std::mutex mutex;
  int nextId = 1;
  std::map<int, Conn> conns;
  std::map<int, Counters> closedCounters;
  std::map<PubKey, PubPtr> publications;
  std::map<int, int> scriptedDrops;  // node -> frames
  Totals totals;
};

MediaRelay::MediaRelay(TokenCheck tokenCheck, Listener* listener, Limits limits, Clock clock)
    : impl_(std::make_unique<Impl>(std::move(tokenCheck), listener, limits, std::move(clock))) {}

MediaRelay::~MediaRelay() = default;

int MediaRelay::addConnection() {
  std::lock_guard<std::mutex> g(impl_->mutex);
  int id = impl_->nextId++;
  impl_->conns[id].id = id;
  return id;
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
    if (!keep) impl_->letGo(*c, notes);
  }
  impl_->tell(notes);
  return keep;
}

bool MediaRelay::nextFrame(int connId, std::string* frame) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  Impl::Conn* c = impl_->find(connId);
  if (!c || c->queue.empty() || c->queue.front().dueMs > impl_->clock()) return false;
  Impl::Out out = std::move(c->queue.front());
  c->queue.pop_front();
  impl_->popAccount(*c, out);
  ++c->counters.framesOut;
  c->counters.bytesOut += out.bytes.size();
  *frame = std::move(out.bytes);
  return true;
}

int64_t MediaRelay::nextDueMs(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Impl::Conn* c = impl_->find(connId);
  if (!c || c->queue.empty()) return -1;
  return c->queue.front().dueMs;
}

void MediaRelay::removeConnection(int connId) {
  Impl::Notes notes;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    Impl::Conn* c = impl_->find(connId);
    if (!c) return;
    impl_->letGo(*c, notes);
    impl_->closedCounters[connId] = c->counters;
    impl_->conns.erase(connId);
  }
  notes.outbound.erase(connId);
  impl_->tell(notes);
}

void MediaRelay::release(const std::string& room, int node) {
  Impl::Notes notes;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    for (auto& e : impl_->conns) {
      Impl::Conn& c = e.second;
      if (c.open && c.welcomed && c.room == room && c.node == node) {
        impl_->letGo(c, notes);
        notes.closed.push_back(c.id);
      }
    }
  }
  impl_->tell(notes);
}

void MediaRelay::scriptDrops(int node, int count) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  if (count > 0)
    impl_->scriptedDrops[node] = count;
  else
    impl_->scriptedDrops.erase(node);
}

void MediaRelay::scriptDelay(int connId, int delayMs) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  if (Impl::Conn* c = impl_->find(connId)) c->delayMs = delayMs > 0 ? delayMs : 0;
}

MediaRelay::Counters MediaRelay::counters(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  if (const Impl::Conn* c = impl_->find(connId)) return c->counters;
  auto it = impl_->closedCounters.find(connId);
  return it == impl_->closedCounters.end() ? Counters() : it->second;
}

MediaRelay::Totals MediaRelay::totals() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->totals;
}

int MediaRelay::nodeOf(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Impl::Conn* c = impl_->find(connId);
  return c && c->welcomed ? c->node : 0;
}

int MediaRelay::connectionOf(const std::string& room, int node) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  for (auto& e : impl_->conns) {
    const Impl::Conn& c = e.second;
    if (c.open && c.welcomed && c.room == room && c.node == node) return c.id;
  }
  return 0;
}

bool MediaRelay::isOpen(int connId) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Impl::Conn* c = impl_->find(connId);
  return c && c->open;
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
