#pragma once

#include <QObject>
#include <set>
#include <string>

#include "iaudiodevice.h"
#include "iaudiorender.h"
#include "imaudio.h"
#include "iroom.h"

class QTimer;
class RoomWindow;

// The room's audio, without a widget of its own: the listener of the room's
// audio and audio-device modules. It opens and closes the own microphone
// (and, by remote command, another participant's), switches the level
// monitor, hands level reports to the participant page (the own level only
// while the module says the own microphone sends) and microphone results to
// the toolbar. Device plug events are only logged.
//
// It also makes the others heard: every status of another participant's
// microphone but none (announced, open or muted) of one not heard yet asks
// for it. A subscription is refused (1011) while the microphone is only
// announced, so a refused one is asked for again once a second until it is
// taken or the microphone goes. A microphone stops being heard when it goes
// (none, and it is forgotten), when it stops sending (ready: the
// subscription ends with its stream), when its subscription fails, and when
// the connection to the room is lost (its row's level then goes back to 0);
// once the connection is back, every participant's microphone that is there
// is asked for again. GUI thread only.
class CAudioPage : public QObject,
                   public qorin::zmt::IMAudio::IListener,
                   public qorin::zmt::IAudioDevice::IListener,
                   public qorin::zmt::IAudioRender {
  Q_OBJECT

 public:
  explicit CAudioPage(RoomWindow* roomWindow);
  ~CAudioPage() override;

  // Registers the page with the module and its devices; null (or another
  // module) first takes the page off the previous ones.
  void SetAudio(qorin::zmt::IMAudio* audio);
  qorin::zmt::IMAudio* GetAudio() const { return audio; }

  bool OpenMicrophone();
  bool CloseMicrophone();
  // The own user's microphone directly, another user's by a remote command.
  bool OpenUserMicrophone(const std::string& userId);
  bool CloseUserMicrophone(const std::string& userId);
  void MonitorAudioLevel(bool on);
  bool IsMonitoringAudioLevel() const { return monitoring; }
  // The module's audio devices, or null.
  qorin::zmt::IAudioDevice* GetAudioDevice() const { return audioDevice; }
  const std::string& GetLocalUserId() const { return localUserId; }
  // Users whose microphone is there and not received yet: asked for again.
  const std::set<std::string>& GetUnheard() const { return unheard; }
  // Users whose microphone was asked for and taken.
  const std::set<std::string>& GetHeard() const { return heard; }

  // The room's connection (the window hears it): lost, nothing is heard any
  // more; back, every microphone there is asked for.
  void OnConnectionStatus(qorin::zmt::ConnectionStatus status);

  // ---- IMAudio::IListener ----
  void onMicrophoneStatusNotify(qorin::zmt::DeviceStatus status, const std::string& fromId) override;
  void onAudioLevelMonitorNotify(const qorin::zmt::AudioInfo& info) override;
  void onOpenMicrophoneResult(int result) override;
  void onCloseMicrophoneResult(int result) override;
  void onSubscribeResult(int result, const std::string& fromId) override;
  void onUnsubscribeResult(int result, const std::string& fromId) override;

  // ---- IAudioDevice::IListener ----
  void onMicrophonePlugin(const qorin::zmt::Microphone& microphone) override;
  void onMicrophonePlugout(const qorin::zmt::Microphone& microphone) override;
  void onSpeakerPlugin(const qorin::zmt::Speaker& speaker) override;
  void onSpeakerPlugout(const qorin::zmt::Speaker& speaker) override;
  void onMicrophoneVolumeChanged(unsigned int volume) override;
  void onSpeakerVolumeChanged(unsigned int volume) override;

  // ---- IAudioRender: never registered; nothing ----
  void onAudioParam(int sampleRate, int channels) override;
  void onAudioData(int64_t timestamp, const void* data, unsigned int length) override;

 private slots:
  // Asks for every unheard microphone.
  void Hear();

 private:
  // The user's microphone is not heard: asked for now and, while refused
  // as not sending yet, once a second.
  void Ask(const std::string& userId);
  // The participant row's level (every other row's for an empty id) goes
  // back to 0: what is not heard shows no level.
  void ClearLevel(const std::string& userId);

 protected:
  RoomWindow* roomWindow = nullptr;
  qorin::zmt::IMAudio* audio = nullptr;
  qorin::zmt::IAudioDevice* audioDevice = nullptr;
  std::string localUserId;
  bool monitoring = false;
  std::set<std::string> unheard;
  std::set<std::string> heard;
  QTimer* hearTimer = nullptr;
};
