// End to end: the chat, the participants, the microphone and the video
// tiles of a room with two bots, each with cameras and a tone of its own.
#include <QElapsedTimer>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>

#include "Window/AudioPage.h"
#include "Window/ChatPage.h"
#include "Window/MainToolWnd.h"
#include "Window/SettingWindow.h"
#include "Window/UserPage.h"
#include "Window/VideoPage.h"
#include "Window/VideoRenderWnd.h"
#include "Window/VideoShowWnd.h"
#include "e2e_support.h"
#include "kit/Button1.h"
#include "kit/Button2M2.h"
#include "kit/ImageButton.h"
#include "kit/LineEdit.h"

namespace {

using clienttest::Bot;
using clienttest::ClientDeployment;
using clienttest::HasNotice;
using clienttest::KeepArtefact;
using clienttest::ScreenGrab;
using clienttest::WaitFor;

constexpr const char* kRoom = "e2e-media";
// Camera ids in this room are the user id followed by _cam and a number, as in bot1_cam0 below.
constexpr const char* kOwnCamera = "client-user_cam0";
// How long a subscribed camera may take to paint its first picture.
constexpr int kFirstPictureMs = 30000;

// What a bot is started with, and what the tests then expect of it: cameras pairs each camera id
// with the colour its tile has to show.
struct BotSpec {
  const char* id;
  const char* name;
  const char* devices;
  std::vector<std::string> flags;
  std::vector<std::pair<std::string, QColor>> cameras;
};

// The colours are written twice, in the device string and in cameras, and must agree: #E03020 is
// (0xE0, 0x30, 0x20). Only bot1 is started with its microphone on, which is why the participants
// test expects bot2's to be off.
const BotSpec kBots[] = {
    {"bot1", "Bot One", "camera:B1:front,color=#E03020,caps=320x240@10;mic:B1:tone=440;speaker:Out",
     {"--cameras", "1", "--mic"}, {{"bot1_cam0", QColor(0xE0, 0x30, 0x20)}}},
    {"bot2", "Bot Two",
     "camera:B2a:front,color=#20C040,caps=320x240@10;camera:B2b:back,color=#D0C020,caps=320x240@10;"
     "mic:B2:tone=660;speaker:Out",
     {"--cameras", "2"}, {{"bot2_cam0", QColor(0x20, 0xC0, 0x40)}, {"bot2_cam1", QColor(0xD0, 0xC0, 0x20)}}},
};

// One deployment, one room window and two bots serve all tests of the suite, because starting them
// is slow. A test therefore inherits what the one before it left behind, and has to put back what
// later ones need, such as a bot that left or a camera it switched off.
class Media : public ::testing::Test {
 public:
  // The steps build on each other, so the first that fails is noted and ends the setup. ready then
  // stays false, and SetUp fails each test with that step's message.
  static void SetUpTestSuite() {
    d = new ClientDeployment();
    if (!d->StartServers()) return SetUpFailed("the room server did not start");
    d->server.setRoomHosts(kRoom, ClientDeployment::kUserId, ClientDeployment::kUserId);
    if (!d->Ready()) return SetUpFailed("the client's engine did not start (its enter button stayed disabled)");
    window = d->Join(kRoom, "Ann");
    if (!window) return SetUpFailed("the client did not join the room");
    for (int i = 0; i < 2; ++i) {
      // The bot is stored before it is started, so the teardown deletes it even when the start
      // fails.
      bots[i] = new Bot();
      if (!StartBot(i)) return SetUpFailed(bots[i]->Failure());
    }
    ready = true;
  }
  static void SetUpFailed(const std::string& step) { setUpFailure = step; }
  static void TearDownTestSuite() {
    // The loop runs by reference, so the static pointers themselves are cleared. A bot that was
    // never made is null, and deleting null does nothing. The bots go before the servers they are
    // connected to.
    for (Bot*& bot : bots) {
      delete bot;
      bot = nullptr;
    }
    d->StopServers();
    delete d;
    d = nullptr;
  }

 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test's body, which would otherwise use a
    // null window or bot.
    ASSERT_TRUE(ready) << "the room with the client and two bots was not set up: " << setUpFailure;
  }

