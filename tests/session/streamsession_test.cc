// The stream session: connection reports, sinks, publication exchange between
// real clients through the fixture room server, hooks, options and statistics.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "logcapture.h"
#include "recorder.h"
#include "roomserver/roomserver.h"
#include "sessiontestutil.h"
#include "wait.h"
#include "zmtbase/streamsession.h"
#include "zmtbase/videorender.h"
#include "zmtbase/streamsessionhooks.h"
#include "zmttypes.h"

namespace {

using namespace sessiontest;
using rtcimp::MediaId;
using rtcimp::StreamSession;
using rtcimp::StreamSessionManager;
using rtcimp::StreamSessionTestHooks;

// A session of a manager that follows hooks; by default hooks that script
// nothing, so the session's media connection carries nothing and connects at
// once. nullptr: a plain manager's session (its media go to the server of
// setSignalInfo).
rtcbase::scoped_refptr<StreamSession> newSession(
    std::shared_ptr<StreamSessionTestHooks> hooks = StreamSessionTestHooks::Create()) {
  auto manager = CreateStreamSessionManager(hooks);
  rtcbase::scoped_refptr<StreamSession> session;
  EXPECT_EQ(0, manager->createSession(session));
  return session;
}

void initAs(StreamSession* s, int node) {
  EXPECT_EQ(0, s->init(node, "roomtoken", true, false, "active", "uf", "pw", "", "udp", "ISAC"));
}

void attach(StreamSession* s, Sinks* sinks) {
  s->setAudioSink(sinks);
  s->setVideoSink(sinks);
  s->setScreenSink(sinks);
}

class StreamSessionTest : public ::testing::Test {
 protected:
  // This test's own hooks; only sessions made with them see them.
  std::shared_ptr<StreamSessionTestHooks> hooks = StreamSessionTestHooks::Create();
};

// Sessions whose participants join a room server of the test's own.
class ServedSessionTest : public StreamSessionTest {
 protected:
  ServedSessionTest() { port = server.start(); }
  zmtserver::RoomServer server;
  int port = 0;
};

TEST_F(StreamSessionTest, ConnectAndRejoinReportConnecting1ThenConnected2) {
  for (bool rejoin : {false, true}) {
    Sinks sinks;
    auto s = newSession();
    initAs(s.get(), 1);
    EXPECT_EQ(rtcimp::stream_init, s->state());
    EXPECT_EQ(0, rejoin ? s->rejoin(&sinks, true) : s->connect(&sinks, false));
    ASSERT_TRUE(sinks.waitFor("state", 2));
    EXPECT_EQ((std::vector<int>{1, 2}), sinks.states());
    EXPECT_EQ(rtcimp::stream_connected, s->state());
    EXPECT_EQ(0, s->reconnect());
    ASSERT_TRUE(sinks.waitFor("state", 4));
    EXPECT_EQ((std::vector<int>{1, 2, 1, 2}), sinks.states());
    s->close();
  }
}

// A plain session connects its media to the server named by setSignalInfo.
TEST_F(StreamSessionTest, WithoutAServerThePlainSessionFailsAndRequestsGet1016) {
  struct Case {
    const char* name;
    std::string info;  // setSignalInfo's
  };
  const std::vector<Case> cases = {
      {"no info", ""},
      {"no server", "roomId=room1,state=2"},
      {"nobody listening", "roomId=room1,state=2,server=127.0.0.1:1"},
  };
  for (const Case& c : cases) {
    Sinks sinks;
    auto s = newSession(nullptr);
    initAs(s.get(), 1);
    attach(s.get(), &sinks);
    ASSERT_EQ(0, s->setSignalInfo(c.info, false));
    ASSERT_EQ(0, s->connect(&sinks, false));
    ASSERT_TRUE(sinks.waitFor("state", 2)) << c.name;
    EXPECT_EQ((std::vector<int>{1, 4}), sinks.states()) << c.name;
    EXPECT_EQ(rtcimp::stream_failed, s->state()) << c.name;
    ASSERT_EQ(0, s->publishMicrophone(MediaId(1, "mic", 1)));
    ASSERT_TRUE(sinks.waitFor("pubAudio")) << c.name;
    EXPECT_EQ(1016, sinks.of("pubAudio")[0].result) << c.name;
    EXPECT_FALSE(s->isPublished(MediaId(1, "mic", 1))) << c.name;
    s->close();
  }
}

TEST_F(StreamSessionTest, ReconnectBeforeConnectAndEverythingAfterCloseIsRefused) {
  Sinks sinks;
  auto s = newSession();
  EXPECT_EQ(1015, s->reconnect());
  initAs(s.get(), 1);
  EXPECT_EQ(0, s->close());
  EXPECT_EQ(1015, s->connect(&sinks, false));
  EXPECT_EQ(1015, s->publishMicrophone(MediaId(1, "mic", 1)));
  EXPECT_EQ(1015, s->subscribeAudio(MediaId(2, "mic", 1)));
  EXPECT_EQ(1015, s->init(1, "", false, false, "", "", "", "", "udp", ""));
  EXPECT_EQ(0, s->close());
  EXPECT_TRUE(sinks.reports().empty());
}

TEST_F(StreamSessionTest, ConnectHooksFailNeverAndForcedState) {
  struct Case {
    int mode;
    std::vector<int> states;
    int finalState;
  };
  for (const Case& c : {Case{StreamSessionTestHooks::cm_fail, {1, 4}, 4}, Case{StreamSessionTestHooks::cm_never, {1}, 1}}) {
    hooks->setConnectMode(c.mode);
    Sinks sinks;
    auto s = newSession(hooks);
    initAs(s.get(), 1);
    attach(s.get(), &sinks);
    ASSERT_EQ(0, s->connect(&sinks, false));
    // A publication reported after the connection's reports marks their end.
    ASSERT_EQ(0, s->publishMicrophone(MediaId(1, "mic", 1)));
    ASSERT_TRUE(sinks.waitFor("pubAudio"));
    EXPECT_EQ(c.states, sinks.states()) << c.mode;
    EXPECT_EQ(c.finalState, s->state());
    EXPECT_TRUE(hooks->forceState(s.get(), 3));
    ASSERT_TRUE(sinks.waitFor("state", c.states.size() + 1));
    EXPECT_EQ(3, sinks.states().back());
    EXPECT_EQ(3, s->state());
    s->close();
  }
  hooks->reset();
  EXPECT_EQ(StreamSessionTestHooks::cm_normal, hooks->connectMode());
}

TEST_F(StreamSessionTest, ScriptedResultsAreReportedOrReturned) {
  Sinks sinks;
  auto s = newSession(hooks);
  initAs(s.get(), 1);
  attach(s.get(), &sinks);
  hooks->setResult("publishCamera", 1016);
  hooks->setResult("subscribeAudio", 1234);
  hooks->setResult("sendMessage", 77);
  hooks->setResult("setBitrateRange", 5);
  qorin::zmt::Camera cam("cam0", "Camera");
  EXPECT_EQ(0, s->publishCamera(MediaId(1, "cam0", 2), cam));
  EXPECT_EQ(0, s->subscribeAudio(MediaId(2, "mic", 1)));
  EXPECT_EQ(77, s->sendMessage(3003, 0, 1, 0, "body"));
  EXPECT_EQ(5, s->setBitrateRange(MediaId(1, "cam0", 2), 1, 2));
  ASSERT_TRUE(sinks.waitFor("subAudio"));
  EXPECT_EQ(1016, sinks.of("pubVideo").at(0).result);
  EXPECT_EQ(1234, sinks.of("subAudio").at(0).result);
  EXPECT_FALSE(s->isPublished(MediaId(1, "cam0", 2)));
  hooks->clearResult("publishCamera");
  EXPECT_EQ(0, s->publishCamera(MediaId(1, "cam0", 2), cam));
  ASSERT_TRUE(sinks.waitFor("pubVideo", 2));
  EXPECT_EQ(0, sinks.of("pubVideo").at(1).result);
  EXPECT_TRUE(s->isPublished(MediaId(1, "cam0", 2)));
  s->close();
}

// Hooks script only the sessions of their own managers: sessions of a plain
// manager (shipping code) and of other hooks, as in tests running side by
// side, behave as if no hook were set.
TEST_F(StreamSessionTest, HooksScriptOnlyTheSessionsOfTheirManagers) {
  auto other = StreamSessionTestHooks::Create();
  hooks->setConnectMode(StreamSessionTestHooks::cm_fail);
  hooks->setResult("publishMicrophone", 1016);
  hooks->setResult("setBitrateRange", 5);
  struct Case {
    const char* name;
    std::shared_ptr<StreamSessionTestHooks> made;
    std::vector<int> states;
    int publishResult;
    int bitrateResult;
    bool forced;
  };
  const std::vector<Case> cases = {
      {"scripted", hooks, {1, 4}, 1016, 5, true},
      // No server named: the media connection fails, a request without it gets 1016.
      {"plain", nullptr, {1, 4}, 1016, 0, false},
      {"other hooks", other, {1, 2}, 0, 0, false},
  };
  for (const Case& c : cases) {
    Sinks sinks;
    auto s = newSession(c.made);
    initAs(s.get(), 1);
    attach(s.get(), &sinks);
    ASSERT_EQ(0, s->connect(&sinks, false)) << c.name;
    ASSERT_EQ(0, s->publishMicrophone(MediaId(1, "mic", 1))) << c.name;
    ASSERT_TRUE(sinks.waitFor("pubAudio")) << c.name;
    EXPECT_EQ(c.states, sinks.states()) << c.name;
    EXPECT_EQ(c.publishResult, sinks.of("pubAudio")[0].result) << c.name;
    EXPECT_EQ(c.bitrateResult, s->setBitrateRange(MediaId(1, "mic", 1), 1, 2)) << c.name;
    EXPECT_EQ(c.forced, hooks->forceState(s.get(), 3)) << c.name;
    s->close();
  }
}

TEST_F(StreamSessionTest, RefusesStreamsOfTheWrongKindOrWithoutAName) {
  auto s = newSession();
  initAs(s.get(), 1);
  qorin::zmt::Camera cam("cam0", "Camera");
  qorin::zmt::ScreenWindow win("win", "Window");
  struct Case {
    const char* name;
    std::function<int()> call;
  };
  std::vector<Case> cases = {
      {"camera as audio", [&] { return s->publishCamera(MediaId(1, "cam0", 1), cam); }},
      {"camera without id", [&] { return s->publishCamera(MediaId(1, "", 2), cam); }},
      {"camera of another node", [&] { return s->publishCamera(MediaId(2, "cam0", 2), cam); }},
      {"microphone as video", [&] { return s->publishMicrophone(MediaId(1, "mic", 2)); }},
      {"fake without capturer", [&] { return s->publishFakeCamera(MediaId(1, "win", 3), win, nullptr); }},
      {"unpublish kind 0", [&] { return s->unpublish(MediaId(1, "mic", 0)); }},
      {"video subscription of audio", [&] { return s->subscribeVideo(MediaId(2, "cam", 1), qorin::zmt::st_main); }},
      {"audio subscription of video", [&] { return s->subscribeAudio(MediaId(2, "cam", 2)); }},
      {"subscription of node 0", [&] { return s->subscribeAudio(MediaId(0, "mic", 1)); }},
      {"unsubscribe kind 4", [&] { return s->unsubscribe(MediaId(2, "x", 4)); }},
      {"unknown kind text", [&] {
         std::vector<MediaId> out;
         return s->getSubscribedStreams(out, "data");
       }},
  };
  for (auto& c : cases) EXPECT_EQ(1008, c.call()) << c.name;
  s->close();
}

TEST_F(StreamSessionTest, OutcomesOfUnknownStreamsAreReportedNotFound) {
  Sinks sinks;
  auto s = newSession();
  initAs(s.get(), 1);
  attach(s.get(), &sinks);
  EXPECT_EQ(0, s->subscribeVideo(MediaId(2, "cam", 2), qorin::zmt::st_main));
  EXPECT_EQ(0, s->unsubscribe(MediaId(2, "mic", 1)));
  EXPECT_EQ(0, s->unpublish(MediaId(1, "win", 3)));
  ASSERT_TRUE(sinks.waitFor("unpubScreen"));
  ASSERT_TRUE(sinks.waitFor("unsubAudio"));
  ASSERT_TRUE(sinks.waitFor("subVideo"));
  EXPECT_EQ(1011, sinks.of("subVideo")[0].result);
  EXPECT_EQ(1011, sinks.of("unsubAudio")[0].result);
  EXPECT_EQ(1011, sinks.of("unpubScreen")[0].result);
  EXPECT_EQ("win", sinks.of("unpubScreen")[0].id);
  EXPECT_EQ(1, sinks.of("unpubScreen")[0].node);
  s->close();
}

TEST_F(ServedSessionTest, SendMessageFramesAPacketOnTheChannel) {
  auto s = newSession();
  EXPECT_EQ(1016, s->sendMessage(3003, 0, 1, 0, "body"));  // no channel yet
  Client a;
  ASSERT_TRUE(a.connect(port));
  ASSERT_EQ(1, a.join("ua"));
  int conn = server.connectionOf("room1", 1);  // before the leave below ends the membership
  ASSERT_EQ(0, s->setSignalChannel(a.session.get()));
  struct Case {
    int type;
    int src;
    int dst;
    std::string body;
    int code;
  };
  for (const Case& c : {Case{3003, 1, 0, "", 1008}, Case{3003, -1, 0, "b", 1008}, Case{3003, 1, -2, "b", 1008},
                        Case{9999, 1, 0, "b", 1008}}) {
    EXPECT_EQ(c.code, s->sendMessage(c.type, 0, c.src, c.dst, c.body)) << c.type << " " << c.src << " " << c.dst;
  }
  room_pdu::UserMsg leave;
  leave.set_node_id(1);
  leave.set_opt(room_pdu::leave);
  ASSERT_EQ(0, s->sendMessage(room_pdu::ROOM_DATA_INFO, 0, 1, 0, "data"));
  ASSERT_EQ(0, s->sendMessage(room_pdu::USER_MSG, 0, 1, 0, leave.SerializeAsString()));
  ASSERT_TRUE(server.waitForPacket(conn, room_pdu::USER_MSG));
  auto data = server.packetsOfType(conn, room_pdu::ROOM_DATA_INFO);
  ASSERT_EQ(1u, data.size());
  EXPECT_EQ(1, data[0].src());
  EXPECT_EQ(0, data[0].dst());
  EXPECT_EQ(0, data[0].priority());
  EXPECT_EQ("data", data[0].body());
  ASSERT_EQ(0, s->setSignalChannel(nullptr));
  EXPECT_EQ(1016, s->sendMessage(3003, 0, 1, 0, "body"));
  s->close();
}

TEST_F(ServedSessionTest, PublicationsReachTheOtherParticipantsThroughTheServer) {
  Participant a(port, "ua");
  ASSERT_TRUE(a.ok()) << a.failure();
  Participant b(port, "ub");
  ASSERT_TRUE(b.ok()) << b.failure();
  ASSERT_EQ(1, a.node);
  ASSERT_EQ(2, b.node);

  // A camera, with its publish options.
  qorin::zmt::Camera cam("cam0", "Camera");
  ASSERT_EQ(0, cam.publishOptions.setStreamOptions(qorin::zmt::st_main, qorin::zmt::vq_high, qorin::zmt::h264));
  uint32_t word = cam.publishOptions.value();
  ASSERT_NE(0u, word);
  MediaId camId(a.node, "cam0", 2);
  ASSERT_EQ(0, a.stream->publishCamera(camId, cam));
  ASSERT_TRUE(a.sinks.waitFor("pubVideo"));
  EXPECT_EQ(0, a.sinks.of("pubVideo")[0].result);
  EXPECT_EQ(a.node, a.sinks.of("pubVideo")[0].node);
  EXPECT_EQ("cam0", a.sinks.of("pubVideo")[0].id);
  ASSERT_TRUE(b.sinks.waitFor("remotePubVideo"));
  Report remote = b.sinks.of("remotePubVideo")[0];
  EXPECT_EQ(a.node, remote.node);
  EXPECT_EQ("cam0", remote.id);
  EXPECT_EQ(word, remote.options);
  EXPECT_TRUE(b.stream->isPublished(camId));
  EXPECT_TRUE(a.stream->isPublished(camId));
  EXPECT_FALSE(a.stream->isPublished(MediaId(a.node, "cam0", 3)));

  // A shared screen and a microphone, both captured by the session itself.
  MediaId screenId(a.node, "screen0", 3);
  MediaId micId(a.node, "mic0", 1);
  ASSERT_EQ(0, a.stream->publishMicrophone(screenId));
  ASSERT_EQ(0, a.stream->publishMicrophone(micId));
  ASSERT_TRUE(a.sinks.waitFor("pubScreen"));
  ASSERT_TRUE(a.sinks.waitFor("pubAudio"));
  ASSERT_TRUE(b.sinks.waitFor("remotePubScreen"));
  EXPECT_EQ("screen0", b.sinks.of("remotePubScreen")[0].id);
  EXPECT_TRUE(zmttest::waitUntil([&] { return b.stream->isPublished(micId); }));

  // Subscriptions report through the sink of the stream's kind.
  ASSERT_EQ(0, b.stream->subscribeVideo(camId, qorin::zmt::st_main));
  ASSERT_EQ(0, b.stream->subscribeAudio(screenId));
  ASSERT_EQ(0, b.stream->subscribeAudio(micId));
  ASSERT_TRUE(b.sinks.waitFor("subVideo"));
  ASSERT_TRUE(b.sinks.waitFor("subScreen"));
  ASSERT_TRUE(b.sinks.waitFor("subAudio"));
  for (const char* what : {"subVideo", "subScreen", "subAudio"}) {
    EXPECT_EQ(0, b.sinks.of(what)[0].result) << what;
    EXPECT_EQ(a.node, b.sinks.of(what)[0].node) << what;
  }
  EXPECT_TRUE(b.stream->isSubscribed(camId));
  for (auto& kind : std::vector<std::pair<std::string, MediaId>>{{"video", camId}, {"screen", screenId}, {"audio", micId}}) {
    std::vector<MediaId> list;
    ASSERT_EQ(0, b.stream->getSubscribedMedias(list, kind.first));
    ASSERT_EQ(1u, list.size()) << kind.first;
    EXPECT_EQ(kind.second, list[0]);
  }
  int connB = server.connectionOf("room1", b.node);
  ASSERT_TRUE(server.waitForPacket(connB, room_pdu::SUB_ROOM_RESOURCE_MSG, 3));
  EXPECT_EQ(a.node, server.packetsOfType(connB, room_pdu::SUB_ROOM_RESOURCE_MSG)[0].dst());
  ASSERT_EQ(0, b.stream->unsubscribe(screenId));
  ASSERT_TRUE(b.sinks.waitFor("unsubScreen"));
  EXPECT_EQ(0, b.sinks.of("unsubScreen")[0].result);
  EXPECT_FALSE(b.stream->isSubscribed(screenId));

  // Unpublishing ends the other side's subscription.
  ASSERT_EQ(0, a.stream->unpublish(camId));
  ASSERT_TRUE(a.sinks.waitFor("unpubVideo"));
  EXPECT_EQ(0, a.sinks.of("unpubVideo")[0].result);
  ASSERT_TRUE(b.sinks.waitFor("remoteUnpubVideo"));
  EXPECT_FALSE(b.stream->isPublished(camId));
  EXPECT_FALSE(b.stream->isSubscribed(camId));

  // A later participant learns what is published now.
  Participant c(port, "uc");
  ASSERT_TRUE(c.ok()) << c.failure();
  ASSERT_TRUE(c.sinks.waitFor("remotePubScreen"));
  EXPECT_EQ(a.node, c.sinks.of("remotePubScreen")[0].node);
  EXPECT_TRUE(zmttest::waitUntil([&] { return c.stream->isPublished(micId); }));
  EXPECT_FALSE(c.stream->isPublished(camId));
  EXPECT_TRUE(c.sinks.of("remotePubVideo").empty());

  // A participant that leaves takes its streams along.
  ASSERT_TRUE(a.leave());
  ASSERT_TRUE(c.sinks.waitFor("remoteUnpubScreen"));
  ASSERT_TRUE(b.sinks.waitFor("remoteUnpubScreen"));
  EXPECT_TRUE(zmttest::waitUntil([&] { return !b.stream->isPublished(micId) && !b.stream->isSubscribed(micId); }));
}

// The others' announcements can arrive before the joiner's modules set their
// sinks: each publication still reaching the session then is reported once
// the sink is set, one that ended meanwhile not at all, and nothing twice.
TEST_F(ServedSessionTest, PublicationsHeardBeforeTheSinkReachItOnceItIsSet) {
  Participant a(port, "ua");
  ASSERT_TRUE(a.ok()) << a.failure();
  Participant b(port, "ub");
  ASSERT_TRUE(b.ok()) << b.failure();
  b.stream->setAudioSink(nullptr);
  b.stream->setVideoSink(nullptr);
  b.stream->setScreenSink(nullptr);
  qorin::zmt::Camera cam("cam0", "Camera");
  const MediaId micId(a.node, "mic0", 1);
  const MediaId camId(a.node, "cam0", 2);
  const MediaId goneId(a.node, "gone", 2);
  const MediaId screenId(a.node, "screen0", 3);
  ASSERT_EQ(0, a.stream->publishCamera(camId, cam));
  ASSERT_EQ(0, a.stream->publishCamera(goneId, cam));
  ASSERT_EQ(0, a.stream->publishMicrophone(screenId));
  ASSERT_EQ(0, a.stream->publishMicrophone(micId));
  ASSERT_TRUE(zmttest::waitUntil([&] {
    return b.stream->isPublished(camId) && b.stream->isPublished(goneId) && b.stream->isPublished(screenId) &&
           b.stream->isPublished(micId);
  }));
  ASSERT_EQ(0, a.stream->unpublish(goneId));
  ASSERT_TRUE(zmttest::waitUntil([&] { return !b.stream->isPublished(goneId); }));

  Sinks late;
  b.stream->setAudioSink(&late);
  b.stream->setVideoSink(&late);
  b.stream->setScreenSink(&late);
  ASSERT_TRUE(late.waitFor("remotePubVideo"));
  ASSERT_TRUE(late.waitFor("remotePubScreen"));
  ASSERT_TRUE(late.waitFor("remotePubAudio"));
  EXPECT_EQ("mic0", late.of("remotePubAudio")[0].id);
  EXPECT_EQ("cam0", late.of("remotePubVideo")[0].id);
  EXPECT_EQ(a.node, late.of("remotePubVideo")[0].node);
  EXPECT_EQ(cam.publishOptions.value(), late.of("remotePubVideo")[0].options);
  EXPECT_EQ("screen0", late.of("remotePubScreen")[0].id);

  // What comes later is reported as it comes, and what was reported is not again.
  const MediaId nextId(a.node, "cam1", 2);
  ASSERT_EQ(0, a.stream->publishCamera(nextId, cam));
  ASSERT_TRUE(late.waitFor("remotePubVideo", 2));
  Sinks other;
  b.stream->setAudioSink(&other);
  b.stream->setVideoSink(&other);
  b.stream->setScreenSink(&other);
  ASSERT_EQ(0, a.stream->unpublish(camId));
  ASSERT_EQ(0, a.stream->unpublish(micId));
  ASSERT_TRUE(other.waitFor("remoteUnpubVideo"));
  ASSERT_TRUE(other.waitFor("remoteUnpubAudio"));
  EXPECT_TRUE(other.of("remotePubAudio").empty());
  EXPECT_TRUE(other.of("remotePubVideo").empty());
  EXPECT_TRUE(other.of("remotePubScreen").empty());
  EXPECT_EQ(2u, late.of("remotePubVideo").size());
  EXPECT_EQ("cam1", late.of("remotePubVideo")[1].id);
  EXPECT_EQ(1u, late.of("remotePubScreen").size());
  EXPECT_TRUE(late.of("remoteUnpubVideo").empty());
  EXPECT_EQ(1u, late.of("remotePubAudio").size());
  b.stream->setAudioSink(nullptr);
  b.stream->setVideoSink(nullptr);
  b.stream->setScreenSink(nullptr);
}

// A member hears each publication once: the same word again (the owner's
// broadcast and its word to this member when both joined at once) is no
// news; new options, or a publication ended and published again, are.
TEST_F(ServedSessionTest, ARepeatedPublicationIsReportedOnce) {
  Participant a(port, "ua");
  ASSERT_TRUE(a.ok()) << a.failure();
  Participant b(port, "ub");
  ASSERT_TRUE(b.ok()) << b.failure();
  qorin::zmt::Camera cam("cam0", "Camera");
  ASSERT_EQ(0, cam.publishOptions.setStreamOptions(qorin::zmt::st_main, qorin::zmt::vq_high, qorin::zmt::vp8));
  const MediaId camId(a.node, "cam0", 2);
  ASSERT_EQ(0, a.stream->publishCamera(camId, cam));
  ASSERT_TRUE(b.sinks.waitFor("remotePubVideo"));
  const int connA = server.connectionOf("room1", a.node);
  const int connB = server.connectionOf("room1", b.node);
  ASSERT_TRUE(server.waitForPacket(connA, room_pdu::PUB_ROOM_RESOURCE_MSG));
  const room_pdu::Packet word = server.packetsOfType(connA, room_pdu::PUB_ROOM_RESOURCE_MSG)[0];
  // The same word with other options.
  room_pdu::Packet changed = word;
  room_pdu::PubRoomResourceMsg msg;
  ASSERT_TRUE(msg.ParseFromString(word.body()));
  msg.mutable_info()->set_publishqualities(msg.info().publishqualities() + 1);
  changed.set_body(msg.SerializeAsString());
  // b has handled everything before once a word of a new camera sent after
  // it has been reported.
  int marks = 0;
  auto settled = [&] {
    const std::string id = "mark" + std::to_string(++marks);
    room_pdu::Packet mark = word;
    room_pdu::PubRoomResourceMsg m;
    m.ParseFromString(word.body());
    m.mutable_info()->set_resource_id(id);
    m.mutable_info()->mutable_stream()->set_stream_name(id);
    mark.set_body(m.SerializeAsString());
    return server.sendPacket(connB, mark) && zmttest::waitUntil([&] {
             for (const Report& r : b.sinks.of("remotePubVideo"))
               if (r.id == id) return true;
             return false;
           });
  };
  auto camReports = [&] {
    std::vector<Report> out;
    for (const Report& r : b.sinks.of("remotePubVideo"))
      if (r.id == "cam0") out.push_back(r);
    return out;
  };
  struct Case {
    const char* name;
    std::function<bool()> step;
    size_t reports;  // remotePubVideo reports of cam0 after the step
  };
  const Case cases[] = {
      {"the same word, relayed again", [&] { return server.sendPacket(connB, word); }, 1},
      {"the same word, a third time", [&] { return server.sendPacket(connB, word); }, 1},
      {"other options", [&] { return server.sendPacket(connB, changed); }, 2},
      {"the changed word again", [&] { return server.sendPacket(connB, changed); }, 2},
      // Through the owner's own session: its word is awaited, not overtaken by the mark.
      {"unpublished, then published again",
       [&] {
         return a.stream->unpublish(camId) == 0 && b.sinks.waitFor("remoteUnpubVideo") &&
                a.stream->publishCamera(camId, cam) == 0 && zmttest::waitUntil([&] { return camReports().size() > 2; });
       },
       3},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.step()) << c.name;
    ASSERT_TRUE(settled()) << c.name;
    EXPECT_EQ(c.reports, camReports().size()) << c.name;
  }
  ASSERT_EQ(3u, camReports().size());
  EXPECT_EQ(cam.publishOptions.value() + 1, camReports()[1].options);
  EXPECT_EQ(cam.publishOptions.value(), camReports()[2].options);
}

