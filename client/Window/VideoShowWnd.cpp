/*
 * Turns delivered I420 frames into pictures and paints them with shapes on top. The delivery
 * thread converts a frame in onRenderFrame, leaves it in newest under the mutex and queues
 * TakeNewest, which hands it to shown on the GUI thread; painting reads shown and its mode and
 * serial, so it needs no lock. paintEvent draws the picture, then the sourced shapes, then the
 * stroke in progress. The surface is registered before rendering starts and unregistered before
 * the view is torn down.
 */
#include "VideoShowWnd.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>

#include "AppConfig.h"
#include "ivideoframe.h"

namespace {

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// An I420 frame (BT.601, limited range) as an RGB picture.
QImage ToImage(const qorin::zmt::IVideoFrame& frame) {
  const int w = static_cast<int>(frame.GetWidth());
  const int h = static_cast<int>(frame.GetHeight());
  // The null image makes onRenderFrame drop the frame, so the last good picture stays on screen.
  if (w <= 0 || h <= 0 || !frame.GetYPlane() || !frame.GetUPlane() || !frame.GetVPlane()) return QImage();
  QImage image(w, h, QImage::Format_RGB32);
  const uint8_t* yPlane = frame.GetYPlane();
  const uint8_t* uPlane = frame.GetUPlane();
  const uint8_t* vPlane = frame.GetVPlane();
  for (int row = 0; row < h; ++row) {
    const uint8_t* y = yPlane + row * frame.GetYPitch();
    // One chroma sample serves 2 by 2 pixels: rows 4 and 5 both read chroma row 2. Rows are
    // stepped by pitch, which may be larger than the visible width.
    const uint8_t* u = uPlane + (row / 2) * frame.GetUPitch();
    const uint8_t* v = vPlane + (row / 2) * frame.GetVPitch();
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
    for (int col = 0; col < w; ++col) {
      const int c = 298 * (y[col] - 16);
      const int d = u[col / 2] - 128;
      const int e = v[col / 2] - 128;
      // The factors are scaled by 256, and 128 rounds before the shift. Y 81, U 90, V 240 give c
      // 19370, d -38, e 112: red is 65306 >> 8 = 255, green 2 >> 8 = 0, blue -110 >> 8 = -1, which
      // Clamp lifts to 0.
      out[col] = qRgb(Clamp((c + 409 * e + 128) >> 8), Clamp((c - 100 * d - 208 * e + 128) >> 8),
                      Clamp((c + 516 * d + 128) >> 8));
    }
  }
  return image;
}

// Where a picture of the given size goes in the area, for a scaling mode.
QRect Placement(const QSize& picture, const QRect& area, int mode) {
  // Other modes stretch to the area. For a 1280 by 720 picture in a 640 by 450 area, mode 2 gives
  // 640 by 360 at y 45, leaving bars; mode 3 gives 800 by 450 at x -80, and the painter's clip
  // cuts off both sides.
  if (mode != 2 && mode != 3) return area;
  QSize size = picture.scaled(area.size(), mode == 2 ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
  return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
               size.width(), size.height());
}

}  // namespace

CVideoShowWnd::CVideoShowWnd(QString showId, QString showName, QWidget* parent)
    : QWidget(parent), id(std::move(showId)), name(std::move(showName)) {
  setFocusPolicy(Qt::StrongFocus);
  view = rtcimp::IVideoRenderView::CreateVideoRenderView(1, Handle(), false, AppConfig::Instance()->IsGdiRender());
  if (view) {
    render = view->addRenderStream(0, 0, 2, 0.0f, 0.0f, 1.0f, 1.0f);
    if (render) {
      // The surface must be in place before startRender, as frames reach this widget through it.
      // Without a view or a render the widget still works, black with its name.
      rtcimp::RegisterRenderSurface(Handle(), this);
      view->startRender(0);
    }
  }
  show();
}

CVideoShowWnd::~CVideoShowWnd() {
  // No frame reaches this object once the surface is gone.
  rtcimp::UnregisterRenderSurface(Handle());
  if (view) {
    view->stopRender(0);
    view->removeRenderStream(0);
    rtcimp::IVideoRenderView::DestroyVideoRenderView(view);
    view = nullptr;
    render = nullptr;
  }
}

void CVideoShowWnd::SetRenderMode(int mode) {
  if (view) view->setRenderMode(0, mode);
  // Applied to the picture already on screen, which is repainted in the new mode without waiting
  // for another frame.
  shownMode = mode == 0 ? 1 : mode;
  update();
}

void CVideoShowWnd::onRenderFrame(const qorin::zmt::IVideoFrame& frame, int mode) {
  QImage image = ToImage(frame);
  if (image.isNull()) return;
  std::lock_guard<std::mutex> lock(mutex);
  newest = std::move(image);
  newestMode = mode;
  ++newestSerial;
  // The call already queued will take this newer frame: if three arrive before the GUI thread
  // runs, one call shows the third and the first two are skipped.
  if (takeQueued) return;
  takeQueued = true;
  QMetaObject::invokeMethod(this, "TakeNewest", Qt::QueuedConnection);
}

