/*
 * Renders two windows built from kit widgets into images and checks chosen pixels for colour and
 * transparency. Each test shows its window, grabs the painting, cuts it by the window mask and
 * samples the result, so the expected coordinates follow from the sizes and anchors given when the
 * window is built. Changing a margin, a row height or the window size therefore means working
 * those coordinates out again. The pictures are also saved in the current directory, where a
 * person can look at them.
 */
#include <QDir>
#include <QPainter>

#include "kit/FrameWindow.h"
#include "kit/ImageButton.h"
#include "kit/KitFont.h"
#include "kit/LineEdit.h"
#include "kit/ListBase.h"
#include "kit/MessageDialog.h"
#include "kit/MessageNoticeBox.h"
#include "kit_support.h"

namespace {

const QColor kBackground(38, 37, 42);
const QColor kToast(255, 240, 240);

// Paints one list row and leaves its lowest pixel line bare, so the list's own colour shows there
// as a separator. With a height of 30 the fill covers offsets 0 to 28, and offset 29 is the gap
// the first test samples.
class NameRow : public CListItemBase {
 public:
  NameRow(QWidget* parent, QString name) : CListItemBase(parent, QColor(68, 68, 68), QColor(88, 88, 88)), name(name) {
    itemHeight = 30;
  }
  void DrawItem() override {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, itemRect.width(), itemRect.height() - 1), normalColor);
    painter.setFont(KitFont());
    painter.setPen(QColor(140, 144, 153));
    painter.drawText(QRect(12, 0, width() - 12, height()), Qt::AlignVCenter | Qt::AlignLeft, name);
  }

 private:
  QString name;
};

// A small rounded window made of kit widgets, anchored like the client does.
class LookWindow : public FrameWindow {
 public:
  LookWindow() : FrameWindow(nullptr, Qt::FramelessWindowHint) {
    SetRadius(8);
    close = new CButton2(this, -1, -1, ":/vindoro/Resources/image/frame_button_closed.png");
    // The arguments are left, top, right, bottom, width and height, with -1 for unset. Here only
    // top and right are given, so the button keeps its own size and stays 5 pixels from the right
    // edge.
    close->SetPos(-1, 5, 5, -1, -1, -1);
    edit = new CLineEdit(1, this, "", Qt::white);
    edit->SetRadius(8);
    edit->SetPlaceholderText(QString::fromUtf8("请输入会议号 Meeting ID"));
    edit->SetPos(20, 34, 20, -1, -1, 30);
    list = new CListBase(this, QColor(51, 51, 51));
    // Four rows of 30 need 120 pixels and the list is only 100 high, so the rows do not all fit.
    list->SetPos(20, 74, 20, -1, -1, 100);
    const char* names[] = {"麦克风 (USB Audio)", "Built-in Microphone", "耳机 Headset", "Line In"};
    for (const char* name : names) list->AppendItem(new NameRow(list, QString::fromUtf8(name)));
    confirm = new CButton3(this, 0, 0, ":/vindoro/Resources/image/frame_button_bottom_Define.png");
    confirm->SetPos(-1, -1, 20, 12, -1, -1);
    // The size comes last because resizeEvent uses all four pointers. The pixel coordinates in the
    // test below assume 320 x 260.
    resize(320, 260);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    painter.setFont(KitFont());
    painter.setPen(Qt::white);
    painter.drawText(QRect(12, 0, width() - 12, 30), Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8("设备 Devices"));
    painter.setPen(QColor(92, 169, 184));
    DrawBorder(&painter);
  }
  void resizeEvent(QResizeEvent* event) override {
    FrameWindow::resizeEvent(event);
    // Anchors do not follow the parent by themselves, so each widget has to be placed again
    // whenever the window's size changes.
    close->UpdatePos();
    edit->UpdatePos();
    list->UpdatePos();
    confirm->UpdatePos();
  }

 public:
  CButton2* close;
  CLineEdit* edit;
  CListBase* list;
  CButton3* confirm;
};

using Look = kittest::KitTest;

