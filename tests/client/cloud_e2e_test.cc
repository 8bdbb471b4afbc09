// End to end: the invite dialog's lists, row actions and external device,
// and the cloud recording and live of the own camera, in an MCU room whose
// host is the client's user.
#include <json/json.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QUrlQuery>

#include "UIManager.h"
#include "Window/InviteDlg.h"
#include "Window/MainToolWnd.h"
#include "Window/UserPage.h"
#include "Window/VideoPage.h"
#include "Window/VideoRenderWnd.h"
#include "e2e_support.h"
#include "kit/Button2M2.h"
#include "kit/ImageButton.h"

namespace {

using clienttest::Bot;
using clienttest::ClientDeployment;
using clienttest::HasNotice;
using clienttest::KeepArtefact;
using clienttest::ScreenGrab;
using clienttest::WaitFor;
using zmtserver::ConfAnswer;

// The expected links and filters below spell this id out, so a change here must be made in those
// strings too.
constexpr const char* kRoom = "e2e-cloud";
// The id the video page files the own camera's tile under; a tile is looked up by it again each
// time the camera is reopened.
constexpr const char* kOwnCamera = "client-user_cam0";

// Takes the browser's place: QDesktopServices calls a handler's slot by its name, which is why
// this needs Q_OBJECT, a public slot and the moc include at the end of the file.
class Urls : public QObject {
  Q_OBJECT
 public:
  QStringList opened;
 public slots:
  // The fully encoded form keeps the escapes of a link nested in a src parameter, so the text can
  // be compared with what toPercentEncoding() builds.
  void open(const QUrl& url) { opened << url.toString(QUrl::FullyEncoded); }
};

// One deployment and one joined client serve the whole suite, so requests, records and the publish
// option carry over from case to case. Later cases therefore compare request counts with a count
// taken beforehand, and the case that ends the program has to stay last.
class Cloud : public ::testing::Test {
 public:
  // An early return here leaves window null; the assertion in SetUp() then reports it for each
  // case.
  static void SetUpTestSuite() {
    d = new ClientDeployment();
    if (!d->StartServers()) return;
    // Done before the client joins, so that it enters the room as its host.
    d->server.setRoomHosts(kRoom, ClientDeployment::kUserId, ClientDeployment::kUserId);
    // The base of the invite link: the dialog is expected to show it with "?roomId=e2e-cloud"
    // appended.
    if (!d->Ready({{"url", "https://meet.example/jroom"}})) return;
    window = d->Join(kRoom, "Ann");
    if (window) window->raise();
  }
  static void TearDownTestSuite() {
    d->StopServers();
    delete d;
    d = nullptr;
  }

 protected:
  // A failed assertion in SetUp() keeps the case's body from running, so the cases may use window
  // without checking it.
  void SetUp() override {
    // A case that closed the window leaves the login window: join again.
    if (!window && d->login && d->login->isVisible()) window = d->Join(kRoom, "Ann");
    ASSERT_TRUE(window) << "the client did not join";
  }

  // Showing the dialog requests the lists again, so a visible one is left alone. A case that needs
  // a new request relies on the dialog having been hidden before.
  static CInviteDlg* ShowInvite() {
    CInviteDlg* dialog = window->GetInviteDlg();
    if (!dialog->isVisible()) window->InviteMemberPageShow();
    return dialog;
  }
  // A cell without an item gives an empty text instead of being skipped, so an index in the result
  // is also the row number.
  static QStringList Column(QTableWidget* table, int column) {
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
      texts << (table->item(row, column) ? table->item(row, column)->text() : QString());
    return texts;
  }
  // Picks the first row whose column 0 equals the name. The old selection is cleared first so that
  // one row alone is selected; an unknown name fails the test and leaves the selection as it was.
  static void Select(QTableWidget* table, const QString& name) {
    for (int row = 0; row < table->rowCount(); ++row) {
      if (table->item(row, 0)->text() == name) {
        table->clearSelection();
        table->selectRow(row);
        return;
      }
    }
    ADD_FAILURE() << "no row " << name.toStdString();
  }
  static std::string Param(const zmtserver::ConfRequest& r, const char* key) { return r.param(key); }

