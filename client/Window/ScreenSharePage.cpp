/*
 * Lets the user pick a window to share, publishes it through the screen module and shows shared
 * screens, the own one and those of others, as tiles. A share runs from the picker's chosen record
 * through StartShare to the engine's answer in onPublishScreenResult, which marks it published and
 * adds its tile; another user's screen takes the path of publish notice, subscribe and subscribe
 * result. The page's shareRecord and its status tie this together: the own-share test, the search
 * for the own tile and the pen depend on them. While annotating, the page filters the own tile's
 * mouse events, collects a stroke and hands it to the engine's drawing, whose shapes are laid back
 * over the tile. SetScreen(nullptr) has to run before the module goes away, because tiles,
 * listener and shape source refer to it.
 */
#include "ScreenSharePage.h"

#include <QButtonGroup>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <vector>

#include "AppConfig.h"
#include "RoomDevices.h"
#include "Utf8Text.h"
#include "Window/MainToolWnd.h"
#include "Window/RoomWindow.h"
#include "Window/VideoRenderWnd.h"
#include "Window/VideoShowWnd.h"
#include "kit/Button2M2.h"
#include "kit/ImageButton.h"
#include "kit/KitFont.h"
#include "izmtengine.h"
#include "kit/MessageDialog.h"
#include "zmtbase/annotationdrawing.h"
#include "zmtbase/annotationobject.h"

using qorin::zmt::ScreenWindow;

namespace {

const QColor kWindowRowColor(68, 68, 68);
const QColor kWindowTextColor(140, 144, 153);
constexpr int kFailNoticeMs = 5000;


// Sizes the font in pixels, not points, so the text keeps its proportion to the row and title
// heights, which are fixed in pixels too.
QFont KitPixels(int pixels) {
  QFont font;
  font.setFamily(QString::fromUtf8(kKitFontFamily));
  font.setPixelSize(pixels);
  return font;
}

// One annotation button: the engine's tool value doubles as the button's id in the group, so a
// click yields the tool with no lookup table.
struct ToolSpec {
  unsigned int tool;
  const char* text;
};
const ToolSpec kTools[] = {
    {qorin::zmt::att_polyline, "画笔"},
    {qorin::zmt::att_line, "直线"},
    {qorin::zmt::att_rectangle, "矩形"},
    {qorin::zmt::att_ellipse, "椭圆"},
};
// A colour's position here is its button id, and idClicked indexes this array with it. The first
// entry is also the colour selected at the start.
const QColor kColors[] = {QColor(255, 0, 0), QColor(0, 200, 0), QColor(0, 96, 255), QColor(255, 220, 0),
                          QColor(255, 255, 255)};

}  // namespace

// ---- picker ----

CScreenListItem::CScreenListItem(QWidget* parent, const ScreenWindow& value)
    : CListItemBase(parent, kWindowRowColor, kWindowRowColor), window(value) {
  // DrawItem centres the name vertically within this height.
  itemHeight = 40;
}

void CScreenListItem::DrawItem() {
  QPainter painter(this);
  painter.fillRect(itemRect, active ? hoverColor : normalColor);
  painter.setPen(kWindowTextColor);
  painter.setFont(KitPixels(12));
  painter.drawText(QRect(12, 0, itemRect.width() - 12, itemHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   FromUtf8(window.name));
}

CScreenList::CScreenList(QWidget* parent, QColor background) : CListBase(parent, background) {}

CScreenListItem* CScreenList::AddScreenWindow(const ScreenWindow& window) {
  auto* row = new CScreenListItem(this, window);
  AppendItem(row);
  return row;
}

// The window list is read once, here, so a picker shows the windows that existed when it was
// built; SelectScreenWindow builds a new one for each run. Without a module the list stays empty
// and the dialog can still be closed.
ScreenShareList::ScreenShareList(qorin::zmt::IMScreen* module, QColor color)
    : FrameWindow(nullptr, Qt::FramelessWindowHint), background(color), screen(module) {
  SetRadius(8);
  setFixedSize(350, 460);
  list = new CScreenList(this, background);
  list->SetPos(5, 40, 5, 10, -1, -1);
  list->show();
  closeButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/close_btn.png");
  closeButton->SetPos(-1, 10, 10, -1, 13, 13);
  closeButton->show();
  if (screen) {
    std::vector<ScreenWindow> windows;
    screen->getScreenWindows(windows);
    for (const ScreenWindow& w : windows) list->AddScreenWindow(w);
  }
  connect(list, &CListBase::doubleClick, this, &ScreenShareList::HandleDoubleClick);
  connect(closeButton, &CButton2::click, this, &ScreenShareList::HandleCloseClick);
}

ScreenShareList::~ScreenShareList() = default;

// The choice is copied before accept(), because accept() ends exec() and SelectScreenWindow then
// reads it through GetChosen. A row of another type is ignored and leaves the dialog open.
void ScreenShareList::HandleDoubleClick(CListItemBase* item) {
  auto* row = qobject_cast<CScreenListItem*>(item);
  if (!row) return;
  chosen = row->GetScreenWindow();
  accept();
}

void ScreenShareList::HandleCloseClick() { reject(); }

void ScreenShareList::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background);
  painter.setPen(kWindowTextColor);
  painter.setFont(KitPixels(12));
  painter.drawText(QRect(12, 0, width() - 12, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("桌面共享列表"));
}

