/*
 * Joins a render host, a name label and two two-state buttons into one tile and passes their
 * signals on as the tile's own. A button click runs a slot without arguments, which emits the
 * signal of the same name with an id and changes the button only if the receiver answers true.
 * Clicks on the host come up through connected slots, and its double click also switches full
 * screen. The fullScreen flag is shared by that switch and the Escape key, while homeParent keeps
 * the way back into the layout.
 */
#include "VideoRenderWnd.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "Window/VideoShowWnd.h"
#include "kit/Button2M2.h"
#include "kit/KitFont.h"

namespace {

constexpr int kRenderButtonSize = 32;

void PaintName(QPainter* painter, int width, const QString& name) {
  QFont font = painter->font();
  font.setPixelSize(15);
  font.setFamily(QString::fromUtf8(kKitFontFamily));
  painter->setFont(font);
  painter->setPen(QColor(255, 0, 0, 255));
  painter->drawText(QRect(10, 0, width - 10, 30), Qt::AlignLeft | Qt::AlignVCenter, name);
}

}  // namespace

CVideoRenderWnd::CVideoRenderWnd(QString tileId, QString tileName, QWidget* parent)
    : QWidget(parent), id(std::move(tileId)), name(std::move(tileName)), homeParent(parent) {
  // Made before the label and the buttons: Qt stacks later siblings on top, so a host created
  // after them would cover them.
  showWnd = new CVideoShowWnd(id, name, this);
  showWnd->SetPos(1, 1, 1, 1, -1, -1);
  showWnd->show();

  nameLabel = new QLabel(name, this);
  nameLabel->setGeometry(2, 0, 150, 32);
  nameLabel->adjustSize();
  nameLabel->show();
  nameLabel->setStyleSheet(QStringLiteral("background:transparent; color:white;"));

  recordButton = new CButton2M2(this, -1, -1, ":/vindoro/Resources/image/record_close.png",
                                ":/vindoro/Resources/image/record_open.png");
  recordButton->SetPos(-1, 0, 2, -1, kRenderButtonSize, kRenderButtonSize);
  recordButton->hide();
  recordButton->setToolTip(QStringLiteral("录制"));
  recordButton->setStyleSheet(QStringLiteral("background:transparent;"));

  liveButton = new CButton2M2(this, -1, -1, ":/vindoro/Resources/image/live_close.png",
                              ":/vindoro/Resources/image/live_open.png");
  // 36 is 2 + 32 + 2: the record button's offset, its width and a gap of 2 pixels, so the two
  // buttons do not overlap.
  liveButton->SetPos(-1, 0, 36, -1, kRenderButtonSize, kRenderButtonSize);
  liveButton->hide();
  liveButton->setToolTip(QStringLiteral("直播"));
  liveButton->setStyleSheet(QStringLiteral("background:transparent;"));

  setGeometry(0, 0, 800, 600);
  show();

  // Signal and slot share a name and differ only in their parameters; qOverload<>() picks the slot
  // without arguments.
  connect(recordButton, &CButton2M2::state1Click, this, qOverload<>(&CVideoRenderWnd::recordStart));
  connect(recordButton, &CButton2M2::state2Click, this, qOverload<>(&CVideoRenderWnd::recordStop));
  connect(liveButton, &CButton2M2::state1Click, this, qOverload<>(&CVideoRenderWnd::liveStart));
  connect(liveButton, &CButton2M2::state2Click, this, qOverload<>(&CVideoRenderWnd::liveStop));
  connect(showWnd, &CVideoShowWnd::doubleClick, this, &CVideoRenderWnd::doubleClickSlot);
  connect(showWnd, &CVideoShowWnd::click, this, &CVideoRenderWnd::clickSlot);
}

CVideoRenderWnd::~CVideoRenderWnd() {
  // The host first: no frame is handed to it once it is gone.
  delete showWnd;
  showWnd = nullptr;
}

void CVideoRenderWnd::SetId(const QString& value) { id = value; }

qorin::zmt::IVideoRender* CVideoRenderWnd::GetRender() const { return showWnd ? showWnd->GetRender() : nullptr; }

void CVideoRenderWnd::SetRenderMode(int mode) { showWnd->SetRenderMode(mode); }

void CVideoRenderWnd::ShowRecordButton(bool visible) { recordButton->setVisible(visible); }

void CVideoRenderWnd::ShowLiveButton(bool visible) { liveButton->setVisible(visible); }

