// The room server's media forwarding over in-memory connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "roomserver/mediarelay.h"
#include "zmtbase/mediaframe.h"

namespace {

namespace mf = rtcbase::mediaframe;
using zmtserver::MediaRelay;

// A frame as a peer received it (owning its payload).
struct Got {
  mf::Frame f;
  std::string bytes;  // the whole frame as written
  std::vector<uint8_t> payload;
};

class Listener : public MediaRelay::Listener {
 public:
  void onReady(int shard) override {
    std::lock_guard<std::mutex> g(mutex);
    ++ready[shard];
  }
  void onClose(int connId) override {
    std::lock_guard<std::mutex> g(mutex);
    closed.push_back(connId);
  }
  std::mutex mutex;
  std::map<int, int> ready;  // calls per shard
  std::vector<int> closed;
};

// Scripted drops and delays, as a test fixture installs them.
class Script : public MediaRelay::Hooks {
 public:
  bool dropPublished(int node) override {
    std::lock_guard<std::mutex> g(mutex);
    auto it = drops.find(node);
    if (it == drops.end() || it->second == 0) return false;
    --it->second;
    return true;
  }
  int delayMs(int connId) override {
    std::lock_guard<std::mutex> g(mutex);
    auto it = delays.find(connId);
    return it == delays.end() ? 0 : it->second;
  }
  std::mutex mutex;
  std::map<int, int> drops;
  std::map<int, int> delays;
};

// One end of a media connection, driven by the test.
class Peer {
 public:
  Peer(MediaRelay* relay, int node, int shard = 0) : relay_(relay), id(relay->addConnection(shard)), node(node) {}

  bool send(const std::string& bytes) {
    return relay_->receive(id, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  bool send(const mf::Frame& f) { return send(mf::encode(f)); }

  bool hello(const std::string& room, const std::string& token) {
    mf::Frame f;
    f.type = mf::kHello;
    f.room = room;
    f.node = node;
    f.token = token;
    return send(f);
  }
  bool request(mf::FrameType type, int ofNode, uint32_t stream, int kind, int streamType, const std::string& device) {
    mf::Frame f;
    f.type = type;
    f.request = ++requests_;
    f.node = ofNode;
    f.stream = stream;
    f.kind = static_cast<uint8_t>(kind);
    f.streamType = static_cast<uint8_t>(streamType);
    f.deviceId = device;
    return send(f);
  }
  bool publish(uint32_t stream, int kind, int streamType, const std::string& device) {
    return request(mf::kPublish, node, stream, kind, streamType, device);
  }
  bool subscribe(int ofNode, int kind, int streamType, const std::string& device) {
    return request(mf::kSubscribe, ofNode, 0, kind, streamType, device);
  }
  bool media(uint32_t stream, uint32_t seq, bool key, size_t size = 100, int asNode = 0) {
    std::vector<uint8_t> payload(size, static_cast<uint8_t>(seq));
    return send(mf::encodeMedia(asNode ? asNode : node, stream, key, seq, 1000 + seq, payload.data(), payload.size()));
  }

  // Reads every frame due now.
  std::vector<Got> drain() {
    std::vector<Got> out;
    std::string bytes;
    while (relay_->nextFrame(id, &bytes)) {
      Got g;
      g.bytes = bytes;
      EXPECT_TRUE(mf::parseBody(reinterpret_cast<const uint8_t*>(bytes.data()) + 4, bytes.size() - 4, &g.f));
      g.payload.assign(g.f.payload, g.f.payload + g.f.payloadSize);
      g.f.payload = nullptr;
      out.push_back(std::move(g));
    }
    return out;
  }
  std::vector<Got> drainOf(mf::FrameType type) {
    std::vector<Got> out;
    for (auto& g : drain())
      if (g.f.type == type) out.push_back(g);
    return out;
  }

 private:
  MediaRelay* relay_;
  uint32_t requests_ = 0;

 public:
  const int id;
  const int node;
};

std::vector<Got> only(const std::vector<Got>& in, mf::FrameType type) {
  std::vector<Got> out;
  for (auto& g : in)
    if (g.f.type == type) out.push_back(g);
  return out;
}

constexpr int kAudio = 1, kVideo = 2;

class MediaRelayTest : public ::testing::Test {
 protected:
  void SetUp() override { make(MediaRelay::Limits()); }

  void make(MediaRelay::Limits limits) {
    relay = std::make_unique<MediaRelay>(
        [this](const std::string& room, int node, const std::string& token) {
          auto it = tokens.find({room, node});
          return it != tokens.end() && it->second == token;
        },
        &listener, limits, [this] { return now.load(); }, &script);
  }

  // A welcomed peer of room r1 (tokens "t<node>"); the Welcome is followed
  // by the notice that subscriptions get the end of their kept run marked.
  std::unique_ptr<Peer> join(int node, const std::string& room = "r1") {
    tokens[{room, node}] = "t" + std::to_string(node);
    auto p = std::make_unique<Peer>(relay.get(), node);
    EXPECT_TRUE(p->hello(room, "t" + std::to_string(node)));
    auto w = p->drain();
    EXPECT_EQ(2u, w.size());
    if (w.size() == 2) {
      EXPECT_EQ(mf::kWelcome, w[0].f.type);
      EXPECT_EQ(0, w[0].f.result);
      EXPECT_TRUE(isNotice(w[1], mf::kNoticeMarksCatchUp, 0, 0));
    }
    return p;
  }

  static bool isNotice(const Got& g, int notice, int node, uint32_t stream) {
    return g.f.type == mf::kResult && g.f.request == mf::kNoticeRequest && g.f.result == notice &&
           g.f.node == node && g.f.stream == stream;
  }

  // Publishes and subscribes; the publisher's key request and every answer are read.
  void link(Peer& pub, uint32_t stream, int kind, int streamType, Peer& sub, const std::string& device = "cam") {
    ASSERT_TRUE(pub.publish(stream, kind, streamType, device));
    auto r = pub.drainOf(mf::kResult);
    ASSERT_EQ(1u, r.size());
    ASSERT_EQ(0, r[0].f.result);
    ASSERT_TRUE(sub.subscribe(pub.node, kind, streamType, device));
    auto s = sub.drainOf(mf::kResult);
    // Video: the end of the (here empty) kept run follows the answer.
    ASSERT_EQ(kind == kAudio ? 1u : 2u, s.size());
    ASSERT_EQ(0, s[0].f.result);
    ASSERT_NE(mf::kNoticeRequest, s[0].f.request);
    ASSERT_EQ(stream, s[0].f.stream);
    if (kind != kAudio) {
      ASSERT_TRUE(isNotice(s[1], mf::kNoticeCatchUpEnd, pub.node, stream));
    }
    pub.drain();
  }

  std::map<std::pair<std::string, int>, std::string> tokens;
  std::atomic<int64_t> now{100000};
  Listener listener;
  Script script;
  std::unique_ptr<MediaRelay> relay;
};

TEST_F(MediaRelayTest, TheRoomTokenOfTheNodeIsChecked) {
  tokens[{"r1", 1}] = "good";
  tokens[{"r1", 2}] = "other";
  struct Row {
    const char* room;
    int node;
    const char* token;
    bool welcomed;
  };
  const Row rows[] = {
      {"r1", 1, "good", true},
      {"r1", 1, "other", false},  // another node's token
      {"r2", 1, "good", false},   // another room
      {"r1", 1, "", false},
      {"r1", 0, "good", false},
  };
  uint64_t refused = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.room) + "/" + std::to_string(r.node) + "/" + r.token);
    Peer p(relay.get(), r.node);
    EXPECT_EQ(r.welcomed, p.hello(r.room, r.token));
    auto w = p.drainOf(mf::kWelcome);
    ASSERT_EQ(1u, w.size());
    EXPECT_EQ(r.welcomed ? 0 : 401, w[0].f.result);
    EXPECT_EQ(r.welcomed, relay->isOpen(p.id));
    if (!r.welcomed) ++refused;
    relay->removeConnection(p.id);
  }
  EXPECT_EQ(refused, relay->totals().refusedToken);
}