void ScreenShareList::resizeEvent(QResizeEvent* event) {
  list->UpdatePos();
  closeButton->UpdatePos();
  FrameWindow::resizeEvent(event);
}

// ---- tiles ----

ScreenLayoutWnd::ScreenLayoutWnd(ScreenSharePage* owner, RoomWindow*, int width, int height)
    : QWidget(owner), page(owner), layout(width, height) {}

// Runs while Qt deletes the page's children, when the page's own part is already destroyed. The
// page's destructor has emptied the tiles through SetScreen(nullptr) by then, so RemoveScreen,
// which asks the page for its module, is not reached.
ScreenLayoutWnd::~ScreenLayoutWnd() { RemoveAllScreens(); }

// Adding an id that already has a tile changes nothing but the visibility, so a repeated result
// from the engine does not attach a second render.
void ScreenLayoutWnd::AddScreen(const std::string& deviceId, const QString& title) {
  const QString id = FromUtf8(deviceId);
  if (!tiles.contains(id)) {
    auto* tile = new CVideoRenderWnd(id, title, this);
    tile->show();
    tile->SetRenderMode(AppConfig::Instance()->GetRenderScalingType());
    qorin::zmt::IMScreen* screen = page->GetScreen();
    if (screen && tile->GetRender()) screen->attachRender(deviceId, tile->GetRender());
    // Tested before the insert below, so it holds for the first tile alone: that one takes the
    // centre, loses its border and may go full screen.
    if (tiles.isEmpty()) {
      layout.SetCenterVideo(tile);
      tile->SetBorderVisible(false);
      tile->SetFullScreenEnabled(true);
    }
    tiles.insert(id, tile);
    layout.AddVideo(id, tile);
    layout.UpdateLayout();
  }
  setVisible(!tiles.isEmpty());
}

// The render is detached and the layout forgets the tile before the delete, so neither is left
// with a pointer to a dead widget. For an unknown id take() yields null, and both the detach and
// the delete do nothing.
void ScreenLayoutWnd::RemoveScreen(const std::string& deviceId) {
  const QString id = FromUtf8(deviceId);
  CVideoRenderWnd* tile = tiles.take(id);
  qorin::zmt::IMScreen* screen = page->GetScreen();
  if (screen && tile && tile->GetRender()) screen->detachRender(tile->GetRender());
  layout.RemoveVideo(id);
  delete tile;
  layout.UpdateLayout();
  if (tiles.isEmpty()) hide();
}

void ScreenLayoutWnd::RemoveAllScreens() {
  // Works on a copy of the keys, since RemoveScreen takes entries out of tiles and would
  // invalidate an iteration over it.
  const QStringList ids = tiles.keys();
  for (const QString& id : ids) RemoveScreen(Utf8(id));
}

// Reaches the tiles that exist now. Tiles added later take their mode from AppConfig in AddScreen,
// so a lasting change has to be stored there as well.
void ScreenLayoutWnd::SetRenderMode(int mode) {
  for (CVideoRenderWnd* tile : tiles) tile->SetRenderMode(mode);
}

void ScreenLayoutWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize to the size already laid out is dropped, which spares the tiles a needless new
  // layout.
  if (width() == lastWidth && height() == lastHeight) return;
  lastWidth = width();
  lastHeight = height();
  layout.SetSize(lastWidth, lastHeight);
}

// ---- annotation tools ----

