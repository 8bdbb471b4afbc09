// The login window and the room window against the in-process deployment.
#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QRadioButton>
#include <QUrl>
#include <QWindow>
#include <QSignalSpy>

#include "Window/AudioPage.h"
#include "Window/ChatPage.h"
#include "Window/InviteDlg.h"
#include "Window/MainToolWnd.h"
#include "Window/UserPage.h"
#include "kit/AddressNotice.h"
#include "kit/Button2M2.h"
#include "kit/ChatButton.h"
#include "kit/ImageButton.h"

#include "izmtengine.h"
#include "kit/MessageDialog.h"
#include "room_support.h"

#include <functional>

namespace {

using clienttest::ClientRoom;
using clienttest::Grab;
using clienttest::HasNotice;
using clienttest::NoticeTexts;
using clienttest::WaitFor;
using qorin::zmt::IZMTEngine;

bool IsWorking(RoomWindow* window) { return window->GetRoom() && window->GetRoom()->isWorking(); }

TEST_F(ClientRoom, MissingServiceSettingsStopBeforeTheEngine) {
  Configure({{"accessKey", ""}, {"init_site", ""}});
  OpenLogin();
  EXPECT_TRUE(HasNotice(login, "缺少服务配置：请在 setting.ini 中设置\ninit_site, accessKey"))
      << NoticeTexts(login).join("|").toStdString();
  EXPECT_FALSE(login->GetEnterButton()->isEnabled());
  clienttest::PumpQt();
  EXPECT_FALSE(IZMTEngine::Instance()->isWorking());
  EXPECT_EQ(service.count("/rtc/auth/valid"), 0u);
}

TEST_F(ClientRoom, AFailedStartSaysWhatFailed) {
  struct Case {
    const char* key;
    const char* value;
    const char* notice;
    size_t authRequests;
  };
  const Case cases[] = {
      {"secretKey", "0000000000000000000000000000000F",
       "密钥验证失败（401）：请检查 setting.ini 中的 accessKey 和 secretKey", 1},
      {"init_site", "http://127.0.0.1:99999", "服务地址格式不正确：http://127.0.0.1:99999\n请检查 setting.ini 中的 init_site", 0},
      // A port where nobody listens.
      {"init_site", "http://127.0.0.1:1", "服务器失去连接，建议重启！", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    const size_t before = service.count("/rtc/auth/valid");
    Configure({{c.key, c.value}});
    OpenLogin();
    ASSERT_TRUE(WaitFor([&] { return HasNotice(login, QString::fromUtf8(c.notice)); }))
        << NoticeTexts(login).join("|").toStdString();
    EXPECT_EQ(service.count("/rtc/auth/valid") - before, c.authRequests);
    EXPECT_FALSE(login->GetEnterButton()->isEnabled());
    const QImage button = Grab(login->GetEnterButton());
    EXPECT_EQ(button.pixelColor(20, 20), QColor(67, 67, 67));
    Type("Ann", "r1");
    PressEnter();
    clienttest::PumpQt();
    EXPECT_EQ(UIManager::Instance()->GetRoomWndCount(), 0);
    CloseLogin();
  }
}

// Every notice the login window shows is drawn whole: the text its label
// draws, measured as the label draws it (the label's font and alignment at
// the label's place), lies inside the label, the label inside the notice and
// the notice inside the window, and the drawn lines hold the whole message.
TEST_F(ClientRoom, EveryLoginNoticeIsDrawnWhole) {
  ASSERT_TRUE(Ready());
  // An address as long as a real deployment's, for the notice that names it.
  const QString site = "http://conference-gateway.example.internal:99999/rtc";
  Configure({{"init_site", site}});
  struct Case {
    QString notice;
    std::function<void()> show;
  };
  const Case cases[] = {
      {"请输入您的姓名！", [&] { Type("", "r1"); PressEnter(); }},
      {"创建一个会议，请输入你的主持人密码！", [&] { Type("Ann", ""); PressEnter(); }},
      {"密钥验证失败（401）：请检查 setting.ini 中的 accessKey 和 secretKey",
       [&] { login->HandleInitResult(LoginWindow::kUnauthorized); }},
      {"密钥验证失败（602）：请检查 setting.ini 中的 accessKey 和 secretKey",
       [&] { login->HandleInitResult(LoginWindow::kAuthenticationFailed); }},
      {"服务地址格式不正确：" + site + "\n请检查 setting.ini 中的 init_site",
       [&] { login->HandleInitResult(LoginWindow::kBadAddress); }},
      {"服务器失去连接，建议重启！", [&] { login->HandleInitResult(1014); }},
      {"尚未成功安排会议，请联系客服！", [&] { login->HandleScheduleFailed(1); }},
      {"缺少服务配置：请在 setting.ini 中设置\ninit_site, accessKey, secretKey",
       [&] { login->HandleMissingSettings({"init_site", "accessKey", "secretKey"}); }},
  };
  auto bare = [](QString text) { return text.remove(QRegularExpression("\\s")); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice.toStdString());
    ClearNotices();
    c.show();
    const QList<ChildMessageNoticeBox*> notices = login->findChildren<ChildMessageNoticeBox*>();
    ASSERT_EQ(notices.size(), 1);
    ChildMessageNoticeBox* notice = notices.front();
    EXPECT_EQ(notice->GetText(), c.notice);
    QLabel* label = notice->GetTextLabel();
    const QRect inside = label->contentsRect();
    const QRect drawn = QFontMetrics(label->font(), label).boundingRect(inside, label->alignment(), label->text());
    EXPECT_TRUE(inside.contains(drawn)) << "drawn " << ::testing::PrintToString(drawn) << " in "
                                        << ::testing::PrintToString(inside) << ": " << label->text().toStdString();
    EXPECT_EQ(bare(label->text()), bare(c.notice)) << "the lines drawn hold the whole message";
    EXPECT_TRUE(notice->rect().contains(label->geometry()));
    EXPECT_TRUE(login->rect().contains(notice->geometry())) << ::testing::PrintToString(notice->geometry());
    EXPECT_TRUE(notice->isVisible());
  }
}

TEST_F(ClientRoom, TypedFieldsAreCheckedFirst) {
  ASSERT_TRUE(Ready());
  struct Case {
    const char* name;
    const char* room;
    const char* password;
    const char* notice;  // null: the typed room is joined
    const char* joined;
  };
  const Case cases[] = {
      {"", "r1", "", "请输入您的姓名！", nullptr},
      {"   ", "r1", "pw", "请输入您的姓名！", nullptr},
      {"Ann", "", "", "创建一个会议，请输入你的主持人密码！", nullptr},
      {"Ann", "  \t", "", "创建一个会议，请输入你的主持人密码！", nullptr},
      {"  Ann ", "  r7  ", "", nullptr, "r7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.room);
    ClearNotices();
    Type(c.name, c.room, c.password);
    PressEnter();
    if (c.notice) {
      EXPECT_EQ(NoticeTexts(login), QStringList({c.notice}));
      EXPECT_EQ(UIManager::Instance()->GetRoomWndCount(), 0);
      continue;
    }
    ASSERT_TRUE(WaitFor([&] { return MemberOf(c.joined).nodeId != 0; }));
    // Trimmed on the way: the room's id, the stored id and the name the others see.
    EXPECT_NE(UIManager::Instance()->FindRoomWnd(c.joined), nullptr);
    EXPECT_EQ(clienttest::ReadSetting(clienttest::SettingsDir(), "roomid"), c.joined);
    EXPECT_EQ(MemberOf(c.joined).userName, "Ann");
  }
  EXPECT_EQ(service.count("/rtc/room/create"), 0u);
}

// A click on any row of the room-number or password field puts the cursor
// there: the fields are 42 high around a 20-high inner edit. The name is
// typed first, as a user does, so the name field has the focus before the
// click; what is typed next lands in the clicked field, and a password never
// in the name field, which shows its text in the clear.
TEST_F(ClientRoom, AClickOnAnyRowOfALoginFieldTypesThere) {
  ASSERT_TRUE(Ready());
  struct Case {
    const char* field;
    int row;
    QRadioButton* over = nullptr;  // at this button's x (it ends 2 rows into the field), else the field's middle
  };
  const Case cases[] = {
      {"room", 0},     {"room", 4},     {"room", 21} /* on the inner edit */,     {"room", 37},     {"room", 41},
      {"password", 0}, {"password", 4}, {"password", 21} /* on the inner edit */, {"password", 37}, {"password", 41},
      {"password", 41, login->GetMcuButton()}, {"password", 40, login->GetP2pButton()},
  };
  QWindow* window = login->windowHandle();
  auto type = [&](const QString& keys) {
    for (QChar c : keys) QTest::keyClick(window, c.toLatin1());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " row " + std::to_string(c.row) +
                 (c.over ? " at " + c.over->text().toStdString() : std::string()));
    const bool password = std::string(c.field) == "password";
    CLineEdit* field = password ? login->GetPasswordEdit() : login->GetRoomEdit();
    ASSERT_EQ(field->height(), 42);
    Type("", "", "");
    clienttest::PointerClickAt(login, clienttest::CentreIn(login, login->GetNameEdit()));
    type("Ann");
    ASSERT_EQ(login->GetNameEdit()->GetText(), QString("Ann"));
    QPoint at = field->mapTo(login, QPoint(field->width() / 2, c.row));
    if (c.over) at.setX(c.over->mapTo(login, c.over->rect().center()).x());
    QWidget* under = login->childAt(at);
    EXPECT_TRUE(under == field || under == field->GetLineEdit()) << "the field is on top there";
    const bool mcu = login->GetMcuButton()->isChecked();
    clienttest::PointerClickAt(login, at);
    const QString keys = password ? "s3cret" : "2468";
    type(keys);
    EXPECT_EQ(field->GetText(), keys);
    EXPECT_EQ(login->GetMcuButton()->isChecked(), mcu) << "the mode stays";
    EXPECT_EQ(login->GetNameEdit()->GetText(), QString("Ann"));
  }
}

// The login's hints are grey and what is typed black, so that a user sees
// which fields are filled: the window's style sheet gives the inner edits a
// black colour, which would draw the hints too.
TEST_F(ClientRoom, LoginHintsAreGreyAndTypedTextBlack) {
  ASSERT_TRUE(Ready());
  const QColor hintGrey(153, 153, 153);
  struct Case {
    const char* field;
    CLineEdit* box;
    const char* typed;
  };
  const Case cases[] = {
      {"name", login->GetNameEdit(), "Ann"},
      {"room", login->GetRoomEdit(), "demo"},
      {"password", login->GetPasswordEdit(), "s3cret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    c.box->SetText(QString());
    // A focused edit draws its cursor in the text's colour.
    if (QWidget* focused = login->focusWidget()) focused->clearFocus();
    const QRect text(c.box->GetLineEdit()->mapTo(login, QPoint(0, 0)), c.box->GetLineEdit()->size());

    const QImage hint = Grab(login);
    EXPECT_GT(text.width() * text.height() - clienttest::CountNear(hint, text, Qt::white, 30), 20)
        << "the hint is drawn";
    const QColor hintDrawn = clienttest::DarkestIn(hint, text);
    EXPECT_TRUE(clienttest::Near(hintDrawn, hintGrey, 12)) << ::testing::PrintToString(hintDrawn);

    c.box->SetText(c.typed);
    const QColor typedDrawn = clienttest::DarkestIn(Grab(login), text);
    EXPECT_TRUE(clienttest::Near(typedDrawn, Qt::black, 40)) << ::testing::PrintToString(typedDrawn);
  }
}

TEST_F(ClientRoom, ScheduledRoomIsHostedByTheUserId) {
  ASSERT_TRUE(Ready({{"default_mode", "mcu"}}));
  EXPECT_TRUE(login->GetMcuButton()->isChecked());
  Type("Ann", "", "host-pw");
  PressEnter();
  ASSERT_TRUE(service.waitForRequests("/rtc/room/create", 1));
  RoomWindow* window = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    window = UIManager::Instance()->FindRoomWnd("room-1");
    return window && window->IsJoined();
  }));
  zmtserver::ConfService::RoomRecord record;
  ASSERT_TRUE(service.findRoom("room-1", &record));
  EXPECT_EQ(record.topic, "TestRoom");
  EXPECT_EQ(record.maxAttendee, 10);
  EXPECT_EQ(record.maxAudio, 8);
  EXPECT_EQ(record.maxVideo, 5);
  // The service's numbers: 2 an MCU room with a host, 4 a peer-to-peer one.
  EXPECT_EQ(record.roomMode, 2);
  EXPECT_EQ(record.hostId, kUserId);
  EXPECT_EQ(record.ownerId, kUserId);
  EXPECT_EQ(record.hostPassword, "host-pw");
  EXPECT_FALSE(record.appRoomId.empty());
  // Shown, the login window hidden and its field filled for a later return.
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(login->isVisible());
  EXPECT_EQ(login->GetRoomEdit()->GetText(), "room-1");
  EXPECT_EQ(window->windowTitle(), "主面板 Vindoro");
  EXPECT_EQ(MemberOf("room-1").userName, "Ann");
}

