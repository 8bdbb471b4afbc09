// The room window's help panel over the pages: where it lies at every
// window size, and that its texts stand out from their ground.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AppConfig.h"
#include "Window/MainToolWnd.h"
#include "Window/RoomWindow.h"
#include "client_support.h"
#include "kit/AddressNotice.h"
#include "kit/MessageNoticeBox.h"

namespace {

class HelpPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    clienttest::WriteSettings({{"rooturl", "http://127.0.0.1:9/docs/"}});
    AppConfig::Instance()->Load();
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.HelpPageShow();
    notice = window.GetHelpNotice();
    ASSERT_TRUE(notice->isVisible());
  }

  RoomWindow window{nullptr, "help"};
  CAddressNotice* notice = nullptr;
};

// Across the window, its bottom edge 10 pixels above the toolbar: it covers
// none of the toolbar's buttons, whatever the window's size; a short notice
// the window shows lies there too.
TEST_F(HelpPanel, LiesAboveTheToolbarAtEverySize) {
  const QWidget* bar = window.GetToolWnd();
  for (QSize size : {QSize(800, 600), QSize(1280, 800), QSize(820, 1000), QSize(800, 600)}) {
    SCOPED_TRACE(::testing::PrintToString(size.width()) + "x" + ::testing::PrintToString(size.height()));
    window.resize(size);
    clienttest::PumpQt();
    const QRect placed = notice->geometry();
    EXPECT_EQ(placed.left(), 10);
    EXPECT_EQ(placed.width(), size.width() - 20);
    EXPECT_EQ(placed.bottom() + 1, bar->geometry().top() - 10);
    EXPECT_EQ(placed.height(), notice->HeightForWidth(placed.width()));
    EXPECT_FALSE(placed.intersects(bar->geometry()));
    EXPECT_EQ(notice->GetAddress(), "http://127.0.0.1:9/docs/download/vnx_help_win.pdf");
  }
  window.ShowNotice(QStringLiteral("无法开始标注[没有共享的屏幕]"), 60000);
  const QList<ChildMessageNoticeBox*> shown = window.findChildren<ChildMessageNoticeBox*>();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_FALSE(shown.front()->geometry().intersects(bar->geometry()));
  delete shown.front();
}

// The text, the address and the copy button's text stand out from their
// ground by at least 4.5:1, the close cross by at least 3:1, with the pointer
// away and over the buttons.
TEST_F(HelpPanel, ItsTextsStandOutFromTheirGround) {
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