TEST_F(MediaRelayTest, FramesBeforeHelloASecondHelloOrServerFramesClose) {
  tokens[{"r1", 1}] = "t1";
  Peer early(relay.get(), 1);
  EXPECT_FALSE(early.publish(1, kVideo, 0, "cam"));
  EXPECT_TRUE(early.drain().empty());

  auto p = join(1);
  EXPECT_FALSE(p->hello("r1", "t1"));
  auto q = join(2);
  mf::Frame welcome;
  welcome.type = mf::kWelcome;
  EXPECT_FALSE(q->send(welcome));
  EXPECT_EQ(3u, relay->totals().protocolErrors);
}

TEST_F(MediaRelayTest, ForwardsEachStreamOnlyToItsSubscribersFromAKeyFrame) {
  auto a = join(1), b = join(2), c = join(3), idle = join(4);
  link(*a, 10, kVideo, 0, *b);
  ASSERT_TRUE(a->publish(11, kVideo, 1, "cam"));  // assist1
  ASSERT_TRUE(c->subscribe(1, kVideo, 1, "cam"));
  ASSERT_EQ(11u, c->drainOf(mf::kResult).at(0).f.stream);
  a->drain();

  // The new subscriber waits for a key frame: deltas before it are not sent.
  ASSERT_TRUE(a->media(10, 1, false));
  ASSERT_TRUE(a->media(10, 2, true));
  ASSERT_TRUE(a->media(10, 3, false));
  ASSERT_TRUE(a->media(11, 1, true, 30));
  auto got = only(b->drain(), mf::kMedia);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(2u, got[0].f.sequence);
  EXPECT_TRUE(got[0].f.keyFrame);
  EXPECT_EQ(3u, got[1].f.sequence);
  EXPECT_EQ(10u, got[1].f.stream);
  EXPECT_EQ(1, got[1].f.node);
  EXPECT_EQ(std::vector<uint8_t>(100, 3), got[1].payload);
  auto onAssist = only(c->drain(), mf::kMedia);
  ASSERT_EQ(1u, onAssist.size());
  EXPECT_EQ(11u, onAssist[0].f.stream);
  EXPECT_EQ(30u, onAssist[0].payload.size());

  EXPECT_TRUE(idle->drain().empty());
  EXPECT_EQ(0u, relay->counters(idle->id).mediaOut);
  EXPECT_EQ(2u, relay->counters(b->id).mediaOut);
  EXPECT_EQ(1u, relay->counters(b->id).waitingKeyDropped);
  EXPECT_EQ(4u, relay->counters(a->id).mediaIn);
}

