// The toolbar and the buttons and edit boxes it, the login window and the
// chat are made of.
#include <QSignalSpy>
#include <functional>

#include "Window/ChatPage.h"
#include "Window/MainToolWnd.h"
#include "client_support.h"
#include "kit/Button1.h"
#include "kit/Button2M2.h"
#include "kit/ChatButton.h"
#include "kit/ImageButton.h"
#include "kit/LineEdit.h"
#include "kit/TextButton1Disable.h"

namespace {

using clienttest::Click;
using clienttest::ClickAt;
using clienttest::CountNear;
using clienttest::DarkestIn;
using clienttest::Grab;

// Sends a bare event straight to the widget, without moving a pointer. sendEvent returns after the
// event is handled, so the event can live on the stack.
void Send(QWidget* w, QEvent::Type type) {
  QEvent event(type);
  QApplication::sendEvent(w, &event);
}

TEST(Toolbar, ButtonsKeepTheirPlacesOnAWideBar) {
  QWidget host;
  host.resize(1000, 43);
  auto* bar = new MainToolWnd(&host);
  // Left, top, right and height are given, and -1 leaves the width open. It then follows from the
  // host: 1000 - 0 - 0 = 1000.
  bar->SetPos(0, 0, 0, -1, -1, 43);
  host.show();
  // SetPos states the wanted place; UpdatePos works it out from the host's present size and has to
  // be called again after the host is resized.
  bar->UpdatePos();
  ASSERT_EQ(bar->width(), 1000);
  EXPECT_EQ(bar->GetHelpButton()->geometry(), QRect(0, 0, 42, 42));
  // The middle group is centred on the attendee button: 479 + 21 is 500, half of 1000. Its
  // neighbours are 52 away on either side, a button of 42 and a gap of 10.
  EXPECT_EQ(bar->GetInviteButton()->geometry(), QRect(427, 0, 42, 42));
  EXPECT_EQ(bar->GetAttendeeButton()->geometry(), QRect(479, 0, 42, 42));
  EXPECT_EQ(bar->GetChatButton()->geometry(), QRect(531, 0, 42, 42));
  struct Right {
    CButton2M2* button;
    // Pixels from the bar's right edge to the button's right edge. The distances grow by 42, the
    // width of a button, so these four touch: the video button starts at 1000 - 20 - 42 = 938.
    int distance;
  };
  for (const Right& r : {Right{bar->GetVideoButton(), 20}, Right{bar->GetAudioButton(), 62},
                         Right{bar->GetScreenButton(), 104}, Right{bar->GetAnnotationButton(), 146}}) {
    EXPECT_EQ(r.button->geometry(), QRect(1000 - r.distance - 42, 0, 42, 42)) << r.distance;
  }
  // Narrower again: the group follows the middle.
  host.resize(800, 43);
  bar->UpdatePos();
  // The middle is now 400, so the attendee button starts at 379 and this one 52 before it, at 327.
  EXPECT_EQ(bar->GetInviteButton()->x(), 327);
  EXPECT_EQ(bar->GetVideoButton()->x(), 800 - 20 - 42);
}

TEST(Toolbar, TogglesStartOffAndTheAnnotationButtonHidden) {
  QWidget host;
  host.resize(800, 43);
  MainToolWnd bar(&host);
  host.show();
  for (CButton2M2* toggle : {bar.GetVideoButton(), bar.GetAudioButton(), bar.GetScreenButton(),
                             bar.GetAnnotationButton()}) {
    EXPECT_EQ(toggle->GetState(), 1);
    // isVisibleTo asks whether the child would show if the toggle did. isVisible would be false
    // for both children of the hidden annotation button and tell nothing about its state.
    EXPECT_FALSE(toggle->GetState1Button()->isVisibleTo(toggle));
    EXPECT_TRUE(toggle->GetState2Button()->isVisibleTo(toggle));
  }
  EXPECT_FALSE(bar.GetAnnotationButton()->isVisible());
  EXPECT_TRUE(bar.GetScreenButton()->isVisible());
}

class TwoStateButton : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(100, 100);
    // The host owns the button as its parent and deletes it. The place 5, 5 given here is replaced
    // by SetPos and UpdatePos below, as the expected 10, 10 shows.
    button = new CButton2M2(&host, 5, 5, ":/vindoro/Resources/image/video_open_btn.png",
                            ":/vindoro/Resources/image/video_close_btn.png");
    button->SetPos(10, 10, -1, -1, 42, 42);
    button->UpdatePos();
    host.show();
  }
  QWidget host;
  CButton2M2* button = nullptr;
};