  // Used by the suite's setup and again when a bot comes back. The join is waited for only if the
  // start succeeded.
  static bool StartBot(int i) {
    const BotSpec& spec = kBots[i];
    return bots[i]->Start(*d, kRoom, spec.id, spec.name, spec.devices, spec.flags) && bots[i]->WaitForJoin();
  }
  static CVideoPage* Page() { return window->GetVideoPage(); }
  static CUserListItem* Row(const char* userId) { return window->GetUserPage()->GetList()->FindUserItem(userId); }
  // A missing row counts as not shown. isHidden looks at the icon's own state, so the answer does
  // not depend on whether the page around it is open.
  static bool Shown(CUserListItem* row, CUserListItem::Icon icon) { return row && !row->GetIcon(icon)->isHidden(); }
  static bool LevelShown(const char* userId) {
    CUserListItem* row = Row(userId);
    return Shown(row, CUserListItem::kLevel1) || Shown(row, CUserListItem::kLevel2) ||
           Shown(row, CUserListItem::kLevel3);
  }
  // The tile of the device once it has painted a picture. The first picture
  // of a subscription waits for a key frame through two processes and the
  // server: on a loaded machine under ThreadSanitizer that takes up to 15 s.
  static CVideoRenderWnd* PaintingTile(const std::string& id) {
    CVideoRenderWnd* tile = nullptr;
    WaitFor(
        [&] {
          // The tile is looked up anew on each round, as it may not exist yet when the wait
          // begins.
          tile = Page()->FindVideoWnd(QString::fromStdString(id));
          return tile && tile->GetShowWnd()->GetPaintedFrames() > 0;
        },
        kFirstPictureMs);
    // The wait may have ended by running out of time, with no tile or one that is still blank.
    // Both give null, so a caller needs to check just the pointer.
    return tile && tile->GetShowWnd()->GetPaintedFrames() > 0 ? tile : nullptr;
  }

  static ClientDeployment* d;
  // The window is not deleted by the suite; the QPointer turns null if it is destroyed elsewhere.
  static QPointer<RoomWindow> window;
  static Bot* bots[2];
  static bool ready;
  static std::string setUpFailure;
};

ClientDeployment* Media::d = nullptr;
QPointer<RoomWindow> Media::window;
Bot* Media::bots[2] = {nullptr, nullptr};
bool Media::ready = false;
std::string Media::setUpFailure;

TEST_F(Media, ChatEchoesAreNamedByTheParticipantList) {
  CChatPage* chat = window->GetChatPage();
  window->ChatShow();
  CLineEdit* edit = chat->GetInput()->GetEdit();
  // The bots' output grows through the whole suite. Remembering its length makes the searches
  // below start after what earlier tests caused.
  const size_t before1 = bots[0]->LineCount();
  const size_t before2 = bots[1]->LineCount();

  // Nothing typed: nothing sent.
  QTest::keyClick(edit->GetLineEdit(), Qt::Key_Return);
  edit->SetText("hello 你好");
  QTest::keyClick(edit->GetLineEdit(), Qt::Key_Return);
  CListBase* list = chat->GetBoard()->GetList();
  // Checked without waiting: the sent message enters the list at once, and the empty line before
  // it has added nothing.
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_NE(qobject_cast<CChatMessageSelfItem*>(list->GetItem(0)), nullptr);
  EXPECT_GE(bots[0]->WaitForLine("chat-public client-user \"hello 你好\"", before1), 0) << bots[0]->Failure();
  EXPECT_GE(bots[1]->WaitForLine("chat-public client-user \"hello 你好\"", before2), 0) << bots[1]->Failure();
  // The own message and one echo from each of the two bots make three.
  ASSERT_TRUE(WaitFor([&] { return list->GetCount() == 3; })) << list->GetCount();
  QStringList names;
  for (int i = 1; i < 3; ++i) {
    auto* echo = qobject_cast<CChatMessageOtherItem*>(list->GetItem(i));
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->GetText(), "echo: hello 你好");
    names << echo->GetName();
  }
  // Either bot may answer first, so the names are compared in sorted order.
  names.sort();
  EXPECT_EQ(names, QStringList({"Bot One", "Bot Two"}));
  // The empty line, pressed first, would have come first.
  int fromClient = 0;
  for (size_t i = before1; i < bots[0]->Lines().size(); ++i)
    if (bots[0]->Lines()[i].rfind("chat-public client-user ", 0) == 0) ++fromClient;
  // The bot reports a chat message as a line with this beginning, whatever its text, so an empty
  // message would be counted too and make this 2.
  EXPECT_EQ(fromClient, 1);
  KeepArtefact(ScreenGrab(window), "chat");
  window->ChatShow();
}

