// The room window's help panel over the pages: that it covers none of the
// window's controls and notices in any of its layouts, that Esc closes it
// wherever the focus is, and that its texts stand out from their ground.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

#include "AppConfig.h"
#include "Window/ChatPage.h"
#include "Window/MainToolWnd.h"
#include "Window/RoomWindow.h"
#include "Window/UserPage.h"
#include "Window/VideoPage.h"
#include "Window/VideoRenderWnd.h"
#include "Window/VideoShowWnd.h"
#include "client_support.h"
#include "fake_modules.h"
#include "kit/AddressNotice.h"
#include "kit/ChatButton.h"
#include "kit/ImageButton.h"
#include "kit/LineEdit.h"
#include "kit/MessageNoticeBox.h"

namespace {

using clienttest::Camera;
using clienttest::FakeCameraDevice;
using clienttest::FakeChat;
using clienttest::FakeUserManager;
using clienttest::FakeVideo;
using clienttest::User;

const char* const kAddress = "http://127.0.0.1:9/docs/download/vnx_help_win.pdf";

// The part of a widget its window shows: its rectangle in the window's
// coordinates, cut by each of its parents'.
QRect ShownRect(const QWidget* widget, const QWidget* window) {
  QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
  for (const QWidget* parent = widget->parentWidget(); parent && parent != window; parent = parent->parentWidget()) {
    shown &= QRect(parent->mapTo(window, QPoint(0, 0)), parent->size());
  }
  return shown & window->rect();
}

// A widget a user works with (it takes the focus, is a button, a list row,
// a scroll bar, a side panel read and worked in as a whole, or a thumbnail
// a double click makes the centre), or a notice. The centre tile's picture
// is the video itself, over which the panel lies.
bool TakesInputOrIsNotice(const QWidget* widget, CVideoPage* page) {
  const CVideoRenderWnd* centre = page->GetLayout()->GetCenter();
  if (centre && (widget == centre || widget == centre->GetShowWnd())) return false;
  if (qobject_cast<const ChildMessageNoticeBox*>(widget)) return true;
  if (qobject_cast<const CChatPage*>(widget) || qobject_cast<const CUserPage*>(widget)) return true;
  if (widget->focusPolicy() != Qt::NoFocus) return true;
  for (const char* kind : {"QAbstractButton", "QAbstractSlider", "CStripButton", "CButton1", "CButton2M2",
                           "CTextButton1", "CTextButton1Disable", "CListItemBase", "CVScroll"}) {
    if (widget->inherits(kind)) return true;
  }
  return qobject_cast<const CVideoRenderWnd*>(widget) != nullptr;
}

// A room window over modules of the tests' own, its help panel shown on
// demand: three participants, two chat messages, the own camera and two of
// another's.
class HelpPanel : public ::testing::Test {
 protected:
  HelpPanel() : chat(&users), video(&users, &cameras) {}

  void SetUp() override {
    clienttest::WriteSettings({{"rooturl", "http://127.0.0.1:9/docs/"}});
    AppConfig::Instance()->Load();
    users.self = User("me", "Me");
    users.Add("bob", "Bob");
    users.Add("cy", "Cy");
    cameras.local = {Camera("me_cam0", "Front")};
    cameras.remote["bob"] = {Camera("bob_cam0", "B0"), Camera("bob_cam1", "B1")};
    window.GetChatPage()->SetChat(&chat);
    window.GetVideoPage()->SetVideo(&video);
    window.GetUserPage()->SetUserManager(&users);
    window.GetUserPage()->LoadUsers();
    for (const char* text : {"Hello, can everyone hear me?", "Yes, loud and clear."}) {
      qorin::zmt::Message message;
      message.fromId = "bob";
      message.message = text;
      chat.listener->onPublicMessage(message);
    }
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    notice = window.GetHelpNotice();
  }

  void TearDown() override {
    window.GetChatPage()->SetChat(nullptr);
    window.GetVideoPage()->SetVideo(nullptr);
    window.GetUserPage()->SetUserManager(nullptr);
  }

