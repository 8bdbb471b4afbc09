// The pages over modules of the test's own: the participants' rows and
// icons, the chat's bubbles and badge, and the video page's tiles.
#include <QCursor>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <list>
#include <memory>

#include "Window/AudioPage.h"
#include "Window/ChatPage.h"
#include "Window/MainToolWnd.h"
#include "Window/RoomWindow.h"
#include "Window/UserPage.h"
#include "Window/VideoPage.h"
#include "Window/VideoRenderWnd.h"
#include "client_support.h"
#include "fake_modules.h"
#include "kit/AutoLabel.h"
#include "kit/Button1.h"
#include "kit/Button2M2.h"
#include "kit/ChatButton.h"
#include "kit/LineEdit.h"
#include "kit/ListBase.h"
#include "kit/VScroll.h"

namespace {

using clienttest::FakeAudio;
using clienttest::FakeCameraDevice;
using clienttest::FakeChat;
using clienttest::FakeUserManager;
using clienttest::FakeVideo;
using clienttest::WaitFor;
using qorin::zmt::Camera;
using qorin::zmt::User;
using qorin::zmt::UserStatus;

UserStatus Status(bool hasMic, bool micOn, bool hasCam, bool camOn, bool screen) {
  UserStatus s;
  if (hasMic) s.value |= UserStatus::kHasMicrophone;
  if (micOn) s.value |= UserStatus::kMicrophoneOn;
  if (hasCam) s.value |= UserStatus::kHasCamera;
  if (camOn) s.value |= UserStatus::kCameraOn;
  if (screen) s.value |= UserStatus::kScreenOn;
  return s;
}

// Which of a row's icons are not hidden, as letters: S screen, v/V camera
// off/on, a/A microphone off/on, 1 2 3 the level steps.
std::string Icons(CUserListItem* row) {
  const char letters[] = "SvVaA123";
  std::string shown;
  for (int i = 0; i < CUserListItem::kIconCount; ++i)
    if (!row->GetIcon(static_cast<CUserListItem::Icon>(i))->isHidden()) shown += letters[i];
  return shown;
}

TEST(Participants, StatusBitsAndLevelsToIcons) {
  struct Case {
    UserStatus status;
    int level;  // set before the status; -1 none
    const char* icons;
  };
  const Case cases[] = {
      {Status(false, false, false, false, false), -1, ""},
      {Status(true, true, true, true, true), -1, "SVA"},
      {Status(true, false, true, false, false), -1, "va"},
      {Status(true, true, false, false, false), 0, "A"},
      {Status(true, true, false, false, false), 1, "A1"},
      {Status(true, true, false, false, false), 4, "A2"},
      {Status(true, true, false, false, false), 7, "A3"},
      // A closed microphone clears the level at once; without a microphone
      // the level icon stays as it was.
      {Status(true, false, false, false, false), 7, "a"},
      {Status(false, false, true, true, false), 4, "V2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icons);
    CUserListItem row(nullptr, "Ann", QColor(68, 68, 68), QColor(68, 68, 68));
    if (c.level >= 0) row.SetAudioLevel(c.level);
    row.SetStatus(c.status);
    EXPECT_EQ(Icons(&row), c.icons);
  }
  // A level that comes after the status: a row drawn with its microphone
  // closed shows none, whatever a late report says.
  struct Late {
    UserStatus status;
    int level;
    const char* icons;
    int shown;
  };
  const Late late[] = {
      {Status(true, false, false, false, false), 7, "a", 0},
      {Status(true, false, true, true, false), 1, "Va", 0},
      {Status(true, true, false, false, false), 4, "A2", 4},
      {Status(false, false, false, false, false), 1, "1", 1},
  };
  for (const Late& c : late) {
    SCOPED_TRACE(std::string("level after the status: ") + c.icons);
    CUserListItem row(nullptr, "Ann", QColor(68, 68, 68), QColor(68, 68, 68));
    row.SetStatus(c.status);
    row.SetAudioLevel(c.level);
    EXPECT_EQ(Icons(&row), c.icons);
    EXPECT_EQ(row.GetAudioLevel(), c.shown);
  }
}

TEST(Participants, IconClicksAskForTheOtherState) {
  CUserListItem row(nullptr, "Ann", QColor(68, 68, 68), QColor(68, 68, 68));
  row.SetStatus(Status(true, false, true, true, false));
  QList<unsigned int> asked;
  QObject::connect(&row, &CListItemBase::clickBtn, [&](CListItemBase*, unsigned int op) { asked << op; });
  clienttest::Click(row.GetIcon(CUserListItem::kAudioOff));
  clienttest::Click(row.GetIcon(CUserListItem::kVideoOn));
  clienttest::Click(row.GetIcon(CUserListItem::kScreen));
  clienttest::Click(row.GetIcon(CUserListItem::kLevel1));
  EXPECT_EQ(asked, QList<unsigned int>({CUserListItem::kOpenAudio, CUserListItem::kCloseVideo}));
}

TEST(Participants, RowsByUserIdAndTheirLevels) {
  FakeUserManager users;
  RoomWindow window(nullptr, "pages");
  CUserPage* page = window.GetUserPage();
  users.self = User("me", "Me");
  users.self.nodeId = 1;
  page->SetUserManager(&users);
  EXPECT_EQ(users.listener, page);

  User bob("bob", "Bob");
  bob.nodeId = 2;
  bob.status = Status(true, true, false, false, false);
  users.others["bob"] = bob;
  page->LoadUsers();
  CUserList* list = page->GetList();
  ASSERT_EQ(list->GetCount(), 2);
  // The head count is the rows', the own one with them.
  EXPECT_EQ(page->CountText(), "2人");

  // A second join of a known user changes its icons, not its name.
  User renamed = bob;
  renamed.userName = "Robert";
  renamed.status = Status(true, false, false, false, false);
  page->onUserJoinNotify(renamed);
  ASSERT_EQ(list->GetCount(), 2);
  CUserListItem* row = list->FindUserItem("bob");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetName(), "Bob");
  EXPECT_EQ(Icons(row), "a");

  // Levels: the first pair of a user counts; a user the list leaves out, or
  // gives 0, shows none.
  users.others["bob"].status = Status(true, true, false, false, false);
  page->onUserStatusNotify(Status(true, true, false, false, false), "bob");
  std::list<std::pair<std::string, int>> levels = {{"bob", 4}, {"bob", 9}, {"me", 0}, {"nobody", 5}};
  page->UpdateAudioLevels(levels);
  EXPECT_EQ(row->GetAudioLevel(), 4);
  EXPECT_EQ(list->FindUserItem("me")->GetAudioLevel(), 0);
  // A status from a user nobody knows changes nothing.
  page->onUserStatusNotify(Status(true, false, false, false, false), "ghost");
  EXPECT_EQ(list->GetCount(), 2);

  // Leave and come back under a new node id: one row, the new one.
  page->onUserLeaveNotify(bob);
  EXPECT_EQ(list->FindUserItem("bob"), nullptr);
  EXPECT_EQ(list->GetCount(), 1);
  EXPECT_EQ(page->CountText(), "1人");
  User back = bob;
  back.nodeId = 7;
  page->onUserJoinNotify(back);
  ASSERT_EQ(list->GetCount(), 2);
  ASSERT_NE(list->FindUserItem("bob"), nullptr);
  EXPECT_EQ(list->FindUserItem("bob")->GetId(), 7);
  // A node id another user had before does not mix the rows up.
  User carol("carol", "Carol");
  carol.nodeId = 2;
  page->onUserJoinNotify(carol);
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(page->CountText(), "3人");
  EXPECT_EQ(list->FindUserItem("carol")->GetName(), "Carol");
  EXPECT_EQ(list->FindUserItem("bob")->GetName(), "Bob");

  window.ReleaseRoom();
  page->SetUserManager(nullptr);
  EXPECT_EQ(users.listener, nullptr);
}

// ---- audio ----

struct AudioFixture {
  AudioFixture() : audio(&users) {
    users.self = User("me", "Me");
    users.self.nodeId = 1;
    users.self.status = Status(true, true, false, false, false);
    User bob("bob", "Bob");
    bob.nodeId = 2;
    bob.status = Status(true, true, false, false, false);
    users.others["bob"] = bob;
    window.GetUserPage()->SetUserManager(&users);
    window.GetUserPage()->LoadUsers();
    page = window.GetAudioPage();
    page->SetAudio(&audio);
  }
  ~AudioFixture() {
    page->SetAudio(nullptr);
    window.GetUserPage()->SetUserManager(nullptr);
  }
  int LevelOf(const char* id) { return window.GetUserPage()->GetList()->FindUserItem(id)->GetAudioLevel(); }
  // The own microphone opened as the engine reports it: its state first,
  // then the result and the status.
  void OpenOwnMicrophone() {
    page->OpenMicrophone();
    audio.microphoneStatus = qorin::zmt::ds_published;
    audio.listener->onOpenMicrophoneResult(0);
    audio.listener->onMicrophoneStatusNotify(qorin::zmt::ds_published, "me");
  }
  FakeUserManager users;
  FakeAudio audio;
  RoomWindow window{nullptr, "audio"};
  CAudioPage* page = nullptr;
};

TEST(Audio, TheToolbarFollowsTheMicrophoneResults) {
  AudioFixture f;
  CButton2M2* button = f.window.GetToolWnd()->GetAudioButton();
  struct Case {
    bool open;
    int result;
    int state;  // 0 on, 1 off
  };
  const Case cases[] = {{true, 0, 0}, {false, 1015, 0}, {false, 0, 1}, {true, 1011, 1}, {true, 0, 0}};
  for (const Case& c : cases) {
    if (c.open) {
      f.audio.listener->onOpenMicrophoneResult(c.result);
    } else {
      f.audio.listener->onCloseMicrophoneResult(c.result);
    }
    EXPECT_EQ(button->GetState(), c.state) << (c.open ? "open " : "close ") << c.result;
  }
}

TEST(Audio, OwnAndRemoteMicrophones) {
  AudioFixture f;
  EXPECT_TRUE(f.page->OpenUserMicrophone("bob"));
  EXPECT_TRUE(f.page->GetLocalUserId().empty()) << "the own id is taken only on an own open";
  EXPECT_TRUE(f.page->CloseUserMicrophone("bob"));
  EXPECT_TRUE(f.page->OpenUserMicrophone("me"));
  EXPECT_EQ(f.page->GetLocalUserId(), "me");
  EXPECT_TRUE(f.page->CloseUserMicrophone("me"));
  EXPECT_EQ(f.audio.calls, std::vector<std::string>({"remote-open bob", "remote-close bob", "open", "close"}));
  // A participant row's microphone icon reaches the same calls.
  f.audio.calls.clear();
  CUserListItem* bob = f.window.GetUserPage()->GetList()->FindUserItem("bob");
  clienttest::Click(bob->GetIcon(CUserListItem::kAudioOn));
  EXPECT_EQ(f.audio.calls, std::vector<std::string>({"remote-close bob"}));
}

TEST(Audio, LevelReportsReachTheRowsTheLocalOneLast) {
  AudioFixture f;
  f.OpenOwnMicrophone();
  qorin::zmt::AudioInfo report;
  // Nothing to forward: no level of its own, no entries.
  f.audio.listener->onAudioLevelMonitorNotify(report);
  EXPECT_EQ(f.LevelOf("me"), 0);
  EXPECT_EQ(f.LevelOf("bob"), 0);
  // 35 and two entries: three, the local one after the others, so an entry
  // the report carries for the own id comes first.
  report.localLevel = 35;
  report.levels = {{"bob", 5}, {"me", 2}};
  f.audio.listener->onAudioLevelMonitorNotify(report);
  EXPECT_EQ(f.LevelOf("bob"), 5);
  EXPECT_EQ(f.LevelOf("me"), 2);
  report.levels = {{"bob", 0}};
  f.audio.listener->onAudioLevelMonitorNotify(report);
  EXPECT_EQ(f.LevelOf("me"), 35);
  EXPECT_EQ(f.LevelOf("bob"), 0) << "a 0 is shown as it is";
}

// Level reports in turn (the own level and the entries) and the level each
// row shows after the last. A report names every microphone heard, so a
// talker who stops, or mutes (the stream leaves the report), is shown
// silent at the next report, whichever row it is.
TEST(Audio, ATalkerWhoFallsSilentIsShownSilentAtTheNextReport) {
  struct Report {
    int local;
    std::vector<qorin::zmt::AudioInfo::Entry> entries;
  };
  struct Case {
    const char* what;
    std::vector<Report> reports;
    int me, bob, carol;
  };
  const Report talking = {6, {{"bob", 5}, {"carol", 4}}};
  const Case cases[] = {
      {"all talk", {talking}, 6, 5, 4},
      {"bob stops", {talking, {6, {{"bob", 0}, {"carol", 4}}}}, 6, 0, 4},
      {"bob mutes", {talking, {6, {{"carol", 4}}}}, 6, 0, 4},
      {"carol, the last row, mutes", {talking, {6, {{"bob", 5}}}}, 6, 5, 0},
      {"the own microphone stops", {talking, {0, {{"bob", 5}, {"carol", 4}}}}, 0, 5, 4},
      {"everyone stops", {talking, {0, {{"bob", 0}, {"carol", 0}}}}, 0, 0, 0},
      {"nobody is heard any more", {talking, {0, {}}}, 0, 0, 0},
      {"bob talks again", {talking, {0, {}}, {6, {{"bob", 2}}}}, 6, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioFixture f;
    User carol("carol", "Carol");
    carol.nodeId = 3;
    carol.status = Status(true, true, false, false, false);
    f.users.others["carol"] = carol;
    f.window.GetUserPage()->onUserJoinNotify(carol);
    f.OpenOwnMicrophone();
    for (const Report& r : c.reports) {
      qorin::zmt::AudioInfo report;
      report.localLevel = r.local;
      report.levels = r.entries;
      f.audio.listener->onAudioLevelMonitorNotify(report);
    }
    EXPECT_EQ(f.LevelOf("me"), c.me);
    EXPECT_EQ(f.LevelOf("bob"), c.bob);
    EXPECT_EQ(f.LevelOf("carol"), c.carol);
  }
}

// The own microphone closed, or muted, as the engine reports it: its state
// first, then the result and the status; the own row may or may not show it
// closed yet. Level reports measured before that arrive after it, still
// carrying the own level: the own row stays silent across the next three
// while another participant's level comes through, and shows its level
// again once the microphone is open again.
TEST(Audio, AClosedOwnMicrophoneStaysSilentAcrossTheNextReports) {
  struct Case {
    const char* what;
    qorin::zmt::DeviceStatus status;
    bool rowToldClosed;
  };
  const Case cases[] = {
      {"closed, the own row not told yet", qorin::zmt::ds_ready, false},
      {"closed, the own row shows it closed", qorin::zmt::ds_ready, true},
      {"muted", qorin::zmt::ds_muted, false},
  };
  auto report = [](AudioFixture& f, int own) {
    qorin::zmt::AudioInfo info;
    info.localLevel = own;
    info.levels = {{"bob", 5}};
    f.audio.listener->onAudioLevelMonitorNotify(info);
  };
  auto setOwnRow = [](AudioFixture& f, bool micOn) {
    f.users.self.status = Status(true, micOn, false, false, false);
    f.window.GetUserPage()->onUserStatusNotify(f.users.self.status, "me");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioFixture f;
    f.OpenOwnMicrophone();
    report(f, 6);
    ASSERT_EQ(f.LevelOf("me"), 6);
    if (c.status == qorin::zmt::ds_ready) {
      ASSERT_TRUE(f.page->CloseMicrophone());
      f.audio.microphoneStatus = c.status;
      f.audio.listener->onCloseMicrophoneResult(0);
    } else {
      f.audio.microphoneStatus = c.status;
    }
    f.audio.listener->onMicrophoneStatusNotify(c.status, "me");
    if (c.rowToldClosed) setOwnRow(f, false);
    for (int i = 0; i < 3; ++i) {
      report(f, 2 + 3 * i);
      EXPECT_EQ(f.LevelOf("me"), 0) << "report " << i + 1 << " after the close";
      EXPECT_EQ(f.LevelOf("bob"), 5);
    }
    f.audio.microphoneStatus = qorin::zmt::ds_published;
    f.audio.listener->onOpenMicrophoneResult(0);
    f.audio.listener->onMicrophoneStatusNotify(qorin::zmt::ds_published, "me");
    if (c.rowToldClosed) setOwnRow(f, true);
    report(f, 4);
    EXPECT_EQ(f.LevelOf("me"), 4) << "open again";
  }
}

TEST(Audio, AnnouncedMicrophonesAreAskedForUntilReceived) {
  AudioFixture f;
  auto asked = [&](const char* id) {
    return std::count(f.audio.calls.begin(), f.audio.calls.end(), std::string("subscribe ") + id);
  };
  // Not sending yet twice, then taken.
  f.audio.subscribeResults = {1011, 1011, 0};
  f.audio.listener->onMicrophoneStatusNotify(qorin::zmt::ds_ready, "bob");
  EXPECT_EQ(asked("bob"), 1) << "at once";
  ASSERT_TRUE(WaitFor([&] { return asked("bob") == 3; }));
  EXPECT_TRUE(f.page->GetUnheard().empty());
  // The own microphone is never asked for; a received one neither.
  f.audio.listener->onMicrophoneStatusNotify(qorin::zmt::ds_ready, "me");
  f.audio.listener->onMicrophoneStatusNotify(qorin::zmt::ds_published, "bob");
  EXPECT_EQ(asked("me"), 0);
  EXPECT_TRUE(f.page->GetUnheard().empty());
  // A failed subscription is asked again; a microphone that goes is forgotten.
  f.audio.subscribeResults = {1011};
  f.audio.listener->onSubscribeResult(1014, "carol");
  EXPECT_EQ(f.page->GetUnheard().count("carol"), 1u);
  f.audio.listener->onMicrophoneStatusNotify(qorin::zmt::ds_none, "carol");
  EXPECT_TRUE(f.page->GetUnheard().empty());
  // Another refusal ends the tries.
  f.audio.subscribeResults = {1015};
  f.audio.listener->onMicrophoneStatusNotify(qorin::zmt::ds_ready, "dave");
  EXPECT_TRUE(f.page->GetUnheard().empty());
  // Closed and opened again (its subscription ended with the stream): the
  // try made while only announced is refused, and the opening is asked for
  // at once, not forgotten.
  f.audio.subscribeResults = {1011};
  f.audio.listener->onMicrophoneStatusNotify(qorin::zmt::ds_ready, "bob");
  const auto before = asked("bob");
  ASSERT_EQ(f.page->GetUnheard().count("bob"), 1u);
  f.audio.listener->onMicrophoneStatusNotify(qorin::zmt::ds_published, "bob");
  EXPECT_EQ(asked("bob"), before + 1);
  EXPECT_TRUE(f.page->GetUnheard().empty());
}

// What the page does with bob's microphone, step by step: each step a
// status of it (none, ready, open, muted), a failed subscription (failed),
// the room's connection lost (lost) or back (back); "/N" makes the
// subscriptions asked for in that step answer N (else 0). At the end: how
// often bob's microphone was asked for, whether it is heard, still asked
// for ("unheard") or neither, and the level its row shows (5 before the
// steps; a microphone not heard shows none).
TEST(Audio, EveryStatusButNoneOfAMicrophoneNotHeardAsksForIt) {
  struct Case {
    const char* steps;
    long asks;
    const char* state;
    int level;
  };
  const Case cases[] = {
      // A newcomer's first word of a microphone open before it came.
      {"open", 1, "heard", 5},
      {"muted", 1, "heard", 5},
      {"ready/1011 open", 2, "heard", 0},
      {"ready/1011", 1, "unheard", 0},
      {"open/1011", 1, "unheard", 5},
      {"open/1021", 1, "heard", 5},
      {"none", 0, "-", 0},
      // Heard: asked once, whatever else is said of it while it sends.
      {"open open muted open", 1, "heard", 5},
      // Closed and opened again; gone and back; gone while not sending yet.
      {"open ready/1011 open", 3, "heard", 0},
      {"open none open", 2, "heard", 0},
      {"ready/1011 none", 1, "-", 0},
      // A refusal but "not sending yet" ends the tries until the next word.
      {"open/1015", 1, "-", 5},
      {"open/1015 open", 2, "heard", 5},
      // A failed subscription is asked for again.
      {"open failed", 1, "unheard", 0},
      // A room server that went and came back: heard again, whether or not
      // the module tells of the microphone again.
      {"open lost back", 2, "heard", 0},
      {"open lost open", 2, "heard", 0},
      {"open lost ready/1011 open", 3, "heard", 0},
      {"open lost none back", 1, "-", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    AudioFixture f;
    qorin::zmt::AudioInfo report;
    report.levels = {{"bob", 5}};
    f.audio.listener->onAudioLevelMonitorNotify(report);
    ASSERT_EQ(f.LevelOf("bob"), 5);
    for (const QString& step : QString(c.steps).split(' ')) {
      const QStringList parts = step.split('/');
      const QString what = parts[0];
      f.audio.subscribeResults.assign(4, parts.size() > 1 ? parts[1].toInt() : 0);
      if (what == "none" || what == "ready" || what == "open" || what == "muted") {
        const qorin::zmt::DeviceStatus status = what == "none"    ? qorin::zmt::ds_none
                                                : what == "ready" ? qorin::zmt::ds_ready
                                                : what == "open"  ? qorin::zmt::ds_published
                                                                  : qorin::zmt::ds_muted;
        f.audio.remoteStatus["bob"] = status;
        f.audio.listener->onMicrophoneStatusNotify(status, "bob");
      } else if (what == "failed") {
        f.audio.listener->onSubscribeResult(1014, "bob");
      } else if (what == "lost") {
        f.window.onConnectionStatus(qorin::zmt::cn_connecting);
      } else {
        ASSERT_EQ(what, "back");
        f.window.onConnectionStatus(qorin::zmt::cn_connected);
      }
    }
    EXPECT_EQ(std::count(f.audio.calls.begin(), f.audio.calls.end(), "subscribe bob"), c.asks);
    const std::string state = f.page->GetHeard().count("bob")     ? "heard"
                              : f.page->GetUnheard().count("bob") ? "unheard"
                                                                  : "-";
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(f.LevelOf("bob"), c.level);
  }
}

TEST(Audio, TheMonitorFollowsTheParticipantsPanel) {
  AudioFixture f;
  f.window.show();
  f.audio.calls.clear();
  f.window.AttendeePageShow();
  f.window.AttendeePageShow();
  EXPECT_EQ(f.audio.calls, std::vector<std::string>({"monitor", "unmonitor"}));
  f.page->SetAudio(nullptr);
  EXPECT_EQ(f.audio.listener, nullptr);
}

// ---- chat ----

struct ChatFixture {
  ChatFixture() : chat(&users) {
    users.self = User("me", "Me");
    users.Add("bob", "Bob");
    page = window.GetChatPage();
    page->SetChat(&chat);
    window.show();
  }
  ~ChatFixture() { page->SetChat(nullptr); }
  qorin::zmt::Message From(const std::string& id, const std::string& text) {
    qorin::zmt::Message m;
    m.fromId = id;
    m.fromName = "not this";
    m.message = text;
    return m;
  }
  FakeUserManager users;
  FakeChat chat;
  RoomWindow window{nullptr, "chat"};
  CChatPage* page = nullptr;
};

TEST(Chat, EnterSendsTheLineAndShowsTheOwnBubble) {
  ChatFixture f;
  CChatInput* input = f.page->GetInput();
  QTest::keyClick(input->GetEdit()->GetLineEdit(), Qt::Key_Return);
  EXPECT_TRUE(f.chat.sent.empty());
  EXPECT_EQ(f.page->GetBoard()->GetList()->GetCount(), 0);
  input->GetEdit()->SetText("hello 你好");
  QTest::keyClick(input->GetEdit()->GetLineEdit(), Qt::Key_Return);
  EXPECT_EQ(f.chat.sent, std::vector<std::string>({"hello 你好"}));
  EXPECT_TRUE(input->GetEdit()->GetText().isEmpty());
  ASSERT_EQ(f.page->GetBoard()->GetList()->GetCount(), 1);
  auto* own = qobject_cast<CChatMessageSelfItem*>(f.page->GetBoard()->GetList()->GetItem(0));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->GetText(), "hello 你好");
  EXPECT_FALSE(own->IsUnsent());
}

// The input box is 30 high around a 20-high inner edit. A click on any of
// its rows, then typing and Return, sends the line; before the click the
// focus is elsewhere (on the video or the toolbar, which take none), so
// keys that do not reach the edit are lost.
TEST(Chat, AClickOnAnyRowOfTheInputThenReturnSends) {
  ChatFixture f;
  f.window.ChatShow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
  CLineEdit* edit = f.page->GetInput()->GetEdit();
  ASSERT_EQ(edit->height(), 30);
  if (QGuiApplication::mouseButtons() != Qt::NoButton) {
    QTest::mouseRelease(f.window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  }
  const int rows[] = {0, 3, 15 /* on the inner edit */, 26, 29};
  std::vector<std::string> sent;
  for (int row : rows) {
    SCOPED_TRACE("row " + std::to_string(row));
    if (QWidget* focused = f.window.focusWidget()) focused->clearFocus();
    const QPoint at = edit->mapTo(&f.window, QPoint(edit->width() / 2, row));
    QWidget* under = f.window.childAt(at);
    ASSERT_TRUE(under == edit || under == edit->GetLineEdit()) << "the box is on top there";
    clienttest::PointerClickAt(&f.window, at);
    const std::string line = "row " + std::to_string(row);
    for (char c : line) QTest::keyClick(f.window.windowHandle(), c);
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Return);
    sent.push_back(line);
    EXPECT_EQ(f.chat.sent, sent);
    sent = f.chat.sent;
    EXPECT_TRUE(edit->GetText().isEmpty());
  }
}

TEST(Chat, ARefusedMessageStaysMarkedUnsent) {
  ChatFixture f;
  f.window.ChatShow();
  f.chat.sendResult = 1015;
  f.page->GetInput()->GetEdit()->SetText("lost");
  f.page->GetInput()->HandleSendMsg();
  auto* own = qobject_cast<CChatMessageSelfItem*>(f.page->GetBoard()->GetList()->GetItem(0));
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->IsUnsent());
  EXPECT_TRUE(clienttest::HasNotice(f.page, "消息发送失败！"));
}

TEST(Chat, OthersAreNamedByTheParticipantListAndCountedWhileHidden) {
  ChatFixture f;
  CChatButton* badge = f.window.GetToolWnd()->GetChatButton();
  ASSERT_FALSE(f.page->isVisible());
  f.chat.listener->onPublicMessage(f.From("bob", "one"));
  f.chat.listener->onPublicMessage(f.From("bob", "two"));
  // A sender no longer in the room is not shown nor counted.
  f.chat.listener->onPublicMessage(f.From("gone", "three"));
  EXPECT_EQ(badge->GetCount(), 2);
  ASSERT_EQ(f.page->GetBoard()->GetList()->GetCount(), 2);
  auto* bubble = qobject_cast<CChatMessageOtherItem*>(f.page->GetBoard()->GetList()->GetItem(0));
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->GetName(), "Bob");
  // Shown: the badge goes back to 0 and visible messages do not count.
  f.window.ChatShow();
  EXPECT_EQ(badge->GetCount(), 0);
  f.chat.listener->onPublicMessage(f.From("bob", "four"));
  EXPECT_EQ(badge->GetCount(), 0);
}