TEST_F(MediaRelayTest, AnswersNameMissingPublicationsAndBadRequests) {
  auto a = join(1), b = join(2);
  struct Row {
    mf::FrameType type;
    int node;
    uint32_t stream;
    int kind;
    int streamType;
    const char* device;
    int result;
  };
  const Row rows[] = {
      {mf::kSubscribe, 1, 0, kVideo, 0, "cam", 1011},      // nothing published
      {mf::kUnsubscribe, 1, 0, kVideo, 0, "cam", 1011},    // not subscribed
      {mf::kUnpublish, 2, 5, 0, 0, "", 1011},              // not published
      {mf::kPublish, 2, 5, 9, 0, "cam", 1008},             // no such kind
      {mf::kPublish, 2, 5, kVideo, 3, "cam", 1008},        // no such stream type
      {mf::kPublish, 2, 5, kVideo, 0, "", 1008},           // no device
      {mf::kPublish, 2, 5, kVideo, 0, "cam", 0},
      {mf::kPublish, 2, 5, kVideo, 1, "cam", 1015},        // stream number taken
      {mf::kPublish, 2, 6, kVideo, 0, "cam", 1015},        // already published
      {mf::kUnpublish, 2, 5, 0, 0, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(mf::typeName(r.type)) + " " + r.device);
    ASSERT_TRUE(b->request(r.type, r.node, r.stream, r.kind, r.streamType, r.device));
    auto res = b->drainOf(mf::kResult);
    ASSERT_EQ(1u, res.size());
    EXPECT_EQ(r.result, res[0].f.result);
  }
  EXPECT_TRUE(a->drain().empty());
}

TEST_F(MediaRelayTest, PublicationsAndMediaOfAnotherNodeAreDroppedAndCounted) {
  auto a = join(1), b = join(2), c = join(3);
  link(*a, 10, kVideo, 0, *c);
  // b claims a's node for a publication and for media of a's stream.
  ASSERT_TRUE(b->request(mf::kPublish, 1, 10, kVideo, 0, "cam2"));
  EXPECT_EQ(1008, b->drainOf(mf::kResult).at(0).f.result);
  ASSERT_TRUE(b->media(10, 1, true, 100, /*asNode=*/1));
  ASSERT_TRUE(b->request(mf::kUnpublish, 1, 10, 0, 0, ""));
  EXPECT_EQ(1008, b->drainOf(mf::kResult).at(0).f.result);
  EXPECT_EQ(3u, relay->counters(b->id).foreignDropped);
  EXPECT_TRUE(c->drain().empty());
  EXPECT_EQ(1, relay->subscriberCount("r1", 1, kVideo, 0, "cam"));
  // Media of a stream never published is dropped too.
  ASSERT_TRUE(b->media(99, 1, true));
  EXPECT_EQ(1u, relay->counters(b->id).unknownStreamDropped);
}

TEST_F(MediaRelayTest, RoomsAreApart) {
  auto a = join(1, "r1");
  auto other = join(2, "r2");
  ASSERT_TRUE(a->publish(1, kAudio, 0, "mic"));
  ASSERT_TRUE(other->subscribe(1, kAudio, 0, "mic"));
  EXPECT_EQ(1011, other->drainOf(mf::kResult).at(0).f.result);
}

TEST_F(MediaRelayTest, UnpublishAndAClosedPublisherEndTheSubscriptions) {
  auto a = join(1), b = join(2);
  link(*a, 10, kVideo, 0, *b);
  link(*a, 20, kAudio, 0, *b, "mic");
  ASSERT_TRUE(a->request(mf::kUnpublish, 1, 10, 0, 0, ""));
  EXPECT_EQ(0, a->drainOf(mf::kResult).at(0).f.result);
  auto ended = b->drainOf(mf::kStreamEnded);
  ASSERT_EQ(1u, ended.size());
  EXPECT_EQ(10u, ended[0].f.stream);
  EXPECT_EQ(1, ended[0].f.node);
  ASSERT_TRUE(a->media(10, 1, true));
  EXPECT_TRUE(b->drain().empty());

  const MediaRelay::Counters last = relay->removeConnection(a->id);
  ended = b->drainOf(mf::kStreamEnded);
  ASSERT_EQ(1u, ended.size());
  EXPECT_EQ(20u, ended[0].f.stream);
  EXPECT_EQ(0, relay->subscriberCount("r1", 1, kAudio, 0, "mic"));
  // The removal hands back the last counters and forgets the connection.
  EXPECT_GT(last.framesIn, 0u);
  EXPECT_EQ(0u, relay->counters(a->id).framesIn);
}

