// The invite dialog's pieces that need no service, the link popup and its
// text button, and UIManager's routing of cloud answers.
#include <QApplication>
#include <QLabel>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QUrlQuery>

#include "AppConfig.h"
#include "UIManager.h"
#include "Window/InviteDlg.h"
#include "Window/InviteLinkWnd.h"
#include "Window/RoomWindow.h"
#include "client_support.h"
#include "kit/ImageButton.h"
#include "kit/MessageNoticeBox.h"
#include "kit/TextButton1.h"

namespace {

using clienttest::HasNotice;

// A click needs a left press and a left release within the button. The running count shows what
// each gesture adds: 1 after the plain click, still 1 after the right click and after the release
// outside, then 3 after the double click.
TEST(TextButton, AClickIsALeftReleaseInside) {
  CTextButton1 button(nullptr, 0, 0, QColor(0, 96, 153), "copy");
  button.resize(120, 40);
  int clicks = 0;
  QObject::connect(&button, &CTextButton1::click, [&] { ++clicks; });
  clienttest::Click(&button);
  EXPECT_EQ(clicks, 1);
  clienttest::Click(&button, Qt::RightButton);
  EXPECT_EQ(clicks, 1);
  // Pressed inside, released outside.
  QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  // The button is 120 wide, so x = 300 lies outside it. The release is still sent to the button
  // itself, as Qt does with a widget that took the press, so the button has to compare the
  // position with its own area.
  QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(300, 10));
  EXPECT_EQ(clicks, 1);
  // A double click: one click per release, none for the double click itself.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    // A mouse event's buttons() gives what is held after the event, so a release of the left
    // button reports none held, while button() still names the left one in all four events.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPoint(10, 10), button.mapToGlobal(QPoint(10, 10)), Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(&button, &event);
  }
  // Two releases were sent inside the button, so the count goes from 1 to 3. Counting the double
  // click event as well would give 4.
  EXPECT_EQ(clicks, 3);
  button.SetTextStyle(QColor(255, 255, 255), 14, "Microsoft YaHei", true);
  const QImage picture = clienttest::Grab(&button);
  // The point (2, 2) is close to the corner, away from the text, so it shows the ground colour
  // given to the constructor.
  EXPECT_EQ(picture.pixelColor(2, 2), QColor(0, 96, 153));
  EXPECT_GT(clienttest::CountNear(picture, picture.rect(), QColor(255, 255, 255), 30), 10) << "the text";
}

TEST(InviteLink, NothingToCopyUntilARoomIsSet) {
  // The settings must be written before Load, because the popup builds its link from the url that
  // AppConfig has read. AppConfig is one shared instance, so what is loaded here stays in force
  // for later tests until they load their own.
  clienttest::WriteSettings({{"url", "https://meet.example/jroom"}});
  AppConfig::Instance()->Load();
  QWidget container;
  container.resize(400, 260);
  container.show();
  CInviteLinkWnd popup(&container);
  popup.setGeometry(0, 0, 400, 260);
  popup.show();
  // A known text on the clipboard makes the next click's effect visible: were the disabled button
  // to copy the empty link, "before" would be gone.
  QApplication::clipboard()->setText("before");
  EXPECT_TRUE(popup.GetLink().isEmpty());
  EXPECT_FALSE(popup.GetCopyButton()->isEnabled());
  clienttest::Click(popup.GetCopyButton());
  EXPECT_EQ(QApplication::clipboard()->text(), "before");

  // Giving the room id both completes the link and enables the copy button.
  popup.SetRoomId("r555");
  EXPECT_EQ(popup.GetLink(), "https://meet.example/jroom?roomId=r555");
  ASSERT_TRUE(popup.GetCopyButton()->isEnabled());
  // The button keeps 48 free on either side of the popup's 400, which leaves it 304 wide.
  EXPECT_EQ(popup.GetCopyButton()->geometry(), QRect(48, 150, 400 - 96, 40));
  clienttest::Click(popup.GetCopyButton());
  EXPECT_EQ(QApplication::clipboard()->text(), "https://meet.example/jroom?roomId=r555");
  EXPECT_TRUE(HasNotice(&popup, "邀请链接已成功复制到剪切板！"));
  clienttest::Click(popup.GetCloseButton());
  EXPECT_TRUE(popup.isHidden());
}