TEST_F(TwoStateButton, StateChoosesTheVisibleChild) {
  EXPECT_EQ(button->GetState(), 0);
  EXPECT_EQ(button->geometry(), QRect(10, 10, 42, 42));
  EXPECT_EQ(button->GetState1Button()->geometry(), QRect(0, 0, 42, 42));
  struct Case {
    int state;
    bool first;
  };
  // 0 shows the first child, and each other value tried shows the second, even 2 and -1. GetState
  // gives the value back as it was set, not reduced to 0 or 1. The last case returns to 0 after a
  // value out of range.
  for (const Case& c : {Case{1, false}, Case{0, true}, Case{2, false}, Case{-1, false}, Case{0, true}}) {
    button->SetState(c.state);
    EXPECT_EQ(button->GetState(), c.state);
    EXPECT_EQ(button->GetState1Button()->isVisible(), c.first) << c.state;
    EXPECT_EQ(button->GetState2Button()->isVisible(), !c.first) << c.state;
  }
}

// A click is only reported. Whoever receives the signal has to call SetState, so the picture stays
// as it is until then.
TEST_F(TwoStateButton, ClicksSignalWithoutChangingTheState) {
  QSignalSpy first(button, &CButton2M2::state1Click);
  QSignalSpy second(button, &CButton2M2::state2Click);
  // The click goes to the child, which covers the whole button and is what a user would hit.
  Click(button->GetState1Button());
  EXPECT_EQ(first.count(), 1);
  EXPECT_EQ(button->GetState(), 0);
  button->SetState(1);
  Click(button->GetState2Button());
  EXPECT_EQ(second.count(), 1);
  // Still one from the first click: the second child's click must not raise the first child's
  // signal too.
  EXPECT_EQ(first.count(), 1);
  EXPECT_EQ(button->GetState(), 1);
}

TEST_F(TwoStateButton, EnterAndLeaveSignalOnceEach) {
  QSignalSpy in(button, &CButton2M2::mouseIn);
  Send(button, QEvent::Enter);
  Send(button, QEvent::Leave);
  ASSERT_EQ(in.count(), 2);
  // The first index picks the emission, the second its argument: true for coming in, false for
  // leaving.
  EXPECT_TRUE(in.at(0).at(0).toBool());
  EXPECT_FALSE(in.at(1).at(0).toBool());
}