TEST(Chat, BubblesWrapAtTheRowWidthLessSixtyFive) {
  ChatFixture f;
  f.page->resize(340, 480);
  f.page->show();
  CChatHistoryBoard* board = f.page->GetBoard();
  CChatMessageSelfItem* shortOne = board->AddSelfMessage("xx", "hi");
  CChatMessageOtherItem* longOne = board->AddOtherMessage(
      "Bob", QString("a long message that goes on and on well past the width of one row of the board ").repeated(3));
  auto settled = [](CChatMessageItem* item) {
    return item->GetBubbleWidth() > 0 && item->GetLabel()->GetTextRect().height() > 0 &&
           item->GetBubbleHeight() == item->GetLabel()->GetTextRect().height() + 20 &&
           item->GetLabel()->GetMaxWidth() > 0 && item->width() > 100;
  };
  ASSERT_TRUE(WaitFor([&] {
    board->GetList()->update();
    return settled(shortOne) && settled(longOne) && longOne->GetLabel()->GetTextRect().height() >
                                                        shortOne->GetLabel()->GetTextRect().height();
  }));
  const QRect shortText = shortOne->GetLabel()->GetTextRect();
  EXPECT_EQ(shortOne->GetBubbleWidth(), shortText.width() + 20);
  EXPECT_EQ(shortOne->GetBubbleHeight(), shortText.height() + 20);
  // Wrapped at words: as wide as its widest line, never wider than the row less 65.
  EXPECT_EQ(longOne->GetBubbleWidth(), longOne->GetLabel()->GetTextRect().width() + 20);
  EXPECT_LE(longOne->GetBubbleWidth(), longOne->width() - 65);
  EXPECT_GT(longOne->GetBubbleWidth(), longOne->width() - 65 - 60) << "a word's width from the edge at most";
  EXPECT_GT(longOne->GetBubbleHeight(), shortOne->GetBubbleHeight());
}

