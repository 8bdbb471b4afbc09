// End to end: sharing a window of the X display with the room, drawing on
// it, a bot's share, closing while sharing, and a kick while the picker is
// open; two bots watch and share.
#include <QAbstractButton>
#include <algorithm>

#include "Window/MainToolWnd.h"
#include "Window/ScreenSharePage.h"
#include "Window/VideoRenderWnd.h"
#include "Window/VideoShowWnd.h"
#include "e2e_support.h"
#include "kit/Button2M2.h"
#include "kit/ImageButton.h"
#include "kit/MessageDialog.h"
#include "xvfb/xvfb.h"

namespace {

using clienttest::Bot;
using clienttest::ClientDeployment;
using clienttest::KeepArtefact;
using clienttest::ScreenGrab;
using clienttest::WaitFor;
using clienttest::WhileModal;

// The room that the client and both bots join once for the whole suite; the last test looks up its
// member and window by this id.
constexpr const char* kRoom = "e2e-screen";
// The same colour is written twice more: as 0x20A0E0 where the target window is created and as
// "#20a0e0" where a bot counts pixels. Change all three together.
const QColor kTarget(0x20, 0xA0, 0xE0);
const QColor kBotWindow(0xF0, 0x80, 0x10);

// The state is static, so one deployment, one room window and two bots serve all the tests, and
// the tests lean on their order. The first starts a share, the second draws on it and the third
// ends it; the next three need the client not to be sharing, and the last destroys the room
// window. Run alone, the second and third stop at their IsSelfSharing check.
class Screen : public ::testing::Test {
 public:
  // Each step needs the one before it, so the first failure records its reason and returns with
  // ready still false. SetUp then reports that reason for each test.
  static void SetUpTestSuite() {
    d = new ClientDeployment();
    if (!d->StartServers()) return SetUpFailed("the room server did not start");
    d->server.setRoomHosts(kRoom, ClientDeployment::kUserId, ClientDeployment::kUserId);
    const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
    // Left of where the room window goes, so that nothing covers them.
    target = new zmttest::TestWindow(display, 0, 0, 320, 240, 0x20A0E0, "share-target");
    // The target covers rows 0 to 239 and this window starts at row 300, so the two do not overlap
    // and each can be captured with its own colour.
    botWindow = new zmttest::TestWindow(display, 0, 300, 240, 180, 0xF08010, "bot-window");
    if (!d->Ready()) return SetUpFailed("the client's engine did not start (its enter button stayed disabled)");
    window = d->Join(kRoom, "Ann");
    if (!window) return SetUpFailed("the client did not join the room");
    const char* devices[] = {"mic:S1:tone=440;speaker:Out", "mic:S2:tone=660;speaker:Out"};
    for (int i = 0; i < 2; ++i) {
      bots[i] = new Bot();
      const std::string id = "sbot" + std::to_string(i + 1);
      if (!bots[i]->Start(*d, kRoom, id, "Screen Bot " + std::to_string(i + 1), devices[i]) ||
          !bots[i]->WaitForJoin())
        return SetUpFailed(bots[i]->Failure());
    }
    // Reached only when the servers, the engine, the client's join and both bots' joins have
    // succeeded.
    ready = true;
  }
  // Returns void so that SetUpTestSuite, itself void, can record the reason and leave in one
  // return statement.
  static void SetUpFailed(const std::string& step) { setUpFailure = step; }
  // Also runs after a set-up that stopped early: bots and windows not yet created are still null,
  // and deleting null does nothing. The bots go before the servers they are connected to, and d
  // goes last because StopServers is called through it.
  static void TearDownTestSuite() {
    for (Bot*& bot : bots) {
      delete bot;
      bot = nullptr;
    }
    d->StopServers();
    delete target;
    delete botWindow;
    delete d;
    d = nullptr;
  }

 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can use window
    // and bots without checking them first.
    ASSERT_TRUE(ready) << "the room with the client and two bots was not set up: " << setUpFailure;
  }

