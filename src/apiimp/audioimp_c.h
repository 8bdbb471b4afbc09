#pragma once
// The audio and audio-device families of the C interface.
#include <string>
#include <vector>

#include "apiimp/capiframe.h"
#include "iaudiodevice.h"
#include "imaudio.h"
#include "zmtcapi.h"

namespace rtcimp {

using qorin::zmt::IAudioDevice;
using qorin::zmt::IMAudio;

// Reports a room's audio listener calls to its C table. Calls arrive on the
// main thread, one at a time: the buffers of the level reports are touched
// there only. They grow to the largest report seen and are reused.
class AudioListener : public IMAudio::IListener, public ModuleAdapter<IMAudio, ZMTAudio, ZMTAudioCallbacks> {
 public:
  using ModuleAdapter::ModuleAdapter;

  void onMicrophoneStatusNotify(qorin::zmt::DeviceStatus status, const std::string& fromId) override;
  void onAudioLevelMonitorNotify(const qorin::zmt::AudioInfo& info) override;
  void onOpenMicrophoneResult(int result) override;
  void onCloseMicrophoneResult(int result) override;
  void onSubscribeResult(int result, const std::string& userId) override;
  void onUnsubscribeResult(int result, const std::string& userId) override;

 private:
  // A user id of a level report, cut and terminated as a struct field is.
  struct IdBuffer {
    char text[40];
  };
  std::vector<IdBuffer> ids_;
  std::vector<char*> idPointers_;
  std::vector<uint32_t> levels_;
};

// Reports a room's audio-device listener calls to its C table, and keeps the
// microphone and speaker lists the count functions take (under CApiLock).
class AudioDeviceListener : public IAudioDevice::IListener,
                            public ModuleAdapter<IAudioDevice, ZMTAudioDevice, ZMTAudioDeviceCallbacks> {
 public:
  using ModuleAdapter::ModuleAdapter;

  void onMicrophonePlugin(const qorin::zmt::Microphone& microphone) override;
  void onMicrophonePlugout(const qorin::zmt::Microphone& microphone) override;
  void onSpeakerPlugin(const qorin::zmt::Speaker& speaker) override;
  void onSpeakerPlugout(const qorin::zmt::Speaker& speaker) override;
  void onMicrophoneVolumeChanged(unsigned int volume) override;
  void onSpeakerVolumeChanged(unsigned int volume) override;

  std::vector<qorin::zmt::Microphone> microphones;  // under CApiLock
  std::vector<qorin::zmt::Speaker> speakers;        // under CApiLock

 private:
  void reportDevice(void (*ZMTAudioDeviceCallbacks::*entry)(ZMTAudioDevice*, const ZMTDevice*),
                    const qorin::zmt::Device& device);
};

}  // namespace rtcimp