// A joiner's own member list can come after its first publications went out
// (a loaded server or machine): every member it names was seated before the
// joiner and heard those publications from their broadcast, so the list asks
// for no word to them; a member who comes later gets one. Here j's admission
// and member list come once more after j's camera is published, as a late
// list would.
TEST_F(ServedSessionTest, TheOwnJoinsMemberListComingLateAsksForNoWordToItsMembers) {
  Participant a(port, "ua");
  ASSERT_TRUE(a.ok()) << a.failure();
  Participant j(port, "uj");
  ASSERT_TRUE(j.ok()) << j.failure();
  const int connJ = server.connectionOf("room1", j.node);
  ASSERT_TRUE(server.waitForSentTo(connJ, room_pdu::USER_INFO_MSG));
  const room_pdu::Packet answer = server.sentTo(connJ)[0];
  ASSERT_EQ(room_pdu::INVITE_ROOM_REP1, answer.type());
  const room_pdu::Packet list = server.sentTo(connJ)[1];
  ASSERT_EQ(room_pdu::USER_INFO_MSG, list.type());
  qorin::zmt::Camera cam("cam0", "Camera");
  const MediaId camId(j.node, "cam0", 2);
  ASSERT_EQ(0, j.stream->publishCamera(camId, cam));
  ASSERT_TRUE(a.sinks.waitFor("remotePubVideo"));
  ASSERT_TRUE(server.sendPacket(connJ, answer));
  ASSERT_TRUE(server.sendPacket(connJ, list));
  // c comes after: its arrival reaches j's session after the list.
  Participant c(port, "uc");
  ASSERT_TRUE(c.ok()) << c.failure();
  ASSERT_TRUE(c.sinks.waitFor("remotePubVideo"));
  std::vector<int> dsts;
  for (const room_pdu::Packet& p : server.packetsOfType(connJ, room_pdu::PUB_ROOM_RESOURCE_MSG)) dsts.push_back(p.dst());
  EXPECT_EQ((std::vector<int>{0, c.node}), dsts);
}