// Each link is checked twice: against the exact text expected, then by parsing it and reading
// roomId back, which catches a character that was left unencoded and would cut the id short or
// change it.
TEST(InviteLink, EveryRoomIdReadsBackWhole) {
  struct Case {
    const char* join;
    const char* room;
    const char* link;
  };
  // The join addresses come without a query, with one, with a bare question mark and with a
  // fragment. An existing query is extended with an ampersand, a bare question mark is not
  // doubled, and a fragment stays at the end, since anything after the # would no longer belong to
  // the query. An empty room id still yields the parameter, with no value.
  const Case cases[] = {
      {"https://meet.example/jroom", "r555", "https://meet.example/jroom?roomId=r555"},
      {"https://meet.example/jroom", "Räum 1/&?#", "https://meet.example/jroom?roomId=R%C3%A4um%201%2F%26%3F%23"},
      {"https://meet.example/jroom", "a+b=c%", "https://meet.example/jroom?roomId=a%2Bb%3Dc%25"},
      {"https://meet.example/jroom", "", "https://meet.example/jroom?roomId="},
      {"https://meet.example/jroom?lang=zh", "r1", "https://meet.example/jroom?lang=zh&roomId=r1"},
      {"https://meet.example/jroom?", "r1", "https://meet.example/jroom?roomId=r1"},
      {"https://meet.example/jroom#join", "r 1", "https://meet.example/jroom?roomId=r%201#join"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.join) + " " + c.room);
    // The table's literals are UTF-8 bytes, so they are converted explicitly. The a umlaut of the
    // second case is two bytes there and becomes %C3%A4 in the link.
    const QString link = AppConfig::InviteLinkOf(QString::fromUtf8(c.join), QString::fromUtf8(c.room));
    EXPECT_EQ(link, QString::fromUtf8(c.link));
    // Strict mode rejects a link with badly encoded characters. QUrl's default tolerant mode would
    // repair some of them and hide the mistake.
    const QUrl url(link, QUrl::StrictMode);
    ASSERT_TRUE(url.isValid()) << url.errorString().toStdString();
    // FullyDecoded turns all percent sequences back into characters, so a%2Bb%3Dc%25 reads a+b=c%
    // again. The default decoding could leave some of them encoded.
    EXPECT_EQ(QUrlQuery(url).queryItemValue("roomId", QUrl::FullyDecoded), QString::fromUtf8(c.room));
  }

  // The popup and the dialog give the same link.
  clienttest::WriteSettings({{"url", "https://meet.example/jroom"}});
  // Loaded again here so that the popup's link does not depend on which tests ran before.
  AppConfig::Instance()->Load();
  CInviteLinkWnd popup(nullptr);
  popup.SetRoomId(QString::fromUtf8("Räum 1/&?#"));
  EXPECT_EQ(popup.GetLink(), "https://meet.example/jroom?roomId=R%C3%A4um%201%2F%26%3F%23");
}

TEST(InviteDialog, StatusTexts) {
  EXPECT_EQ(CInviteDlg::RecordStatusText(0), "创建");
  EXPECT_EQ(CInviteDlg::RecordStatusText(2), "可用");
  EXPECT_EQ(CInviteDlg::RecordStatusText(4), "异常");
  // A code without a name of its own keeps its number in the text, so 5 and -1 remain
  // distinguishable to the user.
  EXPECT_EQ(CInviteDlg::RecordStatusText(5), "未知(5)");
  EXPECT_EQ(CInviteDlg::RecordStatusText(-1), "未知(-1)");
  EXPECT_EQ(CInviteDlg::LiveStatusText(1), "正在直播");
  EXPECT_EQ(CInviteDlg::LiveStatusText(2), "暂停");
  EXPECT_EQ(CInviteDlg::LiveStatusText(77), "未知(77)");
}

TEST(InviteDialog, PlayerBaseAndActionTargets) {
  EXPECT_EQ(CInviteDlg::PlayerBaseOf("rest.example:8080"), "http://rest.example:8080");
  EXPECT_EQ(CInviteDlg::PlayerBaseOf("https://rest.example"), "https://rest.example");
  const QString base = "http://rest.example";
  struct Case {
    bool live;
    int action;
    const char* link;
    const char* target;  // "" refused
  };
  // For a live stream, actions 1 and 3 open the RTMP player page and 2 the QR code page; for a
  // record, 1 opens the player page and 2 and 3 give the file's own address. The QR case is
  // encoded twice: the media link is encoded as src of hlsPlayer.html, then that whole address as
  // src of qrcode.html, so a colon of the media link ends as %253A. A scheme that does not suit
  // the action gives an empty target.
  const Case cases[] = {
      {true, 1, "rtmp://media.example/live/a?k=1&x=2",
       "http://rest.example/admin/live/rtmpPlayer.html?src=rtmp%3A%2F%2Fmedia.example%2Flive%2Fa%3Fk%3D1%26x%3D2"},
      {true, 3, "rtmps://media.example/live/a",
       "http://rest.example/admin/live/rtmpPlayer.html?src=rtmps%3A%2F%2Fmedia.example%2Flive%2Fa"},
      {true, 2, "http://media.example/hls/a.m3u8",
       "http://rest.example/admin/live/qrcode.html?src=http%3A%2F%2Frest.example%2Fadmin%2Flive%2F"
       "hlsPlayer.html%3Fsrc%3Dhttp%253A%252F%252Fmedia.example%252Fhls%252Fa.m3u8"},
      {true, 2, "rtmp://media.example/live/a", ""},
      {true, 1, "file:///etc/passwd", ""},
      {true, 1, "javascript:alert(1)", ""},
      {false, 1, "https://files.example/r 1.mp4",
       "http://rest.example/admin/record/recordPlayer.html?src=https%3A%2F%2Ffiles.example%2Fr%201.mp4"},
      {false, 2, "https://files.example/r 1.mp4", "https://files.example/r%201.mp4"},
      {false, 3, "http://files.example/r1.mp4", "http://files.example/r1.mp4"},
      {false, 2, "rtmp://media.example/r1", ""},
      {false, 3, "file:///tmp/r1.mp4", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.live ? "live " : "record ") + std::to_string(c.action) + " " + c.link);
    EXPECT_EQ(CInviteDlg::TargetOf(base, c.live, c.action, c.link), c.target);
  }
  // The same action with an rtmp link is accepted above, so here the refusal can come from the
  // base alone.
  EXPECT_EQ(CInviteDlg::TargetOf("ftp://rest.example", true, 1, "rtmp://m.example/a"), "") << "a base not http(s)";
}