TEST_F(ClientRoom, AP2pRoomHasNoMcuBit) {
  ASSERT_TRUE(Ready());
  EXPECT_TRUE(login->GetP2pButton()->isChecked());
  // The unchecked choice shows its indicator's light face on the dark window.
  const QImage mcu = Grab(login->GetMcuButton());
  EXPECT_GT(clienttest::CountNear(mcu, QRect(0, 0, 18, mcu.height()), QColor(255, 255, 255), 12), 40);
  Type("Ann", "", "pw");
  PressEnter();
  ASSERT_TRUE(service.waitForRequests("/rtc/room/create", 1));
  ASSERT_TRUE(WaitFor([&] { return UIManager::Instance()->FindRoomWnd("room-1") != nullptr; }));
  zmtserver::ConfService::RoomRecord record;
  ASSERT_TRUE(service.findRoom("room-1", &record));
  EXPECT_EQ(record.roomMode, 4);
}

TEST_F(ClientRoom, AFailedSchedulingSaysSo) {
  ASSERT_TRUE(Ready());
  service.queueAnswer("/rtc/room/create",
                      zmtserver::ConfAnswer::json(zmtserver::ConfAnswer::retBody(500, "no rooms today")));
  Type("Ann", "", "pw");
  PressEnter();
  ASSERT_TRUE(WaitFor([&] { return HasNotice(login, "尚未成功安排会议，请联系客服！"); }));
  EXPECT_EQ(UIManager::Instance()->GetRoomWndCount(), 0);
}