// Against the fixture the media connection is welcomed; a rejoin and a
// reconnect make a new one.
TEST_F(ServedSessionTest, AParticipantsMediaConnectsAndRejoinsAndReconnects) {
  Participant a(port, "ua");
  ASSERT_TRUE(a.ok()) << a.failure();
  EXPECT_EQ((std::vector<int>{1, 2}), a.sinks.states());
  ASSERT_TRUE(zmttest::waitUntil([&] { return server.mediaConnectionOf("room1", a.node) != 0; }));
  const int first = server.mediaConnectionOf("room1", a.node);
  ASSERT_EQ(0, a.stream->rejoin(&a.sinks, true));
  ASSERT_TRUE(a.sinks.waitFor("state", 4));
  ASSERT_EQ(0, a.stream->reconnect());
  ASSERT_TRUE(a.sinks.waitFor("state", 6));
  EXPECT_EQ((std::vector<int>{1, 2, 1, 2, 1, 2}), a.sinks.states());
  EXPECT_EQ(rtcimp::stream_connected, a.stream->state());
  ASSERT_TRUE(zmttest::waitUntil([&] {
    const int now = server.mediaConnectionOf("room1", a.node);
    return now != 0 && now != first;
  }));
}

TEST_F(ServedSessionTest, PublicationMessagesOfAnotherOwnerAreIgnored) {
  Participant a(port, "ua");
  ASSERT_TRUE(a.ok()) << a.failure();
  Participant b(port, "ub");
  ASSERT_TRUE(b.ok()) << b.failure();
  // b claims a stream of a's node: the owner id does not match the sender.
  room_pdu::PubRoomResourceMsg msg;
  msg.mutable_info()->set_resource_id("fake");
  msg.mutable_info()->set_owner_id(a.node);
  ASSERT_TRUE(b.client.send(room_pdu::PUB_ROOM_RESOURCE_MSG, b.node, 0, msg.SerializeAsString()));
  // And a real one afterwards, as a marker.
  msg.mutable_info()->set_resource_id("real");
  msg.mutable_info()->set_owner_id(b.node);
  ASSERT_TRUE(b.client.send(room_pdu::PUB_ROOM_RESOURCE_MSG, b.node, 0, msg.SerializeAsString()));
  ASSERT_TRUE(a.sinks.waitFor("remotePubVideo"));
  auto got = a.sinks.of("remotePubVideo");
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("real", got[0].id);
  EXPECT_FALSE(a.stream->isPublished(MediaId(a.node, "fake", 2)));
}

