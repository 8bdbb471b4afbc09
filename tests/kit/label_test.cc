#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <cmath>
#include <functional>
#include <QLineEdit>
#include <QWindow>

#include "kit/AutoLabel.h"
#include "kit/KitFont.h"
#include "kit/LineEdit.h"
#include "kit/TextLabel.h"
#include "kit_support.h"

namespace {

using kittest::Grab;

// ---- CAutoLabel ----

// A shown black window holding one white label.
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
    // Shown inside an exposed window; the tests paint it with grab(), before
    // the event loop gets a chance to.
    label->show();
    return label;
  }

  // The width a line of `text` takes in the label's font, whole pixels.
  int Advance(const QString& text) const {
    return static_cast<int>(std::ceil(QFontMetricsF(KitFont(), host).horizontalAdvance(text)));
  }
  // Pixels of the pen (dark) in an area of a painted label.
  static int Ink(const QImage& image, QRect area) {
    int n = 0;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) n += qGray(image.pixel(x, y)) < 160 ? 1 : 0;
    return n;
  }

  // Does a paint of the label put anything white on the screen?
  bool PaintsBackground() {
    const QImage image = Grab(label);
    return kittest::CountNear(image, QRect(0, 0, 4, 4), Qt::white) > 0;
  }

  QWidget* host = nullptr;
  CAutoLabel* label = nullptr;
};

TEST_F(AutoLabelTest, StartsWithKitStyle) {
  Make("abc", 100);
  EXPECT_EQ(label->GetPen().color(), QColor(0, 0, 0));
  EXPECT_EQ(label->GetFont().family(), "Microsoft YaHei");
  EXPECT_EQ(label->GetFont().pixelSize(), 12);
}

// The box is known before the label is ever painted (its owner sizes it
// from that), and the first paint draws.
TEST_F(AutoLabelTest, TheBoxIsKnownBeforeAnyPaintAndTheFirstPaintDraws) {
  const QString text = QString::fromUtf8("会议 Meeting room 视频");
  const int one = Advance(text);
  for (int maxWidth : {one + 50, one, one / 2, one / 3}) {
    Make(text, maxWidth);
    int paints = 0;
    struct PaintCounter : QObject {
      explicit PaintCounter(int* n) : n(n) {}
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++*n;
        return false;
      }
      int* n;
    } counter(&paints);
    label->installEventFilter(&counter);
    const QRect box = label->GetTextRect();
    EXPECT_EQ(paints, 0);
    const QStringList lines = label->GetLines();
    int widest = 0;
    for (const QString& line : lines) widest = qMax(widest, Advance(line));
    EXPECT_EQ(box, QRect(0, 0, qMin(widest, maxWidth), lines.size() * label->GetLineHeight())) << maxWidth;
    EXPECT_EQ(lines.size() == 1, maxWidth >= one) << maxWidth;
    EXPECT_TRUE(PaintsBackground()) << maxWidth;
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(label->GetTextRect(), box);
    delete label;
  }
}

// The box a label works out holds every line it then draws: nothing is drawn
// below it, and its last line has ink (no line counted that is not drawn).
// Checked on what is painted, over texts of words, CJK, long words and line
// breaks at many wrap widths.
TEST_F(AutoLabelTest, TheReportedBoxHoldsWhatIsDrawn) {
  const QStringList texts = {
      QString::fromUtf8("The quick brown fox jumps over the lazy dog and should stay in its bubble"),
      QString::fromUtf8("会议开始了，请大家打开摄像头和麦克风，准备发言。谢谢！"),
      QString::fromUtf8("mixed 中文 and English words, with punctuation: yes; no? 好的。"),
      QString::fromUtf8("averyveryverylongwordwithoutanyspacethatcannotfitonaline then short"),
      QString::fromUtf8("first line\nsecond 第二行 line\r\nthird"),
      QString::fromUtf8("WWWWWWWWWW iiiiiiiiii mmmmmmmmmm llllllllll"),
  };
  int checked = 0;
  for (const QString& text : texts) {
    for (int maxWidth = 30; maxWidth <= 330; maxWidth += 7) {
      Make(text, maxWidth);
      const QRect box = label->GetTextRect();
      const int lineHeight = label->GetLineHeight();
      const QStringList lines = label->GetLines();
      EXPECT_EQ(box.height(), lines.size() * lineHeight) << text.toStdString() << " at " << maxWidth;
      // The lines drawn hold the whole text.
      EXPECT_EQ(lines.join(QString()).remove(QRegularExpression("\\s")), QString(text).remove(QRegularExpression("\\s")));
      // Room below the box, so that anything drawn past it shows.
      label->setGeometry(0, 0, maxWidth + 40, box.height() + 4 * lineHeight);
      const QImage image = Grab(label);
      ASSERT_EQ(label->GetTextRect(), box);
      const QString what = QString("\"%1\" at %2").arg(text).arg(maxWidth);
      EXPECT_EQ(Ink(image, QRect(0, box.height(), image.width(), image.height() - box.height())), 0)
          << what.toStdString() << ": drawn below the box";
      EXPECT_EQ(Ink(image, QRect(maxWidth + 1, 0, image.width(), box.height())), 0)
          << what.toStdString() << ": drawn right of the wrap width";
      EXPECT_GT(Ink(image, QRect(0, box.height() - lineHeight, maxWidth + 1, lineHeight)), 0)
          << what.toStdString() << ": the last line counted is empty";
      delete label;
      ++checked;
    }
  }
  EXPECT_GT(checked, 200);
}