  static ClientDeployment* d;
  // Becomes null by itself when the window is deleted; SetUp() uses that to join again, and the
  // closing case to see that the window is really gone.
  static QPointer<RoomWindow> window;
};

ClientDeployment* Cloud::d = nullptr;
QPointer<RoomWindow> Cloud::window;

// Fills the service with three recordings and three lives of this room, then checks the requests,
// the rows and what each row action opens, copies or refuses.
TEST_F(Cloud, TheInviteDialogListsTheRoomsRecordingsAndLives) {
  const char* recordNames[] = {"rec-a", "rec-b", "rec-c"};
  // 2 is a recording that can be viewed, 1 one still running. rec-b thus fails by its status
  // alone, while rec-c has a good status and fails by its file: link alone.
  const int recordStatus[] = {2, 1, 2};
  const char* recordUrls[] = {"http://files.example/rec-a.mp4", "http://files.example/rec-b.mp4",
                              "file:///etc/passwd"};
  for (int i = 0; i < 3; ++i) {
    zmtserver::ConfService::CloudRecord r;
    r.name = recordNames[i];
    r.roomId = kRoom;
    r.userId = ClientDeployment::kUserId;
    r.status = recordStatus[i];
    r.url = recordUrls[i];
    d->service.addRecord(r);
  }
  // A recording of another room: were the filter ignored, the table would get a seventh row.
  zmtserver::ConfService::CloudRecord elsewhere;
  elsewhere.name = "other-room";
  elsewhere.roomId = "another";
  d->service.addRecord(elsewhere);
  const char* liveNames[] = {"live-a", "live-b", "live-c"};
  // The other way round than for recordings: 1 is a live that can be watched, so live-b with 2 is
  // the refused one.
  const int liveStatus[] = {1, 2, 1};
  for (int i = 0; i < 3; ++i) {
    zmtserver::ConfService::LiveRecord l;
    l.name = liveNames[i];
    l.roomId = kRoom;
    l.userId = ClientDeployment::kUserId;
    l.status = liveStatus[i];
    // The two links differ so that the cases can tell which was used: playing and copying take the
    // RTMP one, the QR code the HLS one.
    l.rtmpurl = std::string("rtmp://media.example/live/") + liveNames[i];
    l.hlsurl = std::string("http://media.example/hls/") + liveNames[i] + ".m3u8";
    d->service.addLive(l);
  }

  CInviteDlg* dialog = ShowInvite();
  QTableWidget* table = dialog->GetTable();
  // The two lists are answered separately, so only the sum, 3 + 3, shows that both have arrived.
  ASSERT_TRUE(WaitFor([&] { return table->rowCount() == 6; })) << table->rowCount();
  KeepArtefact(ScreenGrab(dialog), "lists");
  EXPECT_EQ(dialog->lbl_roomId->text(), kRoom);
  EXPECT_EQ(dialog->lbl_joinningUrl->text(), "https://meet.example/jroom?roomId=e2e-cloud");
  // The filter both services got: the room as a JSON object.
  const auto finds = d->service.requests("/zmt/api/record/findRecords");
  ASSERT_FALSE(finds.empty());
  EXPECT_EQ(finds.back().param("filter"), "{\"roomId\":\"e2e-cloud\"}");
  EXPECT_EQ(d->service.requests("/zmt/api/live/findLives").back().param("filter"), "{\"roomId\":\"e2e-cloud\"}");

  // Each list lands in one block, its last entry on top.
  const QStringList names = Column(table, 0);
  const int records = names.indexOf("rec-c");
  const int lives = names.indexOf("live-c");
  ASSERT_GE(records, 0);
  ASSERT_GE(lives, 0);
  EXPECT_EQ(names.mid(records, 3), QStringList({"rec-c", "rec-b", "rec-a"}));
  EXPECT_EQ(names.mid(lives, 3), QStringList({"live-c", "live-b", "live-a"}));
  EXPECT_EQ(table->item(records, 1)->text(), "录 制");
  // One below rec-c lies rec-b, whose status 1 is shown as still recording.
  EXPECT_EQ(table->item(records + 1, 2)->text(), "正在录制");
  EXPECT_EQ(table->item(records, 3)->text(), "Ann");
  EXPECT_EQ(table->item(lives, 4)->text(), "二维码");

  Urls urls;
  // The file scheme is caught as well, so that a wrongly opened rec-c link would show up in urls
  // instead of reaching the desktop.
  for (const char* scheme : {"http", "https", "rtmp", "file"}) QDesktopServices::setUrlHandler(scheme, &urls, "open");
  const QString base = QString::fromStdString(d->service.url());
  auto src = [](const QString& link) { return QString::fromLatin1(QUrl::toPercentEncoding(link)); };
  // An empty opened or copied means that nothing may be opened, or that the clipboard must keep
  // its text.
  struct Case {
    const char* row;
    QPushButton* button;
    const char* notice;   // null: opened or copied
    QString opened;       // what the browser got
    QString copied;       // what the clipboard got
  };
  // Copying differs by kind: a recording gives its bare file link, a live the address of the
  // player page with its link inside.
  const Case cases[] = {
      {"rec-b", dialog->btn_play, "记录是无效状态，只有正在直播或录制可用状态可查看！", {}, {}},
      {"live-b", dialog->btn_copylink, "记录是无效状态，只有正在直播或录制可用状态可查看！", {}, {}},
      {"rec-c", dialog->btn_play, "记录是无效的Url！", {}, {}},
      {"rec-a", dialog->btn_play, nullptr,
       base + "/admin/record/recordPlayer.html?src=" + src("http://files.example/rec-a.mp4"), {}},
      {"rec-a", dialog->btn_downlink, nullptr, "http://files.example/rec-a.mp4", {}},
      {"rec-a", dialog->btn_copylink, nullptr, {}, "http://files.example/rec-a.mp4"},
      {"live-a", dialog->btn_play, nullptr,
       base + "/admin/live/rtmpPlayer.html?src=" + src("rtmp://media.example/live/live-a"), {}},
      {"live-a", dialog->btn_downlink, nullptr,
       base + "/admin/live/qrcode.html?src=" +
           src(base + "/admin/live/hlsPlayer.html?src=" + src("http://media.example/hls/live-a.m3u8")),
       {}},
      {"live-c", dialog->btn_copylink, nullptr, {},
       base + "/admin/live/rtmpPlayer.html?src=" + src("rtmp://media.example/live/live-c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + c.button->objectName().toStdString());
    // rec-b and live-b expect the same words, so a notice left from the case before would let the
    // next one pass wrongly.
    d->ClearNotices();
    urls.opened.clear();
    // A marker text: if it is still there after the click, nothing was copied.
    QApplication::clipboard()->setText("untouched");
    Select(table, c.row);
    ASSERT_TRUE(c.button->isEnabled());
    clienttest::Click(c.button);
    if (c.notice) {
      EXPECT_TRUE(HasNotice(dialog, c.notice));
      EXPECT_TRUE(urls.opened.isEmpty());
      EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
      continue;
    }
    // Comparing whole lists also catches a link that was opened twice.
    EXPECT_EQ(urls.opened, c.opened.isEmpty() ? QStringList() : QStringList({c.opened}));
    EXPECT_EQ(QApplication::clipboard()->text(), c.copied.isEmpty() ? QString("untouched") : c.copied);
  }
  // The buttons are named after the selected row's kind.
  Select(table, "live-a");
  EXPECT_EQ(dialog->btn_play->text(), "RTMP播放");
  Select(table, "rec-a");
  EXPECT_EQ(dialog->btn_downlink->text(), "浏览器下载");
  // A double click on the operation cell downloads, elsewhere it plays.
  urls.opened.clear();
  // The signal is emitted directly, without a mouse event. The rows found in names still hold, as
  // the table has not been refilled since.
  emit table->itemDoubleClicked(table->item(names.indexOf("rec-a"), 4));
  emit table->itemDoubleClicked(table->item(names.indexOf("rec-a"), 0));
  EXPECT_EQ(urls.opened, QStringList({"http://files.example/rec-a.mp4",
                                      base + "/admin/record/recordPlayer.html?src=" +
                                          src("http://files.example/rec-a.mp4")}));
  // The handlers point to the local urls object, so they are removed before it is destroyed.
  for (const char* scheme : {"http", "https", "rtmp", "file"}) QDesktopServices::unsetUrlHandler(scheme);

  clienttest::Click(dialog->btn_copyJoinningLink);
  EXPECT_EQ(QApplication::clipboard()->text(), "https://meet.example/jroom?roomId=e2e-cloud");
  EXPECT_TRUE(HasNotice(dialog, "邀请链接已成功复制到剪切板！"));

  // Shown again: emptied, then the answers again.
  dialog->hide();
  // The list was requested before, so the wait below needs one more than this count to see the new
  // request.
  const size_t asked = d->service.count("/zmt/api/live/findLives");
  window->InviteMemberPageShow();
  EXPECT_TRUE(d->service.waitForRequests("/zmt/api/live/findLives", asked + 1));
  // Six again, not twelve: the old rows were dropped before the new answers were added.
  ASSERT_TRUE(WaitFor([&] { return table->rowCount() == 6; }));
  dialog->hide();
}

// Follows one device through its invitation, its joining, a refused removal and an accepted one;
// the same button invites and removes, and its text tells which comes next.
TEST_F(Cloud, AnExternalDeviceIsInvitedAndRemoved) {
  const std::string address = "rtsp://cam.example/main";
  CInviteDlg* dialog = ShowInvite();
  dialog->edt_outgoingaddress->setText(QString::fromStdString(address));
  dialog->edt_outgoinguser->setText("admin");
  dialog->edt_outgoingpass->setText("pw-never-stored");
  const char* create = "/zmt/api/outgoing/createOutgoingUser";
  clienttest::Click(dialog->btn_outgoingJoin);
  ASSERT_TRUE(d->service.waitForRequests(create, 1));
  const zmtserver::ConfRequest request = d->service.requests(create).back();
  const std::string userId = request.param("userId");
  // The id is "og" followed by at least one digit and nothing else: "og17" passes, "og" and "og1a"
  // do not. rfind() with position 0 matches at the start only.
  EXPECT_EQ(userId.rfind("og", 0), 0u);
  EXPECT_GT(userId.size(), 2u);
  EXPECT_EQ(userId.find_first_not_of("0123456789", 2), std::string::npos) << userId;
  EXPECT_EQ(request.param("userName"), address);
  EXPECT_EQ(request.param("userData"), "outgoing");
  Json::Value options;
  // The options arrive as JSON text inside one parameter and have to be parsed on their own.
  std::istringstream(request.param("options")) >> options;
  EXPECT_EQ(options["login_name"].asString(), "admin");
  // Never typed in: the client derives it from the address, with "main" at the end turned into
  // "sub".
  EXPECT_EQ(options["assist_address"].asString(), "rtsp://cam.example/sub");
  ASSERT_TRUE(WaitFor([&] { return dialog->btn_outgoingJoin->text() == "踢出外部设备"; }));
  EXPECT_TRUE(dialog->btn_outgoingJoin->isEnabled());
  EXPECT_TRUE(HasNotice(dialog, QString::fromStdString("邀请外部设备成功：" + address)));

  // The device joins as the service would bring it.
  Bot device;
  // The bot takes the id the client made up, since the dialog knows its device by that id.
  ASSERT_TRUE(device.Start(*d, kRoom, userId, address, "", {"--user-data", "outgoing"}));
  ASSERT_TRUE(device.WaitForJoin()) << device.Failure();
  ASSERT_TRUE(WaitFor([&] { return window->GetUserPage()->GetList()->FindUserItem(QString::fromStdString(userId)) != nullptr; }));
  EXPECT_EQ(dialog->GetInvitedDevice().userId, userId);
  KeepArtefact(ScreenGrab(dialog), "invited");

  // The address and the login name are kept; the password is not.
  QFile settings(AppConfig::Instance()->GetSettingsFile());
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  // The raw file is searched rather than single keys, so the password would be found under
  // whatever name it was stored.
  const QByteArray stored = settings.readAll();
  EXPECT_TRUE(stored.contains("rtsp://cam.example/main")) << stored.toStdString();
  EXPECT_TRUE(stored.contains("admin"));
  EXPECT_FALSE(stored.contains("pw-never-stored"));

  // A refused removal keeps the device.
  const char* destroy = "/zmt/api/outgoing/destroyOutgoingUser";
  // The queued refusal serves one request; the second click gets the service's usual answer.
  d->service.queueAnswer(destroy, ConfAnswer::json(ConfAnswer::resultBody(500, "busy")));
  clienttest::Click(dialog->btn_outgoingJoin);
  EXPECT_FALSE(dialog->btn_outgoingJoin->isEnabled()) << "until the answer";
  ASSERT_TRUE(WaitFor([&] { return HasNotice(dialog, "踢出外部设备失败！"); }));
  EXPECT_TRUE(dialog->btn_outgoingJoin->isEnabled());
  EXPECT_EQ(dialog->btn_outgoingJoin->text(), "踢出外部设备");
  // The id has to outlive the refusal, or the next click would have no device to remove.
  EXPECT_EQ(dialog->GetInvitedDevice().userId, userId);

  clienttest::Click(dialog->btn_outgoingJoin);
  // Two, because the refused request was counted as well.
  ASSERT_TRUE(d->service.waitForRequests(destroy, 2));
  EXPECT_EQ(d->service.requests(destroy).back().param("userId"), userId);
  ASSERT_TRUE(WaitFor([&] { return dialog->btn_outgoingJoin->text() == "邀请外部设备"; }));
  EXPECT_TRUE(HasNotice(dialog, QString::fromStdString("踢出外部设备成功：" + address)));
  EXPECT_TRUE(dialog->GetInvitedDevice().userId.empty());
  EXPECT_EQ(device.Leave(), 0);
  dialog->hide();
}

TEST_F(Cloud, RecordAndLiveOfTheOwnCamera) {
  CVideoPage* page = window->GetVideoPage();
  window->OpenVideo();
  ASSERT_TRUE(WaitFor([&] { return page->FindVideoWnd(kOwnCamera) != nullptr; }));
  CVideoRenderWnd* tile = page->FindVideoWnd(kOwnCamera);
  EXPECT_FALSE(tile->GetRecordButton()->isHidden()) << "an MCU room";
  EXPECT_TRUE(tile->GetLiveButton()->isHidden()) << "published as VP8";

  const char* create = "/zmt/api/record/createUserRecord";
  // The first button starts and the second ends; GetState() is 0 when idle and 1 while running.
  clienttest::Click(tile->GetRecordButton()->GetState1Button());
  ASSERT_TRUE(d->service.waitForRequests(create, 1));
  Json::Value body;
  std::istringstream(d->service.requests(create).back().body) >> body;
  const QString name = QString::fromStdString(body["name"].asString());
  EXPECT_TRUE(name.startsWith("Ann_rec_")) << name.toStdString();
  // "Ann_rec_" is 8 characters long, so the rest of the name must be an ISO date and time.
  EXPECT_TRUE(QDateTime::fromString(name.mid(8), Qt::ISODate).isValid()) << name.toStdString();
  EXPECT_EQ(body["audioType"].asInt(), 1);
  EXPECT_EQ(body["videoType"].asInt(), 1);
  EXPECT_EQ(body["fileType"].asInt(), 1) << "VP8: webm";
  EXPECT_EQ(body["roomId"].asString(), kRoom);
  EXPECT_EQ(body["userId"].asString(), ClientDeployment::kUserId);
  // The id comes with the service's answer, later than the request waited for above.
  ASSERT_TRUE(WaitFor([&] { return !tile->GetRecordId().isEmpty(); }));
  EXPECT_EQ(tile->GetRecordButton()->GetState(), 1);
  EXPECT_EQ(tile->GetRecordButton()->toolTip(), "录制中");
  KeepArtefact(ScreenGrab(window), "recording");

  // One at a time.
  EXPECT_FALSE(page->recordStart(kOwnCamera));
  EXPECT_EQ(d->service.count(create), 1u);

  // Read before the stop, so that the comparison does not depend on what the tile holds
  // afterwards.
  const std::string recordId = tile->GetRecordId().toStdString();
  clienttest::Click(tile->GetRecordButton()->GetState2Button());
  ASSERT_TRUE(d->service.waitForRequests("/zmt/api/record/stop", 1));
  EXPECT_EQ(d->service.requests("/zmt/api/record/stop").back().param("id"), recordId);
  EXPECT_EQ(tile->GetRecordButton()->GetState(), 0);

  // A refused creation: notice, button off.
  d->service.queueAnswer(create, ConfAnswer::json(ConfAnswer::resultBody(500, "no space")));
  clienttest::Click(tile->GetRecordButton()->GetState1Button());
  ASSERT_TRUE(WaitFor([&] { return HasNotice(page, "创建录制失败，请检查系统重新创建！"); }));
  EXPECT_EQ(tile->GetRecordButton()->GetState(), 0);
  // A refused creation must not leave a recording that counts as running.
  EXPECT_TRUE(page->GetRunningRecord().id.empty());

  // Published as H.264, the live button is there.
  window->CloseVideo();
  // Without this wait the search after reopening could find the old tile.
  ASSERT_TRUE(WaitFor([&] { return page->FindVideoWnd(kOwnCamera) == nullptr; }));
  // Set while the camera is closed, so that the next opening publishes with it.
  AppConfig::Instance()->SetPublishOption(1);
  window->OpenVideo();
  ASSERT_TRUE(WaitFor([&] { return page->FindVideoWnd(kOwnCamera) != nullptr; }));
  // The earlier pointer belongs to the closed tile and must not be used any more.
  tile = page->FindVideoWnd(kOwnCamera);
  ASSERT_FALSE(tile->GetLiveButton()->isHidden());
  clienttest::Click(tile->GetLiveButton()->GetState1Button());
  ASSERT_TRUE(d->service.waitForRequests("/zmt/api/live/createUserLive", 1));
  // Parsing replaces the whole value, so nothing of the recording's body remains in it.
  std::istringstream(d->service.requests("/zmt/api/live/createUserLive").back().body) >> body;
  EXPECT_TRUE(QString::fromStdString(body["name"].asString()).startsWith("Ann_liv_"));
  EXPECT_EQ(body["videoType"].asInt(), 1) << "the main stream is H.264";
  ASSERT_TRUE(WaitFor([&] { return !tile->GetLiveId().isEmpty(); }));
  EXPECT_EQ(tile->GetLiveButton()->toolTip(), "直播中");
  const std::string liveId = tile->GetLiveId().toStdString();
  clienttest::Click(tile->GetLiveButton()->GetState2Button());
  ASSERT_TRUE(d->service.waitForRequests("/zmt/api/live/delete", 1)) << "a live ends by its deletion";
  EXPECT_EQ(d->service.requests("/zmt/api/live/delete").back().param("id"), liveId);
  EXPECT_EQ(d->service.count("/zmt/api/live/stop"), 0u);
  EXPECT_EQ(tile->GetLiveButton()->GetState(), 0);
}

// Closes the room window while a recording, a live and an unanswered list request are pending: the
// first two must be ended at the service, and the late answer must be dropped.
TEST_F(Cloud, ClosingTheWindowEndsBothAndLaterAnswersReachNothing) {
  CVideoPage* page = window->GetVideoPage();
  // The camera may still be open from the case before. Run alone, this case opens it itself, as
  // H.264 because the live button is hidden otherwise.
  if (!page->FindVideoWnd(kOwnCamera)) {
    AppConfig::Instance()->SetPublishOption(1);
    window->OpenVideo();
  }
  ASSERT_TRUE(WaitFor([&] { return page->FindVideoWnd(kOwnCamera) != nullptr; }));
  CVideoRenderWnd* tile = page->FindVideoWnd(kOwnCamera);
  clienttest::Click(tile->GetRecordButton()->GetState1Button());
  clienttest::Click(tile->GetLiveButton()->GetState1Button());
  // Both ids must be known before closing, as the stop and delete requests are checked against
  // them.
  ASSERT_TRUE(WaitFor([&] { return !tile->GetRecordId().isEmpty() && !tile->GetLiveId().isEmpty(); }));
  const std::string recordId = tile->GetRecordId().toStdString();
  const std::string liveId = tile->GetLiveId().toStdString();

  // A list request whose answer waits until the window is gone.
  ConfAnswer held = ConfAnswer::json(ConfAnswer::resultBody(0, ""));
  // Keeps the answer back until releaseHeld(), which is called only after the window is gone.
  held.hold = true;
  d->service.setAnswer("/zmt/api/live/findLives", held);
  const size_t finds = d->service.count("/zmt/api/live/findLives");
  ShowInvite();
  ASSERT_TRUE(d->service.waitForRequests("/zmt/api/live/findLives", finds + 1));
  // Earlier cases may have ended a recording and a live already, so one more of each is awaited.
  const size_t stops = d->service.count("/zmt/api/record/stop");
  const size_t deletes = d->service.count("/zmt/api/live/delete");

  window->GetInviteDlg()->hide();
  clienttest::Click(window->GetCloseButton());
  // A null pointer means deleted, not merely hidden, so the held answer finds no window.
  ASSERT_TRUE(WaitFor([&] { return window.isNull(); }));
  EXPECT_TRUE(d->service.waitForRequests("/zmt/api/record/stop", stops + 1));
  EXPECT_TRUE(d->service.waitForRequests("/zmt/api/live/delete", deletes + 1));
  EXPECT_EQ(d->service.requests("/zmt/api/record/stop").back().param("id"), recordId);
  EXPECT_EQ(d->service.requests("/zmt/api/live/delete").back().param("id"), liveId);

  // Cleared before the release, so that the lines found below come from the late answer.
  clienttest::ClearLog();
  d->service.releaseHeld();
  EXPECT_TRUE(WaitFor([&] { return clienttest::LogContains("onLiveInfos, callId="); }));
  EXPECT_TRUE(clienttest::LogContains("no room window waits for it, dropped"));
  // The call is taken off the books even though its answer was dropped.
  EXPECT_EQ(UIManager::Instance()->GetPendingCallCount(), 0);
  // The held answer stays set until cleared, and the next case's client needs the usual ones.
  d->service.clearAnswers("/zmt/api/live/findLives");
}

// Ctrl-C, SIGTERM and the login window's close button all end the program
// by closing the login window. Last here: the client is gone afterwards.
TEST_F(Cloud, EndingTheProgramEndsBothBeforeTheEngineGoes) {
  // After the closing case, SetUp() has joined again, so this is a new window whose camera is not
  // open yet.
  CVideoPage* page = window->GetVideoPage();
  AppConfig::Instance()->SetPublishOption(1);
  window->OpenVideo();
  ASSERT_TRUE(WaitFor([&] { return page->FindVideoWnd(kOwnCamera) != nullptr; }));
  CVideoRenderWnd* tile = page->FindVideoWnd(kOwnCamera);
  clienttest::Click(tile->GetRecordButton()->GetState1Button());
  clienttest::Click(tile->GetLiveButton()->GetState1Button());
  ASSERT_TRUE(WaitFor([&] { return !tile->GetRecordId().isEmpty() && !tile->GetLiveId().isEmpty(); }));
  const std::string recordId = tile->GetRecordId().toStdString();
  const std::string liveId = tile->GetLiveId().toStdString();
  const size_t stops = d->service.count("/zmt/api/record/stop");
  const size_t deletes = d->service.count("/zmt/api/live/delete");

  d->CloseLogin();
  // Answered before the engine was released: no wait here.
  ASSERT_EQ(d->service.count("/zmt/api/record/stop"), stops + 1);
  // Fatal like the check above, because back() on an empty list of requests would be undefined.
  ASSERT_EQ(d->service.count("/zmt/api/live/delete"), deletes + 1);
  EXPECT_EQ(d->service.requests("/zmt/api/record/stop").back().param("id"), recordId);
  EXPECT_EQ(d->service.requests("/zmt/api/live/delete").back().param("id"), liveId);
  // No stop may still be waiting for its answer once the program has ended.
  EXPECT_EQ(UIManager::Instance()->GetPendingStopCount(), 0);
  EXPECT_TRUE(clienttest::LogContains("VNX-- IZMTEngine.release, end."));
}

}  // namespace

#include "cloud_e2e_test.moc"