ScreenAnnotationBar::ScreenAnnotationBar(QWidget* parent) : QWidget(parent) {
  const QString style = QStringLiteral(
      "QToolButton { color: rgb(169,171,180); background: rgb(51,51,51); border: 1px solid rgb(80,80,80);"
      " border-radius: 3px; padding: 0 4px; }"
      "QToolButton:checked { background: rgb(0,96,153); color: white; }");
  setStyleSheet(style);
  // Two groups, because a button group is exclusive by default: one tool and one colour can be
  // checked at the same time.
  tools = new QButtonGroup(this);
  colors = new QButtonGroup(this);
  int x = 0;
  for (const ToolSpec& spec : kTools) {
    auto* button = new QToolButton(this);
    button->setText(QString::fromUtf8(spec.text));
    button->setCheckable(true);
    button->setGeometry(x, 0, 38, 22);
    tools->addButton(button, static_cast<int>(spec.tool));
    x += 40;
  }
  x += 8;
  int index = 0;
  for (const QColor& c : kColors) {
    auto* button = new QToolButton(this);
    button->setCheckable(true);
    button->setGeometry(x, 1, 20, 20);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid rgb(80,80,80); }"
                                         "QToolButton:checked { border: 2px solid white; }")
                              .arg(c.name()));
    colors->addButton(button, index++);
    x += 22;
  }
  x += 8;
  auto* undoTool = new QToolButton(this);
  undoTool->setText(QStringLiteral("撤销"));
  undoTool->setGeometry(x, 0, 38, 22);
  undoButton = undoTool;
  x += 40;
  auto* redoTool = new QToolButton(this);
  redoTool->setText(QStringLiteral("重做"));
  redoTool->setGeometry(x, 0, 38, 22);
  redoButton = redoTool;
  x += 40;
  resize(x, 22);

  // setChecked does not emit idClicked, so the starting tool and colour are stored by hand and no
  // signal announces them. BeginAnnotation therefore reads them from the bar.
  tools->button(static_cast<int>(qorin::zmt::att_line))->setChecked(true);
  tool = qorin::zmt::att_line;
  colors->button(0)->setChecked(true);
  color = kColors[0];
  connect(tools, &QButtonGroup::idClicked, this, [this](int id) {
    tool = static_cast<unsigned int>(id);
    emit toolChanged(tool);
  });
  connect(colors, &QButtonGroup::idClicked, this, [this](int id) {
    color = kColors[id];
    emit colorChanged(color);
  });
  connect(undoTool, &QToolButton::clicked, this, &ScreenAnnotationBar::undo);
  connect(redoTool, &QToolButton::clicked, this, &ScreenAnnotationBar::redo);
}

QAbstractButton* ScreenAnnotationBar::GetToolButton(unsigned int value) const {
  return tools->button(static_cast<int>(value));
}

QAbstractButton* ScreenAnnotationBar::GetColorButton(int index) const { return colors->button(index); }

// ---- ScreenSharePage ----

QVector<CVideoShowWnd::OverlayShape> ScreenSharePage::DrawnShapes(qorin::zmt::IMScreen* module) {
  QVector<CVideoShowWnd::OverlayShape> shapes;
  rtcimp::AnnotationDrawing* drawing = roomdevices::OwnScreenDrawing(module);
  if (!drawing) return shapes;
  constexpr qreal kUnits = 10000.0;
  for (const auto& object : drawing->shownObjects()) {
    CVideoShowWnd::OverlayShape shape;
    shape.tool = object->ToolType();
    const rtcimp::tagColor c = object->GetLineColor();
    shape.color = QColor(c.r, c.g, c.b, c.a);
    shape.width = object->GetLineWidth();
    if (auto* two = dynamic_cast<const rtcimp::Annotation2PointObject*>(object.get())) {
      shape.points << QPointF(two->GetStart().x / kUnits, two->GetStart().y / kUnits)
                   << QPointF(two->GetEnd().x / kUnits, two->GetEnd().y / kUnits);
    } else if (auto* many = dynamic_cast<const rtcimp::AnnotationMultiPointObject*>(object.get())) {
      for (const auto& p : many->GetPoints()) shape.points << QPointF(p.x / kUnits, p.y / kUnits);
    } else {
      // An object that is neither two-point nor multi-point has no points to take over and is left
      // out.
      continue;
    }
    shapes << shape;
  }
  return shapes;
}