  void ShowPanel() {
    window.HelpPageShow();
    ASSERT_TRUE(notice->isVisible());
    ASSERT_EQ(notice->GetAddress(), kAddress);
  }

  // The own camera in the centre, the other's two in the strip above it.
  void ShowTiles() {
    CVideoPage* page = window.GetVideoPage();
    ASSERT_TRUE(page->OpenLocalVideo());
    video.listener->onPublishLocalResult(0, "me_cam0");
    video.listener->onSubscribeResult(0, "bob_cam0");
    video.listener->onSubscribeResult(0, "bob_cam1");
    ASSERT_EQ(page->GetVideoWnds().size(), 3);
    ASSERT_EQ(page->GetLayout()->GetCenterId(), "me_cam0");
  }

  // Every visible control and notice of the window but the panel's own,
  // with the part of it the window shows.
  std::vector<std::pair<const QWidget*, QRect>> Controls() const {
    std::vector<std::pair<const QWidget*, QRect>> found;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
      if (widget == notice || notice->isAncestorOf(widget) || !widget->isVisibleTo(&window)) continue;
      if (!TakesInputOrIsNotice(widget, window.GetVideoPage())) continue;
      const QRect shown = ShownRect(widget, &window);
      if (!shown.isEmpty()) found.emplace_back(widget, shown);
    }
    return found;
  }

  // The panel shows whole, inside the window, over none of its controls.
  void ExpectNothingCovered() {
    clienttest::PumpQt();
    ASSERT_TRUE(notice->isVisible());
    const QRect panel = notice->geometry();
    EXPECT_TRUE(window.rect().contains(panel)) << ::testing::PrintToString(panel);
    EXPECT_GE(panel.height(), notice->HeightForWidth(panel.width())) << "its texts whole";
    clienttest::ExpectWholeTexts(notice);
    const auto controls = Controls();
    EXPECT_GT(controls.size(), 10u);
    for (const auto& control : controls) {
      EXPECT_FALSE(panel.intersects(control.second))
          << "the panel " << ::testing::PrintToString(panel) << " covers " << control.first->metaObject()->className()
          << " \"" << control.first->objectName().toStdString() << "\" at "
          << ::testing::PrintToString(control.second);
    }
  }

  // Esc as the window system delivers it: to the window's focus widget, or
  // to the window itself when none has the focus.
  void PressEscape() { QTest::keyClick(window.windowHandle(), Qt::Key_Escape); }

  FakeUserManager users;
  FakeCameraDevice cameras;
  FakeChat chat;
  FakeVideo video;
  RoomWindow window{nullptr, "help"};
  CAddressNotice* notice = nullptr;
};

// ---- where it lies ----

// A window size, with or without the tiles (the own camera in the centre
// under the strip of the other's two).
struct Layout {
  QSize size;
  bool tiles;
};

void PrintTo(const Layout& l, std::ostream* os) {
  *os << l.size.width() << "x" << l.size.height() << (l.tiles ? " tiles" : "");
}

class HelpPanelLayouts : public HelpPanel, public ::testing::WithParamInterface<Layout> {
 protected:
  // Opens and closes the side panels through the toolbar's buttons.
  void SetSidePanels(bool chatShown, bool participantsShown) {
    if (window.GetChatPage()->isVisible() != chatShown) clienttest::Click(window.GetToolWnd()->GetChatButton());
    if (window.GetUserPage()->isVisible() != participantsShown) {
      clienttest::Click(window.GetToolWnd()->GetAttendeeButton());
    }
    ASSERT_EQ(window.GetChatPage()->isVisible(), chatShown);
    ASSERT_EQ(window.GetUserPage()->isVisible(), participantsShown);
  }

  void ResizeTo(QSize size) {
    SCOPED_TRACE("resized to " + ::testing::PrintToString(size.width()) + "x" +
                 ::testing::PrintToString(size.height()));
    window.resize(size);
    ExpectNothingCovered();
  }
};