// Only the server (src 0) tells a session which members arrived: a member's
// forged list makes no one announce its streams to invented nodes.
TEST_F(ServedSessionTest, MemberListIsTakenOnlyFromTheServer) {
  Participant a(port, "ua");
  ASSERT_TRUE(a.ok()) << a.failure();
  Participant b(port, "ub");
  ASSERT_TRUE(b.ok()) << b.failure();
  ASSERT_EQ(0, a.stream->publishMicrophone(MediaId(a.node, "mic0", 1)));
  ASSERT_TRUE(a.sinks.waitFor("pubAudio"));
  int connA = server.connectionOf("room1", a.node);
  auto listOf = [](int node) {
    room_pdu::UserInfoMsg msg;
    msg.add_user()->set_node_id(node);
    return msg.SerializePartialAsString();
  };
  auto announcedTo = [&](int node) {
    int n = 0;
    for (auto& p : server.packetsOfType(connA, room_pdu::PUB_ROOM_RESOURCE_MSG))
      if (p.dst() == node) ++n;
    return n;
  };
  // The room server drops a member's list; one that got through all the
  // same (an older server) comes from the member's node.
  ASSERT_TRUE(server.sendPacket(connA, room_pdu::USER_INFO_MSG, listOf(77), b.node, a.node));
  // The server's own list, sent after the forged one on the same connection.
  ASSERT_TRUE(server.sendPacket(connA, room_pdu::USER_INFO_MSG, listOf(88), 0, a.node));
  ASSERT_TRUE(zmttest::waitUntil([&] { return announcedTo(88) == 1; }));
  EXPECT_EQ(0, announcedTo(77));
}

