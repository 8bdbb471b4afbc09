#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "kit/WidgetSizer.h"

namespace qorin {
namespace zmt {
class IVideoRender;
}  // namespace zmt
}  // namespace qorin

class CButton2M2;
class CVideoShowWnd;
class QLabel;

// A video tile: one render host with a 1-pixel inset, the name, and two
// two-state buttons that start and stop a cloud recording and a cloud live
// of the tile's stream (hidden unless the owner shows them). It carries the
// device id of the stream shown, the record and live ids, and the flags the
// layouts set: border visible, full screen allowed on double click.
//
// The tile calls no SDK: its owner attaches and detaches the stream with the
// render handle. The start and stop signals return the receiver's
// acceptance; an unconnected signal answers false, so the button stays.
//
// Full screen: a double click on the host of a tile that may go full screen
// takes it out of its parent onto the screen that shows it, full size; a
// second double click or Escape brings it back to its home parent, where its
// anchors are applied again. GUI thread only.
class CVideoRenderWnd : public QWidget, public CWidgetSizer<CVideoRenderWnd> {
  Q_OBJECT
  // For tools that look at the window from outside (the tests' driver).
  Q_PROPERTY(QString deviceId READ GetId)

 public:
  CVideoRenderWnd(QString id, QString name, QWidget* parent);
  ~CVideoRenderWnd() override;

  QString GetId() const { return id; }
  void SetId(const QString& value);
  QString GetName() const { return name; }
  qorin::zmt::IVideoRender* GetRender() const;
  CVideoShowWnd* GetShowWnd() const { return showWnd; }
  void SetRenderMode(int mode);

  void ShowRecordButton(bool visible);
  void ShowLiveButton(bool visible);
  void SetRecordState(bool on);
  void SetLiveState(bool on);
  void SetRecordId(const QString& value);
  void SetLiveId(const QString& value);
  QString GetRecordId() const { return recordId; }
  QString GetLiveId() const { return liveId; }
  CButton2M2* GetRecordButton() const { return recordButton; }
  CButton2M2* GetLiveButton() const { return liveButton; }

  void SetBorderVisible(bool visible);
  void SetFullScreenEnabled(bool enabled);
  bool IsBorderVisible() const { return borderVisible; }
  bool IsFullScreenEnabled() const { return fullScreenEnabled; }
  // Out of its parent, covering a screen.
  bool IsFullScreen() const { return fullScreen; }
  QWidget* GetHomeParent() const { return homeParent; }

 signals:
  bool recordStart(QString videoId);
  bool recordStop(QString recordId);
  bool liveStart(QString videoId);
  bool liveStop(QString liveId);
  void doubleClick();
  void click();
  void requestCenter();

 public slots:
  bool recordStart();
  bool recordStop();
  bool liveStart();
  bool liveStop();
  void doubleClickSlot();
  void clickSlot();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void EnterFullScreen();
  void LeaveFullScreen();

  QString id;
  QString name;
  QPointer<QWidget> homeParent;
  QLabel* nameLabel = nullptr;
  CButton2M2* recordButton = nullptr;
  CButton2M2* liveButton = nullptr;
  CVideoShowWnd* showWnd = nullptr;
  bool fullScreenEnabled = false;
  bool borderVisible = true;
  bool fullScreen = false;
  QString recordId;
  QString liveId;
};