ScreenSharePage::ScreenSharePage(RoomWindow* owner, int width, int height)
    : FrameWindow(nullptr, Qt::FramelessWindowHint), roomWindow(owner) {
  SetRadius(8);
  setMinimumSize(400, 300);
  // The resize event for this waits until the page is first shown, as Qt does for hidden widgets.
  // By then the children exist that resizeEvent uses without a null check.
  resize(640, 480);
  setWindowIcon(AppConfig::Instance()->GetAppIcon());
  setWindowTitle(QStringLiteral("共享"));
  layoutWnd = new ScreenLayoutWnd(this, owner, width, height);
  layoutWnd->SetPos(5, 40, 5, 10, -1, -1);
  layoutWnd->hide();
  closeButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/close_btn.png");
  closeButton->SetPos(-1, 10, 10, -1, 13, 13);
  closeButton->show();
  maxButton = new CButton2M2(this, 0, 0, ":/vindoro/Resources/image/window_max.png",
                             ":/vindoro/Resources/image/window_normal.png");
  maxButton->SetPos(-1, 10, 30, -1, 13, 13);
  maxButton->show();
  miniButton = new CButton2(this, 0, 0, ":/vindoro/Resources/image/mini_btn.png");
  miniButton->SetPos(-1, 10, 50, -1, 13, 13);
  miniButton->show();
  annotationBar = new ScreenAnnotationBar(this);
  annotationBar->move(60, 6);
  annotationBar->hide();
  connect(miniButton, &CButton2::click, this, &ScreenSharePage::MiniClick);
  connect(closeButton, &CButton2::click, this, &ScreenSharePage::CloseWnd);
  // The drawing is looked up on each signal instead of being kept, because it belongs to the
  // current module and may be absent. A choice made without one is not lost: the bar remembers it
  // and BeginAnnotation passes it on.
  connect(annotationBar, &ScreenAnnotationBar::toolChanged, this, [this](unsigned int tool) {
    if (rtcimp::AnnotationDrawing* drawing = roomdevices::OwnScreenDrawing(screen))
      drawing->setCurrentType(static_cast<qorin::zmt::AnnotationToolType>(tool));
  });
  connect(annotationBar, &ScreenAnnotationBar::colorChanged, this, [this](QColor c) {
    if (rtcimp::AnnotationDrawing* drawing = roomdevices::OwnScreenDrawing(screen))
      drawing->setLineColor(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                            static_cast<uint8_t>(c.blue()), 255);
  });
  connect(annotationBar, &ScreenAnnotationBar::undo, this, [this] {
    if (rtcimp::AnnotationDrawing* drawing = roomdevices::OwnScreenDrawing(screen)) drawing->undo();
    // The repaint makes the tile ask its shape source again, so the undone shape disappears from
    // the own view.
    if (watched) watched->update();
  });
  connect(annotationBar, &ScreenAnnotationBar::redo, this, [this] {
    if (rtcimp::AnnotationDrawing* drawing = roomdevices::OwnScreenDrawing(screen)) drawing->redo();
    if (watched) watched->update();
  });
}

// The picker has no parent widget, so the page must delete it. Deleting it ends its exec(), and
// SelectScreenWindow then finds its guard on the page null. SetScreen(nullptr) follows while the
// page is still whole, as the removal of tiles calls back into it.
ScreenSharePage::~ScreenSharePage() {
  // A picker still running ends with the page.
  delete picker.data();
  SetScreen(nullptr);
}

// Switches modules, or lets go of the current one on null; the same module again changes nothing.
// The order matters: the shape source holds the old module's pointer and is removed first, and
// RemoveAllScreens needs screen still set to detach the renders, so the pointer is cleared last.
void ScreenSharePage::SetScreen(qorin::zmt::IMScreen* module) {
  if (screen && screen != module) {
    // Rejecting ends a running picker as a cancel, so its caller does not go on with a window
    // listed by the old module.
    if (picker) picker->reject();
    hide();
    WatchOwnTile(false);
    annotating = false;
    annotationBar->hide();
    screen->setListener(nullptr);
    layoutWnd->RemoveAllScreens();
    subscribed.clear();
    shareRecord = ScreenWindow();
    screen = nullptr;
  }
  if (!module || module == screen) return;
  screen = module;
  screen->setListener(this);
}

bool ScreenSharePage::HasScreenTiles() const { return layoutWnd->HasScreens(); }