TEST_F(Media, ParticipantsShowTheBotsDevicesAndLevels) {
  window->AttendeePageShow();
  ASSERT_TRUE(window->GetAudioPage()->IsMonitoringAudioLevel());
  CUserList* list = window->GetUserPage()->GetList();
  // Rows and icons arrive by separate messages, so the whole state is awaited as one condition.
  // The three rows are the client and the two bots.
  ASSERT_TRUE(WaitFor([&] {
    return list->GetCount() == 3 && Shown(Row("bot1"), CUserListItem::kAudioOn) &&
           Shown(Row("bot1"), CUserListItem::kVideoOn) && Shown(Row("bot2"), CUserListItem::kVideoOn) &&
           Shown(Row("bot2"), CUserListItem::kAudioOff);
  })) << list->GetCount() << " rows; bot1 " << (Row("bot1") ? Row("bot1")->GetStatus().value : 0) << ", bot2 "
      << (Row("bot2") ? Row("bot2")->GetStatus().value : 0) << "\n"
      << (bots[0]->LineCount(), ::testing::PrintToString(bots[0]->Lines()));
  // The tone of the open microphone shows as a level.
  ASSERT_TRUE(WaitFor([&] { return LevelShown("bot1"); }));
  KeepArtefact(ScreenGrab(window), "rows");

  // Its microphone icon closes the bot's microphone; the bot says so and the row follows.
  const size_t before = bots[0]->LineCount();
  // The row has one icon for each state of the microphone, and the one on show is the one to
  // click: kAudioOn to close it, kAudioOff to open it again.
  clienttest::Click(Row("bot1")->GetIcon(CUserListItem::kAudioOn));
  EXPECT_GE(bots[0]->WaitForLine("mic-close 0", before), 0) << bots[0]->Failure();
  ASSERT_TRUE(WaitFor([&] { return Shown(Row("bot1"), CUserListItem::kAudioOff); }));
  // The level has to vanish together with the open icon; a level left standing would show a closed
  // microphone as heard.
  EXPECT_FALSE(LevelShown("bot1"));
  // And opens it again: the client hears it again (its subscription ended
  // with the closed stream).
  clienttest::Click(Row("bot1")->GetIcon(CUserListItem::kAudioOff));
  EXPECT_GE(bots[0]->WaitForLine("mic-open 0", before), 0) << bots[0]->Failure();
  ASSERT_TRUE(WaitFor([&] { return Shown(Row("bot1"), CUserListItem::kAudioOn); }));
  EXPECT_TRUE(WaitFor([&] { return LevelShown("bot1"); })) << "heard again";
  window->AttendeePageShow();
}

