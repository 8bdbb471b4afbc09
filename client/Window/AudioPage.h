#pragma once

#include <QObject>
#include <set>
#include <string>

#include "iaudiodevice.h"
#include "iaudiorender.h"
#include "imaudio.h"

class QTimer;
class RoomWindow;

// The room's audio, without a widget of its own: the listener of the room's
// audio and audio-device modules. It opens and closes the own microphone
// (and, by remote command, another participant's), switches the level
// monitor, hands level reports to the participant page and microphone
// results to the toolbar. Device plug events are only logged.
//
// It also makes the others heard: the audio module tells of another
// participant's microphone when it is announced, but not when it starts
// sending, and a subscription is refused (1011) until it does; so every
// announced microphone not yet received is asked for once a second until
// the subscription succeeds or the microphone goes. GUI thread only.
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
  // Users whose microphone is announced and not received yet.
  const std::set<std::string>& GetUnheard() const { return unheard; }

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

 protected:
  RoomWindow* roomWindow = nullptr;
  qorin::zmt::IMAudio* audio = nullptr;
  qorin::zmt::IAudioDevice* audioDevice = nullptr;
  std::string localUserId;
  bool monitoring = false;
  std::set<std::string> unheard;
  QTimer* hearTimer = nullptr;
};