// A member may not fill every session's memory with publications: beyond the
// cap per node they are dropped (and logged) until some of them go.
TEST_F(ServedSessionTest, RemotePublicationsPerNodeAreCapped) {
  zmttest::LogCapture logs;
  Participant a(port, "ua");
  ASSERT_TRUE(a.ok()) << a.failure();
  Participant b(port, "ub");
  ASSERT_TRUE(b.ok()) << b.failure();
  const int cap = rtcimp::kMaxRemotePublicationsPerNode;
  auto send = [&](room_pdu::RoomPduType type, const std::string& id, int options = 0) {
    room_pdu::PubRoomResourceMsg msg;  // the unpublish message has the same layout
    msg.mutable_info()->set_resource_id(id);
    msg.mutable_info()->set_owner_id(b.node);
    msg.mutable_info()->mutable_stream()->set_type(room_pdu::video);
    if (options != 0) msg.mutable_info()->set_publishqualities(options);
    return b.client.send(type, b.node, 0, msg.SerializePartialAsString());
  };
  for (int i = 0; i < cap + 5; ++i) ASSERT_TRUE(send(room_pdu::PUB_ROOM_RESOURCE_MSG, "cam" + std::to_string(i)));
  // An update of a known stream (new options) is no new one; after one goes,
  // a new one fits.
  ASSERT_TRUE(send(room_pdu::PUB_ROOM_RESOURCE_MSG, "cam1", 5));
  ASSERT_TRUE(send(room_pdu::UNPUB_ROOM_RESOURCE_MSG, "cam0"));
  ASSERT_TRUE(send(room_pdu::PUB_ROOM_RESOURCE_MSG, "after"));
  ASSERT_TRUE(zmttest::waitUntil([&] { return a.stream->isPublished(MediaId(b.node, "after", 2)); }));
  // The session's table changes before its sink hears of it: wait for the
  // report of "after" (the last one sent) before counting.
  ASSERT_TRUE(a.sinks.waitFor("remotePubVideo", cap + 2));
  EXPECT_EQ(static_cast<size_t>(cap + 2), a.sinks.of("remotePubVideo").size());
  EXPECT_EQ(1u, a.sinks.of("remoteUnpubVideo").size());
  EXPECT_TRUE(a.stream->isPublished(MediaId(b.node, "cam" + std::to_string(cap - 1), 2)));
  for (int i = cap; i < cap + 5; ++i) EXPECT_FALSE(a.stream->isPublished(MediaId(b.node, "cam" + std::to_string(i), 2)));
  EXPECT_EQ(5, logs.count("publication dropped"));
}