TEST_F(ClientRoom, AnUnknownRoomRemovesItsWindow) {
  ASSERT_TRUE(Ready());
  server.refuseNextInvites(1, 404);
  Type("Ann", "nowhere");
  PressEnter();
  QPointer<RoomWindow> window = UIManager::Instance()->FindRoomWnd("nowhere");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitFor([&] { return HasNotice(login, "加入会议失败[错误的房间号]"); }));
  EXPECT_EQ(UIManager::Instance()->FindRoomWnd("nowhere"), nullptr);
  EXPECT_TRUE(WaitFor([&] { return window.isNull(); }));
  EXPECT_TRUE(login->isVisible());
  EXPECT_TRUE(login->GetEnterButton()->isEnabled());
}

TEST_F(ClientRoom, AWrongPasswordKeepsTheWindowForTheNextTry) {
  ASSERT_TRUE(Ready());
  server.setRoomPassword("locked", "right", 1008);
  Type("Ann", "locked", "wrong");
  PressEnter();
  const std::string text = "加入会议失败[" + IZMTEngine::getErrorMessage(1008) + "]";
  ASSERT_TRUE(WaitFor([&] { return HasNotice(login, QString::fromStdString(text)); }))
      << NoticeTexts(login).join("|").toStdString();
  QPointer<RoomWindow> first = UIManager::Instance()->FindRoomWnd("locked");
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->isVisible());
  EXPECT_FALSE(first->IsJoined());
  clienttest::PumpQt();
  ASSERT_FALSE(first.isNull());

  RoomWindow* second = Join("locked", "Ann", "right");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second, first.data());
  EXPECT_EQ(UIManager::Instance()->GetRoomWndCount(), 1);
}