TEST_F(Media, TheToolbarFollowsTheMicrophone) {
  MainToolWnd* bar = window->GetToolWnd();
  clienttest::Click(bar->GetAudioButton()->GetState2Button());
  // State 0 stands for an open microphone and 1 for a closed one. The button changes once the
  // microphone has really followed, not on the click itself, so the state is waited for.
  ASSERT_TRUE(WaitFor([&] { return bar->GetAudioButton()->GetState() == 0; })) << "open";
  EXPECT_EQ(window->GetAudioPage()->GetLocalUserId(), ClientDeployment::kUserId);
  clienttest::Click(bar->GetAudioButton()->GetState1Button());
  ASSERT_TRUE(WaitFor([&] { return bar->GetAudioButton()->GetState() == 1; })) << "closed";
  // Another participant's microphone: the bot opens it, the own id stays.
  const size_t before = bots[1]->LineCount();
  EXPECT_TRUE(window->GetAudioPage()->OpenUserMicrophone("bot2"));
  EXPECT_GE(bots[1]->WaitForLine("mic-open 0", before), 0) << bots[1]->Failure();
  EXPECT_EQ(window->GetAudioPage()->GetLocalUserId(), ClientDeployment::kUserId);
  // The toolbar shows the client's own microphone, closed above, so opening the bot's must not
  // turn it to 0.
  EXPECT_EQ(bar->GetAudioButton()->GetState(), 1);
  // Asked once the client has heard that it is open (until then the order
  // is refused at once, and nothing is sent).
  EXPECT_TRUE(WaitFor([&] { return window->GetAudioPage()->CloseUserMicrophone("bot2"); }));
  EXPECT_GE(bots[1]->WaitForLine("mic-close 0", before), 0) << bots[1]->Failure();
}

TEST_F(Media, TilesShowEachCameraAndItsPicturesMove) {
  // Nothing over the tiles: the grabs are the screen's.
  window->GetUserPage()->hide();
  window->GetChatPage()->hide();
  window->OpenVideo();
  // The list begins with the client's own camera and its colour; the bots' three are added from
  // kBots, which gives the four tiles expected below.
  std::vector<std::pair<std::string, QColor>> cameras = {{kOwnCamera, QColor(0x30, 0x50, 0xD0)}};
  for (const BotSpec& spec : kBots) cameras.insert(cameras.end(), spec.cameras.begin(), spec.cameras.end());
  std::vector<CVideoRenderWnd*> tiles;
  for (const auto& camera : cameras) {
    CVideoRenderWnd* tile = PaintingTile(camera.first);
    ASSERT_NE(tile, nullptr) << camera.first;
    tiles.push_back(tile);
  }
  EXPECT_EQ(Page()->GetVideoWnds().size(), 4);
  EXPECT_EQ(window->GetToolWnd()->GetVideoButton()->GetState(), 0);

  std::vector<int> painted;
  std::vector<QImage> first;
  for (CVideoRenderWnd* tile : tiles) {
    // The count is taken before the grab, so a picture painted in between can only make the later
    // count larger.
    painted.push_back(tile->GetShowWnd()->GetPaintedFrames());
    first.push_back(ScreenGrab(tile->GetShowWnd()));
  }
  KeepArtefact(ScreenGrab(window), "first");
  // Half a second on, and every tile has painted again.
  QElapsedTimer since;
  since.start();
  ASSERT_TRUE(WaitFor([&] {
    for (size_t i = 0; i < tiles.size(); ++i)
      if (tiles[i]->GetShowWnd()->GetPaintedFrames() <= painted[i]) return false;
    // Both conditions are needed: the time alone would pass with a tile that has stopped, and the
    // counts alone could pass too soon for a visible change.
    return since.elapsed() >= 500;
  })) << [&] {
    // GoogleTest evaluates the streamed message only on failure, so this lambda reads the counts
    // as they stand when the wait has run out, and shows which tile stood still.
    std::string counts;
    for (size_t i = 0; i < tiles.size(); ++i)
      counts += cameras[i].first + " " + std::to_string(painted[i]) + "->" +
                std::to_string(tiles[i]->GetShowWnd()->GetPaintedFrames()) + " ";
    return counts;
  }();
  KeepArtefact(ScreenGrab(window), "second");
  for (size_t i = 0; i < tiles.size(); ++i) {
    SCOPED_TRACE(cameras[i].first);
    const QImage second = ScreenGrab(tiles[i]->GetShowWnd());
    // The part of the tile that the picture covers. It is applied to both grabs, so the tiles must
    // not change size between them.
    const QRect picture = tiles[i]->GetShowWnd()->PictureRect();
    EXPECT_TRUE(clienttest::Near(clienttest::PatternColor(second, picture), cameras[i].second, 40))
        << clienttest::PatternColor(second, picture).name().toStdString();
    const int before = clienttest::PatternNumber(first[i], picture);
    const int after = clienttest::PatternNumber(second, picture);
    // A negative number would mean that the first grab held no readable pattern. Without this
    // check, almost any later number would pass as an increase.
    EXPECT_GE(before, 0);
    EXPECT_GT(after, before);
  }
}