// A sink set to null receives nothing more, even reports already queued.
TEST_F(StreamSessionTest, SinkSetToNullReceivesNothingMore) {
  Sinks video;
  Sinks audio;
  Sinks next;
  auto s = newSession();
  initAs(s.get(), 1);
  s->setVideoSink(&video);
  s->setAudioSink(&audio);
  Gate gate;
  audio.onReport = [&](const Report& r) {
    if (r.id == "blocker") gate.pass();
  };
  qorin::zmt::Camera cam("cam0", "Camera");
  ASSERT_EQ(0, s->publishCamera(MediaId(1, "cam0", 2), cam));
  ASSERT_TRUE(video.waitFor("pubVideo"));
  ASSERT_EQ(0, s->publishMicrophone(MediaId(1, "blocker", 1)));
  ASSERT_TRUE(gate.waitEntered());
  // A report to another sink is running; ten camera reports wait behind it.
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(0, s->publishCamera(MediaId(1, "cam" + std::to_string(i), 2), cam));
  s->setVideoSink(nullptr);
  gate.open();
  ASSERT_EQ(0, s->publishMicrophone(MediaId(1, "mic", 1)));
  ASSERT_TRUE(audio.waitFor("pubAudio", 2));  // reported after all the camera reports
  EXPECT_EQ(1u, video.of("pubVideo").size());
  EXPECT_TRUE(s->isPublished(MediaId(1, "cam10", 2)));  // the work itself was done
  // A new sink gets the reports from now on.
  s->setVideoSink(&next);
  ASSERT_EQ(0, s->unpublish(MediaId(1, "cam10", 2)));
  ASSERT_TRUE(next.waitFor("unpubVideo"));
  EXPECT_EQ(1u, video.of("pubVideo").size());
  s->close();
}

// close waits for the report under way, then delivers those queued behind
// it (every request the session took is reported once, also when close
// comes first); nothing is reported once it has returned.
TEST_F(StreamSessionTest, CloseWaitsForTheRunningReportAndDeliversTheRestBeforeItReturns) {
  Sinks sinks;
  auto s = newSession();
  initAs(s.get(), 1);
  attach(s.get(), &sinks);
  ASSERT_EQ(0, s->connect(&sinks, false));
  ASSERT_TRUE(sinks.waitFor("state", 2));
  Gate gate;
  zmttest::Recorder<std::string> order;
  sinks.onReport = [&](const Report& r) {
    if (r.what != "pubAudio" || gate.entered()) return;
    gate.pass();
    order.add("report ended");
  };
  for (int i = 0; i < 50; ++i) ASSERT_EQ(0, s->publishMicrophone(MediaId(1, "mic" + std::to_string(i), 1)));
  ASSERT_TRUE(gate.waitEntered());
  // The first report is running and 49 wait behind it; close begins now.
  std::thread closer([&] {
    EXPECT_EQ(0, s->close());
    order.add("close returned");
  });
  ASSERT_TRUE(zmttest::waitUntil([&] { return s->state() == rtcimp::stream_init; }));
  EXPECT_FALSE(order.waitCount(1, nullptr, 200));  // close waits for the running report
  gate.open();
  closer.join();
  EXPECT_EQ((std::vector<std::string>{"report ended", "close returned"}), order.all());
  size_t count = sinks.reports().size();
  EXPECT_EQ(50u, sinks.of("pubAudio").size());  // the 49 behind it came before close returned
  s = nullptr;  // destroys the session and its thread
  EXPECT_EQ(count, sinks.reports().size());
}