TEST_F(ClientRoom, LeaveRoadsThatEndTheRoom) {
  ASSERT_TRUE(Ready());
  enum Road { kCloseButton, kKick, kKickOtherReason, kRoomClosed };
  struct Case {
    const char* room;
    Road road;
    bool removed;
  };
  const Case cases[] = {
      {"leave-close", kCloseButton, true},
      {"leave-kick", kKick, true},
      {"leave-closed", kRoomClosed, true},
      {"leave-other", kKickOtherReason, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    QPointer<RoomWindow> window = Join(c.room);
    ASSERT_NE(window, nullptr);
    const auto member = MemberOf(c.room);
    const int conn = member.connId;
    ASSERT_NE(conn, 0);
    switch (c.road) {
      case kCloseButton:
        clienttest::Click(window->GetCloseButton());
        break;
      case kKick:
        ASSERT_TRUE(server.sendKick(conn, 1));
        break;
      case kKickOtherReason:
        ASSERT_TRUE(server.sendKick(conn, 2));
        break;
      case kRoomClosed:
        ASSERT_TRUE(server.sendCloseRoom(conn, c.room));
        break;
    }
    if (c.removed) {
      ASSERT_TRUE(WaitFor([&] { return window.isNull(); }));
      EXPECT_EQ(UIManager::Instance()->FindRoomWnd(c.room), nullptr);
      EXPECT_TRUE(login->isVisible());
      if (c.road == kCloseButton) {
        EXPECT_TRUE(WaitForLeave(conn));
      }
    } else {
      ASSERT_TRUE(WaitFor([&] { return !IsWorking(window); }));
      clienttest::PumpQt();
      EXPECT_FALSE(window.isNull());
      EXPECT_EQ(UIManager::Instance()->FindRoomWnd(c.room), window.data());
      EXPECT_TRUE(window->isVisible());
      UIManager::Instance()->RemoveRoomWnd(c.room);
      login->show();
    }
  }
}

TEST_F(ClientRoom, EscapeDoesNotCloseTheRoom) {
  ASSERT_TRUE(Ready());
  QPointer<RoomWindow> window = Join("esc");
  ASSERT_NE(window, nullptr);
  QTest::keyClick(window, Qt::Key_Escape);
  QTest::keyClick(login, Qt::Key_Escape);
  clienttest::PumpQt();
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->IsJoined());
}

