#pragma once

#include <QWidget>

#include "kit/WidgetSizer.h"

namespace qorin {
namespace zmt {
class IMVideo;
}  // namespace zmt
}  // namespace qorin

class RoomWindow;

// The room window's video area. Its tiles and layouts are not built yet:
// the operations the room window calls keep the module and otherwise do
// nothing (false where a result is asked).
class CVideoPage : public QWidget, public CWidgetSizer<CVideoPage> {
  Q_OBJECT

 public:
  CVideoPage(QWidget* parent, RoomWindow* roomWindow);
  ~CVideoPage() override;

  // Null detaches the page from its module.
  void SetVideo(qorin::zmt::IMVideo* video);
  qorin::zmt::IMVideo* GetVideo() const { return video; }

  bool OpenLocalVideo();
  bool CloseLocalVideo();
  void SwitchCamera();
  void StopRecordAndLive();
  void SetRenderScalingType(int type);

 public slots:
  void videoOptionChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

  RoomWindow* roomWindow = nullptr;
  qorin::zmt::IMVideo* video = nullptr;
};