// The published status alone is not enough, since shareRecord may hold another user's screen.
// After a subscription to one, the status is published but isSelfDevice is false, so this returns
// false. A true result also guarantees that screen is not null.
bool ScreenSharePage::IsSelfSharing() const {
  return screen && shareRecord.status == qorin::zmt::ds_published && screen->isSelfDevice(shareRecord.id);
}

void ScreenSharePage::SetRenderScalingType(int mode) { layoutWnd->SetRenderMode(mode); }

void ScreenSharePage::AddScreenTile(const std::string& deviceId) { layoutWnd->AddScreen(deviceId, QString()); }

// OwnTile needs the record's published status, so callers reset that status after this call. Reset
// earlier, the own tile would no longer be recognised here and the watch would not be ended before
// the tile is deleted.
void ScreenSharePage::RemoveScreenTile(const std::string& deviceId) {
  if (watched && OwnTile() && OwnTile()->GetId() == FromUtf8(deviceId)) WatchOwnTile(false);
  layoutWnd->RemoveScreen(deviceId);
}

// Runs the picker in a nested event loop and fills record if a window was chosen; on a cancel
// record stays untouched. A second call during the first deletes the first picker, whose exec()
// then returns with a null guard and gives false.
bool ScreenSharePage::SelectScreenWindow(ScreenWindow& record) {
  delete picker.data();
  picker = new ScreenShareList(screen, QColor(38, 37, 42));
  PlaceAtScreenButton(picker);
  QPointer<ScreenSharePage> self(this);
  // A local guard, because the picker member cannot be read once the page is gone.
  QPointer<ScreenShareList> running = picker;
  const int result = running->exec();
  // The room window (and this page) may have gone while the picker ran.
  if (!self) return false;
  const bool accepted = running && result == QDialog::Accepted;
  if (accepted) record = running->GetChosen();
  delete running.data();
  return accepted;
}

// True means the engine took the request, not that the share is live: that follows in
// onPublishScreenResult, which matches the id against the record kept here.
bool ScreenSharePage::StartShare(const ScreenWindow& record) {
  if (!screen) {
    ShowMessage(QStringLiteral("共享模块没有被加载。"), 2);
    return false;
  }
  ScreenWindow window = record;
  window.level = 100;
  window.description = window.name;
  const int published = screen->publishScreen(window);
  qDebug("VNX-- StartShare,id=%s,publish=%d", window.id.c_str(), published);
  if (published != 0) {
    ShareFailed(published);
    return false;
  }
  shareRecord = window;
  // The result is only logged; a failed update does not take back the share.
  const int updated = screen->updateScreenData(window.id, 101, window.name);
  qDebug("VNX-- StartShare,id=%s,update=%d", window.id.c_str(), updated);
  return true;
}

// Handles a refused request as well as a failed publish result. If the engine has no text for the
// code, the notice shows the number itself.
void ScreenSharePage::ShareFailed(int result) {
  std::string reason = qorin::zmt::IZMTEngine::getErrorMessage(result);
  if (reason.empty()) reason = std::to_string(result);
  qWarning("VNX-- screen share failed, result=%d", result);
  if (roomWindow) {
    roomWindow->SetScreenButtonState(false);
    roomWindow->ShowNotice(QStringLiteral("屏幕共享失败[") + QString::fromStdString(reason) + QStringLiteral("]"),
                           kFailNoticeMs);
  }
}

// For the own share this just sends the request; buttons, tile and page change in
// onUnpublishScreenResult. The return value is true in either case and does not say that the share
// has ended.
bool ScreenSharePage::StopShare() {
  if (IsSelfSharing()) {
    screen->unpublishScreen();
  } else {
    hide();
    if (roomWindow) {
      roomWindow->show();
      roomWindow->activateWindow();
    }
  }
  return true;
}

void ScreenSharePage::CloseWnd() {
  // Only the own share ends with the page; another user's screen is hidden.
  if (!IsSelfSharing()) {
    hide();
    if (roomWindow) {
      roomWindow->show();
      roomWindow->activateWindow();
    }
    return;
  }
  QPointer<ScreenSharePage> self(this);
  QPointer<CMessageDialog> dialog =
      new CMessageDialog(this, QStringLiteral("提示"), QStringLiteral("关闭该窗口将结束共享。"), 7);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  const int result = dialog->exec();
  if (!self) return;
  // Asked again, because events ran during the dialog: the share may have ended or the module may
  // have been released meanwhile, and then there is nothing left to unpublish.
  if (result == 1 && IsSelfSharing()) screen->unpublishScreen();
}

