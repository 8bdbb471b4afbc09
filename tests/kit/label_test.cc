#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QSignalSpy>

#include "kit/AutoLabel.h"
#include "kit/KitFont.h"
#include "kit/LineEdit.h"
#include "kit/TextLabel.h"
#include "kit_support.h"

namespace {

using kittest::Grab;

// ---- CAutoLabel ----

// A shown black window holding one white label; records every report.
class AutoLabelTest : public kittest::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    host = new QWidget(nullptr, Qt::FramelessWindowHint);
    host->setStyleSheet("background-color: black;");
    host->setAutoFillBackground(true);
    host->resize(600, 300);
    kittest::ShowAndWait(host);
  }
  void TearDown() override {
    delete host;
    KitTest::TearDown();
  }

  CAutoLabel* Make(const QString& text, int maxWidth) {
    label = new CAutoLabel(host, text, 7, Qt::white);
    label->setGeometry(0, 0, 400, 100);
    label->SetMaxWidth(maxWidth);
    QObject::connect(label, &CAutoLabel::labelResize, [this](int id, QRect rect) {
      reportIds << id;
      reports << rect;
    });
    reports.clear();
    reportIds.clear();
    // Shown inside an exposed window; the tests paint it with grab(), before
    // the event loop gets a chance to.
    label->show();
    return label;
  }

  // The label's text box width of one line of `text`, as it measures it.
  static QRect OneLine(const QString& text) { return QFontMetrics(KitFont()).boundingRect(text); }

  // Does a paint of the label put anything white on the screen?
  bool PaintsBackground() {
    const QImage image = Grab(label);
    return kittest::CountNear(image, QRect(0, 0, 4, 4), Qt::white) > 0;
  }

  QWidget* host = nullptr;
  CAutoLabel* label = nullptr;
  QList<QRect> reports;
  QList<int> reportIds;
};

TEST_F(AutoLabelTest, StartsWithKitStyle) {
  Make("abc", 100);
  EXPECT_EQ(label->GetPen().color(), QColor(0, 0, 0));
  EXPECT_EQ(label->GetFont().family(), "Microsoft YaHei");
  EXPECT_EQ(label->GetFont().pixelSize(), 12);
}

TEST_F(AutoLabelTest, FirstPaintReportsWrappedBoxThenNextPaintDraws) {
  // A text whose one-line width is even, so that half of it divides exactly.
  QString text = QString::fromUtf8("会议 Meeting room 视频");
  while (OneLine(text).width() % 2 != 0) text += "i";
  const QRect one = OneLine(text);

  struct Case {
    int maxWidth;
    int lines;
    int width;
  } cases[] = {
      {one.width() + 50, 1, one.width()},       // fits: the report gives the text's width
      {one.width(), 1, one.width()},            // exactly one line
      {one.width() / 2, 2, one.width() / 2},    // exact multiple: no extra line
      {one.width() / 2 - 1, 3, one.width() / 2 - 1},
  };
  for (const Case& c : cases) {
    Make(text, c.maxWidth);
    EXPECT_FALSE(PaintsBackground()) << c.maxWidth;  // the reporting paint draws nothing
    ASSERT_EQ(reports.size(), 1) << c.maxWidth;
    EXPECT_EQ(reportIds.at(0), 7);
    EXPECT_EQ(reports.at(0), QRect(0, 0, c.width, c.lines * one.height())) << c.maxWidth;
    EXPECT_EQ(label->GetTextRect(), reports.at(0));
    EXPECT_TRUE(PaintsBackground()) << c.maxWidth;  // same height now: it draws
    EXPECT_EQ(reports.size(), 1);
    delete label;
  }
}

TEST_F(AutoLabelTest, ReportsAgainWhenWrapWidthChangesHeight) {
  const QString text = "The quick brown fox jumps over the lazy dog";
  const QRect one = OneLine(text);
  Make(text, one.width() + 10);
  Grab(label);
  ASSERT_EQ(reports.size(), 1);
  label->SetMaxWidth(one.width() / 3);
  Grab(label);
  ASSERT_EQ(reports.size(), 2);
  EXPECT_GE(reports.at(1).height(), 3 * one.height());
}

TEST_F(AutoLabelTest, LineBreaksCountAsLines) {
  const QString first = "first line";
  const QString second = QString::fromUtf8("第二行 second");
  const QRect one = OneLine(first + "\n" + second);
  const int widest = qMax(OneLine(first).width(), OneLine(second).width());
  for (const QString& sep : {QString("\n"), QString("\r"), QString("\r\n")}) {
    Make(first + sep + second, 400);
    EXPECT_FALSE(PaintsBackground());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.at(0), QRect(0, 0, widest, 2 * one.height()));
    EXPECT_TRUE(PaintsBackground());
    delete label;
  }
}