TEST_F(ClientRoom, ClosingTheLoginLeavesEveryRoomAndReleasesTheEngineOnce) {
  ASSERT_TRUE(Ready());
  QPointer<RoomWindow> a = Join("close-a");
  ASSERT_NE(a, nullptr);
  login->show();
  QPointer<RoomWindow> b = Join("close-b");
  ASSERT_NE(b, nullptr);
  const int connA = MemberOf("close-a").connId;
  const int connB = MemberOf("close-b").connId;
  LoginWindow* closing = login;
  QTimer::singleShot(0, closing, &LoginWindow::Close);
  QApplication::exec();
  EXPECT_EQ(closing->GetEngineReleaseCount(), 1);
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(b.isNull());
  EXPECT_FALSE(IZMTEngine::Instance()->isWorking());
  EXPECT_TRUE(WaitForLeave(connA));
  EXPECT_TRUE(WaitForLeave(connB));
  // A second close does nothing more.
  closing->close();
  EXPECT_EQ(closing->GetEngineReleaseCount(), 1);
  delete login;
  login = nullptr;
}

}  // namespace

namespace {

TEST_F(ClientRoom, WithoutARoomTheJoinEndsAsForAnUnknownRoom) {
  // The engine never started: obtain gives no room.
  Configure({{"secretKey", ""}});
  OpenLogin();
  ClearNotices();
  login->GetNameEdit()->SetText("Ann");
  login->JoinRoom("r9");
  EXPECT_TRUE(HasNotice(login, "加入会议失败[错误的房间号]"));
  EXPECT_EQ(UIManager::Instance()->FindRoomWnd("r9"), nullptr);
}

class Url : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened << url; }
};