// A subscriber that stops reading loses only its own frames; once it reads
// again its video resumes at a key frame, and the publisher is asked for one
// at most once per 500 ms.
TEST_F(MediaRelayTest, ASlowSubscriberSlowsNoOneAndResumesAtAKeyFrame) {
  MediaRelay::Limits limits;
  limits.queueFrames = 8;
  make(limits);
  auto a = join(1), fast = join(2), slow = join(3);
  link(*a, 10, kVideo, 0, *fast);
  ASSERT_TRUE(slow->subscribe(1, kVideo, 0, "cam"));
  slow->drain();
  a->drain();

  std::vector<uint32_t> fastSeqs;
  int keyRequests = 0;
  for (uint32_t seq = 1; seq <= 60; ++seq) {
    ASSERT_TRUE(a->media(10, seq, seq % 20 == 1));
    for (auto& g : only(fast->drain(), mf::kMedia)) fastSeqs.push_back(g.f.sequence);
    keyRequests += static_cast<int>(a->drainOf(mf::kKeyRequest).size());
    now += 40;  // 25 frames per second
  }
  ASSERT_EQ(60u, fastSeqs.size());
  for (uint32_t i = 0; i < fastSeqs.size(); ++i) EXPECT_EQ(i + 1, fastSeqs[i]);
  EXPECT_EQ(8u, relay->queuedMedia(slow->id));
  const auto sc = relay->counters(slow->id);
  EXPECT_GT(sc.videoDropped + sc.waitingKeyDropped, 0u);
  // 2.4 s of frames: one request when the queue filled, then at most one per 500 ms.
  EXPECT_GE(keyRequests, 1);
  EXPECT_LE(keyRequests, 6);
  // The counter also holds the request made when the fast one subscribed.
  EXPECT_EQ(static_cast<uint64_t>(keyRequests) + 1, relay->counters(a->id).keyRequestsSent);

  // The slow one reads its backlog (frames 1 to 8), then gets the next key frame first.
  auto backlog = only(slow->drain(), mf::kMedia);
  ASSERT_EQ(8u, backlog.size());
  EXPECT_EQ(1u, backlog[0].f.sequence);
  for (uint32_t seq = 61; seq <= 64; ++seq) ASSERT_TRUE(a->media(10, seq, false));
  EXPECT_TRUE(only(slow->drain(), mf::kMedia).empty());
  ASSERT_TRUE(a->media(10, 65, true));
  ASSERT_TRUE(a->media(10, 66, false));
  auto resumed = only(slow->drain(), mf::kMedia);
  ASSERT_EQ(2u, resumed.size());
  EXPECT_EQ(65u, resumed[0].f.sequence);
  EXPECT_TRUE(resumed[0].f.keyFrame);
}

TEST_F(MediaRelayTest, AFullQueueDropsTheOldestAudio) {
  MediaRelay::Limits limits;
  limits.queueFrames = 8;
  make(limits);
  auto a = join(1), b = join(2);
  link(*a, 20, kAudio, 0, *b, "mic");
  for (uint32_t seq = 0; seq < 20; ++seq) ASSERT_TRUE(a->media(20, seq, false, 60));
  auto got = only(b->drain(), mf::kMedia);
  ASSERT_EQ(8u, got.size());
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(12 + i, got[i].f.sequence);
  EXPECT_EQ(12u, relay->counters(b->id).audioDropped);
}

TEST_F(MediaRelayTest, KeyFrameRequestsOfSubscribersAreLimitedPerPublication) {
  auto a = join(1);
  ASSERT_TRUE(a->publish(10, kVideo, 0, "cam"));
  a->drain();
  std::vector<std::unique_ptr<Peer>> subs;
  for (int n = 2; n <= 6; ++n) {
    subs.push_back(join(n));
    ASSERT_TRUE(subs.back()->subscribe(1, kVideo, 0, "cam"));
  }
  EXPECT_EQ(1u, a->drainOf(mf::kKeyRequest).size());
  mf::Frame req;
  req.type = mf::kKeyRequest;
  req.node = 1;
  req.stream = 10;
  ASSERT_TRUE(subs[0]->send(req));
  EXPECT_TRUE(a->drainOf(mf::kKeyRequest).empty());
  EXPECT_EQ(1u, relay->counters(subs[0]->id).keyRequestsIn);
  now += 500;
  ASSERT_TRUE(subs[1]->send(req));
  auto second = a->drainOf(mf::kKeyRequest);
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(10u, second[0].f.stream);
  // A request for a stream the sender does not receive goes nowhere.
  auto stranger = join(9);
  now += 500;
  ASSERT_TRUE(stranger->send(req));
  EXPECT_TRUE(a->drainOf(mf::kKeyRequest).empty());
  EXPECT_EQ(0u, relay->counters(stranger->id).keyRequestsIn);
}

// A request inside the interval is kept: it goes out with the first picture
// after the interval, unless a key frame came first.
TEST_F(MediaRelayTest, ARequestWithinTheIntervalGoesOutWhenItEnds) {
  auto a = join(1), b = join(2);
  ASSERT_TRUE(a->publish(10, kVideo, 0, "cam"));
  ASSERT_TRUE(b->subscribe(1, kVideo, 0, "cam"));
  ASSERT_EQ(1u, a->drainOf(mf::kKeyRequest).size());
  mf::Frame req;
  req.type = mf::kKeyRequest;
  req.node = 1;
  req.stream = 10;
  now += 100;
  ASSERT_TRUE(b->send(req));
  ASSERT_TRUE(a->media(10, 1, false));
  EXPECT_TRUE(a->drainOf(mf::kKeyRequest).empty());
  now += 400;
  ASSERT_TRUE(a->media(10, 2, false));
  EXPECT_EQ(1u, a->drainOf(mf::kKeyRequest).size()) << "the kept request goes out";
  EXPECT_EQ(1u, relay->counters(a->id).keyRequestsHeld);
  ASSERT_TRUE(a->media(10, 3, false));
  EXPECT_TRUE(a->drainOf(mf::kKeyRequest).empty()) << "once";
  // A key frame answers a kept request.
  now += 100;
  ASSERT_TRUE(b->send(req));
  ASSERT_TRUE(a->media(10, 4, true));
  now += 500;
  ASSERT_TRUE(a->media(10, 5, false));
  EXPECT_TRUE(a->drainOf(mf::kKeyRequest).empty());
  EXPECT_EQ(1u, relay->counters(a->id).keyRequestsHeld) << "the one a key frame answered was not sent";
}