TEST_F(AutoLabelTest, ZeroWrapWidthKeepsOneLine) {
  const QString text = "no wrap width";
  Make(text, 0);
  Grab(label);
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports.at(0), QRect(0, 0, OneLine(text).width(), OneLine(text).height()));
}

// ---- CTextLabel ----

using TextLabelTest = kittest::KitTest;

TEST_F(TextLabelTest, ClickOnlyOnLeftReleaseInside) {
  QWidget host;
  CTextLabel label(&host, "hello", QColor(221, 221, 221));
  label.setGeometry(10, 10, 100, 30);
  QSignalSpy clicks(&label, SIGNAL(click()));
  QTest::mouseClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(50, 15));
  EXPECT_EQ(clicks.count(), 1);
  QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, QPoint(50, 15));
  QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, QPoint(150, 15));
  EXPECT_EQ(clicks.count(), 1);
  QTest::mouseClick(&label, Qt::RightButton, Qt::NoModifier, QPoint(50, 15));
  EXPECT_EQ(clicks.count(), 1);
}

TEST_F(TextLabelTest, StyleAndTextChanges) {
  QWidget host(nullptr, Qt::FramelessWindowHint);
  host.resize(200, 100);
  CTextLabel label(&host, "a", QColor(221, 221, 221));
  label.setGeometry(0, 0, 200, 100);
  EXPECT_EQ(label.GetRadius(), 0);
  EXPECT_EQ(label.GetTextFlags(), int(Qt::AlignVCenter | Qt::TextWrapAnywhere));
  label.SetText("b");
  label.AppendText("c");
  EXPECT_EQ(label.GetText(), "bc");
  kittest::ShowAndWait(&host);
  EXPECT_TRUE(label.mask().isEmpty());  // radius 0: no mask
  const QImage image = Grab(&label);
  EXPECT_EQ(image.pixelColor(190, 5), QColor(221, 221, 221));
  EXPECT_GT(kittest::CountNear(image, image.rect(), QColor(51, 51, 51), 40), 0);  // the text
}

// ---- CLineEdit ----

class LineEditTest : public kittest::KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    host = new QWidget(nullptr, Qt::FramelessWindowHint);
    host->resize(300, 100);
    edit = new CLineEdit(2, host, "start", Qt::white);
    edit->setGeometry(10, 10, 200, 30);
    kittest::ShowAndWait(host);
  }
  void TearDown() override {
    delete host;
    KitTest::TearDown();
  }

  QWidget* host = nullptr;
  CLineEdit* edit = nullptr;
};

TEST_F(LineEditTest, InnerEditCentredTwentyHigh) {
  EXPECT_EQ(edit->GetEditRect(), QRect(2, 5, 196, 20));
  EXPECT_EQ(edit->GetLineEdit()->geometry(), QRect(2, 5, 196, 20));
  EXPECT_EQ(edit->GetLineEdit()->parentWidget(), edit);
  edit->resize(100, 10);  // (10 - 20) / 2 is negative
  EXPECT_EQ(edit->GetEditRect(), QRect(2, 0, 96, 20));
  edit->resize(100, 41);
  EXPECT_EQ(edit->GetEditRect(), QRect(2, 10, 96, 20));
}

TEST_F(LineEditTest, InitialStateAndStyle) {
  EXPECT_EQ(edit->GetId(), 2);
  EXPECT_EQ(edit->GetText(), "start");
  QLineEditExt* inner = edit->GetLineEdit();
  EXPECT_EQ(inner->contextMenuPolicy(), Qt::NoContextMenu);
  EXPECT_EQ(inner->font().family(), "Microsoft YaHei");
  EXPECT_EQ(inner->font().pixelSize(), 12);
  EXPECT_TRUE(inner->styleSheet().contains("background-color: rgb(255,255,255)"));
  EXPECT_FALSE(edit->IsComposing());
}

TEST_F(LineEditTest, TypingFollowsInnerEdit) {
  edit->SetText("");
  QSignalSpy changed(edit, SIGNAL(textChanged()));
  QTest::keyClicks(edit->GetLineEdit(), "abc");
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(edit->GetText(), "abc");
}