// Shown in the smallest window, it stays clear of every control and notice
// while the tiles arrive and the window grows to the case's size; while the
// side panels open and close under it; after a resize to the smallest size
// and back; when a notice comes; and shown anew in each of these layouts.
TEST_P(HelpPanelLayouts, CoversNoControlOfTheWindow) {
  const Layout& layout = GetParam();
  ShowPanel();
  ExpectNothingCovered();
  if (layout.tiles) {
    ShowTiles();
    SCOPED_TRACE("the tiles came");
    ExpectNothingCovered();
  }
  ResizeTo(layout.size);
  struct Sides {
    const char* what;
    bool chat;
    bool participants;
  };
  const Sides sides[] = {
      {"chat", true, false}, {"chat and participants", true, true}, {"participants", false, true}, {"none", false, false}};
  for (const Sides& side : sides) {
    SCOPED_TRACE(std::string("side panels: ") + side.what);
    SetSidePanels(side.chat, side.participants);
    ExpectNothingCovered();
    ResizeTo(QSize(800, 600));
    ResizeTo(layout.size);
    clienttest::Click(notice->GetCloseButton());
    ASSERT_FALSE(notice->isVisible());
    ShowPanel();
    SCOPED_TRACE("shown anew");
    ExpectNothingCovered();
  }
  window.ShowNotice(QStringLiteral("无法开始标注[没有共享的屏幕]"), 60000);
  SCOPED_TRACE("a notice shows too");
  ExpectNothingCovered();
}

INSTANTIATE_TEST_SUITE_P(
    EveryLayout, HelpPanelLayouts,
    ::testing::Values(Layout{QSize(800, 600), false}, Layout{QSize(800, 600), true}, Layout{QSize(1280, 800), false},
                      Layout{QSize(1280, 800), true}, Layout{QSize(820, 1000), false}, Layout{QSize(820, 1000), true},
                      Layout{QSize(1600, 640), false}, Layout{QSize(1600, 640), true}),
    [](const ::testing::TestParamInfo<Layout>& info) {
      return "Size" + std::to_string(info.param.size.width()) + "x" + std::to_string(info.param.size.height()) +
             (info.param.tiles ? "Tiles" : "");
    });

// A notice the video page or the window shows while the panel does stays in
// sight: the panel does not lie over it and its red text is drawn; nor does
// the notice lie over the toolbar.
TEST_F(HelpPanel, ANoticeShownBesideItStaysInSight) {
  struct Case {
    const char* what;
    QWidget* parent;
    std::function<void()> show;
  };
  const Case cases[] = {
      {"the video page's", window.GetVideoPage(), [&] { window.GetVideoPage()->videoOptionChanged(); }},
      {"the window's", &window, [&] { window.ShowNotice(QStringLiteral("屏幕共享失败[没有可共享的屏幕]"), 60000); }},
  };
  ShowTiles();
  for (bool chatShown : {false, true}) {
    if (chatShown) window.ChatShow();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (chatShown ? ", the chat open" : ""));
      ShowPanel();
      c.show();
      clienttest::PumpQt();
      const QList<ChildMessageNoticeBox*> shown = c.parent->findChildren<ChildMessageNoticeBox*>();
      ASSERT_EQ(shown.size(), 1);
      const QRect at = ShownRect(shown.front(), &window);
      EXPECT_FALSE(at.intersects(notice->geometry()))
          << ::testing::PrintToString(at) << " under " << ::testing::PrintToString(notice->geometry());
      EXPECT_GT(clienttest::CountNear(clienttest::Grab(&window), at, QColor(255, 0, 0), 60), 20) << "its text drawn";
      EXPECT_FALSE(at.intersects(window.GetToolWnd()->geometry()));
      delete shown.front();
    }
  }
}

// ---- Esc ----

enum class Focus { kWindow, kChatInput, kAddressField };

const char* NameOf(Focus focus) {
  switch (focus) {
    case Focus::kWindow:
      return "Window";
    case Focus::kChatInput:
      return "ChatInput";
    case Focus::kAddressField:
      return "AddressField";
  }
  return "";
}