void CVideoRenderWnd::SetRecordState(bool on) {
  recordButton->SetState(on ? 1 : 0);
  recordButton->setToolTip(on ? QStringLiteral("录制中") : QStringLiteral("录制"));
}

void CVideoRenderWnd::SetLiveState(bool on) {
  liveButton->SetState(on ? 1 : 0);
  liveButton->setToolTip(on ? QStringLiteral("直播中") : QStringLiteral("直播"));
}

// An empty id turns the button off, any other turns it on. recordStop sends the id kept here,
// whereas recordStart sends the tile's own id.
void CVideoRenderWnd::SetRecordId(const QString& value) {
  recordId = value;
  SetRecordState(!recordId.isEmpty());
}

void CVideoRenderWnd::SetLiveId(const QString& value) {
  liveId = value;
  SetLiveState(!liveId.isEmpty());
}

void CVideoRenderWnd::SetBorderVisible(bool visible) {
  borderVisible = visible;
  update();
}

void CVideoRenderWnd::SetFullScreenEnabled(bool enabled) { fullScreenEnabled = enabled; }

bool CVideoRenderWnd::recordStart() {
  if (emit recordStart(id)) SetRecordState(true);
  return true;
}

bool CVideoRenderWnd::recordStop() {
  if (emit recordStop(recordId)) SetRecordState(false);
  return true;
}

bool CVideoRenderWnd::liveStart() {
  if (emit liveStart(id)) SetLiveState(true);
  return true;
}

bool CVideoRenderWnd::liveStop() {
  if (emit liveStop(liveId)) SetLiveState(false);
  return true;
}

void CVideoRenderWnd::clickSlot() { emit click(); }

void CVideoRenderWnd::doubleClickSlot() {
  // The switch comes before the signal, so a receiver of doubleClick already sees the new
  // IsFullScreen().
  if (fullScreenEnabled) {
    if (fullScreen) {
      LeaveFullScreen();
    } else {
      EnterFullScreen();
    }
  }
  emit doubleClick();
}

void CVideoRenderWnd::EnterFullScreen() {
  QScreen* screen = nullptr;
  // A child tile may have no native window of its own, so its top-level window is asked first; the
  // screen under the tile's centre and the primary screen are the fallbacks.
  if (QWindow* shown = window()->windowHandle()) screen = shown->screen();
  if (!screen) screen = QGuiApplication::screenAt(mapToGlobal(rect().center()));
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->geometry() : QRect(0, 0, width(), height());
  fullScreen = true;
  setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
  // Forces the native window into being, since windowHandle() is null without it and the screen
  // could not be set.
  winId();
  if (screen && windowHandle()) windowHandle()->setScreen(screen);
  setGeometry(area);
  showFullScreen();
  move(area.topLeft());
  activateWindow();
  setFocus(Qt::OtherFocusReason);
}

void CVideoRenderWnd::LeaveFullScreen() {
  fullScreen = false;
  // This setParent drops the window flags and hides the widget, hence the show() below. If the
  // home parent has been deleted, the QPointer is null and the tile stays a top-level window.
  setParent(homeParent);
  setWindowState(Qt::WindowNoState);
  show();
  UpdatePos();
}

void CVideoRenderWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 255));
  PaintName(&painter, width(), name);
  if (borderVisible) {
    painter.setPen(QColor(255, 255, 255, 255));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws the far edges at x + width and y + height, so an 800 by 600 tile needs
    // 799 and 599 to keep them inside. The host's inset leaves this ring uncovered.
    painter.drawRect(0, 0, width() - 1, height() - 1);
  }
}

void CVideoRenderWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  showWnd->UpdatePos();
  recordButton->UpdatePos();
  liveButton->UpdatePos();
}

void CVideoRenderWnd::mousePressEvent(QMouseEvent* event) {
  event->accept();
  activateWindow();
}

void CVideoRenderWnd::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton && rect().contains(event->pos())) emit click();
}

void CVideoRenderWnd::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  emit doubleClick();
}

void CVideoRenderWnd::keyPressEvent(QKeyEvent* event) {
  // Escape also gets here when the host has the focus: it handles no keys, so they rise to its
  // parent.
  if (event->key() == Qt::Key_Escape && fullScreen) {
    event->accept();
    LeaveFullScreen();
    return;
  }
  QWidget::keyPressEvent(event);
}