// A camera that is on already: a second subscriber within the key-request
// interval of the first gets the publication's latest key frame and what
// followed it at once, after its answer, and the publisher is asked for no
// second key frame, then or when the interval ends.
TEST_F(MediaRelayTest, ANewSubscriberGetsTheLatestKeyFrameAndWhatFollowedAtOnce) {
  auto a = join(1), b = join(2), c = join(3);
  link(*a, 10, kVideo, 0, *b);  // b's subscribe asked for a key frame (read by link)
  ASSERT_TRUE(a->media(10, 1, true));
  ASSERT_TRUE(a->media(10, 2, false));
  ASSERT_TRUE(a->media(10, 3, false, 40));
  EXPECT_EQ(3u, only(b->drain(), mf::kMedia).size());
  now += 100;
  ASSERT_TRUE(c->subscribe(1, kVideo, 0, "cam"));
  auto got = c->drain();
  // The answer, the kept run, the notice that the run ends.
  ASSERT_EQ(5u, got.size());
  EXPECT_EQ(mf::kResult, got[0].f.type);
  EXPECT_EQ(0, got[0].f.result);
  for (uint32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(mf::kMedia, got[i].f.type);
    EXPECT_EQ(i, got[i].f.sequence);
    EXPECT_EQ(i == 1, got[i].f.keyFrame);
  }
  EXPECT_EQ(std::vector<uint8_t>(40, 3), got[3].payload);
  EXPECT_TRUE(isNotice(got[4], mf::kNoticeCatchUpEnd, 1, 10));
  EXPECT_TRUE(a->drainOf(mf::kKeyRequest).empty());
  // Live frames go on to both; the interval's end asks for nothing.
  now += 500;
  ASSERT_TRUE(a->media(10, 4, false));
  EXPECT_EQ(4u, only(c->drain(), mf::kMedia).at(0).f.sequence);
  EXPECT_EQ(4u, only(b->drain(), mf::kMedia).at(0).f.sequence);
  EXPECT_TRUE(a->drainOf(mf::kKeyRequest).empty());
  const auto cc = relay->counters(c->id);
  EXPECT_EQ(3u, cc.catchUpOut);
  EXPECT_EQ(4u, cc.mediaOut);
  EXPECT_EQ(0u, cc.waitingKeyDropped);
  EXPECT_EQ(1u, relay->counters(a->id).keyRequestsSent) << "only b's subscribe asked";
  EXPECT_EQ(0u, relay->counters(a->id).keyRequestsHeld);
  // Subscribing again sends nothing at once, and says so.
  ASSERT_TRUE(c->subscribe(1, kVideo, 0, "cam"));
  auto again = c->drain();
  ASSERT_EQ(2u, again.size());
  EXPECT_EQ(mf::kResult, again[0].f.type);
  EXPECT_NE(mf::kNoticeRequest, again[0].f.request);
  EXPECT_TRUE(isNotice(again[1], mf::kNoticeCatchUpEnd, 1, 10));
  // An unsubscribe and a subscribe: the run again, its end marked.
  ASSERT_TRUE(c->request(mf::kUnsubscribe, 1, 0, kVideo, 0, "cam"));
  ASSERT_TRUE(c->subscribe(1, kVideo, 0, "cam"));
  again = c->drain();
  ASSERT_EQ(7u, again.size());
  EXPECT_EQ(1u, again[2].f.sequence);
  EXPECT_EQ(4u, again[5].f.sequence);
  EXPECT_TRUE(isNotice(again[6], mf::kNoticeCatchUpEnd, 1, 10));
  // Audio is never kept.
  link(*a, 20, kAudio, 0, *b, "mic");
  ASSERT_TRUE(a->media(20, 1, false));
  ASSERT_TRUE(c->subscribe(1, kAudio, 0, "mic"));
  EXPECT_TRUE(only(c->drain(), mf::kMedia).empty());
}

// What is kept is unbroken and bounded: a gap, too many frames or bytes, or
// the publication's end leave nothing to a new subscriber, which then waits
// for a key frame asked of the publisher; the next key frame starts anew.
// The bytes bound counts the frames after the key frame: a key frame is kept
// whatever its size. The run's end is marked after it, also when empty.
TEST_F(MediaRelayTest, WhatIsKeptForNewSubscribersIsUnbrokenAndBounded) {
  MediaRelay::Limits limits;
  limits.catchUpFrames = 4;
  limits.catchUpBytes = 2000;
  make(limits);
  struct Frame {
    uint32_t seq;
    bool key;
    size_t size;
  };
  struct Row {
    const char* what;
    std::vector<Frame> frames;
    size_t kept;  // frames a new subscriber gets at once
  };
  const Row rows[] = {
      {"a key frame and three after it", {{1, true, 100}, {2, false, 100}, {3, false, 100}, {4, false, 100}}, 4},
      {"no key frame yet", {{1, false, 100}, {2, false, 100}}, 0},
      {"a gap", {{1, true, 100}, {2, false, 100}, {4, false, 100}}, 0},
      {"a fifth frame", {{1, true, 100}, {2, false, 100}, {3, false, 100}, {4, false, 100}, {5, false, 100}}, 0},
      {"over the bytes", {{1, true, 1000}, {2, false, 1000}, {3, false, 1000}}, 0},
      {"a key frame and frames up to the bytes", {{1, true, 1000}, {2, false, 900}, {3, false, 900}}, 3},
      {"a key frame over the bytes", {{1, true, 2100}}, 1},
      {"a key frame over the bytes and a frame", {{1, true, 2100}, {2, false, 100}}, 2},
      {"a new key frame after a gap", {{1, true, 100}, {3, false, 100}, {4, true, 100}, {5, false, 100}}, 2},
  };
  int node = 10;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto a = join(node++), c = join(node++);
    ASSERT_TRUE(a->publish(10, kVideo, 0, "cam"));
    a->drain();
    size_t largestKey = 0;
    for (const Frame& f : r.frames) {
      ASSERT_TRUE(a->media(10, f.seq, f.key, f.size));
      if (f.key) largestKey = std::max(largestKey, f.size + 64);
    }
    EXPECT_LE(relay->totals().catchUpBytes, limits.catchUpBytes + largestKey);
    now += 1000;
    ASSERT_TRUE(c->subscribe(a->node, kVideo, 0, "cam"));
    auto all = c->drain();
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(isNotice(all.back(), mf::kNoticeCatchUpEnd, a->node, 10));
    auto got = only(all, mf::kMedia);
    ASSERT_EQ(r.kept, got.size());
    if (r.kept > 0) {
      EXPECT_TRUE(got[0].f.keyFrame);
    }
    EXPECT_EQ(r.kept == 0 ? 1u : 0u, a->drainOf(mf::kKeyRequest).size());
    relay->removeConnection(a->id);
    relay->removeConnection(c->id);
    EXPECT_EQ(0u, relay->totals().catchUpBytes) << "what is kept goes with its publication";
  }
}

