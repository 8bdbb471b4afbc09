// The screen module's answers to bad input and wrong states, its room
// messages from peers that may lie, the reports it posts (and when it posts
// none), and the registry of windows behind it.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "screentest.h"
#include "zmtbase/fakecapturer.h"
#include "zmtbase/rtasyncinvoker.h"
#include "zmtbase/rtthread.h"

namespace screentest {
namespace {

using qorin::zmt::WindowId;

// The tests reach the screen module in three ways: calls on the public screen interface, packets
// sent through the room server, and direct calls of the module's own report handlers. The last two
// fix an order of events that real peers would leave to timing. Reports arrive through the main
// thread, so a test that claims nothing was posted drains that thread first and counts afterwards.
class ScreenModuleTest : public ScreenRoomTest {};

// The call is held as a function so that it runs when the table is walked, not when it is built.
// The lambdas capture by reference, so the windows and renders they name must outlive expectRows.
struct Row {
  const char* what;
  std::function<int()> call;
  int expected;
};

// Rows run in table order against the same state. EXPECT rather than ASSERT lets the remaining
// rows run after a mismatch, and the label tells which row it was.
void expectRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(r.expected, r.call()) << r.what;
}

// The operations are asked in three states: joined with a stream session, joined without one, and
// in a room that was not joined. In the first, an empty or braced id gives 1008, an id nobody
// listed or announced gives 1011, and a known screen that is not published gives 1015.
TEST_F(ScreenModuleTest, CodesOfTheOperations) {
  zmttest::TestWindow window(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt shared window");
  joinBoth();
  // Listing comes first because it makes the window known. That is why annotating this id below
  // answers 1015, while the unlisted alice_win1 answers 1011.
  const ScreenWindow own = listed(A, windowId(A, window));
  ASSERT_FALSE(own.id.empty());
  mediatest::TestRender render;
  // A window B announced and has not published.
  ScreenWindow announced("bob_w9", "bob's window");
  announced.status = qorin::zmt::ds_ready;
  // The record is put straight into alice's registry, with no packet from bob. With status ready
  // it is known but not published, so subscribing to it gives 1015 where bob_nothing gives 1011.
  ASSERT_EQ(0, A.module()->getScreenDevice()->AddScreenDevice("bob", announced));
  const std::string bobsWindow = announced.id;

  expectRows({
      {"window form, a window that was not listed", [&] {
         return A.screen->publishScreen(ScreenWindow("alice_win1", "not listed", 2));
       }, 1011},
      {"window form, an empty id", [&] { return A.screen->publishScreen(ScreenWindow()); }, 1008},
      {"preview of a window that was not listed", [&] {
         return A.screen->previewScreen(ScreenWindow("alice_win1", "x", 2), render.get());
       }, 1011},
      {"unpreview with nothing previewed", [&] { return A.screen->unpreviewScreen(); }, 1008},
      {"unpublish with nothing shared", [&] { return A.screen->unpublishScreen(); }, 1015},
      {"switch to a window that was not listed", [&] { return A.screen->swithToScreen("alice_win1"); }, 1011},
      {"switch to an id with a brace", [&] { return A.screen->swithToScreen("alice_{x}"); }, 1008},
      {"subscribe an own screen", [&] { return A.screen->subscribe(own.id); }, 1011},
      {"subscribe an unknown screen", [&] { return A.screen->subscribe("bob_nothing"); }, 1011},
      {"subscribe an empty id", [&] { return A.screen->subscribe(""); }, 1008},
      {"subscribe a screen that is not published", [&] { return A.screen->subscribe(bobsWindow); }, 1015},
      {"unsubscribe an unknown screen", [&] { return A.screen->unsubscribe("bob_nothing"); }, 1011},
      {"attach a null render", [&] { return A.screen->attachRender(bobsWindow, nullptr); }, 1008},
      {"detach a null render", [&] { return A.screen->detachRender(static_cast<qorin::zmt::IVideoRender*>(nullptr)); },
       1008},
      {"annotate an own window that is not published", [&] { return A.screen->startAnnotation(own.id); }, 1015},
      {"annotate an own id that is not known", [&] { return A.screen->startAnnotation("alice_win1"); }, 1011},
      {"annotate another user's screen without a render", [&] { return A.screen->startAnnotation(bobsWindow); },
       1008},
      {"other annotation with a null render", [&] { return A.screen->startOtherAnnotation(bobsWindow, nullptr); },
       1008},
      {"stop another user's annotation on a render without one", [&] {
         // The screen is known and the render is real, so the 1011 can only stand for the
         // annotation that was not started on them.
         return A.module()->stopOtherAnnotation(bobsWindow, render.get());
       }, 1011},
      {"an empty excluded list", [&] { return A.screen->setExcludedWindows({}); }, 0},
      {"clear of the own annotation", [&] { return A.module()->ownAnnotation()->clear(0); }, 1004},
  });
  // A publication sends its announcement before it can fail in the stream session, so an empty
  // packet list shows that the refusals came before that step.
  EXPECT_TRUE(h.server.packetsOfType(connOf(A), room_pdu::ADD_DESKTOP_MSG).empty()) << "nothing was announced";

  // The same operations without a stream session.
  rtcbase::scoped_refptr<rtcimp::StreamSession> session = A.module()->streamSession();
  // The reference taken just above keeps the session alive while the module has none, so the same
  // object can be put back afterwards. The room stays joined, which leaves the missing session as
  // the one thing that changed.
  A.module()->setStreamSession(nullptr);
  std::vector<ScreenWindow> out;
  // The arguments are a listed own window, a known window of bob's and a real render, so bad input
  // does not explain these codes. Attaching a render is the one row that answers 1005 instead of
  // 1015.
  expectRows({
      {"publish", [&] { return A.screen->publishScreen(own); }, 1015},
      {"preview", [&] { return A.screen->previewScreen(own, render.get()); }, 1015},
      {"excluded windows", [&] { return A.screen->setExcludedWindows({WindowId(7)}); }, 1015},
      {"screen data", [&] { return A.screen->updateScreenData(own.id, 3, "d"); }, 1015},
      {"annotate an own screen", [&] { return A.screen->startAnnotation("alice_scr0"); }, 1015},
      {"annotate another user's screen", [&] { return A.screen->startAnnotation(bobsWindow); }, 1015},
      {"subscribe", [&] { return A.screen->subscribe(bobsWindow); }, 1015},
      {"unsubscribe", [&] { return A.screen->unsubscribe(bobsWindow); }, 1015},
      {"unpublish", [&] { return A.screen->unpublishScreen(); }, 1015},
      {"attach a render", [&] { return A.screen->attachRender(bobsWindow, render.get()); }, 1005},
      {"detach a render", [&] { return A.screen->detachRender(render.get()); }, 1015},
      {"detach a screen's render", [&] { return A.screen->detachRender(bobsWindow); }, 1015},
      {"the subscribed list", [&] { return A.screen->getSubscribedScreens(out); }, 1015},
  });
  // This query returns a bool and has no code to give, so a missing session and an empty id both
  // read as not subscribed.
  EXPECT_FALSE(A.screen->isScreenSubscribed(bobsWindow));
  EXPECT_FALSE(A.screen->isScreenSubscribed(""));
  EXPECT_TRUE(h.server.packetsOfType(connOf(A), room_pdu::ADD_DESKTOP_MSG).empty());
  A.module()->setStreamSession(session.get());

  // A room that is not joined.
  RoomHarness::Client& idle = h.addClient("r2", "carol");
  // Neither id was listed or announced to carol's module, which in a joined room would give 1011.
  // The 1015 below shows that the room's state is answered before the id is looked up.
  IMScreen* screen = IMScreen::getScreen(idle.room);
  EXPECT_EQ(1015, screen->publishScreen(own));
  EXPECT_EQ(1015, screen->subscribe(bobsWindow));
}

// In this form the pictures come from the given capturer, so the id needs no listing beforehand.
// The id is completed in the caller's own ScreenWindow: slides becomes alice_slides, while
// alice_deck already has the prefix and does not get it twice.
TEST_F(ScreenModuleTest, TheCapturerFormTakesAnyIdAndNamesItAsTheOwnUsers) {
  joinBoth();
  // The test keeps ownership of both capturers and destroys them itself at its end, after the last
  // publication has been heard by bob.
  rtcimp::FakeVideoCapturer* capturer = rtcimp::FakeVideoCapturer::Create(nullptr, true);
  rtcimp::FakeVideoCapturer* second = rtcimp::FakeVideoCapturer::Create(nullptr, true);
  ScreenWindow fed("slides", "Slides");
  expectRows({
      {"an id with a brace", [&] {
         ScreenWindow bad("{slides}", "x");
         return A.screen->publishScreen(bad, capturer);
       }, 1008},
      {"a null capturer", [&] {
         ScreenWindow w("slides", "x");
         return A.screen->publishScreen(w, nullptr);
       }, 1008},
  });
  // A 0 here means only that the call was accepted; the outcome comes later as
  // onPublishScreenResult. The id is already rewritten when the call returns, which is why it can
  // be checked without waiting.
  ASSERT_EQ(0, A.screen->publishScreen(fed, capturer));
  EXPECT_EQ("alice_slides", fed.id);
  ASSERT_TRUE(h.server.waitForPacket(connOf(A), room_pdu::ADD_DESKTOP_MSG, 1));
  room_pdu::AddDesktopMsg msg;
  ASSERT_TRUE(msg.ParseFromString(h.server.packetsOfType(connOf(A), room_pdu::ADD_DESKTOP_MSG)[0].body()));
  EXPECT_EQ("alice_slides", msg.desktop().id());
  EXPECT_EQ(0, A.listener.waitCall(1, "onPublishScreenResult").result);
  EXPECT_EQ("alice_slides", A.listener.calls("onPublishScreenResult")[0].id);
  ASSERT_TRUE(zmttest::waitUntil([&] { return B.listener.count("onPublishScreenNotify") == 1; }));
  // A second fed screen while one is shared: one own share at a time.
  ScreenWindow already("alice_deck", "Deck");
  EXPECT_EQ(1015, A.screen->publishScreen(already, second));
  EXPECT_EQ("alice_deck", already.id) << "an id of the own user stays";
  // Once the first share ended, the second goes out under its id.
  ASSERT_EQ(0, A.screen->unpublishScreen());
  // The end of the first share is awaited before the next publication, so that the second cannot
  // run into the rule of one own share at a time.
  ASSERT_EQ(0, A.listener.waitCall(1, "onUnpublishScreenResult").result);
  ASSERT_EQ(0, A.screen->publishScreen(already, second));
  ASSERT_TRUE(h.server.waitForPacket(connOf(A), room_pdu::ADD_DESKTOP_MSG, 2));
  ASSERT_TRUE(msg.ParseFromString(h.server.packetsOfType(connOf(A), room_pdu::ADD_DESKTOP_MSG)[1].body()));
  EXPECT_EQ("alice_deck", msg.desktop().id());
  ASSERT_TRUE(zmttest::waitUntil([&] { return B.listener.count("onPublishScreenNotify") == 2; }));
  rtcimp::FakeVideoCapturer::Destroy(capturer);
  rtcimp::FakeVideoCapturer::Destroy(second);
}

TEST_F(ScreenModuleTest, AFailedPublicationLeavesTheAnnouncementAndPeersHoldTheWindowAsReady) {
  zmttest::TestWindow window(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt shared window");
  auto hooks = rtcimp::StreamSessionTestHooks::Create();
  // The key says microphone, yet the result set here is what the publication of the screen reports
  // below. The hooks have to be handed over with the join.
  hooks->setResult("publishMicrophone", 1016);
  joinBoth(hooks);
  const ScreenWindow own = listed(A, windowId(A, window));
  // The call is still accepted with 0, because the failure arises later in the stream session and
  // reaches the application only through the listener.
  ASSERT_EQ(0, A.screen->publishScreen(own));
  EXPECT_EQ(1016, A.listener.waitCall(1, "onPublishScreenResult").result);
  // The comparison is with the whole list of calls about this id, so it also shows that no publish
  // notice and no status notice followed the failure.
  EXPECT_EQ(std::vector<std::string>{"onPublishScreenResult 1016"}, A.listener.about(own.id));
  EXPECT_EQ(qorin::zmt::ds_ready, A.module()->getScreenDevice()->GetInternalScreen(own.id).status);
  EXPECT_FALSE(statusOf(A, "alice").isScreenOn());
  ASSERT_TRUE(h.server.waitForPacket(connOf(A), room_pdu::ADD_DESKTOP_MSG));
  // GetInternalScreen answers an unknown id with a window whose id is empty, so a filled id means
  // that bob has handled the announcement.
  ASSERT_TRUE(zmttest::waitUntil([&] { return !B.module()->getScreenDevice()->GetInternalScreen(own.id).id.empty(); }));
  EXPECT_EQ(qorin::zmt::ds_ready, B.module()->getScreenDevice()->GetInternalScreen(own.id).status);
  std::vector<ScreenWindow> published;
  EXPECT_EQ(0, B.screen->getPublishedScreens(published));
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(1015, B.screen->subscribe(own.id)) << "announced, not published";
  // Without the drain, a count of zero could merely mean that a posted report had not run yet.
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, B.listener.total());
}

TEST_F(ScreenModuleTest, ScreenMessagesFromTheWrongNodeOrMalformedAreDropped) {
  joinBoth();
  const int conn = connOf(B);
  const int nodeA = h.server.nodeOf(connOf(A)), nodeB = h.server.nodeOf(conn);
  // The level 4 set here comes back in the notice of the good update, which shows that the values
  // of the message were taken over.
  auto desktop = [](const std::string& id) {
    room_pdu::Desktop d;
    d.set_id(id);
    d.set_name("N");
    d.set_status(room_pdu::init);
    d.set_type(room_pdu::ShareScreen);
    d.set_level(4);
    return d;
  };
  // The node written into the body is a parameter of its own, apart from the packet's source node,
  // so that the two can be made to contradict each other.
  auto add = [&](int node, const std::string& id) {
    room_pdu::AddDesktopMsg m;
    m.set_node_id(node);
    *m.mutable_desktop() = desktop(id);
    return m.SerializeAsString();
  };
  auto update = [&](int node, const std::string& id) {
    room_pdu::UpdateDesktopMsg m;
    m.set_node_id(node);
    m.set_resource_id(id);
    *m.mutable_desktop() = desktop(id);
    return m.SerializeAsString();
  };
  // The desktop is left out on purpose. Such a message has to go through SerializePartialAsString,
  // which does not insist on required fields being set.
  room_pdu::AddDesktopMsg noDesktop;
  noDesktop.set_node_id(nodeA);
  struct Injected {
    const char* what;
    room_pdu::RoomPduType type;
    std::string body;
    int src;
  };
  // The bad packets come first and the good pair last, all on one connection. Once the good update
  // is reported, those before it have had their turn, so the test needs no waiting time to show
  // that they were dropped.
  const Injected injected[] = {
      {"add for another node", room_pdu::ADD_DESKTOP_MSG, add(nodeB, "spoof1"), nodeA},
      {"add from an unknown node", room_pdu::ADD_DESKTOP_MSG, add(999, "spoof2"), 999},
      {"add without its desktop", room_pdu::ADD_DESKTOP_MSG, noDesktop.SerializePartialAsString(), nodeA},
      {"add cut short", room_pdu::ADD_DESKTOP_MSG, add(nodeA, "cut").substr(0, 6), nodeA},
      {"update for another node", room_pdu::UPDATE_DESKTOP_MSG, update(nodeB, "spoof3"), nodeA},
      {"update cut short", room_pdu::UPDATE_DESKTOP_MSG, update(nodeA, "cut").substr(0, 5), nodeA},
      {"the good add", room_pdu::ADD_DESKTOP_MSG, add(nodeA, "good"), nodeA},
      {"the good update", room_pdu::UPDATE_DESKTOP_MSG, update(nodeA, "good"), nodeA},
  };
  // A packet that was not sent would look just like one that was dropped, so a failed send stops
  // the test.
  for (const Injected& i : injected) ASSERT_TRUE(h.server.sendPacket(conn, i.type, i.body, i.src, nodeB)) << i.what;
  // The message carried the bare id good; the owner's name in front was found from the sending
  // node. The good add itself posts nothing, hence a total of one.
  const ScreenCall data = B.listener.waitCall(1, "onScreenDataNotify");
  EXPECT_EQ("alice_good", data.id);
  EXPECT_EQ(4, data.level);
  EXPECT_EQ(1u, B.listener.total()) << "only the good update posts";
  std::vector<std::string> ids;
  for (const ScreenWindow& w : B.module()->getScreenDevice()->GetUserScreens("alice")) ids.push_back(w.id);
  EXPECT_EQ(std::vector<std::string>{"alice_good"}, ids);
  // These are the other places a believed message could have left a record: under bob, whose node
  // two bodies name, or under the empty user, as node 999 belongs to no member.
  EXPECT_TRUE(B.module()->getScreenDevice()->GetUserScreens("bob").empty());
  EXPECT_TRUE(B.module()->getScreenDevice()->GetUserScreens("").empty());
}

// The announcement comes on the room's connection, the publication's report
// on the media connection: either may come first.
TEST_F(ScreenModuleTest, APublicationThatOvertakesItsAnnouncementIsToldOnceWithTheWindowsName) {
  joinBoth();
  const int conn = connOf(B);
  const int nodeA = h.server.nodeOf(connOf(A)), nodeB = h.server.nodeOf(conn);
  auto announce = [&](const std::string& id, const char* name) {
    room_pdu::AddDesktopMsg m;
    m.set_node_id(nodeA);
    room_pdu::Desktop* d = m.mutable_desktop();
    d->set_id(id);
    d->set_name(name);
    d->set_status(room_pdu::init);
    d->set_type(room_pdu::ShareScreen);
    return h.server.sendPacket(conn, room_pdu::ADD_DESKTOP_MSG, m.SerializeAsString(), nodeA, nodeB);
  };
  rtcimp::ScreenImp* screen = B.module();
  // The handler is called directly, in place of a media report, so that the publication surely
  // precedes the announcement. It takes the owner's node and the bare id.
  screen->onRemotePublishScreen(nodeA, "w9");
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, B.listener.count("onPublishScreenNotify")) << "nothing to name it by yet";
  ASSERT_TRUE(announce("w9", "slides"));
  const ScreenCall told = B.listener.waitCall(1, "onPublishScreenNotify");
  EXPECT_EQ("alice_w9", told.screen.id);
  EXPECT_EQ("slides", told.screen.name);
  // The announcement itself carried status init. The published status comes from the report that
  // was remembered until the name arrived.
  EXPECT_EQ(qorin::zmt::ds_published, told.screen.status);
  ASSERT_TRUE(announce("w9", "slides again"));  // an announcement repeated tells nothing more
  // A publication that ends before its announcement is never told, nor its end.
  screen->onRemotePublishScreen(nodeA, "w10");
  screen->onRemoteUnpublishScreen(nodeA, "w10");
  ASSERT_TRUE(announce("w10", "gone"));
  rtcimp::ScreenDeviceImp* device = screen->getScreenDevice();
  // The name gone marks that the last announcement was handled. The repeated one for w9 went out
  // earlier on the same connection, so its new name can be checked next without another wait.
  ASSERT_TRUE(zmttest::waitUntil([&] { return device->GetInternalScreen("alice_w10").name == "gone"; }));
  EXPECT_EQ("slides again", device->GetInternalScreen("alice_w9").name);
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1u, B.listener.count("onPublishScreenNotify"));
  EXPECT_EQ(0u, B.listener.count("onUnpublishScreenNotify"));
}