// The board keeps no more messages than it is told (the chat module's
// history bound by default), the oldest going first, and a huge message
// becomes a bubble of a bounded number of lines ending in an ellipsis.
TEST(Chat, TheBoardIsBoundedAndHugeMessagesAreElided) {
  ChatFixture f;
  f.page->resize(340, 480);
  f.window.ChatShow();
  CChatHistoryBoard* board = f.page->GetBoard();
  EXPECT_EQ(board->GetMaxRows(), 10000);
  board->SetMaxRows(50);
  for (int i = 0; i < 60; ++i) f.chat.listener->onPublicMessage(f.From("bob", "m" + std::to_string(i)));
  f.page->GetInput()->GetEdit()->SetText("mine");
  f.page->GetInput()->HandleSendMsg();
  CListBase* list = board->GetList();
  ASSERT_EQ(list->GetCount(), 50);
  EXPECT_EQ(qobject_cast<CChatMessageItem*>(list->GetItem(0))->GetText(), "m11");
  EXPECT_EQ(qobject_cast<CChatMessageItem*>(list->GetItem(49))->GetText(), "mine");
  EXPECT_TRUE(WaitFor([&] {
    list->repaint();
    return list->GetScroll()->GetValue() == qMax(0, list->GetTotalHeight() - list->height());
  })) << "the newest shown";

  std::string huge;
  while (huge.size() < 1000000) huge += "a long day of meetings and 会议 ";
  f.chat.listener->onPublicMessage(f.From("bob", huge));
  auto* bubble = qobject_cast<CChatMessageItem*>(list->GetItem(list->GetCount() - 1));
  ASSERT_NE(bubble, nullptr);
  EXPECT_LE(bubble->GetText().size(), CChatMessageItem::kMaxChars);
  ASSERT_TRUE(WaitFor([&] {
    list->update();
    return bubble->GetLabel()->GetTextRect().height() > 0 &&
           bubble->GetBubbleHeight() == bubble->GetLabel()->GetTextRect().height() + 20;
  }));
  const QStringList lines = bubble->GetLabel()->GetLines();
  EXPECT_EQ(lines.size(), CChatMessageItem::kMaxLines);
  EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
  EXPECT_EQ(bubble->GetLabel()->GetTextRect().height(), CChatMessageItem::kMaxLines * bubble->GetLabel()->GetLineHeight());
}

