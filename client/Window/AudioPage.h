#pragma once

#include <QObject>
#include <string>

namespace qorin {
namespace zmt {
class IAudioDevice;
class IMAudio;
}  // namespace zmt
}  // namespace qorin

class RoomWindow;

// The room's audio, without a widget of its own. Opening and closing the
// microphone and the level monitor are not built yet: they do nothing
// (false where a result is asked).
class CAudioPage : public QObject {
  Q_OBJECT

 public:
  explicit CAudioPage(RoomWindow* roomWindow);
  ~CAudioPage() override;

  // Null detaches the page from its module.
  void SetAudio(qorin::zmt::IMAudio* audio);
  qorin::zmt::IMAudio* GetAudio() const { return audio; }

  bool OpenMicrophone();
  bool CloseMicrophone();
  bool OpenUserMicrophone(const std::string& userId);
  bool CloseUserMicrophone(const std::string& userId);
  void MonitorAudioLevel(bool on);
  bool IsMonitoringAudioLevel() const { return monitoring; }
  // The module's audio devices, or null.
  qorin::zmt::IAudioDevice* GetAudioDevice();

 protected:
  RoomWindow* roomWindow = nullptr;
  qorin::zmt::IMAudio* audio = nullptr;
  bool monitoring = false;
};