TEST_F(LineEditTest, ChangeTextReadsInnerEditNotArgument) {
  struct Peek : CLineEdit {
    using CLineEdit::text;
  };
  QSignalSpy changed(edit, SIGNAL(textChanged()));
  edit->GetLineEdit()->blockSignals(true);
  edit->GetLineEdit()->setText("inner");
  edit->GetLineEdit()->blockSignals(false);
  QMetaObject::invokeMethod(edit, "ChangeText", Q_ARG(QString, "argument"));
  EXPECT_EQ(static_cast<Peek*>(edit)->*(&Peek::text), "inner");
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(LineEditTest, SetTextPutsCursorAtStart) {
  edit->SetText("hello world");
  EXPECT_EQ(edit->GetLineEdit()->text(), "hello world");
  EXPECT_EQ(edit->GetLineEdit()->cursorPosition(), 0);
}

TEST_F(LineEditTest, ForwardsEditSettings) {
  edit->SetPasswordMode(true);
  EXPECT_EQ(edit->GetLineEdit()->echoMode(), QLineEdit::Password);
  edit->SetPasswordMode(false);
  EXPECT_EQ(edit->GetLineEdit()->echoMode(), QLineEdit::Normal);
  edit->SetMaxLength(4);
  EXPECT_EQ(edit->GetLineEdit()->maxLength(), 4);
  edit->SetReadOnly(true);
  EXPECT_TRUE(edit->GetLineEdit()->isReadOnly());
  edit->SetAlignment(Qt::AlignRight);
  EXPECT_EQ(edit->GetLineEdit()->alignment(), Qt::AlignRight);
}

TEST_F(LineEditTest, CompositionFollowsPreedit) {
  QSignalSpy method(edit->GetLineEdit(), SIGNAL(MethodStringIn(QString, QString)));
  edit->SetText("");
  QInputMethodEvent compose(QString::fromUtf8("hui"), {});
  QApplication::sendEvent(edit->GetLineEdit(), &compose);
  EXPECT_TRUE(edit->IsComposing());
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("会"));
  QApplication::sendEvent(edit->GetLineEdit(), &commit);
  EXPECT_FALSE(edit->IsComposing());
  EXPECT_EQ(edit->GetText(), QString::fromUtf8("会"));
  ASSERT_EQ(method.count(), 2);
  EXPECT_EQ(method.at(0).at(1).toString(), "hui");
  EXPECT_EQ(method.at(1).at(0).toString(), QString::fromUtf8("会"));
}

// Darkest grey inside the inner edit: the text is (51,51,51), the hint
// (153,153,153), the background white.
int Darkest(CLineEdit* edit) {
  const QImage image = Grab(edit);
  int darkest = 255;
  const QRect r = edit->GetEditRect();
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      darkest = qMin(darkest, qGray(image.pixel(x, y)));
    }
  }
  return darkest;
}

bool ShowsHintOnly(CLineEdit* edit) {
  const int d = Darkest(edit);
  return d >= 140 && d <= 170;
}

TEST_F(LineEditTest, PlaceholderShowsOnlyWhileEmpty) {
  edit->GetLineEdit()->clearFocus();  // no text cursor in the pictures
  edit->SetPlaceholderText(QString::fromUtf8("请输入会议号 Room"));
  EXPECT_EQ(edit->GetPlaceholderText(), QString::fromUtf8("请输入会议号 Room"));
  EXPECT_LT(Darkest(edit), 100);  // the text
  edit->SetText("");
  EXPECT_TRUE(ShowsHintOnly(edit)) << Darkest(edit);
  QInputMethodEvent compose(QString::fromUtf8("hui"), {});
  QApplication::sendEvent(edit->GetLineEdit(), &compose);
  EXPECT_LT(Darkest(edit), 100);  // the composition, no hint
  QInputMethodEvent end;
  QApplication::sendEvent(edit->GetLineEdit(), &end);
  EXPECT_TRUE(ShowsHintOnly(edit)) << Darkest(edit);
  edit->SetPlaceholderText("");
  EXPECT_EQ(Darkest(edit), 255);
}

TEST_F(LineEditTest, PaintsBackgroundAndOptionalOutline) {
  edit->setGeometry(10, 10, 200, 30);
  const QImage image = Grab(edit);
  EXPECT_EQ(image.pixelColor(100, 2), QColor(255, 255, 255));
  // The outline runs along the left edge, blended half into the first column.
  const QColor edge = image.pixelColor(0, 15);
  EXPECT_NE(edge, QColor(255, 255, 255));
  EXPECT_LT(edge.red(), 255);
  edit->HideBorder();
  EXPECT_EQ(Grab(edit).pixelColor(0, 15), QColor(255, 255, 255));
}

}  // namespace