// Counts, for one list, the rows made visible and the bubble labels that
// worked their lines out (their first paint), and the rows hidden.
class RowWatch : public QObject {
 public:
  explicit RowWatch(CListBase* watched) : list(watched) { qApp->installEventFilter(this); }
  ~RowWatch() override { qApp->removeEventFilter(this); }
  void Reset() {
    shown = 0;
    hidden = 0;
    laidOut.clear();
  }
  int shown = 0;
  int hidden = 0;
  QSet<QObject*> laidOut;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    const bool row = object->parent() == list && qobject_cast<CListItemBase*>(object);
    if (row && event->type() == QEvent::Show) ++shown;
    if (row && event->type() == QEvent::Hide) ++hidden;
    if (event->type() == QEvent::Paint && qobject_cast<CAutoLabel*>(object) && object->parent() &&
        object->parent()->parent() == list) {
      laidOut.insert(object);
    }
    return false;
  }

 private:
  QPointer<CListBase> list;
};

// Messages that came while the panel was closed cost nothing until they are
// shown: opening the panel over a full board shows and lays out only the
// rows that reach into the view (rows are at least 40 pixels high), the
// newest at the bottom, and the window goes without touching the rows one
// by one. The times are printed, not asserted.
TEST(Chat, AFullBoardOpensAndGoesAtTheCostOfTheRowsInView) {
  auto f = std::make_unique<ChatFixture>();
  CChatHistoryBoard* board = f->page->GetBoard();
  CListBase* list = board->GetList();
  ASSERT_FALSE(f->page->isVisible());
  for (int i = 0; i < CChatHistoryBoard::kMaxRows + 10; ++i) {
    f->chat.listener->onPublicMessage(f->From("bob", "message " + std::to_string(i)));
  }
  ASSERT_EQ(list->GetCount(), CChatHistoryBoard::kMaxRows);
  auto* newest = qobject_cast<CChatMessageItem*>(list->GetItem(list->GetCount() - 1));
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->GetText(), "message " + QString::number(CChatHistoryBoard::kMaxRows + 9));

  RowWatch watch(list);
  QElapsedTimer clock;
  clock.start();
  f->window.ChatShow();
  ASSERT_TRUE(WaitFor([&] {
    return newest->isVisible() && newest->GetBubbleHeight() > 0 &&
           list->GetScroll()->GetValue() == qMax(0, list->GetTotalHeight() - list->height()) &&
           newest->geometry().bottom() == list->height() - 1 && watch.laidOut.contains(newest->GetLabel());
  })) << "the newest message shown at the bottom, painted";
  std::printf("a board of %d messages opened in %lld ms\n", list->GetCount(), static_cast<long long>(clock.elapsed()));
  // The event loop runs on, as in the client (it delivers what the rows'
  // making posted).
  clienttest::PumpQt();
  const int fit = list->height() / 40 + 2;
  int visible = 0;
  for (int i = 0; i < list->GetCount(); ++i) visible += list->GetItem(i)->isVisible() ? 1 : 0;
  EXPECT_GT(visible, 0);
  EXPECT_LE(visible, fit);
  // Rows that grow once measured may bring others in: never more than twice.
  EXPECT_LE(watch.shown, 2 * fit) << "rows made visible on opening";
  EXPECT_LE(watch.laidOut.size(), 2 * fit) << "bubbles laid out on opening";

  // Closed again, then the window goes.
  f->window.ChatShow();
  ASSERT_FALSE(f->page->isVisible());
  watch.Reset();
  clock.restart();
  f.reset();
  std::printf("the window with a full board went in %lld ms\n", static_cast<long long>(clock.elapsed()));
  EXPECT_LE(watch.shown + watch.hidden, 2 * fit) << "rows shown or hidden on the way out";
}