// A screen share's key frame is large (a busy 1920x1080 screen at the
// default limits): a second subscriber a moment after a first gets the key
// frame the first one's subscribe asked for, whether it subscribes before it
// comes (it waits for it with the first) or after (it is kept), and neither
// waits out the key-request interval: one request, none held.
TEST_F(MediaRelayTest, ASecondSubscriberGetsTheLargeKeyFrameTheFirstAskedFor) {
  struct Row {
    const char* when;
    bool secondBeforeTheKeyFrame;
    size_t keyBytes;
  };
  const Row rows[] = {
      {"after a 1.2 MB key frame", false, 1200 * 1000},
      {"after a 3 MB key frame", false, 3000 * 1000},
      {"before a 1.2 MB key frame", true, 1200 * 1000},
  };
  int node = 10;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.when);
    auto a = join(node++), b = join(node++), c = join(node++);
    link(*a, 10, kVideo, 0, *b);  // b's subscribe asked for a key frame (read by link)
    now += 10;
    if (r.secondBeforeTheKeyFrame) {
      ASSERT_TRUE(c->subscribe(a->node, kVideo, 0, "cam"));
      c->drain();
    }
    ASSERT_TRUE(a->media(10, 1, true, r.keyBytes));
    ASSERT_TRUE(a->media(10, 2, false, 20 * 1000));
    now += 100;
    if (!r.secondBeforeTheKeyFrame) {
      ASSERT_TRUE(c->subscribe(a->node, kVideo, 0, "cam"));
    }
    ASSERT_TRUE(a->media(10, 3, false, 20 * 1000));
    for (Peer* p : {b.get(), c.get()}) {
      auto got = only(p->drain(), mf::kMedia);
      ASSERT_EQ(3u, got.size()) << "subscriber " << p->node;
      EXPECT_TRUE(got[0].f.keyFrame);
      EXPECT_EQ(r.keyBytes, got[0].payload.size());
      EXPECT_EQ(3u, got[2].f.sequence);
    }
    now += 1000;  // the interval is long over: a request held back would have gone out
    ASSERT_TRUE(a->media(10, 4, false, 20 * 1000));
    EXPECT_TRUE(a->drainOf(mf::kKeyRequest).empty());
    EXPECT_EQ(1u, relay->counters(a->id).keyRequestsSent) << "only the first subscribe asked";
    EXPECT_EQ(0u, relay->counters(a->id).keyRequestsHeld);
    EXPECT_EQ(r.secondBeforeTheKeyFrame ? 0u : 2u, relay->counters(c->id).catchUpOut);
    for (Peer* p : {a.get(), b.get(), c.get()}) relay->removeConnection(p->id);
  }
}

// A subscriber's queue bound holds for what it gets at once: beyond it, its
// stream waits for the next key frame, asked of the publisher.
TEST_F(MediaRelayTest, WhatANewSubscriberGetsAtOnceStaysWithinItsQueue) {
  MediaRelay::Limits limits;
  limits.queueFrames = 3;
  make(limits);
  auto a = join(1), c = join(2);
  ASSERT_TRUE(a->publish(10, kVideo, 0, "cam"));
  a->drain();
  for (uint32_t seq = 1; seq <= 6; ++seq) ASSERT_TRUE(a->media(10, seq, seq == 1));
  ASSERT_TRUE(c->subscribe(1, kVideo, 0, "cam"));
  EXPECT_EQ(3u, relay->queuedMedia(c->id));
  EXPECT_EQ(1u, a->drainOf(mf::kKeyRequest).size());
  const auto cc = relay->counters(c->id);
  EXPECT_EQ(3u, cc.catchUpOut);
  EXPECT_EQ(1u, cc.videoDropped);
  EXPECT_EQ(2u, cc.waitingKeyDropped);
}

