#pragma once
// The room's audio device module: this machine's microphones and speakers
// as the device manager reports them, the recording microphone and playout
// speaker, volumes and device tests (IAudioDevice); for the rest of the room
// the own microphone resource (the default microphone, whose status the
// audio module keeps) and the microphones other participants announced.
//
// Locks: m_deviceLock guards the lists and the three selected records; the
// module lock guards the listener and the posting. The two are never held
// together, and neither while the device manager or the audio module is
// called. Internal callers get copies.
#include <map>
#include <string>
#include <vector>

#include "iaudiodevice.h"
#include "zmtbase/criticalsection.h"
#include "zmtbase/devicemanager.h"
#include "zmtcommon/roommoduleinternal.h"

namespace rtcimp {

class AudioImp;
using qorin::zmt::DeviceStatus;
using qorin::zmt::IAudioDevice;
using qorin::zmt::Microphone;
using qorin::zmt::Speaker;

class AudioDeviceImp : public RoomModuleInternal<IAudioDevice>,
                       public DeviceManagerProxy::MicrophoneListener,
                       public DeviceManagerProxy::SpeakerListener {
 public:
  // The name that marks the injected capturer's microphone.
  static constexpr const char* kFakeMicrophoneName = "fake_audio_device";

  AudioDeviceImp();
  ~AudioDeviceImp() override;

  // ---- IAudioDevice ----
  int setListener(IListener* listener) override;
  int getMicrophones(std::vector<Microphone>& microphones) override;
  const Microphone& getMicrophone(const std::string& deviceId) override;
  const Microphone& getRecordingMicrophone() override;
  int setRecordingMicrophone(const std::string& deviceId) override;
  int setRecordingVolume(unsigned int volume) override;
  unsigned int getRecordingVolume() override;
  std::string getFakeMicrophoneId() override;
  int getSpeakers(std::vector<Speaker>& speakers) override;
  const Speaker& getSpeaker(const std::string& deviceId) override;
  const Speaker& getPlayoutSpeaker() override;
  int setPlayoutSpeaker(const std::string& deviceId) override;
  int setPlayoutVolume(unsigned int volume) override;
  unsigned int getPlayoutVolume() override;
  int recordPlayStart() override;
  int recordPlayStop() override;
  int playVoice(const std::string& file, bool loop, int volume) override;
  int stopVoice() override;
  bool isPlayingVoice() override;
  int getRecordLevel() override;
  int getPlayoutLevel() override;

  // ---- device manager events (its thread) ----
  void OnMicrophonePlugin(Microphone microphone) override;
  void OnMicrophonePlugout(Microphone microphone) override;
  void OnRecordingMicrophoneChanged(Microphone microphone) override;
  void OnMicrophoneVolumeChanged(unsigned volume) override;
  void OnSpeakerPlugin(Speaker speaker) override;
  void OnSpeakerPlugout(Speaker speaker) override;
  void OnPlayoutSpeakerChanged(Speaker speaker) override;
  void OnSpeakerVolumeChanged(unsigned volume) override;

  // ---- for the room ----
  // Keeps the audio module, binds to the room and threads, fetches the
  // device manager. Always 0.
  int init(RoomImp* room, AudioImp* audio, RtThread* workThread, RtThread* signalThread);
  // Stops the device events and forgets every list and selection (the
  // default microphone too); drops queued reports. Always 0.
  int uninit();
  // At join: listens to the device manager for userId's devices and loads
  // the lists and selections, choosing the first device where none is in use.
  // Always 0.
  int LoadAudioDevice(const std::string& userId);
  int GetLocalMicrophoneCount();

  // ---- the own microphone resource (the audio module) ----
  // A copy; the empty record when there is none.
  Microphone GetDefaultMicrophoneInternal();
  // 0; 1011 when there is no default microphone.
  int SetDefaultMicrophoneStatus(DeviceStatus status);

  // ---- other users' microphones, ids in the room-wide form ----
  // Completes mic's id to the room-wide form (in mic too) and keeps it for
  // the user; one with the same id is replaced. Always 0.
  int AddRemoteMicrophone(const std::string& userId, Microphone& mic);
  // Always 0.
  int RemoveRemoteMicrophone(const std::string& userId, const std::string& deviceId);
  int RemoveUserMicrophones(const std::string& userId);
  // A copy of the user's microphone at index; the empty record when none.
  Microphone GetRemoteMicrophone(const std::string& userId, unsigned int index);
  // Copies of the user's microphones, in the order announced.
  std::vector<Microphone> GetRemoteMicrophones(const std::string& userId);
  int GetRemoteMicrophoneCount(const std::string& userId);
  bool HasRemoteMicrophone(const std::string& userId, const std::string& deviceId);
  // 0 without microphones; the status of the only one; of several, the first
  // that is not ready (ready when all are).
  DeviceStatus GetRemoteMicrophoneStatus(const std::string& userId);
  // The first microphone of that id takes status; a missing one is added when
  // add is true. 1011 (the entry for the user is made all the same) for a
  // user not listed, else 0.
  int UpdateRemoteMicrophoneStatus(std::string userId, const std::string& deviceId, DeviceStatus status, bool add);
  // The own user's (local count, default status) or another user's.
  int GetMicrophoneCount(const std::string& userId);
  DeviceStatus GetMicrophoneStatus(const std::string& userId);

 protected:
  // Posters of the listener calls (the signal thread, queued under the module lock).
  virtual void CallBack_onMicrophonePlugin(Microphone microphone);
  virtual void CallBack_onMicrophonePlugout(Microphone microphone);
  virtual void CallBack_onSpeakerPlugin(Speaker speaker);
  virtual void CallBack_onSpeakerPlugout(Speaker speaker);
  virtual void CallBack_onMicrophoneVolumeChanged(unsigned int volume);
  virtual void CallBack_onSpeakerVolumeChanged(unsigned int volume);

 private:
  int SetRecordingMicrophoneInternal(const Microphone& microphone);
  int SetPlayoutSpeakerInternal(const Speaker& speaker);
  // After a removal: the selection moves to the first remaining device when
  // it was the removed one; empty when none remains.
  void UpdateRecordingMicrophone();
  void UpdatePlayoutSpeaker();
  bool ShouldSwitchToPluggedMicrophone();
  // Removes both device listeners from the bound manager and forgets it.
  void detachDeviceManager();
  std::string listenedUserId();

  AtomicPtr<AudioImp> m_audio;
  ListenerSlot<IListener> m_listener;  // guarded by the module lock
  AtomicPtr<DeviceManagerProxy> m_deviceManager;

  CriticalSection m_deviceLock;
  // All below guarded by m_deviceLock.
  std::string m_userId;  // whose devices the listeners were registered for
  Microphone m_defaultMicrophone;
  Microphone m_recordingMicrophone;
  std::vector<Microphone> m_microphones;
  Speaker m_playoutSpeaker;
  std::vector<Speaker> m_speakers;
  std::map<std::string, std::vector<Microphone>> m_remoteMicrophones;
};

}  // namespace rtcimp