// Nulling a sink from another thread waits for a report to it that is under
// way, so the sink's owner may go once the setter has returned. On the
// session's own thread (inside a report) the setter cannot wait and does not.
TEST_F(StreamSessionTest, NullSinkWaitsForTheReportUnderWay) {
  struct Case {
    const char* name;
    std::function<void(StreamSession*, Sinks*)> set;
    std::function<int(StreamSession*)> trigger;
    const char* report;
  };
  const std::vector<Case> cases = {
      {"audio", [](StreamSession* s, Sinks* k) { s->setAudioSink(k); },
       [](StreamSession* s) { return s->publishMicrophone(MediaId(1, "mic", 1)); }, "pubAudio"},
      {"video", [](StreamSession* s, Sinks* k) { s->setVideoSink(k); },
       [](StreamSession* s) { return s->publishCamera(MediaId(1, "cam", 2), qorin::zmt::Camera("cam", "Camera")); },
       "pubVideo"},
      {"screen", [](StreamSession* s, Sinks* k) { s->setScreenSink(k); },
       [](StreamSession* s) { return s->publishMicrophone(MediaId(1, "scr", 3)); }, "pubScreen"},
  };
  for (const Case& c : cases) {
    auto s = newSession();
    initAs(s.get(), 1);
    auto sinks = std::make_unique<Sinks>();
    c.set(s.get(), sinks.get());
    Gate gate;
    zmttest::Recorder<std::string> order;
    sinks->onReport = [&](const Report&) {
      gate.pass();
      order.add("report ended");
    };
    ASSERT_EQ(0, c.trigger(s.get())) << c.name;
    ASSERT_TRUE(gate.waitEntered()) << c.name;
    std::thread nuller([&] {
      c.set(s.get(), nullptr);
      order.add("setter returned");
    });
    EXPECT_FALSE(order.waitCount(1, nullptr, 200)) << c.name;
    gate.open();
    nuller.join();
    EXPECT_EQ((std::vector<std::string>{"report ended", "setter returned"}), order.all()) << c.name;
    sinks.reset();  // its owner may go now
    s->close();
  }

  // Inside its own report: the setter returns, and no report follows.
  zmttest::Watchdog watchdog(30, "null sink inside its report");
  Sinks sinks;
  auto s = newSession();
  initAs(s.get(), 1);
  s->setVideoSink(&sinks);
  sinks.onReport = [&](const Report&) { s->setVideoSink(nullptr); };
  qorin::zmt::Camera cam("cam", "Camera");
  ASSERT_EQ(0, s->publishCamera(MediaId(1, "cam0", 2), cam));
  ASSERT_EQ(0, s->publishCamera(MediaId(1, "cam1", 2), cam));
  ASSERT_TRUE(sinks.waitFor("pubVideo"));
  EXPECT_TRUE(zmttest::waitUntil([&] { return s->isPublished(MediaId(1, "cam1", 2)); }));
  s->close();
  EXPECT_EQ(1u, sinks.of("pubVideo").size());
}

TEST_F(StreamSessionTest, OptionsElevenAndTwelve) {
  auto s = newSession();
  int i = 42;
  bool b = true;
  EXPECT_EQ(0, s->setOption(11, &i));
  EXPECT_EQ(0, s->setOption(12, &b));
  int iout = 0;
  bool bout = false;
  EXPECT_EQ(0, s->getOption(11, &iout));
  EXPECT_EQ(0, s->getOption(12, &bout));
  EXPECT_EQ(42, iout);
  EXPECT_TRUE(bout);
  for (int other : {0, 10, 13}) {
    EXPECT_EQ(1004, s->setOption(other, &i)) << other;
    EXPECT_EQ(1004, s->getOption(other, &iout)) << other;
  }
  EXPECT_EQ(1008, s->setOption(11, nullptr));
  EXPECT_EQ(1008, s->getOption(12, nullptr));
  s->close();
}

// Each answer is the calling thread's own copy: another thread's call does
// not refill it, and it outlives the session.
TEST_F(StreamSessionTest, StatisticsAreTheCallersOwnCopiesThatFollowTheStreams) {
  Sinks sinks;
  auto s = newSession();
  initAs(s.get(), 1);
  attach(s.get(), &sinks);
  EXPECT_EQ(0, s->enableStats(true));
  EXPECT_EQ(0, s->getRoomStats().publishCount);
  EXPECT_EQ("udp", s->getRoomStats().transport);
  ASSERT_EQ(0, s->publishMicrophone(MediaId(1, "mic", 1)));
  ASSERT_TRUE(sinks.waitFor("pubAudio"));
  const qorin::zmt::RoomStats& room = s->getRoomStats();
  const qorin::zmt::MediaStats& mic = s->getMediaStats("mic");
  const qorin::zmt::MediaStats& audio = s->getAudioStats();
  EXPECT_EQ(1, room.publishCount);
  EXPECT_EQ("MediaId[1:mic:1]", mic.mediaId);
  EXPECT_EQ("MediaId[1:mic:1]", audio.mediaId);
  EXPECT_EQ("ISAC", audio.codecName);
  EXPECT_TRUE(s->getMediaStats("nothing").mediaId.empty());

  ASSERT_EQ(0, s->unpublish(MediaId(1, "mic", 1)));
  ASSERT_TRUE(sinks.waitFor("unpubAudio"));
  std::thread other([&] {
    EXPECT_EQ(0, s->getRoomStats().publishCount);
    EXPECT_TRUE(s->getAudioStats().mediaId.empty());
  });
  other.join();
  EXPECT_EQ(1, room.publishCount) << "another thread's call leaves this thread's answer alone";
  EXPECT_EQ("MediaId[1:mic:1]", audio.mediaId);
  s->close();
  s = nullptr;
  // The session is gone (as after a rejoin); its answers are still readable.
  EXPECT_EQ("MediaId[1:mic:1]", mic.mediaId);
  EXPECT_EQ(1, room.publishCount);
}

TEST_F(StreamSessionTest, ConnectionSettingsAreTaken) {
  auto s = newSession();
  initAs(s.get(), 3);
  EXPECT_EQ(0, s->setSignalInfo("roomId=r,state=2", true));
  EXPECT_EQ(0, s->setAudioCodec("OPUS"));
  EXPECT_EQ("OPUS", s->getAudioStats().codecName);
  EXPECT_EQ(0, s->setRemoteCandidate("audio", 0, "candidate:1"));
  EXPECT_EQ(1008, s->setRemoteCandidate("audio", 0, ""));
  EXPECT_EQ(0, s->stop());
  EXPECT_EQ(rtcimp::stream_init, s->state());
  s->close();
}