TEST_F(Media, TheSettingsShowThePublishedCameraAndItsFormat) {
  window->GetUserPage()->hide();
  window->GetChatPage()->hide();
  // The test above may have left the camera on. It is opened here only when its tile is missing,
  // so this test also works when run alone.
  if (!Page()->FindVideoWnd(kOwnCamera)) window->OpenVideo();
  CVideoRenderWnd* tile = PaintingTile(kOwnCamera);
  ASSERT_NE(tile, nullptr);
  // Set at the end of the work done inside the dialog, to prove afterwards that this work was
  // reached and completed.
  bool checked = false;
  // ShowSetting does not return while the modal dialog is open, so it is started from the event
  // loop and the test goes on inside WhileModal. With the window as context, the call is dropped
  // should the window be destroyed first.
  QTimer::singleShot(0, window.data(), &RoomWindow::ShowSetting);
  ASSERT_TRUE(clienttest::WhileModal(
      [&] { return window->GetSettingWindow() && window->GetSettingWindow()->isVisible(); },
      [&] {
        SettingWindow* dialog = window->GetSettingWindow();
        // The engine previews no published camera: the dialog shows its pictures.
        EXPECT_FALSE(dialog->IsPreviewing());
        EXPECT_TRUE(dialog->IsShowingPublished());
        EXPECT_EQ(dialog->GetPreviewNote(), "");
        // The capture format the client set when the engine started.
        EXPECT_EQ(dialog->findChild<QComboBox*>("selectResolutionCombox")->currentText(), "640*480 10");
        dialog->findChild<QTabWidget*>("m_tabWidget")->setCurrentIndex(1);
        CVideoShowWnd* preview = dialog->GetPreviewWindow();
        // Counted anew here, so the wait below asks for pictures painted after the tab was
        // switched, not for older ones.
        const int painted = preview->GetPaintedFrames();
        EXPECT_TRUE(WaitFor([&] { return preview->GetPaintedFrames() > painted + 2; }))
            << preview->GetPaintedFrames();
        const QImage picture = ScreenGrab(preview);
        KeepArtefact(ScreenGrab(dialog), "settings");
        EXPECT_TRUE(clienttest::Near(clienttest::PatternColor(picture, preview->PictureRect()),
                                     QColor(0x30, 0x50, 0xD0), 40))
            << clienttest::PatternColor(picture, preview->PictureRect()).name().toStdString();
        checked = true;
        // Closes the dialog, which lets ShowSetting return; the condition below then waits until
        // the window has let go of it.
        dialog->reject();
      },
      [&] { return !window->GetSettingWindow(); }));
  EXPECT_TRUE(checked);
  // The dialog took only its own render away: the tile goes on painting.
  const int painted = tile->GetShowWnd()->GetPaintedFrames();
  EXPECT_TRUE(WaitFor([&] { return tile->GetShowWnd()->GetPaintedFrames() > painted + 2; }));
}

