#pragma once

#include <QColor>
#include <QPoint>
#include <string>

#include "FrameWindow.h"
#include "ListBase.h"
#include "zmttypes.h"

namespace qorin {
namespace zmt {
class IAudioDevice;
}  // namespace zmt
}  // namespace qorin

class CButton2;

// One device of the picker: its name, bold in another colour when it is the
// device in use.
class CDeviceListItem : public CListItemBase {
  Q_OBJECT

 public:
  CDeviceListItem(QWidget* parent, const qorin::zmt::Device& device, QColor normal, QColor hover);
  ~CDeviceListItem() override;

  void SetCurrent(bool value);
  bool IsCurrent() const { return current; }
  const qorin::zmt::Device& GetDevice() const { return device; }

  void DrawItem() override;

 private:
  qorin::zmt::Device device;
  bool current = false;
};

// The picker's list of devices.
class CDeviceList : public CListBase {
  Q_OBJECT

 public:
  CDeviceList(QWidget* parent, QColor background);
  ~CDeviceList() override;

  // Appends a row for the device; current marks the device in use.
  void AddDevice(const qorin::zmt::Device& device, bool current);
};

// A modal popup of the local microphones or speakers of a room; a double
// click picks a device. GUI thread only.
class CDeviceListView : public FrameWindow {
  Q_OBJECT

 public:
  static constexpr int kWidth = 350;
  static constexpr int kHeight = 460;

  // Lists audioDevice's speakers (speakers true) or microphones, the one
  // whose id is currentId marked. A null audioDevice gives an empty list.
  CDeviceListView(qorin::zmt::IAudioDevice* audioDevice, const std::string& currentId, QColor background,
                  bool speakers);
  ~CDeviceListView() override;

  void SetDeviceId(const std::string& id) { deviceId = id; }
  const std::string& GetDeviceId() const { return deviceId; }
  CDeviceList* GetList() const { return list; }

  // Runs the picker with its top-right corner at pos (global coordinates,
  // not corrected for the screen's edges). True when a device was picked:
  // deviceId then holds its id; otherwise deviceId is left alone.
  static bool SelectDevice(QPoint pos, qorin::zmt::IAudioDevice* audioDevice, std::string& deviceId, bool speakers);
  // The same where the window system places it.
  static bool SelectDevice(qorin::zmt::IAudioDevice* audioDevice, std::string& deviceId, bool speakers);
  // The same at (x, y); kind 0 microphones, 1 speakers.
  static bool SelectDevice(int x, int y, qorin::zmt::IAudioDevice* audioDevice, std::string& deviceId, int kind);

 public slots:
  void HandleDoubleClick(CListItemBase* item);
  void HandleCloseClick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  static bool Run(CDeviceListView* view, std::string& deviceId);

  QColor background;
  CDeviceList* list = nullptr;
  CButton2* closeButton = nullptr;
  qorin::zmt::IAudioDevice* audioDevice = nullptr;
  std::string deviceId;
  bool speakers = false;
};