TEST(InviteDialog, TheFormAndItsNames) {
  RoomWindow window(nullptr, "form");
  CInviteDlg* dialog = window.GetInviteDlg();
  EXPECT_EQ(dialog->objectName(), "CInviteDlg");
  EXPECT_EQ(dialog->size(), QSize(500, 400));
  EXPECT_EQ(dialog->windowTitle(), "邀请他人参会");
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  const char* names[] = {"tb_recordLive", "lbl_recordtitle", "btn_close", "lbl_wintitle", "line_title",
                         "lbl_optip", "btn_play", "btn_downlink", "btn_copylink", "groupBox",
                         "btn_copyJoinningLink", "lbl_roomIdname", "lbl_roomId", "lbl_joinningUrl", "lbl_url",
                         "groupBox_2", "btn_outgoingJoin", "lbl_outgoinguser", "edt_outgoingaddress",
                         "edt_outgoingpass", "lbl_outgoingpass", "edt_outgoinguser", "lbl_outgoingaddress"};
  // The lookup goes by object name through all levels of children, so a widget inside a group box
  // is found too. A name that is missing is printed with the failure.
  for (const char* name : names) EXPECT_NE(dialog->findChild<QWidget*>(name), nullptr) << name;
  QTableWidget* table = dialog->GetTable();
  EXPECT_EQ(table->columnCount(), 7);
  EXPECT_TRUE(table->isColumnHidden(5));
  EXPECT_TRUE(table->isColumnHidden(6));
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "名 称");
  EXPECT_EQ(table->horizontalHeaderItem(4)->text(), "操 作");
  // The first column is expected to be 481 - 270 = 211 wide.
  EXPECT_EQ(table->columnWidth(0), 481 - 270);
  EXPECT_EQ(dialog->edt_outgoingpass->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(dialog->edt_outgoingpass->text().isEmpty());
  EXPECT_FALSE(dialog->btn_play->isEnabled());
  EXPECT_EQ(dialog->lbl_wintitle->font().family(), "Microsoft Himalaya");
  EXPECT_FALSE(dialog->btn_close->icon().isNull());
  EXPECT_FALSE(dialog->windowIcon().isNull());
}

// The dialog's buttons are legible as drawn: the close button's cross
// stands out from what is behind it by at least 3:1, each text button's
// text from its ground by at least 4.5:1 (WCAG's contrast ratios), with the
// pointer away and over the button, enabled or not.
TEST(InviteDialog, ButtonsStandOutFromTheirGround) {
  RoomWindow window(nullptr, "look");
  window.resize(800, 600);
  window.show();
  CInviteDlg* dialog = window.GetInviteDlg();
  dialog->show();
  // The dialog has to be on screen before it is measured, as layout and styling are settled only
  // when it is shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  // The "no cloud services" notice lies over the bottom row.
  for (ChildMessageNoticeBox* notice : dialog->findChildren<ChildMessageNoticeBox*>()) delete notice;
  struct Case {
    QPushButton* button;
    double least;
  };
  const Case cases[] = {
      {dialog->btn_close, 3.0}, {dialog->btn_copyJoinningLink, 4.5}, {dialog->btn_outgoingJoin, 4.5},
      {dialog->btn_play, 4.5},  {dialog->btn_downlink, 4.5},         {dialog->btn_copylink, 4.5},
  };
  // Two pointer states, two enabled states and six buttons make 24 grabs. The trace names the
  // button and its state, so a failure can be placed.
  for (bool pointerOver : {false, true}) {
    for (bool enabled : {true, false}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString() + (pointerOver ? ", pointer over" : "") +
                     (enabled ? "" : ", disabled"));
        c.button->setEnabled(enabled);
        // Qt's styles take the hover look from this attribute. Setting it by hand gives that look
        // without moving a real pointer, whose position the test could not rely on.
        c.button->setAttribute(Qt::WA_UnderMouse, pointerOver);
        const QImage drawn = clienttest::Grab(dialog);
        // The area is in the dialog's coordinates because the dialog is what was grabbed. Grabbing
        // the button alone would lose the ground that lies behind it. mapTo also covers buttons
        // nested in a group box.
        const QRect area(c.button->mapTo(dialog, QPoint(0, 0)), c.button->size());
        EXPECT_GE(clienttest::FigureContrast(drawn, area), c.least);
        // Cleared again, so that the next button's grab does not show two buttons under the
        // pointer.
        c.button->setAttribute(Qt::WA_UnderMouse, false);
      }
    }
  }
}