// Words stay whole where they fit on a line; a word wider than the line is
// the only one broken.
TEST_F(AutoLabelTest, WrapsAtWordsWhereAWordFits) {
  const QString text = "you should see this sentence wrapped between its words only";
  int widestWord = 0;
  for (const QString& word : text.split(' ')) widestWord = qMax(widestWord, Advance(word));
  for (int maxWidth = widestWord; maxWidth <= Advance(text); maxWidth += 5) {
    Make(text, maxWidth);
    const QStringList lines = label->GetLines();
    EXPECT_EQ(lines.join(' '), text) << maxWidth;
    for (const QString& line : lines) EXPECT_LE(Advance(line), maxWidth) << line.toStdString();
    delete label;
  }
  Make("a supercalifragilisticexpialidocious word", Advance("supercalifragilistic"));
  const QStringList lines = label->GetLines();
  EXPECT_EQ(lines.front(), "a");
  EXPECT_EQ(lines.join(QString()).remove(' '), "asupercalifragilisticexpialidociousword");
}

// With a line limit the lines past it go and the last shown ends in an
// ellipsis; a huge text is cut before it is wrapped.
TEST_F(AutoLabelTest, ALineLimitElidesTheRest) {
  const QString word = "lorem ipsum dolor sit amet ";
  Make(word.repeated(40000), 150);  // about a megabyte
  label->SetMaxLines(5);
  const QStringList lines = label->GetLines();
  ASSERT_EQ(lines.size(), 5);
  EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
  EXPECT_LE(Advance(lines.last()), 150);
  EXPECT_EQ(label->GetTextRect().height(), 5 * label->GetLineHeight());
  delete label;

  Make("short\nenough", 150);
  label->SetMaxLines(5);
  EXPECT_EQ(label->GetLines(), QStringList({"short", "enough"}));
  delete label;

  Make("one\ntwo\nthree", 150);
  label->SetMaxLines(2);
  EXPECT_EQ(label->GetLines(), QStringList({"one", QString("two") + QChar(0x2026)}));
}

TEST_F(AutoLabelTest, TheBoxFollowsTheWrapWidth) {
  const QString text = "The quick brown fox jumps over the lazy dog";
  const int one = Advance(text);
  Make(text, one + 10);
  EXPECT_EQ(label->GetTextRect(), QRect(0, 0, one, label->GetLineHeight()));
  label->SetMaxWidth(one / 3);
  EXPECT_GE(label->GetTextRect().height(), 3 * label->GetLineHeight());
  EXPECT_LE(label->GetTextRect().width(), one / 3);
}

TEST_F(AutoLabelTest, LineBreaksCountAsLines) {
  const QString first = "first line";
  const QString second = QString::fromUtf8("第二行 second");
  const int widest = qMax(Advance(first), Advance(second));
  for (const QString& sep : {QString("\n"), QString("\r"), QString("\r\n")}) {
    Make(first + sep + second, 400);
    EXPECT_EQ(label->GetTextRect(), QRect(0, 0, widest, 2 * label->GetLineHeight()));
    EXPECT_TRUE(PaintsBackground());
    delete label;
  }
}