// Touches no member after exec(), as the page may be deleted while the dialog runs. A caller that
// goes on afterwards needs its own guard.
void ScreenSharePage::ShowMessage(const QString& text, int buttons) {
  QPointer<CMessageDialog> dialog = new CMessageDialog(this, QStringLiteral("提示"), text, buttons);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->exec();
}

void ScreenSharePage::BeginAnnotation() {
  // Strokes go into the own shared picture: nothing to draw on without one.
  if (!IsSelfSharing() || !OwnTile()) {
    if (roomWindow) {
      roomWindow->SetAnnotationButtonState(false);
      roomWindow->ShowAnnotationButton(false);
    }
    return;
  }
  const int rv = screen->startAnnotation(shareRecord.id);
  qDebug("VNX-- BeginAnnotation,id=%s,result=%d", shareRecord.id.c_str(), rv);
  if (rv != 0) {
    std::string reason = qorin::zmt::IZMTEngine::getErrorMessage(rv);
    if (reason.empty()) reason = std::to_string(rv);
    if (roomWindow) {
      roomWindow->SetAnnotationButtonState(false);
      roomWindow->ShowNotice(QStringLiteral("无法开始标注[") + QString::fromStdString(reason) + QStringLiteral("]"),
                             kFailNoticeMs);
    }
    return;
  }
  if (roomWindow) roomWindow->SetAnnotationButtonState(true);
  annotating = true;
  // The page with the own picture is where the pen draws.
  ShowAtScreenButton();
  // The drawing is given the bar's current choice, as the bar signals clicks only: the starting
  // tool and colour, or a click made without a drawing, have not reached it.
  if (rtcimp::AnnotationDrawing* drawing = roomdevices::OwnScreenDrawing(screen)) {
    drawing->setCurrentType(static_cast<qorin::zmt::AnnotationToolType>(annotationBar->GetTool()));
    const QColor c = annotationBar->GetColor();
    drawing->setLineColor(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                          static_cast<uint8_t>(c.blue()), 255);
  }
  annotationBar->show();
  annotationBar->raise();
  WatchOwnTile(true);
}

// Uses shareRecord.id, so it has to run before the record is replaced or cleared.
void ScreenSharePage::EndAnnotation() {
  if (screen) screen->stopAnnotation(shareRecord.id);
  if (roomWindow) roomWindow->SetAnnotationButtonState(false);
  annotating = false;
  annotationBar->hide();
  WatchOwnTile(false);
}

CVideoRenderWnd* ScreenSharePage::OwnTile() const {
  if (!IsSelfSharing()) return nullptr;
  return layoutWnd->FindScreen(FromUtf8(shareRecord.id));
}

// Drops the earlier watch first, with its preview, shape source and unfinished stroke, so calling
// it again does not install the filter twice. If there is no own tile, switching on leaves nothing
// watched.
void ScreenSharePage::WatchOwnTile(bool on) {
  if (watched) {
    watched->removeEventFilter(this);
    if (auto* host = qobject_cast<CVideoShowWnd*>(watched.data())) {
      host->SetOverlay({}, QColor(), 0);
      host->SetShapeSource(nullptr);
    }
  }
  watched = nullptr;
  stroke.clear();
  if (!on) return;
  if (CVideoRenderWnd* tile = OwnTile()) {
    watched = tile->GetShowWnd();
    watched->installEventFilter(this);
    // The own tile shows the picture as captured: the drawing's shapes are
    // laid over it here, as the others see them painted in.
    qorin::zmt::IMScreen* module = screen;
    tile->GetShowWnd()->SetShapeSource([module] { return DrawnShapes(module); });
  }
}

// Collects a stroke from left press to left release and keeps those events from the tile. A move
// or release without a stroke begun here passes on, as do the other buttons. A click without
// movement still gives two points, the press and the release at the same place.
bool ScreenSharePage::eventFilter(QObject* object, QEvent* event) {
  if (object != watched.data() || !annotating) return FrameWindow::eventFilter(object, event);
  auto* host = qobject_cast<CVideoShowWnd*>(watched.data());
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      stroke = {mouse->pos()};
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (stroke.isEmpty() || !(mouse->buttons() & Qt::LeftButton)) break;
      stroke.append(mouse->pos());
      // A live preview in the chosen colour and tool; the shape itself is created at the release.
      if (host) host->SetOverlay(stroke, annotationBar->GetColor(), static_cast<int>(annotationBar->GetTool()));
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (stroke.isEmpty() || mouse->button() != Qt::LeftButton) break;
      stroke.append(mouse->pos());
      FinishStroke();
      return true;
    }
    case QEvent::MouseButtonDblClick:
      // No full-screen toggle while drawing.
      return true;
    default:
      break;
  }
  return FrameWindow::eventFilter(object, event);
}

