/*
 * Drives the message dialog through its child widgets, found by object name, and checks exec
 * results, geometry, wrapping and the manager that lists live dialogs. Tables of cases feed the
 * exec, button and wrapping tests. The wrapping test replays the reported lines against the source
 * text and font metrics, then counts painted rows, so the line list and the picture must agree.
 * The shared fixture clears the Qt log before a test and fails it on paint faults afterwards.
 */
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "kit/ImageButton.h"
#include "kit/MessageDialog.h"
#include "kit/TextLabel.h"
#include "kit_support.h"

namespace {

QWidget* Child(CMessageDialog* dialog, const char* name) { return dialog->findChild<QWidget*>(name); }

using MessageDialogTest = kittest::KitTest;

// Runs `dialog` with exec while `button` is clicked from inside its loop.
int ExecClicking(CMessageDialog* dialog, const char* button) {
  // A dialog that deletes itself on close may be gone when a timer fires, and the ten second timer
  // outlives a normal exec, so both callbacks go through this guard.
  QPointer<CMessageDialog> guard(dialog);
  // A zero timer fires only once an event loop runs, so the click queued here lands inside exec,
  // which would otherwise block before any click.
  QTimer::singleShot(0, [guard, button] {
    if (guard) QTest::mouseClick(Child(guard, button), Qt::LeftButton);
  });
  // Never hang: give up after a while.
  QTimer::singleShot(10000, [guard] {
    // No case expects -1, so a timeout shows up as a failed result.
    if (guard) guard->done(-1);
  });
  return dialog->exec();
}

struct ExecCase {
  const char* button;
  int flags;
  int result;
};

TEST_F(MessageDialogTest, ExecAnswersByButton) {
  const ExecCase cases[] = {
      {"confirmButton", 7, 1}, {"cancelButton", 7, 0}, {"closeButton", 7, 0},
      {"confirmButton", 2, 1}, {"closeButton", 0, 0},  {"cancelButton", 6, 0},
  };
  for (const ExecCase& c : cases) {
    auto* dialog = new CMessageDialog(nullptr, QString::fromUtf8("提示"), QString::fromUtf8("确定要离开会议吗？"), c.flags);
    // exec deletes a dialog with this attribute before it returns, which is why it lives on the
    // heap and has no delete here.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<CMessageDialog> alive(dialog);
    ASSERT_TRUE(MessageDialogManager::Instance()->Contains(dialog));
    EXPECT_EQ(ExecClicking(dialog, c.button), c.result) << c.button << " flags " << c.flags;
    EXPECT_TRUE(alive.isNull()) << "deleted on close";
    EXPECT_FALSE(MessageDialogManager::Instance()->Contains(dialog));
  }
}

struct ButtonsCase {
  int flags;
  bool close, confirm, cancel;
};

TEST_F(MessageDialogTest, ButtonFlagsChooseButtons) {
  // The value 2 shows confirm, and cancel needs 2 and 4 together, so 4 and 5 show close alone.
  // Close goes away only when both are set without 1: 6 and 14 hide it, 7 keeps it.
  const ButtonsCase cases[] = {
      {0, true, false, false}, {1, true, false, false}, {2, true, true, false}, {3, true, true, false},
      {4, true, false, false}, {5, true, false, false}, {6, false, true, true}, {7, true, true, true},
      {14, false, true, true}, {8, true, false, false},
  };
  for (const ButtonsCase& c : cases) {
    CMessageDialog dialog(nullptr, "c", "t", c.flags);
    // The dialog is never shown here, so isVisible would be false for each button; isHidden
    // reports the button's own state.
    EXPECT_EQ(!Child(&dialog, "closeButton")->isHidden(), c.close) << c.flags;
    EXPECT_EQ(!Child(&dialog, "confirmButton")->isHidden(), c.confirm) << c.flags;
    EXPECT_EQ(!Child(&dialog, "cancelButton")->isHidden(), c.cancel) << c.flags;
  }
}

TEST_F(MessageDialogTest, ControlsPlacedWhenShown) {
  CMessageDialog all(nullptr, "c", "t", 7);
  kittest::ShowAndWait(&all);
  EXPECT_EQ(all.size(), QSize(280, 160));
  EXPECT_EQ(Child(&all, "closeButton")->geometry(), QRect(280 - 5 - 20, 5, 20, 20));
  EXPECT_EQ(Child(&all, "confirmButton")->geometry(), QRect(65, 160 - 10 - 17, 62, 17));
  EXPECT_EQ(Child(&all, "cancelButton")->geometry(), QRect(280 - 65 - 55, 160 - 10 - 17, 55, 17));
  EXPECT_EQ(Child(&all, "textLabel")->geometry(), QRect(25, 30, 230, 90));

  CMessageDialog single(nullptr, "c", "t", 2);
  kittest::ShowAndWait(&single);
  EXPECT_EQ(Child(&single, "confirmButton")->geometry(), QRect((280 - 62) / 2, 133, 62, 17));
}

TEST_F(MessageDialogTest, CentredOnScreenOrParent) {
  CMessageDialog free(nullptr, "c", "t", 0);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(free.geometry(), QRect(screen.left() + (screen.width() - 280) / 2,
                                   screen.top() + (screen.height() - 160) / 2, 280, 160));
  EXPECT_EQ(free.windowModality(), Qt::NonModal);

  QWidget parent(nullptr, Qt::FramelessWindowHint);
  // Odd sizes pin the rounding: (601 - 280) / 2 gives 160 and (401 - 160) / 2 gives 120, both
  // halves dropped, so the dialog lands at (260, 220).
  parent.setGeometry(100, 100, 601, 401);
  kittest::ShowAndWait(&parent);
  CMessageDialog owned(&parent, "c", "t", 0);
  EXPECT_EQ(owned.geometry(), QRect(100 + 160, 100 + 120, 280, 160));
  EXPECT_EQ(owned.windowModality(), Qt::WindowModal);
  EXPECT_TRUE(owned.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(owned.windowFlags() & Qt::FramelessWindowHint);
  // Qt::Tool shares bits with other window types, so the type field is isolated and compared
  // whole; a plain bit test would also pass for Qt::Dialog.
  EXPECT_EQ(owned.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
}

TEST_F(MessageDialogTest, MessageLabelStyle) {
  CMessageDialog dialog(nullptr, "c", "message", 0);
  auto* label = dialog.findChild<CTextLabel*>("textLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetText(), "message");
  EXPECT_EQ(label->GetRadius(), 2);
  EXPECT_EQ(label->GetTextFlags(), int(Qt::AlignCenter | Qt::TextWordWrap));
  dialog.SetTextFlags(Qt::AlignLeft);
  EXPECT_EQ(label->GetTextFlags(), int(Qt::AlignLeft));
  EXPECT_EQ(dialog.GetRadius(), 3);
}

// Chinese characters and the marks that follow them.
bool IsCjk(QChar c) { return c.unicode() >= 0x2E80; }
// Digits, slashes and ASCII punctuation count as Latin too, so audio/video or a whole URL is one
// word that must not break while it fits on a line.
bool IsLatin(QChar c) { return !c.isSpace() && !IsCjk(c); }

bool IsClosingMark(QChar c) { return QString::fromUtf8("，。、；：！？）」』").contains(c); }

// The whole Latin word around position `at` of `text`.
QString WordAround(const QString& text, int at) {
  // Grows outward both ways from `at`, which must be a valid index: for "a bcd e" and 3 the bounds
  // become 2 and 5, giving "bcd".
  int start = at;
  while (start > 0 && IsLatin(text.at(start - 1))) --start;
  int end = at;
  while (end < text.size() && IsLatin(text.at(end))) ++end;
  return text.mid(start, end - start);
}

// The smallest piece that could have moved up to the line before: a Latin
// word, or one Chinese character with the marks that must follow it.
int FirstUnitEnd(const QString& text, int at) {
  // The end is exclusive and at least one character is taken: for "会议。" and 1 the mark is pulled
  // in and the result is 3.
  int end = at + 1;
  if (IsLatin(text.at(at))) {
    while (end < text.size() && IsLatin(text.at(end))) ++end;
  } else {
    while (end < text.size() && IsClosingMark(text.at(end))) ++end;
  }
  return end;
}

struct WrapCase {
  const char* name;
  const char* text;
  bool splitsWord;  // holds one word wider than the panel
};

// Bands of rows in `image` that hold text pixels.
int TextBands(const QImage& image) {
  int bands = 0;
  bool inBand = false;
  for (int y = 0; y < image.height(); ++y) {
    // The tolerance of 90 around 51 accepts channel values up to 141, which takes in antialiased
    // glyph edges. Two lines count as one band unless a blank row separates them.
    const bool ink = kittest::CountNear(image, QRect(0, y, image.width(), 1), QColor(51, 51, 51), 90) > 0;
    if (ink && !inBand) ++bands;
    inBand = ink;
  }
  return bands;
}

// The message wraps at word boundaries: between Chinese characters anywhere,
// inside a Latin word only when the word alone is wider than the panel. Each
// line is as full as it can be, and the painted text has as many lines.
TEST_F(MessageDialogTest, MessageWrapsAtWordBoundaries) {
  const WrapCase cases[] = {
      {"chinese", "网络连接已断开，请检查网络设置后重新加入会议。如果问题仍然存在，请联系会议管理员。", false},
      {"latin", "The host ended the meeting for everyone. Please check your network connection and join again.",
       false},
      {"mixed", "主持人已结束会议 The host ended the meeting", false},
      {"mixed long", "您的麦克风 Built-in Microphone 已被其他应用程序占用 microphone is in use by another application",
       false},
      {"slashes", "check audio/video settings, audio/video devices, audio/video drivers and audio/video cables",
       false},
      {"long url", "请访问 https://conference.example.org/recordings/2024/room0123456789abcdef 下载录像", true},
      {"long word", "Supercalifragilisticexpialidociousnessantidisestablishmentarianism", true},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString text = QString::fromUtf8(c.text);
    CMessageDialog dialog(nullptr, QString::fromUtf8("提示"), text, 7);
    kittest::ShowAndWait(&dialog);
    auto* label = dialog.findChild<CTextLabel*>("textLabel");
    ASSERT_NE(label, nullptr);
    const qreal panel = label->width();
    const QFontMetricsF metrics(label->GetFont(), label);
    const QStringList lines = label->WrappedLines();
    ASSERT_FALSE(lines.isEmpty());
    // Lines that overflow the label would be clipped, and the band count at the end could not
    // match.
    ASSERT_LE(lines.size() * metrics.lineSpacing(), label->height()) << "the case fits the panel";

    bool splitWord = false;
    int at = 0;
    for (int i = 0; i < lines.size(); ++i) {
      const QString& line = lines[i];
      EXPECT_LE(metrics.horizontalAdvance(line), panel) << line.toStdString();
      // Searching from `at` keeps the order and finds the right copy of a repeated word, such as
      // audio/video.
      const int start = text.indexOf(line, at);
      ASSERT_GE(start, 0) << "line " << i << " is not the text's next part: " << line.toStdString();
      EXPECT_TRUE(text.mid(at, start - at).trimmed().isEmpty()) << "text left out before line " << i;
      at = start + line.size();
      if (i + 1 == lines.size()) {
        EXPECT_TRUE(text.mid(at).trimmed().isEmpty()) << "text left out at the end";
        break;
      }
      int next = at;
      while (next < text.size() && text.at(next).isSpace()) ++next;
      ASSERT_LT(next, text.size());
      int moved = FirstUnitEnd(text, next);
      // No space was dropped and both sides are Latin, so the break cut a word. That is allowed
      // only for a word wider than the panel, and then even one more character must not have
      // fitted.
      if (next == at && IsLatin(text.at(at - 1)) && IsLatin(text.at(at))) {
        const QString word = WordAround(text, at);
        splitWord = true;
        EXPECT_GT(metrics.horizontalAdvance(word), panel) << "word split: " << word.toStdString();
        moved = at + 1;
      }
      // Includes the spaces dropped at the break: after "The host" with "ended" next, "The host
      // ended" has to be too wide, or the line stopped early.
      const QString joined = text.mid(start, moved - start);
      EXPECT_GT(metrics.horizontalAdvance(joined), panel) << "line " << i << " ends early: " << line.toStdString();
    }
    EXPECT_EQ(splitWord, c.splitsWord);

    QImage painted = label->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(TextBands(painted), lines.size());
  }
}

TEST_F(MessageDialogTest, RegistryFollowsLifetimeAndRejectsAll) {
  const int before = MessageDialogManager::Instance()->Count();
  auto* a = new CMessageDialog(nullptr, "a", "a", 7);
  auto* b = new CMessageDialog(nullptr, "b", "b", 7);
  EXPECT_EQ(MessageDialogManager::Instance()->Count(), before + 2);
  a->show();
  b->show();
  // A new QDialog's result is 0 already, so a different value is planted to prove that RejectAll
  // sets it.
  a->setResult(5);
  MessageDialogManager::Instance()->RejectAll();
  EXPECT_FALSE(a->isVisible());
  EXPECT_FALSE(b->isVisible());
  EXPECT_EQ(a->result(), 0);
  delete a;
  EXPECT_FALSE(MessageDialogManager::Instance()->Contains(a));
  EXPECT_TRUE(MessageDialogManager::Instance()->Contains(b));
  delete b;
  EXPECT_EQ(MessageDialogManager::Instance()->Count(), before);
}

TEST_F(MessageDialogTest, RejectAllSurvivesDialogsDeletedOnClose) {
  auto* a = new CMessageDialog(nullptr, "a", "a", 7);
  a->setAttribute(Qt::WA_DeleteOnClose);
  a->show();
  QPointer<CMessageDialog> alive(a);
  MessageDialogManager::Instance()->RejectAll();
  // Closing may only schedule the deletion, so events are pumped for up to three seconds until the
  // dialog is gone.
  EXPECT_TRUE(zmttest::waitUntil([&] { return alive.isNull(); }, 3000, kittest::PumpQt));
  EXPECT_EQ(MessageDialogManager::Instance()->Count(), 0);
}

TEST_F(MessageDialogTest, DraggedLikeOtherFramelessWindows) {
  CMessageDialog dialog(nullptr, "c", "t", 0);
  dialog.move(200, 200);
  kittest::ShowAndWait(&dialog);
  const QPoint at(100, 15);  // the caption band
  const QPoint global = dialog.mapToGlobal(at);
  QTest::mousePress(&dialog, Qt::LeftButton, Qt::NoModifier, at);
  // The local point stays put and only the global one moves, so the drag has to follow global
  // coordinates: (200 - 30, 200 + 40) is (170, 240).
  kittest::MouseMove(&dialog, at, global + QPoint(-30, 40), Qt::LeftButton);
  QTest::mouseRelease(&dialog, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(dialog.pos(), QPoint(170, 240));
}

}  // namespace