void CVideoShowWnd::TakeNewest() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Cleared under the same lock as the copy, so a frame stored after it queues a new call and is
    // not left waiting.
    takeQueued = false;
    shown = newest;
    shownMode = newestMode == 0 ? 1 : newestMode;
    shownSerial = newestSerial;
  }
  update();
}

QRect CVideoShowWnd::PictureRect() const {
  return shown.isNull() ? rect() : Placement(shown.size(), rect(), shownMode);
}

void CVideoShowWnd::SetOverlay(const QVector<QPoint>& points, QColor color, int tool) {
  overlay = points;
  overlayColor = color;
  overlayTool = tool;
  update();
}

void CVideoShowWnd::SetShapeSource(ShapeSource source) {
  shapeSource = std::move(source);
  update();
}

namespace {

// One shape of the drawing's tools inside a picture's rectangle.
void PaintShape(QPainter* painter, unsigned int tool, const QVector<QPointF>& points) {
  if (points.isEmpty()) return;
  // A shape may be dragged up or to the left; normalized() turns (200,150) to (100,50) into a box
  // at (100,50), 100 by 100.
  const QRectF box = QRectF(points.front(), points.back()).normalized();
  switch (tool) {
    case 0x2:
      painter->drawLine(points.front(), points.back());
      break;
    case 0x4:
      painter->drawRect(box);
      break;
    case 0x8:
      painter->drawEllipse(box);
      break;
    case 0x20:
      painter->drawPolygon(points.data(), points.size());
      break;
    default:
      if (points.size() == 1) {
        painter->drawPoint(points.front());
      } else {
        painter->drawPolyline(points.data(), points.size());
      }
      break;
  }
}

}  // namespace

void CVideoShowWnd::PaintShapes(QPainter* painter) {
  if (!shapeSource || shown.isNull()) return;
  const QRect picture = PictureRect();
  const qreal scale = static_cast<qreal>(picture.width()) / shown.width();
  painter->save();
  painter->setClipRect(picture);
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setBrush(Qt::NoBrush);
  for (const OverlayShape& shape : shapeSource()) {
    QVector<QPointF> points;
    for (const QPointF& p : shape.points)
      points << QPointF(picture.x() + p.x() * picture.width(), picture.y() + p.y() * picture.height());
    // Line widths follow the horizontal scale: with a 1280 pixel picture shown 640 wide, width 4
    // becomes 2, and width 1 would become 0.5 but is held at 1.
    painter->setPen(QPen(shape.color, qMax<qreal>(1.0, shape.width * scale)));
    PaintShape(painter, shape.tool, points);
  }
  painter->restore();
}

void CVideoShowWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  PaintPicture(&painter);
  PaintShapes(&painter);
  // The stroke needs a start and an end; this also keeps front() and back() below off an empty
  // list.
  if (overlay.size() < 2) return;
  // The tools as the drawing knows them: 0x2 line, 0x4 rectangle, 0x8
  // ellipse, anything else the points as they came.
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(overlayColor, 2));
  painter.setBrush(Qt::NoBrush);
  const QRect box = QRect(overlay.front(), overlay.back()).normalized();
  switch (overlayTool) {
    case 0x2:
      painter.drawLine(overlay.front(), overlay.back());
      break;
    case 0x4:
      painter.drawRect(box);
      break;
    case 0x8:
      painter.drawEllipse(box);
      break;
    default:
      painter.drawPolyline(overlay.data(), overlay.size());
      break;
  }
}

void CVideoShowWnd::PaintPicture(QPainter* painterPtr) {
  QPainter& painter = *painterPtr;
  if (shown.isNull()) {
    QFont font = painter.font();
    font.setPixelSize(15);
    font.setFamily(QStringLiteral("Microsoft YaHei"));
    painter.setFont(font);
    painter.setPen(QColor(255, 0, 0, 255));
    painter.drawText(QRect(10, 0, width() - 10, 30), Qt::AlignLeft | Qt::AlignVCenter, name);
    return;
  }
  painter.save();
  painter.setClipRect(rect());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(Placement(shown.size(), rect(), shownMode), shown);
  painter.restore();
  // Repaints for a resize or an overlay find the serials equal and do not count. Skipped frames do
  // not count either: a jump from serial 5 to 8 adds one.
  if (paintedSerial != shownSerial) {
    paintedSerial = shownSerial;
    ++paintedFrames;
  }
}

void CVideoShowWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (view) view->onWindowResized();
}

void CVideoShowWnd::mousePressEvent(QMouseEvent* event) { event->accept(); }

void CVideoShowWnd::mouseReleaseEvent(QMouseEvent* event) {
  // Accepted so that the event does not rise to the parent: a CVideoRenderWnd would emit click for
  // it as well as for this widget's signal.
  event->accept();
  // Qt sends the release to the widget that was pressed even when the pointer has left it, so
  // letting go outside cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->pos())) emit click();
}

void CVideoShowWnd::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  emit doubleClick();
}