  // Goes through window on each call, so it must not be called once the room window is gone, as at
  // the end of the kick test.
  static ScreenSharePage* Page() { return window->GetScreenSharePage(); }
  // The picker's rows by name.
  static QStringList Rows(ScreenShareList* picker) {
    // Names keep the list's order, one for each row, so an index found here is also the row's
    // index in the list; Share relies on that.
    QStringList names;
    for (int i = 0; i < picker->GetList()->GetCount(); ++i)
      names << QString::fromStdString(
          qobject_cast<CScreenListItem*>(picker->GetList()->GetItem(i))->GetScreenWindow().name);
    return names;
  }
  // Opens the picker and double-clicks the row of that name; the rows'
  // records in *seen.
  static bool Share(const QString& name, std::vector<qorin::zmt::ScreenWindow>* seen = nullptr) {
    bool picked = false;
    // Queued, not called, so that WhileModal is already waiting when the picker opens. WhileModal
    // gets three parts: when the picker is up, what to do then, and when it is gone.
    QTimer::singleShot(0, window.data(), &RoomWindow::OpenScreen);
    return WhileModal([] { return Page()->GetPicker() && Page()->GetPicker()->isVisible(); },
                      [&] {
                        ScreenShareList* picker = Page()->GetPicker();
                        const QStringList names = Rows(picker);
                        // With no seen vector the loop ends before its first pass. Otherwise the
                        // records are appended, so the caller should pass an empty vector.
                        for (int i = 0; seen && i < picker->GetList()->GetCount(); ++i)
                          seen->push_back(
                              qobject_cast<CScreenListItem*>(picker->GetList()->GetItem(i))->GetScreenWindow());
                        KeepArtefact(ScreenGrab(picker), "picker");
                        const int at = names.indexOf(name);
                        // With no such row the picker is still closed, since the wait ends only
                        // when it is gone; picked stays false and Share returns false.
                        if (at < 0) {
                          picker->HandleCloseClick();
                          return;
                        }
                        QTest::mouseDClick(picker->GetList()->GetItem(at), Qt::LeftButton);
                        picked = true;
                      },
                      [] { return !Page()->GetPicker(); }) &&
           picked;
  }
  // How many pixels of a colour a bot's picture of a screen holds.
  static int BotCount(Bot* bot, const std::string& id, const char* color) {
    // Taken before the command is sent, so that the reply to an earlier count of the same screen
    // is not mistaken for this one.
    const size_t from = bot->LineCount();
    bot->Command("count " + id + " " + color + " 40");
    const int at = bot->WaitForLine("count " + id + " ", from);
    // No reply gives -1, which fails the callers' "> 100" and "== 0" checks alike, so a silent bot
    // does not pass for a picture without that colour.
    if (at < 0) return -1;
    // The count is the last word of the reply: a line ending in " 1532" gives 1532.
    return std::atoi(bot->Lines()[at].substr(bot->Lines()[at].rfind(' ') + 1).c_str());
  }

  static ClientDeployment* d;
  // A QPointer turns null when the room window is destroyed, which is what the kick test waits
  // for.
  static QPointer<RoomWindow> window;
  static Bot* bots[2];
  static zmttest::TestWindow* target;
  static zmttest::TestWindow* botWindow;
  static bool ready;
  static std::string setUpFailure;
};

ClientDeployment* Screen::d = nullptr;
QPointer<RoomWindow> Screen::window;
Bot* Screen::bots[2] = {nullptr, nullptr};
zmttest::TestWindow* Screen::target = nullptr;
zmttest::TestWindow* Screen::botWindow = nullptr;
bool Screen::ready = false;
std::string Screen::setUpFailure;

