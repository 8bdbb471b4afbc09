// Sharing between two real clients on the room-server fixture: listing,
// publishing a window or a whole screen, what each side is told and in which
// order, subscribing and rendering the pictures, repaints, switching the
// shared window, screen data, a window that closes, and a leave.
#include <atomic>
#include <functional>

#include "actingrender.h"
#include "logcapture.h"
#include "room/roommanager.h"
#include "screentest.h"

namespace screentest {
namespace {

using mediatest::Near;

class ScreenShareTest : public ScreenRoomTest {};

TEST_F(ScreenShareTest, ListsTheMonitorAndTheWindowWithFullIds) {
  zmttest::TestWindow green(xvfb.display(), 100, 100, 320, 240, 0x00FF00, "zmt green window");
  joinBoth();
  // Nothing listed yet: no own window is known.
  EXPECT_EQ(1011, A.module()->getScreenDevice()->HasLocalScreen(windowId(A, green)));
  EXPECT_EQ(1011, A.screen->publishScreen(ScreenWindow(windowId(A, green), "zmt green window", 2)));

  std::vector<ScreenWindow> all;
  ASSERT_EQ(0, A.screen->getScreenWindows(all));
  const ScreenWindow monitor = listed(A, "alice_scr0");
  EXPECT_EQ(1, monitor.type);
  const ScreenWindow window = listed(A, windowId(A, green));
  EXPECT_EQ(2, window.type);
  EXPECT_EQ("zmt green window", window.name);
  for (const ScreenWindow& w : all) EXPECT_EQ(0u, w.id.rfind("alice_", 0)) << w.id;
  EXPECT_EQ(0, A.module()->getScreenDevice()->HasLocalScreen(window.id));
}

struct Shared {
  const char* what;
  bool wholeScreen;
};

void PrintTo(const Shared& s, std::ostream* os) { *os << s.what; }

class ScreenShareFlow : public ScreenShareTest, public ::testing::WithParamInterface<Shared> {};

TEST_P(ScreenShareFlow, PublishReachesBothSidesInOrderAndBShowsThePictures) {
  zmttest::TestWindow window(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt shared window");
  joinBoth();
  const ScreenWindow screen = listed(A, GetParam().wholeScreen ? "alice_scr0" : windowId(A, window));
  ASSERT_FALSE(screen.id.empty());
  const int w = GetParam().wholeScreen ? 1280 : 320, hgt = GetParam().wholeScreen ? 720 : 240;

  ShownRender render;
  publishAndShow(screen, render.get());

  // The announcement went first: status init, type ShareScreen.
  const std::vector<room_pdu::Packet> packets = h.server.packets(connOf(A));
  int announced = -1, publication = -1;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].type() == room_pdu::ADD_DESKTOP_MSG && announced < 0) announced = static_cast<int>(i);
    if (packets[i].type() == room_pdu::PUB_ROOM_RESOURCE_MSG && publication < 0) publication = static_cast<int>(i);
  }
  ASSERT_GE(announced, 0);
  EXPECT_LT(announced, publication);
  room_pdu::AddDesktopMsg add;
  ASSERT_TRUE(add.ParseFromString(packets[announced].body()));
  EXPECT_EQ(screen.id, add.desktop().id());
  EXPECT_EQ(room_pdu::init, add.desktop().status());
  EXPECT_EQ(room_pdu::ShareScreen, add.desktop().type());

  // A: result, notify, status; B: notify and status only, from the publication on.
  ASSERT_TRUE(A.listener.waitCall(1, "onScreenStatusNotify").status == 2);
  EXPECT_EQ((std::vector<std::string>{"onPublishScreenResult 0", "onPublishScreenNotify 2", "onScreenStatusNotify 2"}),
            A.listener.about(screen.id));
  const std::vector<std::string> atB = B.listener.about(screen.id);
  ASSERT_GE(atB.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"onPublishScreenNotify 2", "onScreenStatusNotify 2", "onSubscribeResult 0"}),
            std::vector<std::string>(atB.begin(), atB.begin() + 3));
  EXPECT_TRUE(zmttest::waitUntil([&] { return statusOf(B, "alice").isScreenOn(); }));
  EXPECT_TRUE(zmttest::waitUntil([&] { return statusOf(A, "alice").isScreenOn(); }));

  // B shows the window at its size and colour; a repaint follows within a second of the clock.
  ASSERT_TRUE(showsColour(render, w, hgt, 160, 120, 0, 255, 0));
  window.fill(0xFF0000);
  EXPECT_TRUE(showsColour(render, w, hgt, 160, 120, 255, 0, 0, 1000));
}