TEST_F(StreamSessionTest, PreviewRenderMuteAndCaptureState) {
  Sinks sinks;
  auto s = newSession();
  initAs(s.get(), 1);
  attach(s.get(), &sinks);
  MediaId cam(1, "cam0", 2);
  auto* view = rtcimp::IVideoRenderView::CreateVideoRenderView(1, nullptr, false, false);
  qorin::zmt::IVideoRender* render = view->addRenderStream(0, 0, 0.f, 0.f, 1.f, 1.f);
  EXPECT_EQ(0, s->previewCamera(cam, rtcimp::PublishVideoOptions(5), render, nullptr));
  EXPECT_TRUE(s->isInPreview(cam));
  EXPECT_TRUE(s->isPreviewing(cam));
  EXPECT_EQ(render, s->getRender(cam));
  qorin::zmt::Camera c("cam0", "Camera");
  ASSERT_EQ(0, s->publishCamera(cam, c));
  ASSERT_TRUE(sinks.waitFor("pubVideo"));
  EXPECT_TRUE(s->isInPreview(cam));
  EXPECT_FALSE(s->isPreviewing(cam));
  EXPECT_EQ(0, s->muteVideo(cam, true));
  EXPECT_EQ(1011, s->muteVideo(MediaId(1, "other", 2), true));
  EXPECT_EQ(0, s->setCaptureCapability(cam, 0, qorin::zmt::CameraCapability(640, 480, 15)));
  qorin::zmt::CameraCapability real;
  EXPECT_EQ(0, s->getRealCaptureCapability(cam, real));
  EXPECT_EQ(qorin::zmt::CameraCapability(640, 480, 15), real);
  EXPECT_EQ(0, s->switchMedia(cam, MediaId(1, "cam1", 2)));
  EXPECT_TRUE(s->isPublished(MediaId(1, "cam1", 2)));
  EXPECT_FALSE(s->isPublished(cam));
  EXPECT_EQ(1015, s->switchMedia(cam, MediaId(1, "cam2", 2))) << "neither published nor previewed";
  EXPECT_EQ(0, s->detachRender(render));
  EXPECT_EQ(nullptr, s->getRender(cam));
  EXPECT_EQ(-1, s->switchRender(render, render));
  EXPECT_FALSE(s->isCameraWait(cam, "x"));
  EXPECT_FALSE(s->isCameraOngoing(cam, "x"));
  s->close();
  rtcimp::IVideoRenderView::DestroyVideoRenderView(view);
}

TEST_F(StreamSessionTest, ManagerModesAndSessions) {
  auto m = StreamSessionManager::Create();
  EXPECT_EQ(1, m->mode());
  EXPECT_EQ(0, m->setMode(2));
  EXPECT_EQ(2, m->mode());
  EXPECT_EQ(1008, m->setMode(3));
  EXPECT_EQ(2, m->mode());
  rtcbase::scoped_refptr<StreamSession> a, b;
  EXPECT_EQ(0, m->createSession(a));
  EXPECT_EQ(0, m->createSession(b));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  a->close();
  b->close();
}

// Calls on an own stream made while its unpublish is under way: the session
// thread is held inside a report (an unpublish of nothing, answered 1011), so
// the unpublish's end, and so every call after it, waits behind that report.
class OutgoingPublicationTest : public ServedSessionTest {
 protected:
  void SetUp() override {
    a = std::make_unique<Participant>(port, "ua");
    ASSERT_TRUE(a->ok()) << a->failure();
    b = std::make_unique<Participant>(port, "ub");
    ASSERT_TRUE(b->ok()) << b->failure();
    mic = MediaId(a->node, "mic0", 1);
    ASSERT_EQ(0, a->stream->publishMicrophone(mic));
    ASSERT_TRUE(a->sinks.waitFor("pubAudio"));
    ASSERT_EQ(0, a->sinks.of("pubAudio")[0].result);
    ASSERT_TRUE(b->sinks.waitFor("remotePubAudio"));
  }
  void TearDown() override {
    held.open();
    b.reset();
    a.reset();
  }
  // Holds a's session thread until held opens.
  void holdTheSessionThread() {
    a->sinks.onReport = [this](const Report& r) {
      if (r.what == "unpubVideo" && r.id == "nothing") held.pass();
    };
    ASSERT_EQ(0, a->stream->unpublish(MediaId(a->node, "nothing", 2)));
    ASSERT_TRUE(held.waitEntered());
  }
  // a's audio reports after the first publish: "pub <result>" or "unpub <result>".
  std::vector<std::string> audioReports() const {
    std::vector<std::string> out;
    bool first = true;
    for (const Report& r : a->sinks.reports()) {
      if (r.what != "pubAudio" && r.what != "unpubAudio") continue;
      if (first) {
        first = false;
        continue;
      }
      out.push_back((r.what == "pubAudio" ? "pub " : "unpub ") + std::to_string(r.result));
    }
    return out;
  }
  bool waitAudioReports(size_t n) const {
    return zmttest::waitUntil([&] { return audioReports().size() >= n; });
  }

  std::unique_ptr<Participant> a, b;
  MediaId mic;
  Gate held;
};

// Off, on, off: the second unpublish cancels the publish queued behind the
// first. Each call is reported once, in the order made, and the microphone
// ends unpublished everywhere; a publish afterwards publishes.
TEST_F(OutgoingPublicationTest, ASecondUnpublishCancelsThePublishQueuedBehindTheFirst) {
  holdTheSessionThread();
  ASSERT_EQ(0, a->stream->unpublish(mic));
  ASSERT_EQ(0, a->stream->publishMicrophone(mic));
  ASSERT_EQ(0, a->stream->unpublish(mic));
  EXPECT_EQ(1021, a->stream->unpublish(mic)) << "nothing waits for the end any more";
  held.open();
  ASSERT_TRUE(waitAudioReports(3));
  ASSERT_TRUE(b->sinks.waitFor("remoteUnpubAudio"));
  zmttest::waitUntil([] { return false; }, 200);  // whatever else was still to come
  EXPECT_EQ((std::vector<std::string>{"unpub 0", "pub 1015", "unpub 0"}), audioReports());
  EXPECT_FALSE(a->stream->isPublished(mic));
  EXPECT_FALSE(b->stream->isPublished(mic));
  EXPECT_EQ(1u, b->sinks.of("remotePubAudio").size());

  ASSERT_EQ(0, a->stream->publishMicrophone(mic));
  ASSERT_TRUE(waitAudioReports(4));
  EXPECT_EQ("pub 0", audioReports()[3]);
  ASSERT_TRUE(b->sinks.waitFor("remotePubAudio", 2));
  EXPECT_TRUE(b->stream->isPublished(mic));
}

// Off, on, and the session closes before the unpublish is reported: both are
// reported once, as the close answers them (1016), in the order made.
TEST_F(OutgoingPublicationTest, AClosedSessionAnswersThePublishQueuedBehindAnUnpublishOnce) {
  holdTheSessionThread();
  ASSERT_EQ(0, a->stream->unpublish(mic));
  ASSERT_EQ(0, a->stream->publishMicrophone(mic));
  EXPECT_EQ(1021, a->stream->publishMicrophone(mic)) << "one publish waits at most";
  std::thread closer([this] { a->stream->close(); });
  // The close's stop has run (state 0) before the held report returns.
  EXPECT_TRUE(zmttest::waitUntil([&] { return a->stream->state() == rtcimp::stream_init; }));
  held.open();
  closer.join();
  EXPECT_EQ((std::vector<std::string>{"unpub 1016", "pub 1016"}), audioReports());
  EXPECT_FALSE(a->stream->isPublished(mic));
  EXPECT_EQ(1015, a->stream->publishMicrophone(mic));
  ASSERT_TRUE(b->sinks.waitFor("remoteUnpubAudio"));
  zmttest::waitUntil([] { return false; }, 200);
  EXPECT_EQ(1u, b->sinks.of("remotePubAudio").size());
}

}  // namespace