TEST_F(Screen, ASharedWindowShowsInTheOwnTileAndAtTheBots) {
  std::vector<qorin::zmt::ScreenWindow> rows;
  ASSERT_TRUE(Share("share-target", &rows));
  // The monitor first, as the screen module lists it, then the windows.
  ASSERT_GT(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, 1);
  // Only rows of type 2 are collected, so a monitor's name cannot satisfy the two searches below.
  std::vector<std::string> windows;
  for (const auto& row : rows)
    if (row.type == 2) windows.push_back(row.name);
  EXPECT_NE(std::find(windows.begin(), windows.end(), "share-target"), windows.end());
  EXPECT_NE(std::find(windows.begin(), windows.end(), "bot-window"), windows.end());

  const std::string id = Page()->GetShareRecord().id;
  ASSERT_TRUE(WaitFor([&] { return Page()->IsSelfSharing(); }));
  MainToolWnd* bar = window->GetToolWnd();
  // State 0 means a share is running; state 1 offers to start one, as the later tests check after
  // a share ends or is refused.
  EXPECT_EQ(bar->GetScreenButton()->GetState(), 0);
  // isHidden reads the button's own flag, so the result does not depend on whether the toolbar
  // around it is showing.
  EXPECT_FALSE(bar->GetAnnotationButton()->isHidden());
  EXPECT_EQ(Page()->GetShareRecord().description, "share-target") << "the window's name";
  // The pointer over the screen button shows the page with the own tile.
  window->MouseInScreenBtn(true);
  CVideoRenderWnd* tile = Page()->GetLayoutWnd()->FindScreen(QString::fromStdString(id));
  ASSERT_NE(tile, nullptr);
  ASSERT_TRUE(WaitFor([&] { return tile->GetShowWnd()->GetPaintedFrames() > 0; }));
  const QImage own = ScreenGrab(tile->GetShowWnd());
  KeepArtefact(own, "own-tile");
  // PictureRect is where the picture lies inside the widget; its centre is sampled so that borders
  // around the picture or at its edge do not matter.
  EXPECT_TRUE(clienttest::Near(own.pixelColor(tile->GetShowWnd()->PictureRect().center()), kTarget, 30));

  // A bot watches it: the window's colour.
  bots[1]->Command("watch " + id);
  ASSERT_GE(bots[1]->WaitForLine("watch 0 " + id), 0) << bots[1]->Failure();
  // Each poll sends a new count, as frames reach the bot some time after it starts to watch. The
  // 320 by 240 target has 76,800 pixels, so 1000 is a low bar.
  ASSERT_TRUE(WaitFor([&] { return BotCount(bots[1], id, "#20a0e0") > 1000; }));
}