void PrintTo(Focus focus, std::ostream* os) { *os << NameOf(focus); }

// The chat page is open in every case, its input holding a draft.
class HelpPanelEscape : public HelpPanel, public ::testing::WithParamInterface<Focus> {
 protected:
  void SetUp() override {
    HelpPanel::SetUp();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.ChatShow();
    window.GetChatPage()->GetInput()->GetEdit()->SetText(QStringLiteral("draft"));
  }

  // Puts the focus where the case says.
  void FocusOn(Focus focus) {
    QLineEdit* input = window.GetChatPage()->GetInput()->GetEdit()->GetLineEdit();
    switch (focus) {
      case Focus::kWindow:
        if (QWidget* focused = window.focusWidget()) focused->clearFocus();
        ASSERT_EQ(window.focusWidget(), nullptr);
        break;
      case Focus::kChatInput:
        input->setFocus();
        ASSERT_EQ(window.focusWidget(), input);
        break;
      case Focus::kAddressField: {
        QLineEdit* field = notice->GetAddressField();
        clienttest::PointerClickAt(&window, clienttest::CentreIn(&window, field));
        ASSERT_EQ(window.focusWidget(), field);
        break;
      }
    }
  }

  // What Esc must leave alone: the window, the chat page and its draft.
  void ExpectRoomUntouched() {
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.GetChatPage()->isVisible());
    EXPECT_EQ(window.GetChatPage()->GetInput()->GetEdit()->GetText(), "draft");
    EXPECT_TRUE(chat.sent.empty());
  }
};

// Esc closes the panel wherever the focus is in the window: the window
// itself, the chat input (the draft stays: Esc there only closes the panel)
// or the panel's address field.
TEST_P(HelpPanelEscape, ClosesThePanelWhereverTheFocusIs) {
  ShowPanel();
  FocusOn(GetParam());
  PressEscape();
  EXPECT_FALSE(notice->isVisible());
  ExpectRoomUntouched();
  // A second Esc, the panel gone, is as without it.
  PressEscape();
  ExpectRoomUntouched();
}

// Without the panel, Esc does what it did: nothing; the room window stays.
TEST_P(HelpPanelEscape, WithoutThePanelLeavesTheWindowAsItIs) {
  if (GetParam() == Focus::kAddressField) {
    ShowPanel();
    FocusOn(GetParam());
    clienttest::Click(notice->GetCloseButton());
  } else {
    FocusOn(GetParam());
  }
  ASSERT_FALSE(notice->isVisible());
  PressEscape();
  EXPECT_FALSE(notice->isVisible());
  ExpectRoomUntouched();
}

INSTANTIATE_TEST_SUITE_P(EveryFocus, HelpPanelEscape,
                         ::testing::Values(Focus::kWindow, Focus::kChatInput, Focus::kAddressField),
                         [](const ::testing::TestParamInfo<Focus>& info) { return NameOf(info.param); });

// ---- its texts ----

// The text, the address and the copy button's text stand out from their
// ground by at least 4.5:1, the close cross by at least 3:1, with the pointer
// away and over the buttons.
TEST_F(HelpPanel, ItsTextsStandOutFromTheirGround) {
  ShowPanel();
  struct Case {
    QWidget* part;
    double least;
  };
  const Case cases[] = {{notice->GetMessageLabel(), 4.5},
                        {notice->GetAddressField(), 4.5},
                        {notice->GetCopyButton(), 4.5},
                        {notice->GetCloseButton(), 3.0}};
  for (bool pointerOver : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.part->objectName().toStdString() + (pointerOver ? ", pointer over" : ""));
      c.part->setAttribute(Qt::WA_UnderMouse, pointerOver);
      const QImage drawn = clienttest::Grab(&window);
      EXPECT_GE(clienttest::FigureContrast(drawn, QRect(c.part->mapTo(&window, QPoint(0, 0)), c.part->size())),
                c.least);
      c.part->setAttribute(Qt::WA_UnderMouse, false);
    }
  }
}

}  // namespace
