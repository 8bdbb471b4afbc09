#pragma once

#include <QImage>
#include <QColor>
#include <QPoint>
#include <QString>
#include <QVector>
#include <QPointF>
#include <QWidget>
#include <functional>
#include <mutex>

#include "kit/WidgetSizer.h"
#include "zmtbase/videorender.h"

class QPainter;

// The render host: a widget that makes a base-layer render view for its own
// handle, registers itself as that handle's render surface and hands out
// the view's render, to which the media modules attach a stream. Frames and
// their scaling mode arrive on the delivery thread; the newest is kept and
// painted on the GUI thread by one queued call: mode 1 stretches, 2 fits
// with black bars, 3 fills and crops, 0 counts as 1. Until the first frame
// it is black with its name.
class CVideoShowWnd : public QWidget, public CWidgetSizer<CVideoShowWnd>, public rtcimp::IRenderSurface {
  Q_OBJECT
  // For tools that look at the window from outside (the tests' driver).
  Q_PROPERTY(int paintedFrames READ GetPaintedFrames)

 public:
  // A drawn shape laid over the picture: the tool (the drawing's bits: 0x2
  // line, 0x4 rectangle, 0x8 ellipse, else the points joined), its points in
  // fractions of the picture, its colour and its line width in the
  // picture's pixels.
  struct OverlayShape {
    unsigned int tool = 0;
    QVector<QPointF> points;
    QColor color;
    qreal width = 1;
  };
  using ShapeSource = std::function<QVector<OverlayShape>()>;

  CVideoShowWnd(QString id, QString name, QWidget* parent);
  ~CVideoShowWnd() override;

  // The render to attach a stream to; null when the view could not be made.
  qorin::zmt::IVideoRender* GetRender() const { return render; }
  void SetRenderMode(int mode);
  rtcimp::IVideoRenderView* GetView() const { return view; }

  QString GetId() const { return id; }
  QString GetName() const { return name; }
  // The scaling mode of the picture shown (that of its newest frame).
  int GetRenderMode() const { return shownMode; }
  // Frames painted so far (each new frame counts once).
  int GetPaintedFrames() const { return paintedFrames; }
  bool HasFrame() const { return !shown.isNull(); }
  // Where the picture shown is drawn (the whole widget before the first one).
  QRect PictureRect() const;
  // A shape being drawn over the picture (an annotation stroke on its way),
  // in widget coordinates; an empty list draws nothing.
  void SetOverlay(const QVector<QPoint>& points, QColor color, int tool);
  // Shapes asked for at every paint and laid over the picture (null: none).
  void SetShapeSource(ShapeSource source);

 signals:
  void doubleClick();
  void click();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private slots:
  void TakeNewest();

 private:
  void PaintPicture(QPainter* painter);
  void PaintShapes(QPainter* painter);
  // Delivery thread.
  void onRenderFrame(const qorin::zmt::IVideoFrame& frame, int mode) override;

  void* Handle() { return static_cast<void*>(this); }

  QString id;
  QString name;
  rtcimp::IVideoRenderView* view = nullptr;
  qorin::zmt::IVideoRender* render = nullptr;

  // Written on the delivery thread, taken on the GUI thread.
  std::mutex mutex;
  QImage newest;
  int newestMode = 1;
  int newestSerial = 0;
  bool takeQueued = false;

  // GUI thread.
  ShapeSource shapeSource;
  QVector<QPoint> overlay;
  QColor overlayColor;
  int overlayTool = 0;
  QImage shown;
  int shownMode = 1;
  int shownSerial = 0;
  int paintedSerial = 0;
  int paintedFrames = 0;
};