TEST_F(Screen, AStrokeOnTheOwnTileShowsAtTheBot) {
  // Uses the share left running by the test before, which bots[1] is still watching.
  const std::string id = Page()->GetShareRecord().id;
  ASSERT_TRUE(Page()->IsSelfSharing());
  MainToolWnd* bar = window->GetToolWnd();
  // The pen alone brings the page with the own picture to draw on; the
  // pointer leaving the screen button does not take it away.
  Page()->hide();
  clienttest::Click(bar->GetAnnotationButton()->GetState2Button());
  EXPECT_EQ(bar->GetAnnotationButton()->GetState(), 0);
  ASSERT_TRUE(Page()->IsAnnotating());
  EXPECT_TRUE(Page()->isVisible());
  window->MouseInScreenBtn(false);
  EXPECT_TRUE(Page()->isVisible());
  EXPECT_TRUE(Page()->GetAnnotationBar()->isVisible());
  // The baseline: without it, red already in the picture could pass for the stroke.
  EXPECT_EQ(BotCount(bots[1], id, "#ff0000"), 0);

  // A red rectangle drawn with the mouse across the middle of the picture.
  clienttest::Click(Page()->GetAnnotationBar()->GetToolButton(qorin::zmt::att_rectangle));
  CVideoShowWnd* host = Page()->GetLayoutWnd()->FindScreen(QString::fromStdString(id))->GetShowWnd();
  const QRect picture = host->PictureRect();
  // The corners lie at a quarter and three quarters of the picture: with left 10 and width 400, x
  // runs from 110 to 310.
  const QPoint from(picture.left() + picture.width() / 4, picture.top() + picture.height() / 4);
  const QPoint to(picture.left() + picture.width() * 3 / 4, picture.top() + picture.height() * 3 / 4);
  QTest::mousePress(host, Qt::LeftButton, Qt::NoModifier, from);
  for (int i = 1; i <= 4; ++i) {
    // A drag's move event names no button of its own but carries the held left button in its
    // state. Multiplying by i before dividing by 4 makes the last step land exactly on the release
    // point.
    QMouseEvent move(QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(host, &move);
  }
  QTest::mouseRelease(host, Qt::LeftButton, Qt::NoModifier, to);
  // At once on the own tile, then in the bot's picture.
  const QRect drawn = QRect(from, to).adjusted(-4, -4, 4, 4);
  // Checked without waiting, because the mouse events above are delivered directly to the widget.
  // The area is 4 pixels wider on each side because the outline runs along the rectangle's edge
  // and part of its thickness falls outside.
  EXPECT_GT(clienttest::CountNear(clienttest::Grab(host), drawn, QColor(255, 0, 0), 40), 100);
  ASSERT_TRUE(WaitFor([&] { return BotCount(bots[1], id, "#ff0000") > 100; }));
  KeepArtefact(ScreenGrab(host), "stroke");
  // Undo takes it away, redo brings it back.
  clienttest::Click(Page()->GetAnnotationBar()->GetUndoButton());
  ASSERT_TRUE(WaitFor([&] { return clienttest::CountNear(clienttest::Grab(host), drawn, QColor(255, 0, 0), 40) == 0; }));
  ASSERT_TRUE(WaitFor([&] { return BotCount(bots[1], id, "#ff0000") == 0; }));
  clienttest::Click(Page()->GetAnnotationBar()->GetRedoButton());
  ASSERT_TRUE(WaitFor([&] { return BotCount(bots[1], id, "#ff0000") > 100; }));

  clienttest::Click(bar->GetAnnotationButton()->GetState1Button());
  EXPECT_EQ(bar->GetAnnotationButton()->GetState(), 1);
  EXPECT_FALSE(Page()->IsAnnotating());
  Page()->hide();
}

TEST_F(Screen, ClosingWhileSharingAsksFirst) {
  ASSERT_TRUE(Page()->IsSelfSharing());
  Page()->show();
  // Queues the close, waits for the question, answers it and returns true once the dialog is gone,
  // so one helper covers both cancel and confirm.
  auto answer = [&](bool confirm) {
    QTimer::singleShot(0, Page(), &ScreenSharePage::CloseWnd);
    return WhileModal(
        [] { return Page()->findChild<CMessageDialog*>() != nullptr; },
        [&] {
          CMessageDialog* dialog = Page()->findChild<CMessageDialog*>();
          EXPECT_EQ(dialog->GetText(), "关闭该窗口将结束共享。");
          KeepArtefact(ScreenGrab(dialog), confirm ? "confirm" : "cancel");
          if (confirm) {
            dialog->accept();
          } else {
            dialog->reject();
          }
        },
        [] { return Page()->findChild<CMessageDialog*>() == nullptr; });
  };
  ASSERT_TRUE(answer(false));
  // Lets pending events run first, so that a share being stopped in spite of the cancel would show
  // in the next check.
  clienttest::PumpQt();
  EXPECT_TRUE(Page()->IsSelfSharing()) << "cancelled: still shared";
  ASSERT_TRUE(answer(true));
  ASSERT_TRUE(WaitFor([&] { return !Page()->IsSelfSharing() && !Page()->HasScreenTiles(); }));
  EXPECT_EQ(window->GetToolWnd()->GetScreenButton()->GetState(), 1);
  EXPECT_TRUE(window->GetToolWnd()->GetAnnotationButton()->isHidden());
}

TEST_F(Screen, ARefusedShareIsNotStartedAndTheUserIsTold) {
  ASSERT_FALSE(Page()->IsSelfSharing());
  // Built by hand, not picked, because the picker lists only windows that exist.
  qorin::zmt::ScreenWindow gone;
  gone.id = "no-such-window";
  gone.name = "gone";
  gone.type = 2;
  EXPECT_FALSE(Page()->StartShare(gone));
  bool told = false;
  // Only the start of the notice is compared; the reason inside the brackets is left open.
  for (const QString& text : clienttest::NoticeTexts(window)) told = told || text.startsWith("屏幕共享失败[");
  EXPECT_TRUE(told) << clienttest::NoticeTexts(window).join(" | ").toStdString();
  // A refused share must not replace the record, which may still hold the id of the share that
  // ended earlier.
  EXPECT_NE(Page()->GetShareRecord().id, "no-such-window");
  EXPECT_FALSE(Page()->IsSelfSharing());
  EXPECT_EQ(window->GetToolWnd()->GetScreenButton()->GetState(), 1) << "offers to share";
  d->ClearNotices();
}

TEST_F(Screen, ClosingAnotherUsersScreenHidesItWithoutAsking) {
  ASSERT_FALSE(Page()->IsSelfSharing());
  const size_t from = bots[0]->LineCount();
  bots[0]->Command("share bot-window");
  const int at = bots[0]->WaitForLine("screen-publish 0 ", from);
  ASSERT_GE(at, 0) << bots[0]->Failure();
  const std::string line = bots[0]->Lines()[at];
  const QString id = QString::fromStdString(line.substr(line.rfind(' ') + 1));
  ASSERT_TRUE(WaitFor([&] { return Page()->GetLayoutWnd()->FindScreen(id) != nullptr && Page()->isVisible(); }));
  // No pen on someone else's picture: strokes go into the own share only.
  EXPECT_TRUE(window->GetToolWnd()->GetAnnotationButton()->isHidden());

  // Any question is answered "no" at once, so that it cannot hold the test.
  int asked = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (CMessageDialog* dialog : Page()->findChildren<CMessageDialog*>()) {
      // A dialog already answered may still exist as a hidden child, and must not be counted
      // again.
      if (!dialog->isVisible()) continue;
      ++asked;
      dialog->reject();
    }
  });
  // If the click opened a modal question, its nested event loop would run this timer and dismiss
  // it. With no question the click returns directly and asked stays 0.
  poll.start(5);
  clienttest::Click(Page()->GetCloseButton());
  poll.stop();
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(Page()->isVisible());
  // Closing the page only hides it: the subscription and the tile stay until the bot stops
  // sharing.
  EXPECT_TRUE(Page()->GetSubscribed().contains(id)) << "still watched";
  EXPECT_NE(Page()->GetLayoutWnd()->FindScreen(id), nullptr);

  // Ends the share and waits for its tile to go, so that the next test's share starts from an
  // empty page.
  bots[0]->Command("unshare");
  ASSERT_TRUE(WaitFor([&] { return !Page()->GetLayoutWnd()->FindScreen(id); }));
  EXPECT_GE(bots[0]->WaitForLine("screen-unpublish 0 ", from), 0) << bots[0]->Failure();
}