// A hand on the chat while messages arrive and while it scrolls, resting
// or moving over the bubbles: bubbles shown, moved and hidden under the
// pointer get Qt's enter and leave as the board lays them out (a new one
// comes in under a hand low on the board). Nothing paints inside a paint,
// and the bubble lit is the one under the pointer.
TEST(Chat, APointerOnTheBoardWhileMessagesArriveAndItScrolls) {
  ChatFixture f;
  f.window.ChatShow();
  CListBase* list = f.page->GetBoard()->GetList();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
  const QPoint hands[] = {{list->width() / 2, list->height() - 8},
                          {list->width() / 3, list->height() / 2},
                          {list->width() / 2, 12}};
  QPoint hand = hands[0];
  // A resting hand holds no button, as Qt sees it (a double click that made
  // a tile a window of its own leaves the button pressed in Qt's eyes).
  if (QGuiApplication::mouseButtons() != Qt::NoButton) {
    QTest::mouseRelease(f.window.windowHandle(), Qt::LeftButton, Qt::NoModifier, list->mapTo(&f.window, hand));
  }
  ASSERT_EQ(QGuiApplication::mouseButtons(), Qt::NoButton);
  clienttest::ClearLog();
  QCursor::setPos(list->mapToGlobal(hand));
  ASSERT_TRUE(WaitFor([&] { return list->underMouse(); })) << "the pointer on the board";
  for (int i = 0; i < 150; ++i) {
    std::string text = "message " + std::to_string(i);
    if (i % 3 == 0) text += " that is long enough to wrap over more than one line of its bubble";
    f.chat.listener->onPublicMessage(f.From("bob", text));
    clienttest::PumpQt();
    if (i % 10 == 9) {
      clienttest::WheelAt(list, hand, QPoint(0, i % 20 == 9 ? 120 : -120));
      clienttest::PumpQt();
    }
    if (i % 25 == 24) {
      hand = hands[(i / 25 + 1) % 3];
      QCursor::setPos(list->mapToGlobal(hand));
    }
  }
  clienttest::PumpQt();
  ASSERT_FALSE(clienttest::LogContains("Recursive repaint")) << clienttest::Log().join("\n").toStdString();
  ASSERT_FALSE(clienttest::LogContains("active painter"));
  int lit = 0;
  for (int i = 0; i < list->GetCount(); ++i) {
    CListItemBase* row = list->GetItem(i);
    EXPECT_EQ(row->IsActive(), row->isVisible() && row->geometry().contains(hand)) << "row " << i;
    lit += row->IsActive() ? 1 : 0;
  }
  EXPECT_EQ(lit, 1);
}

