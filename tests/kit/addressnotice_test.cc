// The panel that gives an address: selectable, copied whole, closed by its
// button or Esc, and never taking the focus from its window.
#include "kit/AddressNotice.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "kit_support.h"

namespace {

const QString kAddress = QString::fromUtf8("http://127.0.0.1:9/docs/download/vnx_help_win.pdf");

class AddressNoticeTest : public kittest::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    host = new QWidget(nullptr, Qt::FramelessWindowHint);
    host->resize(600, 300);
    typing = new QLineEdit(host);
    typing->setGeometry(10, 10, 200, 24);
    kittest::ShowAndWait(host);
    typing->setFocus();
    notice = new CAddressNotice(host);
  }
  void TearDown() override {
    delete host;
    KitTest::TearDown();
  }
  // Shows the panel and places it as its owner does: across the host, as
  // high as its content needs at that width.
  void Show(const QString& message, const QString& address) {
    notice->ShowAddress(message, address);
    notice->SetPos(10, -1, 10, 60, -1, notice->HeightForWidth(host->width() - 20));
    notice->UpdatePos();
  }
  // The pointer comes into the host, then moves to a point.
  void PointerTo(QPoint at) {
    QTest::mouseMove(host->windowHandle(), QPoint(0, 0));
    QTest::mouseMove(host->windowHandle(), at);
  }
  // A point of a child of the panel in the host window's coordinates.
  QPoint At(QWidget* child, QPoint local) const { return child->mapTo(host, local); }

  QWidget* host = nullptr;
  QLineEdit* typing = nullptr;
  CAddressNotice* notice = nullptr;
};

TEST_F(AddressNoticeTest, ShowsTheTextAndTheAddressWithoutTakingTheFocus) {
  EXPECT_FALSE(notice->isVisible()) << "hidden until it has an address";
  Show(QString::fromUtf8("请复制下面的地址："), kAddress);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->GetMessage(), QString::fromUtf8("请复制下面的地址："));
  EXPECT_EQ(notice->GetAddress(), kAddress);
  EXPECT_EQ(notice->property("address").toString(), kAddress);
  EXPECT_TRUE(notice->GetAddressField()->isReadOnly());
  EXPECT_EQ(notice->GetAddressField()->toolTip(), kAddress);
  EXPECT_EQ(QApplication::focusWidget(), typing) << "the window's focus stays where it was";
  // Everything inside the panel, the panel as high as its content needs.
  EXPECT_EQ(notice->height(), notice->HeightForWidth(notice->width()));
  for (QWidget* child :
       {static_cast<QWidget*>(notice->GetMessageLabel()), static_cast<QWidget*>(notice->GetAddressField()),
        static_cast<QWidget*>(notice->GetCopyButton()), static_cast<QWidget*>(notice->GetCloseButton())}) {
    EXPECT_TRUE(notice->rect().contains(child->geometry())) << child->objectName().toStdString();
    EXPECT_GE(child->width(), child->minimumSizeHint().width()) << child->objectName().toStdString();
  }
  EXPECT_GE(notice->GetAddressField()->width(), notice->GetAddressField()->fontMetrics().horizontalAdvance(kAddress))
      << "the address is seen whole";
}

TEST_F(AddressNoticeTest, TheMouseSelectsTheAddressAndTheKeyboardCopiesIt) {
  Show("copy this:", kAddress);
  QLineEdit* field = notice->GetAddressField();
  const int y = field->height() / 2;
  const QPoint from = At(field, QPoint(1, y));
  const QPoint to = At(field, QPoint(field->width() - 2, y));
  PointerTo(from);
  QTest::mousePress(host->windowHandle(), Qt::LeftButton, Qt::NoModifier, from);
  for (int i = 1; i <= 8; ++i) QTest::mouseMove(host->windowHandle(), from + (to - from) * i / 8);
  QTest::mouseRelease(host->windowHandle(), Qt::LeftButton, Qt::NoModifier, to);
  EXPECT_EQ(field->selectedText(), kAddress);
  QApplication::clipboard()->setText("before");
  QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), kAddress);
  // Read-only: typing changes nothing.
  QTest::keyClicks(field, "xyz");
  EXPECT_EQ(notice->GetAddress(), kAddress);
}

TEST_F(AddressNoticeTest, TheCopyButtonCopiesTheWholeAddressAndSaysSo) {
  Show("copy this:", kAddress);
  QPushButton* copy = notice->GetCopyButton();
  const QString before = copy->text();
  const int width = copy->width();
  QApplication::clipboard()->setText("before");
  QTest::mouseClick(host->windowHandle(), Qt::LeftButton, Qt::NoModifier, At(copy, copy->rect().center()));
  EXPECT_EQ(QApplication::clipboard()->text(), kAddress);
  EXPECT_NE(copy->text(), before) << "it says the address was copied";
  EXPECT_EQ(copy->width(), width) << "and does not jump";
  EXPECT_EQ(QApplication::focusWidget(), typing);
  // A new address: the button offers to copy again.
  notice->ShowAddress("copy this:", kAddress + "?page=2");
  EXPECT_EQ(copy->text(), before);
}

TEST_F(AddressNoticeTest, TheCloseButtonAndEscCloseIt) {
  Show("copy this:", kAddress);
  QPushButton* close = notice->GetCloseButton();
  QTest::mouseClick(host->windowHandle(), Qt::LeftButton, Qt::NoModifier, At(close, close->rect().center()));
  EXPECT_FALSE(notice->isVisible());
  EXPECT_TRUE(host->isVisible());

  Show("copy this:", kAddress);
  QLineEdit* field = notice->GetAddressField();
  QTest::mouseClick(host->windowHandle(), Qt::LeftButton, Qt::NoModifier, At(field, field->rect().center()));
  ASSERT_EQ(QApplication::focusWidget(), field);
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(notice->isVisible());
  EXPECT_TRUE(host->isVisible());
}

}  // namespace