TEST(ImageButton1, OnlyALeftReleaseInsideClicks) {
  QWidget host;
  host.resize(200, 200);
  CButton1 button(&host, 20, 30, ":/vindoro/Resources/image/close_btn1.png");
  host.show();
  // Only the position was passed in; the size of 42 by 39 is the picture's.
  EXPECT_EQ(button.geometry(), QRect(20, 30, 42, 39));
  EXPECT_TRUE(button.hasMouseTracking());
  QSignalSpy clicks(&button, &CButton1::click);
  Click(&button, Qt::RightButton);
  EXPECT_EQ(clicks.count(), 0);
  // Pressed inside, released outside.
  QMouseEvent press(QEvent::MouseButtonPress, QPoint(5, 5), button.mapToGlobal(QPoint(5, 5)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&button, &press);
  // x 60 lies beyond the width of 42. The release still goes to the button, as Qt sends it to the
  // widget that was pressed, so the button itself has to check the position.
  const QPoint outside(60, 5);
  QMouseEvent release(QEvent::MouseButtonRelease, outside, button.mapToGlobal(outside), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&button, &release);
  EXPECT_EQ(clicks.count(), 0);
  Click(&button);
  EXPECT_EQ(clicks.count(), 1);
  // The picture is drawn at its own size.
  const QImage drawn = Grab(&button);
  const QImage picture = QImage(":/vindoro/Resources/image/close_btn1.png").convertToFormat(QImage::Format_ARGB32);
  // The point is the middle of the 42 by 39 picture. Scaling or shifting the picture could put
  // another colour there. rgb() leaves the alpha out of the comparison.
  EXPECT_EQ(drawn.pixelColor(21, 19).rgb(), picture.pixelColor(21, 19).rgb());
}

TEST(ImageButton1, MissingPictureGivesAnEmptyButton) {
  QWidget host;
  CButton1 button(&host, 3, 4, ":/vindoro/no/such.png");
  // With no picture to take a size from, the button keeps its position but has no area.
  EXPECT_EQ(button.geometry(), QRect(3, 4, 0, 0));
}

TEST(ChatBadge, DrawnOnlyForACountAboveZero) {
  const QColor digits(226, 192, 165);
  QWidget host;
  host.resize(100, 60);
  CChatButton button(&host, 0, 0, ":/vindoro/Resources/image/chat_btn.png");
  host.show();
  const QImage plain = Grab(&button);
  const QImage badgePicture(":/vindoro/Resources/image/chat_notice_num_bg.png");
  // The area the badge should cover: flush with the button's right edge, 5 pixels down, as large
  // as its background picture.
  const QRect badge(button.width() - badgePicture.width(), 5, badgePicture.width(), badgePicture.height());

  // This changes the button and leaves the count set. After the call with 150 below, the button
  // still shows 150, and AddCount(-150) relies on that.
  auto digitPixels = [&](int count) {
    button.SetCount(count);
    return CountNear(Grab(&button), badge, digits, 40);
  };
  // A negative count must look exactly like zero: the same picture as before any count was set.
  for (int count : {0, -3}) {
    button.SetCount(count);
    EXPECT_EQ(Grab(&button), plain) << count;
  }
  const int one = digitPixels(1);
  const int many = digitPixels(150);
  EXPECT_GT(one, 0);
  // Three digits, no upper limit, on the same background.
  EXPECT_GT(many, 2 * one);
  EXPECT_NE(Grab(&button), plain);
  // 150 - 150 = 0, so the badge has to go when the count is changed by a difference too, not just
  // when it is set.
  button.AddCount(-150);
  EXPECT_EQ(button.GetCount(), 0);
  EXPECT_EQ(Grab(&button), plain);
}

TEST(EnterButton, ColoursFollowTheEnabledStateAndDisabledNeverClicks) {
  QWidget host;
  host.resize(300, 100);
  CTextButton1Disable button(&host, 0, 0, QColor(16, 102, 219), QColor(67, 67, 67), "Enter");
  button.SetTextStyle(Qt::white, 14, "Microsoft YaHei", false);
  // Left and right are both 22 and the width is open, so the width is 300 - 22 - 22 = 256.
  button.SetPos(22, 10, 22, -1, -1, 40);
  button.UpdatePos();
  host.show();
  EXPECT_EQ(button.geometry(), QRect(22, 10, 256, 40));
  QSignalSpy clicks(&button, &CTextButton1Disable::click);
  button.setEnabled(false);
  // A point near the left edge at half the height shows the background colour rather than the
  // text.
  EXPECT_EQ(Grab(&button).pixelColor(6, 20), QColor(67, 67, 67));
  // The toolkit gives a disabled widget no mouse events.
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicks.count(), 0);
  button.setEnabled(true);
  EXPECT_EQ(Grab(&button).pixelColor(6, 20), QColor(16, 102, 219));
  Click(&button, Qt::RightButton);
  EXPECT_EQ(clicks.count(), 0);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicks.count(), 1);
}