TEST_F(ClientRoom, TheToolbarDrivesThePanels) {
  ASSERT_TRUE(Ready({{"rooturl", "http://help.example/"}}));
  QPointer<RoomWindow> window = Join("panels");
  ASSERT_NE(window, nullptr);
  MainToolWnd* bar = window->GetToolWnd();

  // Chat: opening resets the unread count, closing does not.
  bar->GetChatButton()->SetCount(5);
  clienttest::Click(bar->GetChatButton());
  EXPECT_TRUE(window->GetChatPage()->isVisible());
  EXPECT_EQ(bar->GetChatButton()->GetCount(), 0);
  EXPECT_EQ(window->GetChatPage()->geometry(), QRect((800 - 340) / 2, 600 - 50 - 480, 340, 480));
  bar->GetChatButton()->SetCount(2);
  clienttest::Click(bar->GetChatButton());
  EXPECT_FALSE(window->GetChatPage()->isVisible());
  EXPECT_EQ(bar->GetChatButton()->GetCount(), 2);

  // Participants: shown with the level monitor on, hidden with it off.
  clienttest::Click(bar->GetAttendeeButton());
  EXPECT_TRUE(window->GetUserPage()->isVisible());
  EXPECT_TRUE(window->GetAudioPage()->IsMonitoringAudioLevel());
  clienttest::Click(bar->GetAttendeeButton());
  EXPECT_FALSE(window->GetUserPage()->isVisible());
  EXPECT_FALSE(window->GetAudioPage()->IsMonitoringAudioLevel());
  // Loaded once on joining: the own row.
  EXPECT_EQ(window->GetUserPage()->GetList()->GetCount(), 1);

  // Invite: centred over the room window by its own width.
  clienttest::Click(bar->GetInviteButton());
  CInviteDlg* invite = window->GetInviteDlg();
  ASSERT_TRUE(invite->isVisible());
  const QRect frame = window->frameGeometry();
  EXPECT_EQ(invite->pos(), QPoint(frame.x() + (frame.width() - invite->width()) / 2,
                                  frame.y() + (frame.height() - invite->height()) / 2));
  clienttest::Click(bar->GetInviteButton());
  EXPECT_FALSE(invite->isVisible());

  // The toggles show what the pages report.
  window->SetAudioButtonState(true);
  EXPECT_EQ(bar->GetAudioButton()->GetState(), 0);
  window->SetAudioButtonState(false);
  EXPECT_EQ(bar->GetAudioButton()->GetState(), 1);
  window->ShowAnnotationButton(true);
  EXPECT_TRUE(bar->GetAnnotationButton()->isVisible());

  // Maximised, the title button shows the restore picture.
  clienttest::Click(window->GetMaxButton()->GetState1Button());
  EXPECT_EQ(window->GetMaxButton()->GetState(), 1);
  clienttest::Click(window->GetMaxButton()->GetState2Button());
  EXPECT_EQ(window->GetMaxButton()->GetState(), 0);

  // Choosing a resolution here is not offered; triggering it changes nothing.
  EXPECT_FALSE(window->GetSelectResolutionAction()->isEnabled());
  window->SelectResolution();
  EXPECT_TRUE(window->IsJoined());
}

// The help control opens only a web address; whether the launcher opened it
// or not, the window gives the address too (a launcher may start and still
// find no browser).
TEST_F(ClientRoom, HelpOpensOnlyAWebAddressAndGivesItAlways) {
  Url handler;
  QDesktopServices::setUrlHandler("http", &handler, "open");
  QDesktopServices::setUrlHandler("https", &handler, "open");
  QDesktopServices::setUrlHandler("file", &handler, "open");
  struct Case {
    const char* rooturl;
    const char* opened;  // null: the notice instead
  };
  const Case cases[] = {
      {"http://help.example/", "http://help.example/download/vnx_help_win.pdf"},
      {"HTTPS://help.example/docs/", "https://help.example/docs/download/vnx_help_win.pdf"},
      {"", nullptr},
      {"file:///etc/", nullptr},
      {"javascript:alert(1)//", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rooturl);
    ClearNotices();
    handler.opened.clear();
    ASSERT_TRUE(Ready({{"rooturl", c.rooturl}}));
    QPointer<RoomWindow> window = Join("help");
    ASSERT_NE(window, nullptr);
    clienttest::Click(window->GetToolWnd()->GetHelpButton());
    if (c.opened) {
      ASSERT_EQ(handler.opened.size(), 1);
      EXPECT_EQ(handler.opened.front().toString(), c.opened);
      EXPECT_NE(clienttest::ShowingText(window, c.opened), nullptr) << "the address is given too";
    } else {
      EXPECT_TRUE(handler.opened.isEmpty());
      EXPECT_TRUE(HasNotice(window, "未配置帮助地址"));
    }
    CloseLogin();
  }
  QDesktopServices::unsetUrlHandler("http");
  QDesktopServices::unsetUrlHandler("https");
  QDesktopServices::unsetUrlHandler("file");
}

// With nothing to open it (the offscreen platform has no launcher, as a
// machine without one), the user is told so, with the whole address.
TEST_F(ClientRoom, HelpThatCannotBeOpenedGivesItsAddress) {
  ASSERT_EQ(QGuiApplication::platformName(), "offscreen") << "a platform that opens no address";
  ASSERT_TRUE(Ready({{"rooturl", "http://127.0.0.1:9/docs/"}}));
  QPointer<RoomWindow> window = Join("help");
  ASSERT_NE(window, nullptr);
  clienttest::Click(window->GetToolWnd()->GetHelpButton());
  CAddressNotice* notice = window->GetHelpNotice();
  ASSERT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->GetMessage(), "无法打开帮助文档，请复制下面的地址到浏览器中打开：");
  EXPECT_EQ(notice->GetAddress(), "http://127.0.0.1:9/docs/download/vnx_help_win.pdf");
  clienttest::ExpectWholeTexts(window);
  CloseLogin();
}