TEST_F(Media, AnUnpublishedCameraLeavesAndALeavingBotTakesAllItsTiles) {
  // All bot cameras must be showing first, otherwise a tile's absence later on would prove
  // nothing. It also lets the cameras of earlier tests settle.
  for (const BotSpec& spec : kBots)
    for (const auto& camera : spec.cameras) ASSERT_NE(PaintingTile(camera.first), nullptr) << camera.first;
  const size_t before = bots[0]->LineCount();
  bots[0]->Command("camera off bot1_cam0");
  EXPECT_GE(bots[0]->WaitForLine("camera-unpublish 0 bot1_cam0", before), 0) << bots[0]->Failure();
  // The bot's own report comes before the client hears of the change through the server, so the
  // tile's removal is waited for separately.
  ASSERT_TRUE(WaitFor([&] { return !Page()->FindVideoWnd("bot1_cam0"); }));
  EXPECT_EQ(window->GetToolWnd()->GetVideoButton()->GetState(), 0) << "the own camera stays on";
  bots[0]->Command("camera on bot1_cam0");
  ASSERT_NE(PaintingTile("bot1_cam0"), nullptr);

  // The bot with two cameras leaves and comes back: both tiles go, one row.
  EXPECT_EQ(bots[1]->Leave(), 0);
  // Both tiles are awaited in one condition, since they need not go at the same moment.
  ASSERT_TRUE(WaitFor([&] { return !Page()->FindVideoWnd("bot2_cam0") && !Page()->FindVideoWnd("bot2_cam1"); }));
  EXPECT_EQ(Row("bot2"), nullptr);
  KeepArtefact(ScreenGrab(window), "left");
  // A bot that has left is replaced by a new object in the same slot, where later tests and the
  // teardown expect it. StartBot gives it the same id, name and devices as before.
  delete bots[1];
  bots[1] = new Bot();
  ASSERT_TRUE(StartBot(1)) << bots[1]->Failure();
  ASSERT_NE(PaintingTile("bot2_cam1"), nullptr);
  CUserList* list = window->GetUserPage()->GetList();
  int rows = 0;
  // The rows are counted one by one because FindUserItem returns a single item and would not
  // reveal a second row for the same user.
  for (int i = 0; i < list->GetCount(); ++i) {
    auto* row = qobject_cast<CUserListItem*>(list->GetItem(i));
    if (row && row->GetUserId() == "bot2") ++rows;
  }
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(list->GetCount(), 3);
}


TEST_F(Media, AMessageTheModuleRefusesIsMarked) {
  // Last: the room is not working while it rejoins (the server lets the
  // rejoin wait until the test is done).
  CChatPage* chat = window->GetChatPage();
  window->ChatShow();
  CLineEdit* edit = chat->GetInput()->GetEdit();
  CListBase* list = chat->GetBoard()->GetList();
  // The connection's id is read while the client is still a member of the room; it is needed to
  // drop exactly this connection.
  const int conn = d->MemberOf(kRoom).connId;
  // This has to come before the connection is dropped. Otherwise the rejoin could finish before
  // the message is typed, and the message would then be sent normally.
  d->server.setIgnoreInvites(true);
  ASSERT_TRUE(d->server.dropConnection(conn));
  // Until the client has noticed the loss, the room still counts as working and the message could
  // be accepted.
  ASSERT_TRUE(WaitFor([&] { return !window->GetRoom()->isWorking(); }));
  edit->SetText("lost on the way");
  QTest::keyClick(edit->GetLineEdit(), Qt::Key_Return);
  // The list still holds the chat of earlier tests, so the new message is looked for at its end.
  auto* lost = qobject_cast<CChatMessageSelfItem*>(list->GetItem(list->GetCount() - 1));
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->GetText(), "lost on the way");
  EXPECT_TRUE(lost->IsUnsent());
  EXPECT_TRUE(HasNotice(chat, "消息发送失败！"));
  KeepArtefact(ScreenGrab(window), "refused");
  // Invites are answered again before the suite's teardown, so the client's rejoin is no longer
  // held up.
  d->server.setIgnoreInvites(false);
}

}  // namespace