// An empty edit box shows its hint in grey and typed text in the text's
// colour, wherever a style sheet sets a colour: on the inner edit before it
// is shown (the login's fields, the chat's input), again once shown, or on
// the window around it. A style sheet's colour draws a hint too unless the
// box keeps its own.
TEST(EditBox, TheHintIsGreyAndTypedTextInTheTextColour) {
  const QColor hintGrey(153, 153, 153);
  const QString colourStyle("border-width:0; border-style:outset; background-color:rgba(71,71,71,0); color:rgb(0,0,0)");
  auto plainBox = [](QWidget* host) {
    auto* box = new CLineEdit(1, host, QString(), Qt::white);
    box->setGeometry(10, 10, 280, 42);
    return box;
  };
  struct Case {
    const char* name;
    // Builds the box before the host is shown and returns the edit box to test. The widgets belong
    // to the host.
    std::function<CLineEdit*(QWidget* host)> make;
    std::function<void(QWidget* host, CLineEdit* box)> restyle;  // once shown
    QColor typed;
  };
  const Case cases[] = {
      {"the kit's own colours", plainBox, nullptr, QColor(51, 51, 51)},
      {"a colour on the inner edit",
       [&](QWidget* host) {
         CLineEdit* box = plainBox(host);
         box->GetLineEdit()->setStyleSheet(colourStyle);
         return box;
       },
       nullptr, Qt::black},
      {"a colour on the inner edit once shown", plainBox,
       [&](QWidget*, CLineEdit* box) { box->GetLineEdit()->setStyleSheet(colourStyle); }, Qt::black},
      {"a colour on the window once shown, over the inner edit's",
       [&](QWidget* host) {
         CLineEdit* box = plainBox(host);
         box->GetLineEdit()->setStyleSheet(colourStyle);
         return box;
       },
       [](QWidget* host, CLineEdit*) { host->setStyleSheet("QLineEdit { color: rgb(0,0,0); }"); }, Qt::black},
      {"the chat's input",
       [](QWidget* host) {
         auto* input = new CChatInput(host, QColor());
         input->setGeometry(0, 0, 300, 50);
         // The chat's input wraps an edit box of the same class, so the checks below treat it like
         // the others.
         return input->GetEdit();
       },
       nullptr, Qt::black},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own host, so a style sheet set on one window can't reach the next case.
    // The box goes with the host at the end of the pass.
    QWidget host;
    host.resize(300, 62);
    CLineEdit* box = c.make(&host);
    box->SetPlaceholderText(QString::fromUtf8("Name 姓名"));
    host.show();
    // Styles set after this reach widgets that are already on screen, which is what the restyle
    // cases are about.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    if (c.restyle) c.restyle(&host, box);
    // A focused edit draws its cursor in the text's colour.
    box->GetLineEdit()->clearFocus();
    const QRect text = box->GetLineEdit()->geometry();
    ASSERT_GT(text.width(), 100);

    const QImage hint = Grab(box);
    // All pixels less the nearly white ones are those something was drawn on. More than 20 are
    // wanted, so a stray dot doesn't pass for a hint.
    EXPECT_GT(text.width() * text.height() - CountNear(hint, text, Qt::white, 30), 20) << "the hint is drawn";
    // Smoothed letters have edges mixed with the background, so the darkest pixel comes closest to
    // the text's real colour. The tolerance of 12 keeps the grey of 153 well apart from 51 and
    // from black.
    EXPECT_TRUE(clienttest::Near(DarkestIn(hint, text), hintGrey, 12)) << ::testing::PrintToString(DarkestIn(hint, text));

    box->SetText(QString::fromUtf8("Ann 安"));
    const QImage typed = Grab(box);
    // Thin strokes may not reach the full colour, hence the wider tolerance: 51 + 40 = 91 is still
    // far from the hint's 153.
    EXPECT_TRUE(clienttest::Near(DarkestIn(typed, text), c.typed, 40)) << ::testing::PrintToString(DarkestIn(typed, text));
    // Emptying the box must bring back the grey as well as the hint; the text's colour must not
    // stick.
    box->SetText(QString());
    EXPECT_TRUE(clienttest::Near(DarkestIn(Grab(box), text), hintGrey, 12)) << "the hint again";
  }
}

}  // namespace