// A shown chat panel over a full board: as many messages as the chat
// module keeps, "message 10" the oldest and the newest in view at the end.
class ChatFullBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    f = std::make_unique<ChatFixture>();
    board = f->page->GetBoard();
    list = board->GetList();
    // One in seven wraps over several lines: its height is known only once measured.
    for (int i = 0; i < CChatHistoryBoard::kMaxRows + 10; ++i) {
      std::string text = "message " + std::to_string(i);
      if (i % 7 == 5) text += " that goes on long enough to wrap over three or more lines of its bubble, at least";
      f->chat.listener->onPublicMessage(f->From("bob", text));
    }
    f->window.ChatShow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f->window));
    ASSERT_TRUE(WaitFor([&] { return NewestAtTheBottom(); }));
    clienttest::PumpQt();
  }
  void TearDown() override { f.reset(); }

  CChatMessageItem* Row(int index) const { return qobject_cast<CChatMessageItem*>(list->GetItem(index)); }
  int MaxPosition() const { return qMax(0, list->GetTotalHeight() - list->height()); }
  bool NewestAtTheBottom() const {
    CChatMessageItem* newest = Row(list->GetCount() - 1);
    return !list->IsLayoutPending() && newest->isVisible() && list->GetScroll()->GetValue() == MaxPosition() &&
           newest->geometry().bottom() == list->height() - 1;
  }
  // The rows in view and where they are.
  QList<QPair<CListItemBase*, int>> View() const {
    QList<QPair<CListItemBase*, int>> view;
    for (CListItemBase* row : list->GetShownRows()) view << qMakePair(row, row->y());
    return view;
  }
  // The first kept message is in view at the top, its bubble whole and its
  // text drawn in it.
  void ExpectTheFirstMessageRead() {
    ASSERT_TRUE(WaitFor([&] { return !list->IsLayoutPending(); }));
    EXPECT_EQ(list->GetScroll()->GetValue(), 0);
    EXPECT_EQ(list->GetTopIndex(), 0);
    CChatMessageItem* first = Row(0);
    EXPECT_EQ(first->GetText(), "message 10");
    ASSERT_TRUE(first->isVisible());
    EXPECT_EQ(first->y(), 0);
    CAutoLabel* label = first->GetLabel();
    EXPECT_EQ(label->GetLines(), QStringList({"message 10"}));
    const QRect text = QRect(first->mapTo(list, label->geometry().topLeft()), label->size());
    EXPECT_TRUE(list->rect().contains(text)) << text.y();
    EXPECT_EQ(label->size(), label->GetTextRect().size());
    const QImage image = clienttest::Grab(list);
    EXPECT_GT(clienttest::CountNear(image, text, QColor(255, 255, 255), 6), text.width() * text.height() / 3)
        << "the bubble";
    EXPECT_GT(clienttest::CountNear(image, text, QColor(148, 148, 148), 40), 10) << "the text";
  }

  std::unique_ptr<ChatFixture> f;
  CChatHistoryBoard* board = nullptr;
  CListBase* list = nullptr;
};