TEST(InviteDialog, WithoutCloudServicesNothingIsSent) {
  // No engine works in this program: the services are absent.
  RoomWindow window(nullptr, "offline");
  window.resize(800, 600);
  window.show();
  CInviteDlg* dialog = window.GetInviteDlg();
  dialog->show();
  // Showing the dialog is enough to raise the notice; no button has been pressed yet.
  EXPECT_TRUE(HasNotice(dialog, "云服务不可用"));
  EXPECT_EQ(UIManager::Instance()->GetPendingCallCount(), 0);
  clienttest::ClearLog();
  dialog->edt_outgoingaddress->setText("rtsp://cam.example/main");
  clienttest::Click(dialog->btn_outgoingJoin);
  // One notice dates from showing the dialog, the second from this click. Asking merely whether
  // there is a notice would pass on the first one.
  EXPECT_EQ(clienttest::NoticeTexts(dialog).count("云服务不可用"), 2);
  EXPECT_EQ(UIManager::Instance()->GetPendingCallCount(), 0);
  // With nothing sent, no answer will come that could release the button, so it has to be enabled
  // and carry its usual caption at once.
  EXPECT_TRUE(dialog->btn_outgoingJoin->isEnabled());
  EXPECT_EQ(dialog->btn_outgoingJoin->text(), "邀请外部设备");
}

TEST(CloudAnswers, GoToTheWindowThatAskedAndNowhereOnceItIsGone) {
  UIManager* manager = UIManager::Instance();
  // A QPointer turns null when its object is destroyed, which is how the end of this test learns
  // that the window is really gone.
  QPointer<RoomWindow> window = manager->CreateRoomWnd("answers");
  // The same call id is kept for two services, and the count of 2 shows that the second entry did
  // not replace the first: a call is known by service and id together.
  manager->KeepCall(UIManager::Service::kRecord, 41, window);
  manager->KeepCall(UIManager::Service::kLive, 41, window);
  EXPECT_EQ(manager->GetPendingCallCount(), 2);
  clienttest::ClearLog();
  manager->onDeleteRecord(41, 0, "rec-1");
  EXPECT_TRUE(clienttest::LogContains("onDeleteRecord, result= 0 ,recordId= \"rec-1\""));
  // Taken once: the same id again is nobody's.
  clienttest::ClearLog();
  manager->onDeleteRecord(41, 0, "rec-1");
  EXPECT_TRUE(clienttest::LogContains("onDeleteRecord, callId=41: no room window waits for it, dropped"));
  // Ids of the two services do not mix.
  clienttest::ClearLog();
  // The record call 41 is used up by now, yet the live call 41 is still waiting and is delivered.
  manager->onDeleteLive(41, 0, "live-1");
  EXPECT_TRUE(clienttest::LogContains("onDeleteLive, result= 0 ,liveId= \"live-1\""));

  manager->KeepCall(UIManager::Service::kOutgoing, 42, window);
  // Both calls 41 have been taken, so call 42 is the one pending. Removing the room has to drop it
  // as well, so that a late answer finds no entry leading to a window that is going away.
  manager->RemoveRoomWnd("answers");
  EXPECT_EQ(manager->GetPendingCallCount(), 0);
  clienttest::ClearLog();
  manager->onCreateOutgoingUser(42, 0, "answers", "og1", "rtsp://cam.example/main");
  EXPECT_TRUE(clienttest::LogContains("onCreateOutgoingUser, callId=42: no room window waits for it, dropped"));
  EXPECT_FALSE(clienttest::LogContains("onCreateOutgoingUser, result:"));
  // The window need not be destroyed by the time RemoveRoomWnd returns, so the test waits for it.
  EXPECT_TRUE(clienttest::WaitFor([&] { return window.isNull(); }));
}

}  // namespace