// grab() paints a window's whole rectangle; on screen the window system cuts
// it to the window mask, so the picture is cut the same way.
QImage AsShown(QWidget* window) {
  const QImage painted = kittest::Grab(window);
  // The format needs an alpha channel: whatever the clip leaves out stays transparent, and the
  // corner checks read exactly that.
  QImage shown(painted.size(), QImage::Format_ARGB32);
  shown.fill(Qt::transparent);
  QPainter painter(&shown);
  painter.setClipRegion(window->mask());
  painter.drawImage(0, 0, painted);
  return shown;
}

TEST_F(Look, RenderedWindowKeepsItsLook) {
  LookWindow window;
  kittest::ShowAndWait(&window);
  // A focused line edit shows a blinking caret, which would make the picture depend on the moment
  // it is taken.
  window.edit->GetLineEdit()->clearFocus();
  MessageNoticeBox::Instance()->ShowNotice(0, &window, kToast, "", QString::fromUtf8("网络已恢复 Connected"),
                                           QRect(20, 184, 280, 30), 60000);
  window.list->repaint();

  ASSERT_FALSE(window.mask().isEmpty());
  const QImage image = AsShown(&window);
  ASSERT_EQ(image.size(), QSize(320, 260));
  const QString path = QDir::current().filePath("kit_look.png");
  ASSERT_TRUE(image.save(path)) << path.toStdString();
  std::cout << "look written to " << path.toStdString() << std::endl;

  EXPECT_EQ(image.pixelColor(10, 120), kBackground);
  EXPECT_EQ(image.pixelColor(160, 250), kBackground);
  // Rounded corners are cut away by the mask.
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(image.pixelColor(319, 259).alpha(), 0);
  EXPECT_EQ(image.pixelColor(1, 258).alpha(), 0);
  EXPECT_EQ(image.pixelColor(318, 1).alpha(), 0);
  EXPECT_EQ(image.pixelColor(4, 4), kBackground);  // just inside the corner's arc
  EXPECT_EQ(image.pixelColor(160, 130).alpha(), 255);
  // The edit box, the list's rows and bar, the toast.
  EXPECT_EQ(image.pixelColor(160, 36), QColor(255, 255, 255));
  EXPECT_EQ(image.pixelColor(21, 35).alpha(), 255);
  // The first row starts at y = 74, so 89 is its middle, and x = 200 lies in the row's plain fill.
  EXPECT_EQ(image.pixelColor(200, 74 + 15), QColor(68, 68, 68));
  EXPECT_EQ(image.pixelColor(200, 74 + 29), QColor(51, 51, 51));  // the gap below a row
  EXPECT_EQ(image.pixelColor(160, 184 + 3), kToast);
  EXPECT_NE(image.pixelColor(20, 184), kToast);  // the toast's own rounded corner
  EXPECT_GT(kittest::CountNear(image, QRect(20, 184, 280, 30), QColor(255, 0, 0), 60), 0);  // red text
  EXPECT_GT(kittest::CountNear(image, QRect(0, 0, 160, 30), Qt::white, 10), 0);              // caption
  // The picture is 186 x 17 and holds three frames, so one frame is 62 wide. With right 20 and
  // bottom 12 the button starts at x = 320 - 20 - 62 = 238 and y = 260 - 12 - 17 = 231.
  EXPECT_EQ(window.confirm->geometry(), QRect(320 - 20 - 62, 260 - 12 - 17, 62, 17));
  EXPECT_EQ(image.pixelColor(window.confirm->geometry().center()), QColor(44, 130, 230));
}

TEST_F(Look, MessageDialogRendering) {
  CMessageDialog dialog(nullptr, QString::fromUtf8("提示"), QString::fromUtf8("主持人已结束会议 The host ended the meeting"), 7);
  kittest::ShowAndWait(&dialog);
  const QImage image = AsShown(&dialog);
  image.save(QDir::current().filePath("kit_message_dialog.png"));
  EXPECT_EQ(image.pixelColor(5, 140), QColor(51, 51, 51));
  EXPECT_EQ(image.pixelColor(30, 35), QColor(221, 221, 221));
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  EXPECT_GT(kittest::CountNear(image, QRect(0, 0, 100, 30), Qt::white, 10), 0);  // caption
}

}  // namespace