// A whole screen of an X server whose only client is this process:
// -terminate ends the server once its last client has left (another server
// resets then, and drops a connection being set up). Each of fifty
// publications, listed anew before it, is published and heard at B.
class ScreenShareAloneTest : public ScreenRoomTest {
 protected:
  ScreenShareAloneTest() : ScreenRoomTest({"-terminate"}) {}
};

TEST_F(ScreenShareAloneTest, FiftyPublicationsOfTheWholeScreenAreEachPublished) {
  joinBoth();
  for (size_t round = 0; round < 50; ++round) {
    SCOPED_TRACE("publication " + std::to_string(round));
    const ScreenWindow screen = listed(A, "alice_scr0");
    ASSERT_EQ("alice_scr0", screen.id) << "not listed; " << xvfb.describe();
    ASSERT_EQ(0, A.screen->publishScreen(screen)) << xvfb.describe();
    EXPECT_EQ(0, A.listener.waitCall(round + 1, "onPublishScreenResult").result) << xvfb.describe();
    EXPECT_EQ(screen.id, B.listener.waitCall(round + 1, "onPublishScreenNotify").id);
    ASSERT_EQ(0, A.screen->unpublishScreen());
    EXPECT_EQ(0, A.listener.waitCall(round + 1, "onUnpublishScreenResult").result);
    EXPECT_EQ(screen.id, B.listener.waitCall(round + 1, "onUnpublishScreenNotify").id);
  }
}