// Stroke and preview are cleared before the checks, so an early return leaves nothing half drawn.
// If the drawing refuses the shape, the result is logged and the stroke just vanishes from the
// tile.
void ScreenSharePage::FinishStroke() {
  auto* host = qobject_cast<CVideoShowWnd*>(watched.data());
  const QVector<QPoint> points = stroke;
  stroke.clear();
  if (host) host->SetOverlay({}, QColor(), 0);
  rtcimp::AnnotationDrawing* drawing = roomdevices::OwnScreenDrawing(screen);
  if (!host || !drawing) return;
  // Points relative to the picture as drawn, in its pixels.
  const QRect picture = host->PictureRect();
  std::vector<rtcimp::tagPoint> shape;
  for (const QPoint& p : points) {
    // The tile may be larger than the picture in it, so points are shifted to the picture's corner
    // and clamped to its edges. With the picture at x 20 and 400 wide, a point at 10 becomes 0 and
    // one at 450 becomes 400.
    const int x = qBound(0, p.x() - picture.x(), picture.width());
    const int y = qBound(0, p.y() - picture.y(), picture.height());
    shape.emplace_back(x, y);
  }
  // The picture's size goes along because the points are in its pixels and mean nothing without
  // it.
  const int rv = drawing->finishShape(shape, picture.width(), picture.height());
  qDebug("VNX-- FinishStroke,points=%d,result=%d", static_cast<int>(shape.size()), rv);
  host->update();
}

void ScreenSharePage::MiniClick() { hide(); }

// Lines the window's right edge up with the share button's and puts its bottom one button height
// above the room's. If it would stick out on the left although it fits, it starts at the button's
// left edge: with the room's left at 100 and width 1000, a button from 340 to 400 and a window 640
// wide, x is first -240, then 340. A window as wide as the room or wider is not corrected; the
// height works likewise.
void ScreenSharePage::PlaceAtScreenButton(QWidget* window) {
  if (!roomWindow || !roomWindow->GetToolWnd()) return;
  QWidget* button = roomWindow->GetToolWnd()->GetScreenButton();
  const QPoint topLeft = button->mapToGlobal(QPoint(0, 0));
  const QPoint bottomRight = button->mapToGlobal(QPoint(button->width(), button->height()));
  const QRect room = roomWindow->geometry();
  int x = bottomRight.x() - window->width();
  int y = room.bottom() - button->height() - window->height();
  if (window->width() < room.width() && x < room.left()) x = topLeft.x();
  if (window->height() < room.height() && y < room.top()) y = bottomRight.y();
  window->move(x, y);
}

void ScreenSharePage::ShowAtScreenButton() {
  PlaceAtScreenButton(this);
  activateWindow();
  show();
}

// ---- IMScreen::IListener ----

void ScreenSharePage::onScreenStatusNotify(qorin::zmt::DeviceStatus, const std::string&) {}

void ScreenSharePage::onScreenDataNotify(int, const std::string&, const std::string&) {}

void ScreenSharePage::onPublishScreenNotify(const ScreenWindow& window) {
  qDebug("VNX-- onPublishScreenNotify,id=%s,status=%d", window.id.c_str(), static_cast<int>(window.status));
  if (window.status != qorin::zmt::ds_published || !screen) return;
  // The own screen is shown from the publish result.
  if (screen->isSelfDevice(window.id)) return;
  const int rv = screen->subscribe(window.id);
  // Remembers accepted requests, so that the end of this screen is answered with exactly one
  // unsubscribe. The tile comes later, in onSubscribeResult.
  if (rv == 0) subscribed.insert(FromUtf8(window.id));
  // The own share keeps its record while another user's screen comes.
  if (!IsSelfSharing()) shareRecord = window;
}

