/*
 * Places the toolbar's buttons and keeps them in place as the bar changes width. Help hangs on the
 * left edge and the toggles on the right, so UpdatePos is enough for them; the middle group has no
 * edge to hang on, so AnchorGroup computes its offsets from the width before each update.
 */
#include "MainToolWnd.h"

#include <QPainter>

#include "kit/Button2M2.h"
#include "kit/ChatButton.h"
#include "kit/ImageButton.h"

namespace {
constexpr int kToolButtonSize = 42;
// Three buttons of 42 with gaps of 10.
constexpr int kGroupWidth = 146;
// One button and one gap: 42 + 10.
constexpr int kGroupStep = 52;
// The width assumed until the first resize.
constexpr int kInitialWidth = 800;
}  // namespace

MainToolWnd::MainToolWnd(QWidget* parent) : QWidget(parent) {
  helpButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/help_btn.png");
  helpButton->SetPos(0, 0, -1, -1, kToolButtonSize, kToolButtonSize);

  videoButton = new CButton2M2(this, 0, 0, ":/vindoro/Resources/image/video_open_btn.png",
                               ":/vindoro/Resources/image/video_close_btn.png");
  // The toggles' right offsets grow by 42 (20, 62, 104, 146), so they stand side by side without
  // gaps, video outermost.
  videoButton->SetPos(-1, 0, 20, -1, kToolButtonSize, kToolButtonSize);
  // State 1 is "off", as in the room window's button setters; the toggles all start that way.
  videoButton->SetState(1);

  audioButton = new CButton2M2(this, 0, 0, ":/vindoro/Resources/image/audio_open_btn.png",
                               ":/vindoro/Resources/image/audio_close_btn.png");
  audioButton->SetPos(-1, 0, 62, -1, kToolButtonSize, kToolButtonSize);
  audioButton->SetState(1);

  screenButton = new CButton2M2(this, 0, 0, ":/vindoro/Resources/image/screen_open_btn.png",
                                ":/vindoro/Resources/image/screen_close_btn.png");
  screenButton->SetPos(-1, 0, 104, -1, kToolButtonSize, kToolButtonSize);
  screenButton->SetState(1);

  annotationButton = new CButton2M2(this, 0, 0, ":/vindoro/Resources/image/annotation_open_btn.png",
                                    ":/vindoro/Resources/image/annotation_close_btn.png");
  annotationButton->SetPos(-1, 0, 146, -1, kToolButtonSize, kToolButtonSize);
  annotationButton->SetState(1);
  // Stays hidden until the room window's ShowAnnotationButton(true).
  annotationButton->hide();

  inviteButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/invite_btn.png");
  attendeeButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/attendee_btn.png");
  chatButton = new CChatButton(this, 0, 0, ":/vindoro/Resources/image/chat_btn.png");
  AnchorGroup(kInitialWidth);
}

MainToolWnd::~MainToolWnd() = default;

// Sets the anchors only; UpdatePos moves the buttons. A bar of 800 gives left = 327 and buttons at
// 327, 379 and 431.
void MainToolWnd::AnchorGroup(int barWidth) {
  const int left = (barWidth - kGroupWidth) / 2;
  inviteButton->SetPos(left, 0, -1, -1, kToolButtonSize, kToolButtonSize);
  attendeeButton->SetPos(left + kGroupStep, 0, -1, -1, kToolButtonSize, kToolButtonSize);
  chatButton->SetPos(left + 2 * kGroupStep, 0, -1, -1, kToolButtonSize, kToolButtonSize);
}

void MainToolWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(23, 25, 29, 229));
}

void MainToolWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  helpButton->UpdatePos();
  screenButton->UpdatePos();
  annotationButton->UpdatePos();
  audioButton->UpdatePos();
  videoButton->UpdatePos();
  // Must come before the group's UpdatePos calls, which would otherwise use the offsets of the old
  // width.
  AnchorGroup(width());
  inviteButton->UpdatePos();
  attendeeButton->UpdatePos();
  chatButton->UpdatePos();
}