// Wheel notches up from the end move the bubbles in view down by the
// desktop's three lines each, never back toward the end, however many
// bubbles are measured on the way; turned on, the wheel reaches the first
// message.
TEST_F(ChatFullBoard, TheWheelReachesTheFirstMessage) {
  const int lines = QApplication::wheelScrollLines();
  const int notch = lines * CListBase::kLineStep;
  const QPoint hand(list->width() / 2, list->height() / 2);
  for (int n = 0; n < 200; ++n) {
    CListItemBase* top = list->GetShownRows().first();
    const int y = top->y();
    const int index = list->GetTopIndex();
    clienttest::WheelAt(list, hand, QPoint(0, 120));
    ASSERT_EQ(top->y(), y + notch) << "notch " << n;
    ASSERT_LE(list->GetTopIndex(), index) << "notch " << n;
    if (n % 20 == 0) clienttest::PumpQt();
  }
  // A fast spin: ten notches an event.
  int index = list->GetTopIndex();
  for (int n = 0; list->GetScroll()->GetValue() > 0 && n < 5000; ++n) {
    clienttest::WheelAt(list, hand, QPoint(0, 1200));
    ASSERT_LE(list->GetTopIndex(), index) << "event " << n;
    index = list->GetTopIndex();
    if (n % 50 == 0) clienttest::PumpQt();
  }
  ExpectTheFirstMessageRead();
}

// The thumb can be taken over a full board, and dragged up it goes only up:
// at the top of the bar, the first message.
TEST_F(ChatFullBoard, TheThumbIsTakenAndDraggedToTheFirstMessage) {
  CVScroll* bar = list->GetScroll();
  ASSERT_TRUE(bar->isVisible());
  const QRect thumb = bar->GetThumb();
  EXPECT_EQ(thumb.height(), CVScroll::kMinThumb);
  EXPECT_EQ(thumb.bottom(), bar->height() - 1) << "at the end";
  const QPoint hold(bar->width() / 2, thumb.center().y());
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, hold);
  int index = list->GetTopIndex();
  int position = bar->GetValue();
  for (int y = hold.y() - 3; y > -20; y -= 3) {
    clienttest::PumpQt();
    QMouseEvent move(QEvent::MouseMove, QPoint(hold.x(), y), bar->mapToGlobal(QPoint(hold.x(), y)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    ASSERT_LE(list->GetTopIndex(), index) << "at " << y;
    ASSERT_LE(bar->GetValue(), position) << "at " << y;
    // The thumb stays under the hand.
    EXPECT_NEAR(bar->GetThumb().top(), qMax(0, y - (hold.y() - thumb.top())), 1) << "at " << y;
    index = list->GetTopIndex();
    position = bar->GetValue();
  }
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(hold.x(), 0));
  EXPECT_EQ(bar->GetThumb().top(), 0);
  ExpectTheFirstMessageRead();
}

// A reader scrolled up stays on what they read while messages arrive (each
// taking the oldest away) and while bubbles around are measured; back at the
// end, the board follows the newest again.
TEST_F(ChatFullBoard, NewMessagesLeaveAReaderScrolledUpWhereTheyAre) {
  list->SetScrollPos(list->GetScrollPos() / 2);
  ASSERT_TRUE(WaitFor([&] { return !list->IsLayoutPending(); }));
  const int topIndex = list->GetTopIndex();
  const QList<QPair<CListItemBase*, int>> view = View();
  ASSERT_GT(view.size(), 3);
  const QString read = qobject_cast<CChatMessageItem*>(view.first().first)->GetText();
  for (int i = 0; i < 5; ++i) {
    std::string text = "new " + std::to_string(i);
    if (i == 2) text += std::string(" and a long one").append(std::string(400, 'x'));
    f->chat.listener->onPublicMessage(f->From("bob", text));
    clienttest::PumpQt();
    ASSERT_EQ(View(), view) << "message " << i;
  }
  ASSERT_EQ(list->GetCount(), CChatHistoryBoard::kMaxRows);
  EXPECT_EQ(list->GetTopIndex(), topIndex - 5) << "the oldest went";
  EXPECT_EQ(qobject_cast<CChatMessageItem*>(list->GetShownRows().first())->GetText(), read);

  // At the end again (the wheel down): new messages are followed.
  const QPoint hand(list->width() / 2, list->height() / 2);
  for (int n = 0; list->GetScroll()->GetValue() < MaxPosition() && n < 10000; ++n) {
    clienttest::WheelAt(list, hand, QPoint(0, -1200));
  }
  ASSERT_TRUE(WaitFor([&] { return NewestAtTheBottom(); }));
  for (int i = 0; i < 3; ++i) {
    f->chat.listener->onPublicMessage(f->From("bob", "at the end " + std::to_string(i)));
    ASSERT_TRUE(WaitFor([&] { return NewestAtTheBottom(); })) << i;
    EXPECT_EQ(Row(list->GetCount() - 1)->GetText(), "at the end " + QString::number(i));
  }
}

// ---- video page ----

struct VideoFixture {
  VideoFixture() : video(&users, &cameras) {
    users.self = User("me", "Me");
    users.Add("bob", "Bob");
    cameras.local = {Camera("me_cam0", "Front"), Camera("me_cam1", "Back")};
    cameras.remote["bob"] = {Camera("bob_cam0", "B0"), Camera("bob_cam1", "B1")};
    window.resize(1000, 700);
    window.show();
    page = window.GetVideoPage();
    page->SetVideo(&video);
  }
  ~VideoFixture() { page->SetVideo(nullptr); }
  QStringList TileIds() const { return page->GetVideoWnds().keys(); }
  FakeUserManager users;
  FakeCameraDevice cameras;
  FakeVideo video;
  RoomWindow window{nullptr, "video"};
  CVideoPage* page = nullptr;
};