void ScreenSharePage::onUnpublishScreenNotify(const ScreenWindow& window) {
  qDebug("VNX-- onUnpublishScreenNotify,id=%s,status=%d", window.id.c_str(), static_cast<int>(window.status));
  if (!screen) return;
  // A screen this page subscribed is unsubscribed, whatever the status says.
  if (subscribed.remove(FromUtf8(window.id))) screen->unsubscribe(window.id);
  // Comes before the status reset below, as RemoveScreenTile relies on the status to recognise the
  // own tile. The annotation button is set after the reset, so it reflects the new state.
  RemoveScreenTile(window.id);
  if (window.id == shareRecord.id) shareRecord.status = qorin::zmt::ds_none;
  if (roomWindow) {
    roomWindow->ShowAnnotationButton(IsSelfSharing());
    roomWindow->ShowScreenButton(true);
  }
  if (!HasScreenTiles()) hide();
}

void ScreenSharePage::onSubscribeResult(int result, const std::string& fromId) {
  qDebug("VNX-- onSubscribeResult,id=%s,result=%d", fromId.c_str(), result);
  if (result == 0) {
    if (fromId == shareRecord.id) shareRecord.status = qorin::zmt::ds_published;
    AddScreenTile(fromId);
  } else {
    // With the id forgotten, a later unpublish notice does not unsubscribe a screen that was never
    // received.
    subscribed.remove(FromUtf8(fromId));
  }
  if (HasScreenTiles()) {
    ShowAtScreenButton();
    if (roomWindow) {
      // The pen draws on the own share only.
      roomWindow->ShowAnnotationButton(IsSelfSharing());
      roomWindow->ShowScreenButton(true);
    }
  }
}

void ScreenSharePage::onUnsubscribeResult(int, const std::string&) {}

// On success the record becomes published, which is what lets IsSelfSharing hold and OwnTile find
// the tile that BeginAnnotation asks for. On failure the record is emptied, so no later check
// takes the refused window for a running share.
void ScreenSharePage::onPublishScreenResult(int result, const std::string& fromId) {
  qDebug("VNX-- onPublishScreenResult,id=%s,result=%d", fromId.c_str(), result);
  if (result == 0) {
    if (fromId == shareRecord.id) shareRecord.status = qorin::zmt::ds_published;
    AddScreenTile(fromId);
    if (roomWindow) {
      roomWindow->SetScreenButtonState(true);
      roomWindow->ShowScreenButton(true);
      roomWindow->ShowAnnotationButton(true);
    }
    ShowAtScreenButton();
  } else {
    if (fromId == shareRecord.id) shareRecord = ScreenWindow();
    ShareFailed(result);
  }
  if (HasScreenTiles()) {
    ShowAtScreenButton();
    hide();
  }
}

void ScreenSharePage::onUnpublishScreenResult(int result, const std::string& fromId) {
  qDebug("VNX-- onUnpublishScreenResult,id=%s,result=%d", fromId.c_str(), result);
  if (result == 0) {
    // Annotation ends first, while module, record and tile are still in place; then the tile goes,
    // and the status is reset last. If the engine reports a failure, the share and its buttons
    // stay as they are.
    if (annotating) EndAnnotation();
    RemoveScreenTile(fromId);
    if (fromId == shareRecord.id) shareRecord.status = qorin::zmt::ds_none;
    if (roomWindow) {
      roomWindow->SetScreenButtonState(false);
      roomWindow->ShowScreenButton(true);
      roomWindow->ShowAnnotationButton(false);
    }
  }
  if (!HasScreenTiles()) hide();
}

// ---- painting ----

void ScreenSharePage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(51, 51, 51));
  // Both ends share the same x, so the colour changes downwards only, from almost black at 30 to
  // the dark tone at 35. This draws the edge between title and tiles.
  QLinearGradient shading(1, 30, 1, 35);
  shading.setColorAt(0, QColor(1, 1, 1));
  shading.setColorAt(1, QColor(38, 37, 42));
  painter.setPen(QColor(38, 37, 42));
  painter.setBrush(shading);
  painter.drawRect(0, 30, width(), 6);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QColor(169, 171, 180));
  painter.setFont(KitPixels(12));
  painter.drawText(QRect(10, 0, width() - 10, 35), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("共享"));
}

void ScreenSharePage::resizeEvent(QResizeEvent* event) {
  layoutWnd->UpdatePos();
  miniButton->UpdatePos();
  closeButton->UpdatePos();
  maxButton->UpdatePos();
  FrameWindow::resizeEvent(event);
}