TEST_F(MediaRelayTest, ScriptedDropsAndDelays) {
  auto a = join(1), b = join(2);
  link(*a, 20, kAudio, 0, *b, "mic");
  {
    std::lock_guard<std::mutex> g(script.mutex);
    script.drops[1] = 3;
  }
  for (uint32_t seq = 1; seq <= 5; ++seq) ASSERT_TRUE(a->media(20, seq, false));
  auto got = only(b->drain(), mf::kMedia);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(4u, got[0].f.sequence);
  EXPECT_EQ(3u, relay->counters(a->id).scriptedDropped);

  {
    std::lock_guard<std::mutex> g(script.mutex);
    script.delays[b->id] = 100;
  }
  ASSERT_TRUE(a->media(20, 6, false));
  EXPECT_TRUE(b->drain().empty());
  EXPECT_EQ(now.load() + 100, relay->nextDueMs(b->id));
  now += 99;
  EXPECT_TRUE(b->drain().empty());
  now += 1;
  ASSERT_EQ(1u, b->drain().size());
  EXPECT_EQ(-1, relay->nextDueMs(b->id));
}

TEST_F(MediaRelayTest, ANewerConnectionOfTheNodeReplacesTheOlder) {
  auto a = join(1), b = join(2);
  link(*a, 10, kVideo, 0, *b);
  auto again = join(1);
  {
    std::lock_guard<std::mutex> g(listener.mutex);
    EXPECT_EQ(std::vector<int>{a->id}, listener.closed);
  }
  EXPECT_FALSE(relay->isOpen(a->id));
  EXPECT_EQ(1u, b->drainOf(mf::kStreamEnded).size());
  EXPECT_FALSE(a->media(10, 1, true));
  EXPECT_EQ(1u, relay->totals().replaced);
  relay->removeConnection(a->id);
  EXPECT_TRUE(again->publish(10, kVideo, 0, "cam"));
  EXPECT_EQ(0, again->drainOf(mf::kResult).at(0).f.result);
}

TEST_F(MediaRelayTest, GarbageClosesTheSenderAndEndsItsPublications) {
  auto a = join(1), b = join(2);
  link(*a, 10, kVideo, 0, *b);
  EXPECT_FALSE(a->send(std::string("\x00\x00\x00\x03\xEE\x01\x02", 7)));
  EXPECT_EQ(1u, relay->totals().malformed);
  EXPECT_FALSE(relay->isOpen(a->id));
  EXPECT_EQ(1u, b->drainOf(mf::kStreamEnded).size());
  EXPECT_FALSE(a->send(std::string("\x00\x00\x00\x01\x02", 5)));
}

// Damaged frames from welcomed peers close them or are refused; the relay
// itself never fails (AddressSanitizer watches).
TEST_F(MediaRelayTest, DamagedFramesNeverHurtTheRelay) {
  std::mt19937 rng(99);
  auto a = join(1);
  ASSERT_TRUE(a->publish(10, kVideo, 0, "cam"));
  ASSERT_TRUE(a->publish(11, kAudio, 0, "mic"));
  std::vector<std::string> valid;
  std::vector<uint8_t> payload(40, 7);
  valid.push_back(mf::encodeMedia(1, 10, true, 1, 1, payload.data(), payload.size()));
  valid.push_back(mf::encodeMedia(1, 11, false, 2, 2, payload.data(), payload.size()));
  mf::Frame sub;
  sub.type = mf::kSubscribe;
  sub.node = 1;
  sub.kind = kVideo;
  sub.deviceId = "cam";
  valid.push_back(mf::encode(sub));
  sub.type = mf::kKeyRequest;
  sub.stream = 10;
  valid.push_back(mf::encode(sub));
  int closed = 0;
  for (int round = 0; round < 2000; ++round) {
    auto peer = join(100 + round);
    for (int i = 0; i < 5; ++i) {
      std::string bytes = valid[rng() % valid.size()];
      if (rng() % 2) bytes[rng() % bytes.size()] ^= static_cast<char>(1u << (rng() % 8));
      if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
      if (!peer->send(bytes)) {
        ++closed;
        break;
      }
    }
    peer->drain();
    relay->removeConnection(peer->id);
    a->drain();
  }
  EXPECT_GT(closed, 0);
  EXPECT_TRUE(relay->isOpen(a->id));
  EXPECT_EQ(0, relay->subscriberCount("r1", 1, kVideo, 0, "cam"));
}