// The session hears a newcomer's publication on its own thread, before the
// room's work thread has come to the member list that names the newcomer
// (sent before it on the same connection) and to its announcement: the
// screen is still the newcomer's, published, and told once with the
// window's name. The work thread lingers (2 s at most) until the session has
// heard the screen and a microphone published after it, as on a loaded
// machine, so that the order cannot be left to timing.
TEST_F(ScreenModuleTest, APublicationHeardBeforeTheListNamesItsOwnerIsTheOwnersOnceListed) {
  joinBoth();
  rtcbase::scoped_refptr<rtcimp::StreamSession> session = B.module()->streamSession();
  ASSERT_TRUE(session);
  // Zero means that carol's node is not known yet. The variable is atomic because the test writes
  // it while the work thread polls it.
  std::atomic<int> carolNode{0};
  rtcbase::RtAsyncInvoker invoker;
  // The function occupies the work thread, so the member list and the announcement queue up behind
  // it. It holds carolNode and session by reference, so both must outlive it.
  invoker.DoInvoke(rtcbase::RtThread::sdkThread(), [&] {
    const auto until = zmttest::waitDeadline(2000);
    while (zmttest::WaitClock::now() < until) {
      const int node = carolNode.load();
      // The microphone is published after the screen on the same connection, so once the session
      // knows mic9 it has also heard scr9. Asking for the screen alone would not be a later mark.
      if (node != 0 && session->isPublished(rtcimp::MediaId(node, "mic9", rtcimp::media_audio))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  zmtserver::RoomServer::Member carol;
  carol.userId = "carol";
  carol.userName = "Carol";
  // Carol is no real client: the server lists her as a member, and the packets in her name are
  // sent by the test with this node as their source.
  const int node = h.server.addScriptedMember("r1", carol);
  ASSERT_GT(node, 0);
  auto fromCarol = [&](room_pdu::RoomPduType type, const std::string& body) {
    room_pdu::Packet p;
    p.set_type(type);
    p.set_priority(0);
    p.set_src(node);
    p.set_dst(0);
    p.set_body(body);
    return h.server.sendToRoom("r1", p) > 0;
  };
  auto publication = [&](const char* id, room_pdu::MediaType kind) {
    room_pdu::PubRoomResourceMsg pub;
    pub.mutable_info()->set_resource_id(id);
    pub.mutable_info()->set_owner_id(node);
    pub.mutable_info()->mutable_stream()->set_type(kind);
    return pub.SerializePartialAsString();
  };
  room_pdu::AddDesktopMsg add;
  add.set_node_id(node);
  add.mutable_desktop()->set_id("scr9");
  add.mutable_desktop()->set_name("carol's slides");
  add.mutable_desktop()->set_status(room_pdu::init);
  add.mutable_desktop()->set_type(room_pdu::ShareScreen);
  ASSERT_TRUE(fromCarol(room_pdu::PUB_ROOM_RESOURCE_MSG, publication("scr9", room_pdu::desktop)));
  ASSERT_TRUE(fromCarol(room_pdu::PUB_ROOM_RESOURCE_MSG, publication("mic9", room_pdu::audio)));
  ASSERT_TRUE(fromCarol(room_pdu::ADD_DESKTOP_MSG, add.SerializeAsString()));
  // Set only after all three packets are sent, since this lets the work thread go on. Set earlier,
  // it could not serve as a sign that the announcement is already on its way.
  carolNode = node;

  const ScreenCall told = B.listener.waitCall(1, "onPublishScreenNotify");
  EXPECT_EQ("carol_scr9", told.screen.id);
  EXPECT_EQ("carol's slides", told.screen.name);
  EXPECT_EQ(qorin::zmt::ds_published, told.screen.status);
  std::vector<ScreenWindow> published;
  EXPECT_EQ(0, B.screen->getPublishedScreens(published));
  // Exactly one record: the early publication and the later announcement were joined into one and
  // did not leave two entries.
  ASSERT_EQ(1u, published.size());
  EXPECT_EQ("carol_scr9", published[0].id);
  rtcimp::ScreenDeviceImp* device = B.module()->getScreenDevice();
  EXPECT_TRUE(device->GetUserScreens("").empty()) << "recorded under no owner";
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1u, B.listener.count("onPublishScreenNotify"));
}

TEST_F(ScreenModuleTest, AStatusReportBeforeTheFirstListingBecomesPartOfTheLocalList) {
  zmttest::TestWindow window(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt shared window");
  joinBoth();
  const std::string id = windowId(A, window);
  rtcimp::ScreenDeviceImp* device = A.module()->getScreenDevice();
  // The report is fed in directly, before any listing. It creates a record that GetInternalScreen
  // finds, while HasLocalScreen still answers 1011 because it goes by the listed windows.
  A.module()->onUnpublishScreen(0, 0, id);  // a status report makes the own entry
  EXPECT_FALSE(device->GetInternalScreen(id).id.empty());
  EXPECT_EQ(1011, device->HasLocalScreen(id)) << "not listed yet";
  ASSERT_EQ(2, listed(A, id).type);
  EXPECT_EQ(0, device->HasLocalScreen(id));
  EXPECT_EQ("zmt shared window", device->GetInternalScreen(id).name) << "the listing replaced it";

  // Without a display the list is empty, and so is the local list.
  const std::string display = std::getenv("DISPLAY");
  // The value was copied into a string first, since the pointer from getenv need not stay good
  // once the environment changes. DISPLAY must be set when the test gets here.
  unsetenv("DISPLAY");
  std::vector<ScreenWindow> none;
  EXPECT_EQ(0, A.screen->getScreenWindows(none));
  // Restored before the checks, so that a failing one cannot leave the process without its
  // display.
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_TRUE(none.empty());
  // Each listing replaces the local list, so an empty result also drops the window that was known
  // a moment ago.
  EXPECT_EQ(1011, device->HasLocalScreen(id));
}

TEST_F(ScreenModuleTest, ReportsReachOnlyTheListenerOfTheMomentAndNothingAfterTheLeave) {
  joinBoth();
  rtcimp::ScreenImp* screen = A.module();
  const int nodeB = h.server.nodeOf(connOf(B));
  ScreenListener second;
  // Queued for the first listener, then withdrawn by the change.
  screen->onSubscriptionScreenResult(0, nodeB, "bob_w1");
  screen->onUnSubscriptionScreenResult(0, nodeB, "bob_w1");
  // The two reports above are still queued, as the main thread has not been drained since.
  // Changing the listener discards them: they reach neither the old listener nor the new one.
  EXPECT_EQ(0, A.screen->setListener(&second));
  screen->onSubscriptionScreenResult(1016, nodeB, "bob_w2");
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(0u, A.listener.total());
  ASSERT_EQ(1u, second.total());
  EXPECT_EQ("bob_w2", second.calls()[0].id);
  EXPECT_EQ(1016, second.calls()[0].result);
  // An unsubscription of a user who is not in the room posts nothing.
  screen->onUnSubscriptionScreenResult(0, 999, "ghost_w");
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(1u, second.total());

  // After the leave three handlers are called: two carry outcomes of alice's own calls, and the
  // one between them is a notice about bob's screen.
  ASSERT_EQ(0, A.client->room->leave(0));
  screen->onPublishScreen(0, 0, "alice_w3");
  screen->onRemotePublishScreen(nodeB, "bob_w3");
  screen->onSubscriptionScreenResult(0, nodeB, "bob_w3");
  EXPECT_TRUE(zmttest::drainMainThread());
  // Unbound: no notice is posted; the outcomes of calls still are
  // (zmtcallbacks.h: every accepted call is answered once, also after a
  // leave).
  EXPECT_EQ(3u, second.total());
  // The total of 3 is the earlier result for bob_w2 plus the two outcomes after the leave,
  // alice_w3 and bob_w3. That makes one publish result and two subscribe results, with nothing
  // from the remote publication.
  EXPECT_EQ(1u, second.count("onPublishScreenResult"));
  EXPECT_EQ(2u, second.count("onSubscribeResult"));
  // The second listener is a local of this test, so the module must let go of it before it goes
  // out of scope.
  A.screen->setListener(nullptr);

  // The own annotation module goes with the screen module, when the room goes.
  const qorin::zmt::IMAnnotation* own = screen->ownAnnotation().get();
  ASSERT_NE(nullptr, rtcimp::AnnotationDrawing::Of(own));
  h.release(*A.client);
  // The release alone is not enough for the check: the annotation module is gone only after the
  // grace time for released memory has passed on the test's clock.
  ASSERT_TRUE(h.clock()->passReleasedMemoryGrace());
  EXPECT_EQ(nullptr, rtcimp::AnnotationDrawing::Of(own));
}

// The registry on its own (no room: ids stay as given, the own user is "").
TEST(ScreenDeviceRegistry, AddsMergesReplacesAndForgets) {
  rtcimp::ScreenDeviceImp device;
  ScreenWindow w("u2_w1", "first");
  w.status = qorin::zmt::ds_published;
  w.level = 1;
  EXPECT_EQ(0, device.AddScreenDevice("u2", w));
  ScreenWindow empty;
  // An empty id is refused with 1008, whereas the empty name below is accepted.
  EXPECT_EQ(1008, device.AddScreenDevice("u2", empty));
  ScreenWindow unnamed("u2_w2", "");
  EXPECT_EQ(0, device.AddScreenDevice("u2", unnamed)) << "warned, still added";

  // A known id takes name, description and level; the status only while none.
  ScreenWindow again("u2_w1", "renamed");
  again.level = 7;
  again.description = "d";
  again.status = qorin::zmt::ds_ready;
  // This is the path of a repeated announcement: u2_w1 was published at level 1 and is now offered
  // as ready at level 7. The level becomes 7 but the status stays published, so an announcement
  // cannot undo a publication.
  device.AddScreenDevice("u2", again);
  ScreenWindow got = device.GetInternalScreen("u2_w1");
  EXPECT_EQ("renamed", got.name);
  EXPECT_EQ(7, got.level);
  EXPECT_EQ("d", got.description);
  EXPECT_EQ(qorin::zmt::ds_published, got.status);
  device.AddScreenDevice("u2", again);
  ScreenWindow fresh("u2_w2", "named");
  fresh.status = qorin::zmt::ds_ready;
  device.AddScreenDevice("u2", fresh);
  EXPECT_EQ(qorin::zmt::ds_ready, device.GetInternalScreen("u2_w2").status) << "none took the new status";

  // A status report for an id nobody announced makes a record named by its id.
  device.UpdateScreenWindowStatus("u3", "u3_x", qorin::zmt::ds_muted);
  EXPECT_EQ("u3_x", device.GetInternalScreen("u3_x").name);
  // A whole update replaces the record, status included.
  ScreenWindow whole("u2_w1", "whole");
  whole.status = qorin::zmt::ds_ready;
  // Unlike the merge above, this call does take the status, so u2_w1 goes from published to ready
  // and drops out of the published list checked below.
  device.UpdateScreenWindow("u2", whole);
  EXPECT_EQ("whole", device.GetInternalScreen("u2_w1").name);
  EXPECT_EQ(qorin::zmt::ds_ready, device.GetInternalScreen("u2_w1").status);

  // The published list holds every user's published or muted records, appended.
  ScreenWindow mine("_scr0", "screen", 1);
  mine.status = qorin::zmt::ds_published;
  device.UpdateLocalScreenWnds("", {mine});
  // The vector starts with an entry of its own, which shows that the call appends to the list and
  // does not clear it.
  std::vector<ScreenWindow> published{ScreenWindow("kept", "kept")};
  device.GetPublishedScreens(published);
  std::vector<std::string> ids;
  for (auto& p : published) ids.push_back(p.id);
  // The own list's _scr0 comes before the other user's u3_x, which counts although it is muted.
  // Both of u2's records are ready by now and are left out.
  EXPECT_EQ((std::vector<std::string>{"kept", "_scr0", "u3_x"}), ids);

  EXPECT_TRUE(device.GetInternalScreen("nounderscore").id.empty());
  device.RemoveUserScreens("u2");
  EXPECT_TRUE(device.GetUserScreens("u2").empty());
  // The own user's name is empty here, so this asks for the removal of the own screens. The listed
  // windows survive it.
  device.RemoveUserScreens("");
  EXPECT_EQ(0, device.HasLocalScreen("_scr0")) << "the own list stays";
}

}  // namespace
}  // namespace screentest