TEST_F(AutoLabelTest, ZeroWrapWidthKeepsOneLine) {
  const QString text = "no wrap width";
  Make(text, 0);
  EXPECT_EQ(label->GetTextRect(), QRect(0, 0, Advance(text), label->GetLineHeight()));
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


// The box is 30 high and its inner edit 20 (rows 5 to 24): the rows above
// and below, and the margins beside it, belong to the field as well. The
// focus starts in another field of the window, as it does when a user comes
// from one field to the next; the pointer and the keys come through the
// window, as a user's do.
class LineEditPressTest : public LineEditTest {
 protected:
  void SetUp() override {
    LineEditTest::SetUp();
    other = new QLineEdit(host);
    other->setObjectName("other field");
    edit->GetLineEdit()->setObjectName("inner edit");
    other->setGeometry(10, 60, 200, 30);
    other->show();
    Reset();
  }
  void Reset() {
    edit->SetText("start");
    other->setText("other");
    other->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == other; }));
  }
  static bool WaitFor(const std::function<bool()>& pred) { return zmttest::waitUntil(pred, 3000, kittest::PumpQt); }
  // A point of the box in the host window.
  QPoint At(int x, int y) const { return edit->mapTo(host, QPoint(x, y)); }
  // A box x that a click on the inner edit's middle row takes to the cursor
  // position `position`: the middle of the span of such x.
  int XOfPosition(int position) {
    QLineEditExt* inner = edit->GetLineEdit();
    int first = -1;
    int last = -1;
    for (int x = 0; x < inner->width(); ++x) {
      if (inner->cursorPositionAt(QPoint(x, inner->height() / 2)) != position) continue;
      if (first < 0) first = x;
      last = x;
    }
    EXPECT_GE(first, 0) << "no x for position " << position;
    return inner->x() + (first + last) / 2;
  }
  static QString Focused() {
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QString("none");
  }
  void PointerTo(QPoint at) {
    QTest::mouseMove(host->windowHandle(), QPoint(0, 0));
    QTest::mouseMove(host->windowHandle(), at);
  }
  void Type(const char* keys) {
    for (const char* k = keys; *k != '\0'; ++k) QTest::keyClick(host->windowHandle(), *k);
  }

  QLineEdit* other = nullptr;
};

TEST_F(LineEditPressTest, AClickOnAnyRowPutsTheCursorInTheInnerEdit) {
  struct Case {
    int x;       // in the box; -1: after the first two characters ("st|art")
    int y;       // row of the box
    int cursor;  // where the cursor goes: the nearest character at that x
  };
  const Case cases[] = {
      {150, 0, 5},  {150, 4, 5},  {150, 15, 5} /* on the inner edit itself */,
      {150, 25, 5}, {150, 29, 5}, {-1, 1, 2},
      {-1, 28, 2},  {1, 15, 0} /* the left margin */, {198, 15, 5} /* the right margin */,
  };
  for (const Case& c : cases) {
    const int x = c.x >= 0 ? c.x : XOfPosition(2);
    SCOPED_TRACE("row " + std::to_string(c.y) + ", x " + std::to_string(x));
    Reset();
    ASSERT_EQ(edit->childAt(x, c.y) == edit->GetLineEdit(), c.y >= 5 && c.y < 25 && x >= 2 && x < 198);
    PointerTo(At(x, c.y));
    QTest::mouseClick(host->windowHandle(), Qt::LeftButton, Qt::NoModifier, At(x, c.y));
    EXPECT_EQ(Focused(), "inner edit");
    EXPECT_EQ(edit->GetLineEdit()->cursorPosition(), c.cursor);
    Type("X");
    EXPECT_EQ(edit->GetText(), QString("start").insert(c.cursor, 'X'));
    EXPECT_EQ(other->text(), QString("other"));
  }
}

// What a hand does in the rows above and below the inner edit: a drag selects
// as it would on the inner edit, a double click takes the word, and a pointer
// that only passes over the box changes nothing.
TEST_F(LineEditPressTest, DragsAndDoubleClicksOutsideTheInnerEditActOnIt) {
  struct Case {
    const char* gesture;
    bool focused;  // the inner edit has the focus after it, not the other field
    const char* selected;
  };
  const Case cases[] = {
      {"drag", true, "start"},
      {"double click", true, "start"},
      {"pass over", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gesture);
    Reset();
    const std::string gesture = c.gesture;
    QWindow* window = host->windowHandle();
    if (gesture == "drag") {
      PointerTo(At(1, 2));
      QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, At(1, 2));
      for (int x = 20; x <= 180; x += 20) QTest::mouseMove(window, At(x, 27));
      QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, At(180, 27));
    } else if (gesture == "double click") {
      PointerTo(At(XOfPosition(2), 28));
      QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, At(XOfPosition(2), 28));
    } else {
      PointerTo(At(1, 1));
      for (int x = 20; x <= 180; x += 20) QTest::mouseMove(window, At(x, (x / 20) % 2 == 0 ? 2 : 27));
    }
    EXPECT_EQ(Focused(), c.focused ? "inner edit" : "other field");
    EXPECT_EQ(edit->GetLineEdit()->selectedText(), QString(c.selected));
    EXPECT_EQ(edit->GetText(), QString("start"));
  }
}

}  // namespace