// A connection with frames is put on its shard's ready list once, and the
// shard hears of it once per call, however many subscribers got frames.
TEST_F(MediaRelayTest, ReadyConnectionsAreListedOncePerShard) {
  tokens[{"r1", 1}] = "t1";
  Peer a(relay.get(), 1, 0);
  ASSERT_TRUE(a.hello("r1", "t1"));
  a.drain();
  std::vector<std::unique_ptr<Peer>> subs;
  for (int n = 2; n <= 7; ++n) {
    tokens[{"r1", n}] = "t" + std::to_string(n);
    subs.push_back(std::make_unique<Peer>(relay.get(), n, n % 2 + 1));  // shards 1 and 2
    ASSERT_TRUE(subs.back()->hello("r1", "t" + std::to_string(n)));
    subs.back()->drain();
  }
  ASSERT_TRUE(a.publish(10, kAudio, 0, "mic"));
  a.drain();
  for (auto& s : subs) {
    ASSERT_TRUE(s->subscribe(1, kAudio, 0, "mic"));
    s->drain();
  }
  std::vector<int> ready;
  relay->takeReady(1, &ready);
  relay->takeReady(2, &ready);
  {
    std::lock_guard<std::mutex> g(listener.mutex);
    listener.ready.clear();
  }
  ASSERT_TRUE(a.media(10, 1, false));
  ASSERT_TRUE(a.media(10, 2, false));
  {
    std::lock_guard<std::mutex> g(listener.mutex);
    EXPECT_EQ(1, listener.ready[1]);
    EXPECT_EQ(1, listener.ready[2]);
    EXPECT_EQ(0u, listener.ready.count(0));
  }
  std::set<int> listed;
  for (int shard : {1, 2}) {
    relay->takeReady(shard, &ready);
    for (int id : ready) EXPECT_TRUE(listed.insert(id).second) << "listed twice: " << id;
  }
  EXPECT_EQ(6u, listed.size());
  // Both frames of a subscriber come in one batch; then it is drained.
  std::vector<zmtserver::FrameRef> batch;
  EXPECT_EQ(MediaRelay::Take::kDrained, relay->takeFrames(subs[0]->id, &batch, 1 << 20));
  ASSERT_EQ(2u, batch.size());
  // Every subscriber's frame is the same buffer: copied once.
  std::vector<zmtserver::FrameRef> other;
  relay->takeFrames(subs[1]->id, &other, 1 << 20);
  ASSERT_EQ(2u, other.size());
  EXPECT_EQ(batch[0].data(), other[0].data());
  // A small batch limit splits the queue.
  ASSERT_TRUE(a.media(10, 3, false));
  ASSERT_TRUE(a.media(10, 4, false));
  batch.clear();
  EXPECT_EQ(MediaRelay::Take::kMore, relay->takeFrames(subs[0]->id, &batch, 1));
  EXPECT_EQ(1u, batch.size());
  EXPECT_EQ(MediaRelay::Take::kDrained, relay->takeFrames(subs[0]->id, &batch, 1));
  EXPECT_EQ(2u, batch.size());
}

TEST_F(MediaRelayTest, AudioLargerThanAnOpusPacketIsDroppedAndCounted) {
  auto a = join(1), b = join(2);
  link(*a, 20, kAudio, 0, *b, "mic");
  ASSERT_TRUE(a->media(20, 1, false, MediaRelay::kMaxAudioPayloadBytes));
  ASSERT_TRUE(a->media(20, 2, false, MediaRelay::kMaxAudioPayloadBytes + 1));
  ASSERT_TRUE(a->media(20, 3, false, 1024 * 1024));
  auto got = only(b->drain(), mf::kMedia);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(1u, got[0].f.sequence);
  EXPECT_EQ(2u, relay->counters(a->id).oversizeDropped);
  // Video of that size goes through.
  link(*a, 10, kVideo, 0, *b);
  ASSERT_TRUE(a->media(10, 1, true, 64 * 1024));
  EXPECT_EQ(1u, only(b->drain(), mf::kMedia).size());
}

// Before its Hello a connection may send a few kilobytes only: a stranger
// cannot make the relay hold a 4 MiB frame in the making.
TEST_F(MediaRelayTest, BytesBeforeTheHelloAreBounded) {
  Peer stranger(relay.get(), 1);
  std::string header("\x00\x3f\xff\xff", 4);  // a frame of 4 MiB announced
  EXPECT_TRUE(stranger.send(header + std::string(1024, 'x')));
  EXPECT_FALSE(stranger.send(std::string(MediaRelay::kMaxHelloBytes, 'x')));
  EXPECT_FALSE(relay->isOpen(stranger.id));
  EXPECT_EQ(1u, relay->totals().malformed);
}

// Publishers and subscribers on threads of their own: every reading
// subscriber gets every frame of its streams, in order.
TEST_F(MediaRelayTest, ConcurrentPublishersAndSubscribersKeepOrder) {
  MediaRelay::Limits limits;
  limits.queueFrames = 100000;
  limits.queueBytes = 64 * 1024 * 1024;
  make(limits);
  constexpr int kPublishers = 3, kSubscribers = 3, kFrames = 400;
  std::vector<std::unique_ptr<Peer>> pubs, subs;
  for (int i = 0; i < kPublishers; ++i) {
    pubs.push_back(join(1 + i));
    ASSERT_TRUE(pubs.back()->publish(7, kAudio, 0, "mic"));
    pubs.back()->drain();
  }
  for (int i = 0; i < kSubscribers; ++i) {
    subs.push_back(join(10 + i));
    for (int p = 0; p < kPublishers; ++p) ASSERT_TRUE(subs.back()->subscribe(1 + p, kAudio, 0, "mic"));
    subs.back()->drain();
  }
  std::atomic<int> publishing{kPublishers};
  std::vector<std::thread> threads;
  for (auto& p : pubs) {
    threads.emplace_back([&publishing, peer = p.get()] {
      for (uint32_t seq = 0; seq < kFrames; ++seq) EXPECT_TRUE(peer->media(7, seq, false, 32));
      --publishing;
    });
  }
  std::vector<std::map<int, std::vector<uint32_t>>> seen(kSubscribers);
  for (int s = 0; s < kSubscribers; ++s) {
    threads.emplace_back([&, s] {
      auto take = [&] {
        for (auto& g : only(subs[s]->drain(), mf::kMedia)) seen[s][g.f.node].push_back(g.f.sequence);
      };
      while (publishing.load() > 0) take();
      take();
    });
  }
  for (auto& t : threads) t.join();
  for (int s = 0; s < kSubscribers; ++s) {
    for (int p = 1; p <= kPublishers; ++p) {
      const auto& seqs = seen[s][p];
      ASSERT_EQ(static_cast<size_t>(kFrames), seqs.size()) << "subscriber " << s << " publisher " << p;
      for (uint32_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(i, seqs[i]);
    }
  }
}

}  // namespace