// A notice the room window shows (the help address, a short notice) leaves
// the toolbar usable: the pointer over the microphone button reaches it and
// a click there toggles the microphone; the participants button opens and
// closes its panel; all while the notice shows.
TEST_F(ClientRoom, TheToolbarAnswersWhileANoticeShows) {
  ASSERT_TRUE(Ready({{"rooturl", "http://127.0.0.1:9/docs/"}}));
  QPointer<RoomWindow> window = Join("notices");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  MainToolWnd* bar = window->GetToolWnd();
  const QString address = "http://127.0.0.1:9/docs/download/vnx_help_win.pdf";
  struct Case {
    const char* what;
    std::function<void()> show;
    std::function<bool()> shown;
  };
  const Case cases[] = {
      {"the help address",
       [&] { clienttest::PointerClickAt(window, clienttest::CentreIn(window, bar->GetHelpButton())); },
       [&] { return clienttest::ShowingText(window, address) != nullptr; }},
      {"a short notice",
       [&] { window->ShowNotice(QStringLiteral("屏幕共享失败[没有可共享的屏幕，请检查后重试]"), 60000); },
       [&] { return !NoticeTexts(window).isEmpty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearNotices();
    c.show();
    ASSERT_TRUE(c.shown());
    CButton2M2* audio = bar->GetAudioButton();
    QSignalSpy opens(audio, &CButton2M2::state2Click);
    QSignalSpy closes(audio, &CButton2M2::state1Click);
    const QPoint mic = clienttest::CentreIn(window, audio);
    clienttest::PointerMoveAt(window, mic);
    QWidget* under = QApplication::widgetAt(window->mapToGlobal(mic));
    EXPECT_TRUE(under && (under == audio || audio->isAncestorOf(under)))
        << "under the pointer: " << (under ? under->metaObject()->className() : "nothing");
    // The enter reaches the button once the events of the notice's showing
    // and of the move have been handled; a notice shown under a resting
    // pointer takes the hover from what it covers until the pointer moves
    // again, as a hand on the mouse does.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          if (under && under->underMouse()) return true;
          clienttest::PointerMoveAt(window, mic);
          return false;
        },
        2000));
    clienttest::PointerClickAt(window, mic);
    EXPECT_EQ(opens.count() + closes.count(), 1) << "the microphone button answers";

    const QPoint attendees = clienttest::CentreIn(window, bar->GetAttendeeButton());
    clienttest::PointerClickAt(window, attendees);
    EXPECT_TRUE(window->GetUserPage()->isVisible());
    clienttest::PointerClickAt(window, attendees);
    EXPECT_FALSE(window->GetUserPage()->isVisible());
    EXPECT_TRUE(c.shown()) << "still shown";
  }
  CloseLogin();
}

// The help address is text the mouse selects and the keyboard copies.
TEST_F(ClientRoom, TheHelpAddressCanBeSelectedAndCopied) {
  ASSERT_TRUE(Ready({{"rooturl", "http://127.0.0.1:9/docs/"}}));
  QPointer<RoomWindow> window = Join("help");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  clienttest::PointerClickAt(window, clienttest::CentreIn(window, window->GetToolWnd()->GetHelpButton()));
  const QString address = "http://127.0.0.1:9/docs/download/vnx_help_win.pdf";
  QWidget* shown = clienttest::ShowingText(window, address);
  ASSERT_NE(shown, nullptr);
  // From just inside the left edge to the right end, across the text.
  const int y = shown->height() / 2;
  clienttest::PointerDragAt(window, shown->mapTo(window, QPoint(1, y)),
                            shown->mapTo(window, QPoint(shown->width() - 2, y)));
  EXPECT_EQ(clienttest::SelectedText(shown), address);
  QApplication::clipboard()->setText("before");
  QTest::keyClick(shown, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), address);
  CloseLogin();
}

}  // namespace

#include "room_test.moc"