TEST_F(Screen, ABotsShareGivesATileItsEndRemovesIt) {
  const size_t from = bots[0]->LineCount();
  bots[0]->Command("share bot-window");
  const int at = bots[0]->WaitForLine("screen-publish 0 ", from);
  ASSERT_GE(at, 0) << bots[0]->Failure();
  const std::string line = bots[0]->Lines()[at];
  const QString id = QString::fromStdString(line.substr(line.rfind(' ') + 1));
  ASSERT_TRUE(WaitFor([&] { return Page()->GetLayoutWnd()->FindScreen(id) != nullptr; }));
  EXPECT_TRUE(Page()->GetSubscribed().contains(id));
  CVideoRenderWnd* tile = Page()->GetLayoutWnd()->FindScreen(id);
  // Waits for a painted frame as well as a visible page, since the tile exists before its first
  // picture arrives.
  ASSERT_TRUE(WaitFor([&] { return tile->GetShowWnd()->GetPaintedFrames() > 0 && Page()->isVisible(); }));
  const QImage picture = ScreenGrab(tile->GetShowWnd());
  KeepArtefact(picture, "bot-share");
  EXPECT_TRUE(clienttest::Near(picture.pixelColor(tile->GetShowWnd()->PictureRect().center()), kBotWindow, 30));

  bots[0]->Command("unshare");
  ASSERT_TRUE(WaitFor([&] { return !Page()->GetLayoutWnd()->FindScreen(id); }));
  EXPECT_FALSE(Page()->GetSubscribed().contains(id));
  EXPECT_FALSE(Page()->isVisible());
}

TEST_F(Screen, AKickWhileThePickerIsOpen) {
  // Read while the client is still a member; the kick needs the connection id.
  const int conn = d->MemberOf(kRoom).connId;
  QTimer::singleShot(0, window.data(), &RoomWindow::OpenScreen);
  // The end condition looks at window itself, because Page() would go through the pointer that has
  // just become null. The inner ASSERT leaves only its lambda, not the test.
  ASSERT_TRUE(WhileModal([] { return Page()->GetPicker() && Page()->GetPicker()->isVisible(); },
                         [&] { ASSERT_TRUE(d->server.sendKick(conn, 1)); }, [] { return window.isNull(); }));
  EXPECT_EQ(UIManager::Instance()->FindRoomWnd(kRoom), nullptr);
  // The picker is searched for by class name among the top-level widgets, since the page that gave
  // access to it went with the room window.
  for (QWidget* top : QApplication::topLevelWidgets())
    EXPECT_FALSE(top->inherits("ScreenShareList") && top->isVisible());
}

}  // namespace