TEST_F(ScreenShareTest, SwitchingMovesThePicturesAndExchangesStatusesSilently) {
  zmttest::TestWindow green(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt green window");
  zmttest::TestWindow blue(xvfb.display(), 400, 300, 320, 240, 0x0000FF, "zmt blue window");
  joinBoth();
  const ScreenWindow first = listed(A, windowId(A, green));
  const ScreenWindow second = listed(A, windowId(A, blue));
  ShownRender render;
  publishAndShow(first, render.get());
  ASSERT_TRUE(showsColour(render, 320, 240, 160, 120, 0, 255, 0));
  ASSERT_TRUE(zmttest::waitUntil([&] { return A.listener.count("onScreenStatusNotify") == 1; }));
  const size_t callsA = A.listener.total(), callsB = B.listener.total();
  const size_t desktops = h.server.packetsOfType(connOf(A), room_pdu::ADD_DESKTOP_MSG).size() +
                          h.server.packetsOfType(connOf(A), room_pdu::UPDATE_DESKTOP_MSG).size();

  EXPECT_EQ(1008, A.screen->swithToScreen(first.id)) << "the shared one";
  ASSERT_EQ(0, A.screen->swithToScreen(second.id));
  EXPECT_TRUE(showsColour(render, 320, 240, 160, 120, 0, 0, 255));
  rtcimp::ScreenDeviceImp* device = A.module()->getScreenDevice();
  EXPECT_EQ(qorin::zmt::ds_ready, device->GetInternalScreen(first.id).status);
  EXPECT_EQ(qorin::zmt::ds_published, device->GetInternalScreen(second.id).status);
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(callsA, A.listener.total());
  EXPECT_EQ(callsB, B.listener.total());
  EXPECT_EQ(desktops, h.server.packetsOfType(connOf(A), room_pdu::ADD_DESKTOP_MSG).size() +
                          h.server.packetsOfType(connOf(A), room_pdu::UPDATE_DESKTOP_MSG).size());
}

TEST_F(ScreenShareTest, ScreenDataIsSentOnlyWhenItChangesAndOnlyByTheOwner) {
  zmttest::TestWindow window(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt shared window");
  joinBoth();
  const ScreenWindow screen = listed(A, windowId(A, window));
  ShownRender render;
  publishAndShow(screen, render.get());
  auto updates = [&] { return h.server.packetsOfType(connOf(A), room_pdu::UPDATE_DESKTOP_MSG).size(); };

  EXPECT_EQ(0, A.screen->updateScreenData(screen.id, screen.level, screen.description));
  EXPECT_EQ(0, A.screen->updateScreenData(screen.id, 5, screen.description));
  const ScreenCall data = B.listener.waitCall(1, "onScreenDataNotify");
  EXPECT_EQ(5, data.level);
  EXPECT_EQ(screen.id, data.id);
  EXPECT_EQ(1u, updates());
  room_pdu::UpdateDesktopMsg msg;
  ASSERT_TRUE(msg.ParseFromString(h.server.packetsOfType(connOf(A), room_pdu::UPDATE_DESKTOP_MSG)[0].body()));
  EXPECT_EQ(5, msg.desktop().level());
  EXPECT_EQ(room_pdu::published, msg.desktop().status());
  // The record at B took the new level and kept the publication.
  ScreenWindow atB = B.module()->getScreenDevice()->GetInternalScreen(screen.id);
  EXPECT_EQ(5, atB.level);
  EXPECT_EQ(qorin::zmt::ds_published, atB.status);

  // Listing the windows again while sharing keeps the share's record: a
  // later change is still compared with level 5 and goes out as published.
  std::vector<ScreenWindow> again;
  ASSERT_EQ(0, A.screen->getScreenWindows(again));
  const ScreenWindow own = A.module()->getScreenDevice()->GetInternalScreen(screen.id);
  EXPECT_EQ(qorin::zmt::ds_published, own.status);
  EXPECT_EQ(5, own.level);
  EXPECT_EQ(0, A.screen->updateScreenData(screen.id, 5, screen.description));
  EXPECT_EQ(1u, updates()) << "unchanged";
  ASSERT_EQ(0, A.screen->updateScreenData(screen.id, 6, screen.description));
  ASSERT_TRUE(zmttest::waitUntil([&] { return updates() == 2; }));
  ASSERT_TRUE(msg.ParseFromString(h.server.packetsOfType(connOf(A), room_pdu::UPDATE_DESKTOP_MSG)[1].body()));
  EXPECT_EQ(room_pdu::published, msg.desktop().status());
  B.listener.waitCall(2, "onScreenDataNotify");

  EXPECT_EQ(1011, B.screen->updateScreenData(screen.id, 9, "theirs")) << "only the owner describes a screen";
  EXPECT_EQ(1011, A.screen->updateScreenData("alice_nothing", 1, ""));
  EXPECT_EQ(1008, A.screen->updateScreenData("", 1, ""));
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(2u, updates());
  EXPECT_EQ(2u, B.listener.count("onScreenDataNotify"));
}

TEST_F(ScreenShareTest, AClosedWindowEndsTheShareAtBothSides) {
  auto window = std::make_unique<zmttest::TestWindow>(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt closing window");
  joinBoth();
  const ScreenWindow screen = listed(A, windowId(A, *window));
  ShownRender render;
  publishAndShow(screen, render.get());
  ASSERT_TRUE(showsColour(render, 320, 240, 160, 120, 0, 255, 0));

  window->close();
  ASSERT_TRUE(runUntil([&] {
    return A.listener.count("onScreenStatusNotify") == 2 && B.listener.count("onUnpublishScreenNotify") == 1;
  }));
  EXPECT_EQ((std::vector<std::string>{"onPublishScreenResult 0", "onPublishScreenNotify 2", "onScreenStatusNotify 2",
                                      "onUnpublishScreenResult 0", "onUnpublishScreenNotify 1",
                                      "onScreenStatusNotify 1"}),
            A.listener.about(screen.id));
  const std::vector<std::string> atB = B.listener.about(screen.id);
  EXPECT_NE(atB.end(), std::find(atB.begin(), atB.end(), "onUnpublishScreenNotify 1"));
  ASSERT_TRUE(zmttest::waitUntil([&] { return B.listener.count("onScreenStatusNotify") == 2; }));
  EXPECT_EQ(1, B.listener.calls("onScreenStatusNotify")[1].status);
  EXPECT_TRUE(zmttest::waitUntil([&] { return !statusOf(B, "alice").isScreenOn(); }));
  EXPECT_TRUE(zmttest::waitUntil([&] { return !statusOf(A, "alice").isScreenOn(); }));
  EXPECT_EQ(1015, A.screen->unpublishScreen()) << "nothing shared any more";
}

TEST_F(ScreenShareTest, AnOwnerThatLeavesIsCleanedUpAtTheSubscriber) {
  zmttest::TestWindow window(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt shared window");
  joinBoth();
  const ScreenWindow screen = listed(A, windowId(A, window));
  ShownRender render;
  publishAndShow(screen, render.get());
  ASSERT_TRUE(showsColour(render, 320, 240, 160, 120, 0, 255, 0));
  std::vector<ScreenWindow> published;
  ASSERT_EQ(0, B.screen->getPublishedScreens(published));
  ASSERT_EQ(1u, published.size());
  const rtcimp::MediaId media(h.server.nodeOf(connOf(A)), screen.id, rtcimp::media_screen);

  zmttest::LogCapture log;
  ASSERT_EQ(0, A.client->room->leave(0));
  ASSERT_TRUE(zmttest::waitUntil([&] { return !knows(B, "alice"); }));
  EXPECT_TRUE(zmttest::drainMainThread());
  // The notices (the outcome of the unsubscribe the leave made may come
  // between them: it is reported from the media session's thread).
  std::vector<std::string> atB;
  for (const std::string& call : B.listener.about(screen.id))
    if (call.find("Result") == std::string::npos) atB.push_back(call);
  auto gone = std::find(atB.begin(), atB.end(), "onUnpublishScreenNotify 0");
  ASSERT_NE(atB.end(), gone);
  ASSERT_NE(atB.end(), gone + 1);
  EXPECT_EQ("onScreenStatusNotify 0", *(gone + 1));
  // The render, the subscription and the record went before the listener
  // was told: asked on hearing, the screen is gone.
  EXPECT_EQ("", log.outOfOrder({"rtcimp::ScreenImp::CloseAllSubscriptionScreen: userId=alice",
                                "rtcimp::ScreenImp::detachRender: deviceId = " + screen.id,
                                "rtcimp::ScreenImp::unsubscribe: screenId = " + screen.id,
                                "rtcimp::ScreenDeviceImp::RemoveUserScreens: userId = alice",
                                "rtcimp::ScreenImp::CallBack_onUnpublishScreenNotify"}));
  rtcbase::scoped_refptr<rtcimp::StreamSession> session = B.module()->streamSession();
  EXPECT_EQ(nullptr, session->getRender(media)) << "detached";
  // The session ends the subscription on its own thread.
  EXPECT_TRUE(zmttest::waitUntil([&] { return !session->isSubscribed(media); })) << "unsubscribed";
  EXPECT_FALSE(B.screen->isScreenSubscribed(screen.id));
  published.clear();
  ASSERT_EQ(0, B.screen->getPublishedScreens(published));
  EXPECT_TRUE(published.empty());
  EXPECT_TRUE(B.module()->getScreenDevice()->GetUserScreens("alice").empty());
}

// One own share at a time: while a screen is shared, publishing or previewing
// another own screen is refused and sends nothing, so the one unpublishScreen
// ends everything the application shares.
TEST_F(ScreenShareTest, ASecondOwnScreenIsRefusedWhileOneIsSharedAndTheUnpublishEndsTheShare) {
  zmttest::TestWindow green(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt green window");
  zmttest::TestWindow blue(xvfb.display(), 400, 300, 320, 240, 0x0000FF, "zmt blue window");
  joinBoth();
  const ScreenWindow first = listed(A, windowId(A, green));
  const ScreenWindow second = listed(A, windowId(A, blue));
  const ScreenWindow whole = listed(A, "alice_scr0");
  ASSERT_FALSE(second.id.empty());
  ASSERT_FALSE(whole.id.empty());
  ShownRender render;
  publishAndShow(first, render.get());
  ASSERT_TRUE(showsColour(render, 320, 240, 160, 120, 0, 255, 0));
  const size_t announced = h.server.packetsOfType(connOf(A), room_pdu::ADD_DESKTOP_MSG).size();
  const size_t publications = h.server.packetsOfType(connOf(A), room_pdu::PUB_ROOM_RESOURCE_MSG).size();

  ShownRender preview;
  rtcimp::FakeVideoCapturer* capturer = rtcimp::FakeVideoCapturer::Create(nullptr, true);
  ScreenWindow fed("slides", "Slides");
  struct Refused {
    const char* what;
    std::function<int()> call;
  };
  const Refused rows[] = {
      {"a second window", [&] { return A.screen->publishScreen(second); }},
      {"the whole screen", [&] { return A.screen->publishScreen(whole); }},
      {"a fed screen", [&] { return A.screen->publishScreen(fed, capturer); }},
      {"a preview of a second window", [&] { return A.screen->previewScreen(second, preview.get()); }},
  };
  for (const Refused& row : rows) EXPECT_EQ(1015, row.call()) << row.what;
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(announced, h.server.packetsOfType(connOf(A), room_pdu::ADD_DESKTOP_MSG).size()) << "nothing announced";
  EXPECT_EQ(publications, h.server.packetsOfType(connOf(A), room_pdu::PUB_ROOM_RESOURCE_MSG).size())
      << "nothing published";
  EXPECT_EQ(1u, A.listener.count("onPublishScreenResult")) << "a refused call is not reported";

  // The one unpublish ends the share: the server receives nothing more of
  // alice's and bob lists nothing of hers.
  ASSERT_EQ(0, A.screen->unpublishScreen());
  ASSERT_EQ(0, A.listener.waitCall(1, "onUnpublishScreenResult").result);
  EXPECT_EQ(first.id, A.listener.calls("onUnpublishScreenResult")[0].id);
  const int media = h.server.mediaConnectionOf("r1", h.server.nodeOf(connOf(A)));
  passClock(300);
  const uint64_t in = h.server.mediaCounters(media).mediaIn;
  passClock(1000);
  EXPECT_LE(h.server.mediaCounters(media).mediaIn, in + 2) << "the server still receives alice's screen";
  EXPECT_TRUE(zmttest::waitUntil([&] {
    std::vector<ScreenWindow> published;
    B.screen->getPublishedScreens(published);
    return published.empty();
  })) << "bob still lists a screen of alice's";
  EXPECT_FALSE(statusOf(B, "alice").isScreenOn());
  EXPECT_EQ(1015, A.screen->unpublishScreen()) << "nothing is shared";

  // The second window may be shared now.
  ASSERT_EQ(0, A.screen->publishScreen(second));
  EXPECT_EQ(0, A.listener.waitCall(2, "onPublishScreenResult").result);
  EXPECT_EQ(second.id, A.listener.calls("onPublishScreenResult")[1].id);
  rtcimp::FakeVideoCapturer::Destroy(capturer);
}

// A leave ends the own share: in the next join nothing is shared, and an
// unpublish answers so at once rather than trying the old screen's stream.
TEST_F(ScreenShareTest, AfterALeaveAndANewJoinNothingIsSharedAndAnUnpublishAnswers1015) {
  zmttest::TestWindow window(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt shared window");
  joinBoth();
  const ScreenWindow screen = listed(A, windowId(A, window));
  ASSERT_EQ(0, A.screen->publishScreen(screen));
  ASSERT_EQ(0, A.listener.waitCall(1, "onPublishScreenResult").result);
  ASSERT_EQ(0, A.client->room->leave(0));
  ASSERT_TRUE(zmttest::waitUntil([&] { return !knows(B, "alice"); }));
  ASSERT_EQ(0, h.join(*A.client));
  ASSERT_TRUE(zmttest::waitUntil([&] { return knows(B, "alice"); }));
  EXPECT_TRUE(zmttest::drainMainThread());
  const size_t reported = A.listener.count("onUnpublishScreenResult");

  EXPECT_EQ(1015, A.screen->unpublishScreen());
  EXPECT_TRUE(zmttest::drainMainThread());
  EXPECT_EQ(reported, A.listener.count("onUnpublishScreenResult")) << "a refused call is not reported";
  // The same screen is shared again in the new join.
  ASSERT_FALSE(listed(A, screen.id).id.empty());
  EXPECT_EQ(0, A.screen->publishScreen(screen));
  ASSERT_TRUE(zmttest::waitUntil([&] { return A.listener.count("onPublishScreenResult") == 2; }));
  EXPECT_EQ(0, A.listener.calls("onPublishScreenResult")[1].result);
}

// A leave or a release from inside the render of a subscribed screen returns
// at once (it takes the renders off the streams, which waits for the thread
// that runs the render, so it runs after the render call); once it ran, the
// render gets nothing more.
class ScreenTeardownFromRender : public ScreenShareTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ScreenTeardownFromRender, ReturnsAndTheRenderIsLetGo) {
  const bool release = GetParam() == "release";
  zmttest::TestWindow window(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt shared window");
  joinBoth();
  const ScreenWindow screen = listed(A, windowId(A, window));
  ASSERT_FALSE(screen.id.empty());
  zmttest::Watchdog dog(90, "a teardown from inside a screen render");
  std::atomic<int> answer{-1};
  zmttest::ActingRender render(zmttest::RoomTeardown(B.client->room, release, &answer),
                              zmttest::ActingRender::kWhenArmed);
  publishAndShow(screen, &render);
  render.arm();
  ASSERT_TRUE(runUntil([&] { return render.returned(); }));
  EXPECT_EQ(0, answer.load());
  if (release) {
    B.client->room = nullptr;  // the harness does not release it again
    ASSERT_TRUE(zmttest::waitUntil([] { return rtcimp::RoomManager::instance()->roomCount() == 1; }, 20000));
  } else {
    // A leave from here runs after the one posted from the render.
    EXPECT_EQ(0, B.client->room->leave(0));
    EXPECT_FALSE(B.client->room->isWorking());
  }
  const int after = render.picturesAfter();
  // Half a second of the clock: five more captures of the window.
  for (int i = 0; i < 25; ++i) {
    h.clock()->advanceMs(20);
    zmttest::waitUntil([] { return false; }, 4);
  }
  EXPECT_EQ(after, render.picturesAfter());
}

INSTANTIATE_TEST_SUITE_P(LeaveOrRelease, ScreenTeardownFromRender, ::testing::Values("leave", "release"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_F(ScreenShareTest, ARejoinAnnouncesOnlyTheOwnWindows) {
  zmttest::TestWindow mine(xvfb.display(), 0, 0, 320, 240, 0x00FF00, "zmt alice window");
  zmttest::TestWindow theirs(xvfb.display(), 400, 0, 320, 240, 0x0000FF, "zmt bob window");
  joinBoth();
  const ScreenWindow own = listed(A, windowId(A, mine));
  ScreenWindow other = listed(B, windowId(B, theirs));
  ASSERT_EQ(0, A.screen->publishScreen(own));
  ASSERT_EQ(0, B.screen->publishScreen(other));
  // Each side holds both windows as published.
  ASSERT_TRUE(zmttest::waitUntil([&] {
    std::vector<ScreenWindow> a, b;
    A.screen->getPublishedScreens(a);
    B.screen->getPublishedScreens(b);
    return a.size() == 2 && b.size() == 2;
  }));

  const int conn = connOf(A);
  ASSERT_TRUE(h.server.dropConnection(conn));
  ASSERT_TRUE(zmttest::waitUntil([&] { return connOf(A) != 0 && connOf(A) != conn && A.client->room->isWorking(); }));
  const int fresh = connOf(A);
  ASSERT_TRUE(h.server.waitForPacket(fresh, room_pdu::ADD_DESKTOP_MSG));
  EXPECT_TRUE(zmttest::drainMainThread());
  std::vector<std::string> announced;
  for (const room_pdu::Packet& p : h.server.packetsOfType(fresh, room_pdu::ADD_DESKTOP_MSG)) {
    room_pdu::AddDesktopMsg msg;
    ASSERT_TRUE(msg.ParseFromString(p.body()));
    announced.push_back(msg.desktop().id());
  }
  EXPECT_EQ(std::vector<std::string>{own.id}, announced);
}

INSTANTIATE_TEST_SUITE_P(Targets, ScreenShareFlow,
                         ::testing::Values(Shared{"window", false}, Shared{"wholeScreen", true}),
                         [](const ::testing::TestParamInfo<Shared>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace screentest