TEST(VideoPage, OnlyTheOwnUnpublishTurnsTheVideoButtonOff) {
  VideoFixture f;
  CButton2M2* button = f.window.GetToolWnd()->GetVideoButton();
  ASSERT_TRUE(f.page->OpenLocalVideo());
  EXPECT_EQ(f.page->GetLocalCameraId(), "me_cam0");
  f.video.listener->onPublishLocalResult(0, "me_cam0");
  EXPECT_EQ(button->GetState(), 0) << "on";
  // A remote camera comes and goes; the own button stays on.
  f.video.listener->onPublishCameraNotify(Camera("bob_cam0", "B0"));
  EXPECT_EQ(f.video.calls.back(), "subscribe bob_cam0");
  f.video.listener->onSubscribeResult(0, "bob_cam0");
  f.video.listener->onSubscribeResult(0, "bob_cam0");
  EXPECT_EQ(f.TileIds(), QStringList({"bob_cam0", "me_cam0"}));
  f.video.listener->onUnpublishCameraNotify(Camera("bob_cam0", "B0"));
  f.video.listener->onUnsubscribeResult(0, "bob_cam0");
  EXPECT_EQ(f.TileIds(), QStringList({"me_cam0"}));
  EXPECT_EQ(button->GetState(), 0);
  ASSERT_TRUE(f.page->CloseLocalVideo());
  f.video.listener->onUnpublishLocalResult(0, "me_cam0");
  EXPECT_EQ(button->GetState(), 1) << "off";
  EXPECT_TRUE(f.TileIds().isEmpty());
  EXPECT_TRUE(f.video.attached.empty());
}

TEST(VideoPage, TheFirstTileIsTheCentreAndTheSwitchMovesIt) {
  VideoFixture f;
  ASSERT_TRUE(f.page->OpenLocalVideo());
  f.video.listener->onPublishLocalResult(0, "me_cam0");
  f.video.listener->onSubscribeResult(0, "bob_cam0");
  CVideoRenderWnd* own = f.page->FindVideoWnd("me_cam0");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(f.page->GetLayout()->GetCenterId(), "me_cam0");
  EXPECT_FALSE(own->IsBorderVisible());
  const QRect centre(0, 115, f.page->width(), f.page->height() - 115);
  EXPECT_EQ(own->geometry(), centre);

  // Refused by the module: nothing moves.
  f.video.switchResult = 1011;
  EXPECT_FALSE(f.page->SwitchCamera());
  EXPECT_EQ(f.page->GetLocalCameraId(), "me_cam0");
  EXPECT_EQ(f.page->FindVideoWnd("me_cam0"), own);

  f.video.switchResult = 0;
  EXPECT_TRUE(f.page->SwitchCamera());
  EXPECT_EQ(f.video.calls.back(), "switch me_cam0>me_cam1");
  EXPECT_EQ(f.page->GetLocalCameraId(), "me_cam1");
  EXPECT_EQ(f.page->FindVideoWnd("me_cam0"), nullptr);
  EXPECT_EQ(f.page->FindVideoWnd("me_cam1"), own);
  EXPECT_EQ(own->GetId(), "me_cam1");
  EXPECT_EQ(f.page->GetLayout()->GetCenterId(), "me_cam1");
  EXPECT_EQ(own->geometry(), centre);

  // With one camera the module refuses a switch to itself.
  f.cameras.local.pop_back();
  f.cameras.local.front().id = "me_cam1";
  EXPECT_FALSE(f.page->SwitchCamera());
}

TEST(VideoPage, ALeavingUserTakesAllItsTiles) {
  VideoFixture f;
  f.video.listener->onSubscribeResult(0, "bob_cam0");
  f.video.listener->onSubscribeResult(0, "bob_cam1");
  f.users.Add("carol", "Carol");
  f.video.listener->onSubscribeResult(0, "carol_cam0");
  // A failed subscription adds nothing; an unknown user neither.
  f.video.listener->onSubscribeResult(1011, "carol_cam1");
  f.video.listener->onSubscribeResult(0, "ghost_cam0");
  ASSERT_EQ(f.TileIds(), QStringList({"bob_cam0", "bob_cam1", "carol_cam0"}));
  f.page->RemoveUserVideo("bob");
  EXPECT_EQ(f.TileIds(), QStringList({"carol_cam0"}));
  EXPECT_EQ(f.video.attached.count("bob_cam0") + f.video.attached.count("bob_cam1"), 0u);
  EXPECT_EQ(f.page->GetLayout()->GetCenterId(), "carol_cam0");
}

TEST(VideoPage, RemoteCommandsForOthersAndOwnCamera) {
  VideoFixture f;
  EXPECT_FALSE(f.page->OpenUserVideo("bob"));
  EXPECT_EQ(f.video.calls.back(), "remote-publish bob_cam0");
  EXPECT_FALSE(f.page->CloseUserVideo("bob"));
  EXPECT_EQ(f.video.calls.back(), "remote-unpublish bob_cam0");
  EXPECT_TRUE(f.page->OpenUserVideo("me"));
  EXPECT_EQ(f.video.calls.back(), "publish default");
  EXPECT_TRUE(f.page->CloseUserVideo("me"));
  EXPECT_EQ(f.video.calls.back(), "unpublish me_cam0");
}

TEST(VideoPage, LiveVideoTypeOverTheOptionWords) {
  using qorin::zmt::PublishVideoOptions;
  struct Case {
    const char* what;
    qorin::zmt::VideoCodec main, assist1, assist2;
    bool hasAssist1, hasAssist2;
    int type;
  };
  const Case cases[] = {
      {"main h264", qorin::zmt::h264, qorin::zmt::vp8, qorin::zmt::vp8, false, false, 1},
      {"main vp8, assist1 h264", qorin::zmt::vp8, qorin::zmt::h264, qorin::zmt::vp8, true, false, 2},
      {"main vp8, assist2 h264", qorin::zmt::vp8, qorin::zmt::vp8, qorin::zmt::h264, true, true, 3},
      {"main vp8, assist1 vp8 present, assist2 absent", qorin::zmt::vp8, qorin::zmt::vp8, qorin::zmt::h264, true,
       false, 0},
      {"all vp9", qorin::zmt::vp9, qorin::zmt::vp9, qorin::zmt::vp9, true, true, 0},
  };
  for (const Case& c : cases) {
    PublishVideoOptions options;
    options.setStreamOptions(qorin::zmt::st_main, qorin::zmt::vq_normal, c.main);
    if (c.hasAssist1) options.setStreamOptions(qorin::zmt::st_assist1, qorin::zmt::vq_low, c.assist1);
    if (c.hasAssist2) options.setStreamOptions(qorin::zmt::st_assist2, qorin::zmt::vq_low, c.assist2);
    EXPECT_EQ(CVideoPage::LiveVideoTypeOf(options), c.type) << c.what;
  }
  EXPECT_EQ(CVideoPage::LiveVideoTypeOf(PublishVideoOptions()), 0) << "no stream";
}

TEST(VideoPage, AnEmptyPageSaysSo) {
  VideoFixture f;
  const QImage empty = clienttest::Grab(f.page);
  EXPECT_EQ(empty.pixelColor(5, 5), QColor(51, 51, 51));
  EXPECT_GT(clienttest::CountNear(empty, empty.rect(), QColor(0, 0, 0), 60), 20) << "the text";
}

}  // namespace
